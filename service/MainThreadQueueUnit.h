#pragma once
// The service's main thread: it runs every command and every worker's end handler one at a
// time, in the order they were handed over. Other threads hand work over with Post (and wait
// for it with Invoke); Run executes it on the calling thread until Quit.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace vx8 {

class TMainThreadQueue {
 public:
  void Post(std::function<void()> aTask);
  // Runs aTask on the main thread and waits for it; false when the queue was quit first.
  bool Invoke(std::function<void()> aTask);
  // Runs the tasks as they come until Quit; the tasks left then are dropped.
  void Run();
  // Runs the tasks that are waiting now, without blocking.
  void RunPending();
  void Quit();

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FTasks;
  bool FQuit = false;
};

}  // namespace vx8
