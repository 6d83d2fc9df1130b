// The program's commands run off the main loop, so that it keeps drawing while a command waits on git,
// bash or a login shell. They run in lanes: each lane is a thread of its own that runs its commands one
// at a time, in arrival order, so a slow command holds up the commands of its own lane and no others.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::shell {

// The lanes' threads get this stack whatever the platform's default for new threads is (macOS gives
// secondary threads a small one); a command's work was written for a main thread's stack.
inline constexpr std::size_t lane_stack_size = std::size_t{8} << 20;
// How long the quit waits for the commands that still run before it lets their lanes go.
inline constexpr std::chrono::milliseconds default_quit_wait{1000};

class CommandQueue {
 public:
  // One lane per name (at least one, or std::invalid_argument); each lane's thread carries its name, as
  // debuggers and `top -H` show it (the system may cut it short). std::system_error when a thread
  // cannot be started.
  explicit CommandQueue(std::vector<std::string> lane_names,
                        std::chrono::milliseconds quit_wait = default_quit_wait);
  // Drops what has not started in any lane, then waits for the commands that run, but no longer than
  // the quit wait: a lane whose command is still stuck then is let go, never joined (its thread ends by
  // itself once the command returns, and touches nothing that this object owned but the lanes' state).
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues `job` at the end of lane `lane`, an index into the names given (std::out_of_range past them).
  void submit(std::size_t lane, std::move_only_function<void()> job);
  std::size_t lane_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds quit_wait_;
};

}  // namespace platform::shell
