/*
 * Holds a task deque under one mutex with one condition variable. Post appends to the deque, and
 * Run or RunPending take tasks from the front and run each one outside the lock. Every task run
 * sends a notify, so Invoke callers check their future again. After Quit, Post stops accepting
 * tasks and Run returns.
 */
#include "MainThreadQueueUnit.h"

namespace vx8 {

void TMainThreadQueue::Post(std::function<void()> aTask) {
  {
    std::lock_guard lock(FMutex);
    // After Quit a posted task is dropped without running.
    if (FQuit) {
      return;
    }
    FTasks.push_back(std::move(aTask));
  }
  FChanged.notify_one();
}

bool TMainThreadQueue::Invoke(std::function<void()> aTask) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  Post([task = std::move(aTask), done] {
    task();
    done->set_value();
  });
  std::unique_lock lock(FMutex);
  // Checks in 50 ms steps whether the task is done or the queue has quit. When called on the
  // thread that runs the queue, nothing would run the task, so it waits until Quit.
  while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready && !FQuit) {
    FChanged.wait_for(lock, std::chrono::milliseconds(50));
  }
  lock.unlock();
  // A task that finished counts as done even when Quit came in the same step.
  return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void TMainThreadQueue::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(FMutex);
      FChanged.wait(lock, [this] { return FQuit || !FTasks.empty(); });
      if (FQuit) {
        // Tasks still waiting at Quit are destroyed without being run.
        FTasks.clear();
        return;
      }
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    task();
    FChanged.notify_all();
  }
}

void TMainThreadQueue::RunPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(FMutex);
      if (FTasks.empty()) {
        return;
      }
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    task();
    FChanged.notify_all();
  }
}

void TMainThreadQueue::Quit() {
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
  }
  FChanged.notify_all();
}

}  // namespace vx8
