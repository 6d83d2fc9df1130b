// The program's commands run off the main loop, so that it keeps drawing while a command waits on git,
// bash or a login shell. They run in lanes: each lane is a thread of its own that runs its commands one
// at a time, in arrival order, so a slow command holds up the commands of its own lane and no others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::shell {

class CommandQueue {
 public:
  // One lane per name (at least one, or std::invalid_argument); each lane's thread carries its name, as
  // debuggers and `top -H` show it (the system may cut it short).
  explicit CommandQueue(std::vector<std::string> lane_names);
  // Drops what has not started in any lane, then waits for the commands that run.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues `job` at the end of lane `lane`, an index into the names given (std::out_of_range past them).
  void submit(std::size_t lane, std::function<void()> job);
  std::size_t lane_count() const { return lanes_.size(); }

 private:
  struct Lane {
    std::string name;
    std::deque<std::function<void()>> jobs;
    std::condition_variable wake;
    std::thread worker;
  };
  void work(Lane& lane);
  void stop();

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace platform::shell
