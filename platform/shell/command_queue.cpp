#include "shell/command_queue.hpp"

#include <stdexcept>

#include "os/os.hpp"

namespace platform::shell {

CommandQueue::CommandQueue(std::vector<std::string> lane_names) {
  if (lane_names.empty()) throw std::invalid_argument("a command queue needs at least one lane");
  for (auto& name : lane_names) {
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->name = std::move(name);
  }
  try {
    for (auto& lane : lanes_) lane->worker = std::thread([this, l = lane.get()] { work(*l); });
  } catch (...) {
    stop();
    throw;
  }
}

CommandQueue::~CommandQueue() { stop(); }

// Every lane learns of the end before any is waited for: a lane must not go on to its next command while
// the quit waits for another lane's running one.
void CommandQueue::stop() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& lane : lanes_) {
      for (auto& job : lane->jobs) dropped.push_back(std::move(job));
      lane->jobs.clear();
    }
  }
  dropped.clear();
  for (auto& lane : lanes_) lane->wake.notify_all();
  for (auto& lane : lanes_)
    if (lane->worker.joinable()) lane->worker.join();
}

void CommandQueue::submit(std::size_t lane, std::function<void()> job) {
  Lane& l = *lanes_.at(lane);
  {
    std::lock_guard lock(mutex_);
    l.jobs.push_back(std::move(job));
  }
  l.wake.notify_one();
}

void CommandQueue::work(Lane& lane) {
  platform::os::set_thread_name(lane.name.c_str());
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      lane.wake.wait(lock, [&] { return stopping_ || !lane.jobs.empty(); });
      if (stopping_) return;
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
    }
    // A job answers its own failures (the bridge turns them into its call's rejection); one that throws
    // anyway must not end the lane's thread, and with it the process.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace platform::shell
