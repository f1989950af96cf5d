#include "zel_worker.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct Worker::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool retired = false;   // no more jobs come; the thread ends when the queue is empty
  bool finished = false;  // the thread has run its last job and is ending
  std::thread thread;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return retired || !jobs.empty(); });
      if (jobs.empty()) break;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes on this thread
      lock.lock();
    }
    finished = true;
    changed.notify_all();
  }

  bool FinishedBy(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [this] { return finished; });
  }
};

namespace {

// The threads of retired workers whose jobs did not end in time. Made once and
// never destroyed, so a worker retired during the process's exit still finds
// it; at exit it joins what ends by each thread's deadline.
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper* const reaper = [] {
      auto* made = new Reaper;
      std::atexit([] { Instance().AtExit(); });
      return made;
    }();
    return *reaper;
  }

  void Adopt(std::shared_ptr<Worker::State> state, Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    JoinFinished();
    held_.push_back({std::move(state), deadline});
  }

 private:
  struct Held {
    std::shared_ptr<Worker::State> state;
    Clock::time_point deadline;
  };

  // Joins the threads that have ended; called with mutex_ held.
  void JoinFinished() {
    std::erase_if(held_, [](Held& held) {
      if (!held.state->FinishedBy(Clock::now())) return false;
      held.state->thread.join();
      return true;
    });
  }

  void AtExit() {
    const std::lock_guard lock(mutex_);
    std::erase_if(held_, [](Held& held) {
      if (!held.state->FinishedBy(held.deadline)) return false;
      held.state->thread.join();
      return true;
    });
    // Threads still blocked stay joinable in memory that is never freed; the
    // process's end stops them.
  }

  std::mutex mutex_;
  std::vector<Held> held_;
};

}  // namespace

Worker::Worker() : state_(std::make_shared<State>()) {}

Worker::~Worker() { Retire(Clock::now()); }

bool Worker::Post(std::function<void()> job) {
  const std::lock_guard lock(state_->mutex);
  if (state_->retired) return false;
  if (!state_->thread.joinable()) {
    try {
      state_->thread = std::thread([state = state_.get()] { state->Run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  state_->jobs.push_back(std::move(job));
  state_->changed.notify_all();
  return true;
}

void Worker::Retire(Clock::time_point deadline) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->retired) return;
    state_->retired = true;
    state_->changed.notify_all();
    if (!state_->thread.joinable()) return;
  }
  if (state_->FinishedBy(deadline)) {
    state_->thread.join();
    return;
  }
  Reaper::Instance().Adopt(state_, deadline);
}

}  // namespace zel
