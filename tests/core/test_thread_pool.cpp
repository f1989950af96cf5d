#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zel/zel_thread_pool.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#elif defined(__linux__)
#include <sched.h>
#endif

TEST(ThreadPool, RunsEveryTaskOnce) {
  ZelThreadPool pool(4);
  std::vector<std::atomic<int>> calls(1000);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // The caller's tasks wait (a while at most) until a worker has taken one, so
  // that a busy or emulated machine, where a sleep may return at once, still
  // shows the workers taking a share.
  const std::thread::id caller = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<bool> helped{false};
  for (int round = 0; round < 20; ++round) {
    pool.Run(int(calls.size()), [&](int i) {
      calls[i].fetch_add(1);
      if (std::this_thread::get_id() != caller) helped = true;
      while (!helped && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  for (const auto& count : calls) ASSERT_EQ(count.load(), 20);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
  pool.SetConcurrency(1);
  std::set<std::thread::id> alone;
  pool.Run(50, [&](int) { alone.insert(std::this_thread::get_id()); });
  ASSERT_EQ(alone.size(), size_t(1));
  EXPECT_TRUE(*alone.begin() == std::this_thread::get_id());
}

TEST(ThreadPool, RethrowsAndNests) {
  ZelThreadPool pool(3);
  std::atomic<int> ran{0};
  bool thrown = false;
  try {
    pool.Run(100, [&](int i) {
      ++ran;
      if (i == 7) throw std::runtime_error("task 7");
    });
  } catch (const std::runtime_error& error) {
    thrown = std::string(error.what()) == "task 7";
  }
  EXPECT_TRUE(thrown);
  EXPECT_GE(ran.load(), 1);
  // The pool still works, and a Run inside a task runs inline instead of waiting.
  std::atomic<int> inner{0};
  pool.Run(8, [&](int) { pool.Run(4, [&](int) { ++inner; }); });
  EXPECT_EQ(inner.load(), 32);
}

// A thread confined to a few processors gets no more threads by default than
// it may run on: more would only take turns on them.
TEST(ThreadPool, FollowsTheAllowedProcessors) {
#ifdef __linux__
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const ZelThreadPool confined(0);
  ZelThreadPool later(4);
  later.SetConcurrency(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(confined.Concurrency(), 1);
  EXPECT_EQ(later.Concurrency(), 1);
  const ZelThreadPool free(0);
  EXPECT_EQ(free.Concurrency(), std::min(CPU_COUNT(&before), 64));
#elif defined(_WIN32)
  // Windows's processor count ignores the mask; Wine's follows it, so under
  // Wine this holds with or without the pool reading the mask.
  const HANDLE process = GetCurrentProcess();
  DWORD_PTR before = 0;
  DWORD_PTR system = 0;
  ASSERT_NE(GetProcessAffinityMask(process, &before, &system), 0);
  const DWORD_PTR one = before & (~before + 1);  // the lowest processor allowed
  ASSERT_NE(SetProcessAffinityMask(process, one), 0);
  const ZelThreadPool confined(0);
  ZelThreadPool later(4);
  later.SetConcurrency(0);
  ASSERT_NE(SetProcessAffinityMask(process, before), 0);
  EXPECT_EQ(confined.Concurrency(), 1);
  EXPECT_EQ(later.Concurrency(), 1);
  const ZelThreadPool free(0);
  EXPECT_EQ(free.Concurrency(), std::min(std::popcount(static_cast<uint64_t>(before)), 64));
#else
  GTEST_SKIP() << "processor affinity is read on Linux and Windows only";
#endif
}
