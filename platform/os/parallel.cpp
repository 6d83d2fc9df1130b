/*
 * Shares work across threads. worker_count sizes a pool from the core count. for_each_index has
 * the caller and its helper threads pull indices from one atomic counter, keeps the first
 * exception, and rethrows it only after every helper has joined.
 */
#include "os/parallel.hpp"

#include <algorithm>
#include <system_error>

namespace platform::os {

unsigned worker_count(unsigned most) {
  const unsigned cores = std::thread::hardware_concurrency();
  // One core, or an unknown count reported as 0, gives 0; eight cores with most 4 give 4.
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

void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  const auto run = [&] {
    try {
      for (std::size_t k = next++; k < count; k = next++) work(k);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failed_lock);
      if (!failed) failed = std::current_exception();
      // Setting next to count ends every thread's loop at its next fetch.
      next = count;
    }
  };
  {
    // Joined however this block is left.
    struct Helpers {
      std::vector<std::thread> threads;
      ~Helpers() {
        for (std::thread& t : threads) t.join();
      }
    } helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(count, threads); ++t)
      if (!start_thread(helpers.threads, run)) break;  // fewer threads, the same work
    run();
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace platform::os
