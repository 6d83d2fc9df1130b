#include "shell/command_queue.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "os/os.hpp"

namespace platform::shell {

struct Lane {
  std::string name;
  std::deque<std::move_only_function<void()>> jobs;
  std::condition_variable wake;
  pthread_t thread{};
  bool started = false;
  bool ended = false;
};

// Shared with the lanes' threads, so that a lane let go at the quit still has what it reaches.
struct CommandQueue::State {
  std::mutex mutex;
  bool stopping = false;
  std::condition_variable lane_ended;
  std::vector<std::unique_ptr<Lane>> lanes;
};

namespace {

struct LaneStart {
  std::shared_ptr<CommandQueue::State> state;
  Lane* lane;
};

void work(CommandQueue::State& state, Lane& lane) {
  while (true) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(state.mutex);
      lane.wake.wait(lock, [&] { return state.stopping || !lane.jobs.empty(); });
      if (state.stopping) return;
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
    }
    // A job answers its own failures (the bridge turns them into its call's rejection); one that throws
    // anyway must not end the lane's thread, and with it the process.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // its captures go with it, here on the lane
  }
}

void* lane_main(void* p) {
  std::unique_ptr<LaneStart> start(static_cast<LaneStart*>(p));
  platform::os::set_thread_name(start->lane->name.c_str());
  work(*start->state, *start->lane);
  {
    std::lock_guard lock(start->state->mutex);
    start->lane->ended = true;
  }
  start->state->lane_ended.notify_all();
  return nullptr;
}

// Every lane learns of the end before any is waited for: a lane must not go on to its next command while
// the quit waits for another lane's running one. Then what ended is joined, what is stuck let go.
void stop(CommandQueue::State& state, std::chrono::milliseconds wait) {
  std::vector<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    for (auto& lane : state.lanes) {
      for (auto& job : lane->jobs) dropped.push_back(std::move(job));
      lane->jobs.clear();
    }
  }
  dropped.clear();
  for (auto& lane : state.lanes) lane->wake.notify_all();
  std::unique_lock lock(state.mutex);
  const auto all_ended = [&] {
    for (auto& lane : state.lanes)
      if (lane->started && !lane->ended) return false;
    return true;
  };
  state.lane_ended.wait_for(lock, wait, all_ended);
  for (auto& lane : state.lanes) {
    if (!lane->started) continue;
    if (lane->ended) {
      lock.unlock();
      pthread_join(lane->thread, nullptr);
      lock.lock();
    } else {
      pthread_detach(lane->thread);
    }
    lane->started = false;
  }
}

}  // namespace

CommandQueue::CommandQueue(std::vector<std::string> lane_names, std::chrono::milliseconds quit_wait)
    : state_(std::make_shared<State>()), quit_wait_(quit_wait) {
  if (lane_names.empty()) throw std::invalid_argument("a command queue needs at least one lane");
  for (auto& name : lane_names) {
    state_->lanes.push_back(std::make_unique<Lane>());
    state_->lanes.back()->name = std::move(name);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, lane_stack_size);
  for (auto& lane : state_->lanes) {
    if (rc != 0) break;
    auto* start = new LaneStart{state_, lane.get()};
    rc = pthread_create(&lane->thread, &attr, lane_main, start);
    if (rc != 0) {
      delete start;
      break;
    }
    lane->started = true;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    stop(*state_, quit_wait_);
    throw std::system_error(rc, std::generic_category(), "cannot start a command lane");
  }
}

CommandQueue::~CommandQueue() { stop(*state_, quit_wait_); }

std::size_t CommandQueue::lane_count() const { return state_->lanes.size(); }

void CommandQueue::submit(std::size_t lane, std::move_only_function<void()> job) {
  Lane& l = *state_->lanes.at(lane);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    l.jobs.push_back(std::move(job));
  }
  l.wake.notify_one();
}

}  // namespace platform::shell
