#include "os/parallel.hpp"

#include <algorithm>
#include <system_error>

namespace platform::os {

unsigned worker_count(unsigned most) {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores, most);
}

bool start_thread(std::vector<std::thread>& threads, std::function<void()> work) {
  try {
    threads.emplace_back(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace platform::os
