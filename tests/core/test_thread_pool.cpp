#include <QTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zel/zel_thread_pool.h>

class TestThreadPool : public QObject {
  Q_OBJECT

 private slots:
  void poolRunsEveryTaskOnce();
  void poolRethrowsAndNests();
};

void TestThreadPool::poolRunsEveryTaskOnce() {
  ZelThreadPool pool(4);
  std::vector<std::atomic<int>> calls(1000);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    pool.Run(int(calls.size()), [&](int i) {
      calls[i].fetch_add(1);
      // Long enough that the workers take a share.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  for (const auto& count : calls) QCOMPARE(count.load(), 20);
  QVERIFY(threads.size() > 1);
  QVERIFY(threads.size() <= 4);
  pool.SetConcurrency(1);
  std::set<std::thread::id> alone;
  pool.Run(50, [&](int) { alone.insert(std::this_thread::get_id()); });
  QCOMPARE(alone.size(), size_t(1));
  QVERIFY(*alone.begin() == std::this_thread::get_id());
}

void TestThreadPool::poolRethrowsAndNests() {
  ZelThreadPool pool(3);
  std::atomic<int> ran{0};
  bool thrown = false;
  try {
    pool.Run(100, [&](int i) {
      ++ran;
      if (i == 7) throw std::runtime_error("task 7");
    });
  } catch (const std::runtime_error& error) {
    thrown = QByteArray(error.what()) == "task 7";
  }
  QVERIFY(thrown);
  QVERIFY(ran.load() >= 1);
  // The pool still works, and a Run inside a task runs inline instead of waiting.
  std::atomic<int> inner{0};
  pool.Run(8, [&](int) { pool.Run(4, [&](int) { ++inner; }); });
  QCOMPARE(inner.load(), 32);
}

QTEST_APPLESS_MAIN(TestThreadPool)
#include "test_thread_pool.moc"
