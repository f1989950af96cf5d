#include <zel/zel_thread_pool.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace {

// Set on the pool's workers and on a caller while it takes tasks, so that a Run
// made from inside a task runs inline instead of waiting for itself.
thread_local bool t_inside_task = false;

// The processors this process may run on (its affinity), or 0 where that is
// not known.
#if defined(_WIN32)
int AllowedProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 0;
  return static_cast<int>(std::popcount(static_cast<unsigned long long>(process)));
}
#elif defined(__linux__)
int AllowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  return CPU_COUNT(&allowed);
}
#else
int AllowedProcessors() { return 0; }
#endif

// The default concurrency: the processors this process may run on, at most 64.
// A process confined to a few of the machine's (taskset, a container's cpuset,
// a Windows job or affinity mask) gains nothing from more threads, which would
// only take turns on them.
int HardwareThreads() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  if (const int allowed = AllowedProcessors(); allowed > 0) {
    n = n > 0 ? std::min(n, allowed) : allowed;
  }
  return std::clamp(n, 1, 64);
}

// How long a worker looks for the next job before it sleeps: transforms often
// come one after another (the four passes of a command, a benchmark's loop),
// and waking a sleeping thread can take longer than a band's work. A caller
// looks for its helpers' end for longer, as it has nothing else to do.
constexpr std::chrono::microseconds kWorkerSpin{100};
constexpr std::chrono::microseconds kCallerSpin{1000};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Returns when `done()` holds or `spin` has passed. After the first few looks
// it yields, so that on a busy machine a helper that lost its processor gets
// it back sooner.
template <typename Done>
void Spin(const Done& done, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  for (int round = 0; !done(); ++round) {
    if (round < 64) {
      for (int i = 0; i < 16; ++i) Pause();
    } else {
      std::this_thread::yield();
    }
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
    stop_.store(true);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

// An explicit concurrency is honoured up to 256 threads; the default stops at 64.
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
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    StartWorkers(threads - 1);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    helpers_allowed_.store(std::min<int>(threads - 1, static_cast<int>(workers_.size())),
                           std::memory_order_relaxed);
    const uint64_t job = published_.load(std::memory_order_relaxed) + 1;
    open_.store(job);
    // Under the lock, so that a worker about to sleep sees it.
    published_.store(job);
    wake = sleepers_ > 0;
  }
  if (wake) wake_.notify_all();
  {
    const InsideTask inside;
    TakeTasks();
  }
  // No helper joins from here on: one that counted itself in after this sees
  // the job closed and leaves without touching it.
  open_.store(0);
  const auto finished = [this] { return helpers_.load() == 0; };
  Spin(finished, kCallerSpin);
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, finished);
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
  uint64_t seen = 0;
  for (;;) {
    // A job after `seen`, or the stop: looked for a while, then slept for.
    const auto news = [&] {
      return stop_.load(std::memory_order_relaxed) || published_.load() != seen;
    };
    Spin(news, kWorkerSpin);
    if (!news()) {
      std::unique_lock lock(mutex_);
      ++sleepers_;
      wake_.wait(lock, news);
      --sleepers_;
    }
    if (stop_.load()) return;
    seen = published_.load();
    // Count in first, then look whether the job is still open (Run closes it
    // first, then waits for the count): either this worker sees it closed, or
    // Run waits for it.
    const int before = helpers_.fetch_add(1);
    const uint64_t job = open_.load();
    if (job != 0 && before < helpers_allowed_.load(std::memory_order_relaxed)) {
      if (job > seen) seen = job;
      TakeTasks();
    }
    if (helpers_.fetch_sub(1) == 1) {
      const std::lock_guard lock(mutex_);
      finished_.notify_all();
    }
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
