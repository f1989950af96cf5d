// Internal to the capture: the threads that read configuration files, start
// and stop pipelines and ask the device monitor, each owned and joined.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zel {

// A thread that runs the jobs posted to it one after the other, in order, so
// two jobs of one worker (the start and the stop of one pipeline) never
// overlap. Its owner ends it with Retire: a worker whose jobs end in time is
// joined there; one whose job blocks (a driver or a network that never
// answers) goes to the process's reaper, which joins it once its jobs end,
// and at the process's exit waits for it until its deadline at most: a
// thread still blocked then ends with the process, holding nothing the exit
// tears down.
class Worker {
 public:
  // The thread starts with the first job.
  Worker();
  // Retires the worker without waiting.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job`; false when no thread can be had (then nothing runs).
  bool Post(std::function<void()> job);
  // Ends the worker once its queued jobs are done: waits for them until
  // `deadline`, then joins the thread, or hands it to the reaper with that
  // deadline. Nothing can be posted afterwards.
  void Retire(std::chrono::steady_clock::time_point deadline);

  // The queue and the thread, shared with the reaper.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zel
