// The program's commands run here, one at a time and in arrival order, so that the main loop keeps
// drawing while a command waits on git, bash or a login shell.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::shell {

class CommandQueue {
 public:
  CommandQueue();
  ~CommandQueue();  // drops what has not started, waits for the command that runs
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void submit(std::function<void()> job);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform::shell
