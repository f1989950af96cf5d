/// @file
/// ZelThreadPool: a few worker threads, created on first need and reused, that
/// share the tasks of one job with the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Runs the parts of one job on a few reused threads and the caller.
class ZelThreadPool {
 public:
  /// The pool the transforms use, of the default concurrency (see the constructor).
  static ZelThreadPool& Shared();

  /// A pool of at most `concurrency` threads, the caller of Run included, and at
  /// most 256. 0 or less takes the default: one a processor the process may run
  /// on (its affinity mask, within the hardware threads), at most 64. No thread
  /// starts before the first Run that needs one.
  explicit ZelThreadPool(int concurrency = 0);
  /// Stops and joins every worker.
  ~ZelThreadPool();
  ZelThreadPool(const ZelThreadPool&) = delete;
  ZelThreadPool& operator=(const ZelThreadPool&) = delete;

  /// How many threads one Run may use, the caller included (at least 1).
  int Concurrency() const { return concurrency_.load(std::memory_order_relaxed); }
  /// Sets Concurrency as the constructor does: 1 runs every task on the calling
  /// thread, values above 256 give 256, 0 or less restores the default (one a
  /// processor the process may run on, at most 64). Benchmarks and tests use it
  /// to compare with one thread.
  void SetConcurrency(int concurrency);

  /// Calls task(i) once for every i in [0, count), spread over the caller and up to
  /// Concurrency() - 1 workers, and returns when all calls have finished. The first
  /// exception a task throws is rethrown here once every task has ended. A Run made
  /// from inside a task, or while another thread's Run is in progress, runs its
  /// tasks on its own thread.
  void Run(int count, const std::function<void(int)>& task);

 private:
  void StartWorkers(int wanted);  ///< needs mutex_
  void WorkerLoop();
  void TakeTasks();

  std::atomic<int> concurrency_;
  std::mutex run_mutex_;  ///< one job at a time

  std::mutex mutex_;  ///< guards workers_, sleepers_, error_ and the waits
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
  int sleepers_ = 0;  ///< workers waiting on wake_
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> published_{0};  ///< number of the latest job
  std::atomic<uint64_t> open_{0};       ///< the job that takes helpers; 0: none
  std::atomic<int> helpers_{0};         ///< workers inside a job, or leaving one
  std::atomic<int> helpers_allowed_{0};
  // Set before a job opens, read by its helpers.
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::exception_ptr error_;
};
