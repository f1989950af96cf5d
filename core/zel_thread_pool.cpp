#include <zel/zel_thread_pool.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// Set on the pool's workers and on a caller while it takes tasks, so that a Run
// made from inside a task runs inline instead of waiting for itself.
thread_local bool t_inside_task = false;

// The processors this process may run on: a process confined to a few of the
// machine's (taskset, a container's cpuset) gains nothing from more threads,
// which would only take turns on them.
int HardwareThreads() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    n = n > 0 ? std::min(n, CPU_COUNT(&allowed)) : CPU_COUNT(&allowed);
  }
#endif
  return std::clamp(n, 1, 64);
}

// How long a worker looks for the next job before it sleeps: transforms often
// come one after another (the four passes of a command, a benchmark's loop),
// and waking a sleeping thread can take longer than a band's work.
constexpr std::chrono::microseconds kSpin{100};

// Counts the jobs every pool has opened, so that a worker can look for a new
// one without taking its pool's lock; another pool's job only costs it a look.
std::atomic<uint64_t> g_jobs_opened{0};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Returns when a job opens after `opened` was read, or after kSpin.
void SpinForJob(uint64_t opened) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (g_jobs_opened.load(std::memory_order_relaxed) == opened) {
    for (int i = 0; i < 16; ++i) Pause();
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

class InsideTask {
 public:
  InsideTask() : previous_(t_inside_task) { t_inside_task = true; }
  ~InsideTask() { t_inside_task = previous_; }
  InsideTask(const InsideTask&) = delete;
  InsideTask& operator=(const InsideTask&) = delete;

 private:
  bool previous_;
};

}  // namespace

ZelThreadPool& ZelThreadPool::Shared() {
  static ZelThreadPool pool;
  return pool;
}

ZelThreadPool::ZelThreadPool(int concurrency) : concurrency_(1) { SetConcurrency(concurrency); }

ZelThreadPool::~ZelThreadPool() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ZelThreadPool::SetConcurrency(int concurrency) {
  concurrency_.store(concurrency > 0 ? std::min(concurrency, 256) : HardwareThreads(),
                     std::memory_order_relaxed);
}

void ZelThreadPool::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  const int threads = std::min(Concurrency(), count);
  std::unique_lock run(run_mutex_, std::defer_lock);
  if (threads <= 1 || t_inside_task || !run.try_lock()) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    StartWorkers(threads - 1);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    helpers_allowed_ = std::min<int>(threads - 1, static_cast<int>(workers_.size()));
    ++job_;
    open_ = true;
    g_jobs_opened.fetch_add(1, std::memory_order_relaxed);
  }
  wake_.notify_all();
  {
    const InsideTask inside;
    TakeTasks();
  }
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    open_ = false;
    finished_.wait(lock, [this] { return helpers_ == 0; });
    task_ = nullptr;
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void ZelThreadPool::StartWorkers(int wanted) {
  // A thread that cannot be created only means fewer helpers.
  try {
    while (static_cast<int>(workers_.size()) < wanted) {
      workers_.emplace_back([this] { WorkerLoop(); });
    }
  } catch (const std::system_error&) {
  }
}

void ZelThreadPool::WorkerLoop() {
  t_inside_task = true;
  std::unique_lock lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    const auto ready = [&] {
      return stop_ || (open_ && job_ != seen && helpers_ < helpers_allowed_);
    };
    if (!ready()) {
      const uint64_t opened = g_jobs_opened.load(std::memory_order_relaxed);
      lock.unlock();
      SpinForJob(opened);
      lock.lock();
    }
    wake_.wait(lock, ready);
    if (stop_) return;
    seen = job_;
    ++helpers_;
    lock.unlock();
    TakeTasks();
    lock.lock();
    if (--helpers_ == 0) finished_.notify_all();
  }
}

void ZelThreadPool::TakeTasks() {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    try {
      (*task_)(i);
    } catch (...) {
      // Hand out no further tasks; the caller rethrows the first error.
      next_.store(count_, std::memory_order_relaxed);
      const std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}
