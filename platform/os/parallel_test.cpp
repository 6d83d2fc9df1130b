/*
 * Checks that OrderedPool gives results back in the order they were handed in, with 0, 1, 3 and 8
 * workers, even when runners finish out of order. Checks that a false from take, or a runner's
 * exception, stops the pool and comes out of finish. Checks that for_each_index runs each index
 * exactly once and rethrows a failure.
 */
#include "os/parallel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace os = platform::os;

namespace {

// A job that takes longer the earlier it was handed in, so workers finish them out of order.
struct Job {
  int value = 0;
  int result = 0;
};

os::OrderedPool<Job>::Runner slow_first(int jobs) {
  return [jobs](Job& job) {
    // The delay is (jobs - value) % 7 * 50 µs. With 300 jobs, job 0 sleeps 300 % 7 = 6, so 300 µs,
    // while job 1 sleeps 299 % 7 = 5, so 250 µs. A later job therefore often finishes before an
    // earlier one.
    std::this_thread::sleep_for(std::chrono::microseconds((jobs - job.value) % 7 * 50));
    job.result = job.value * 2;
  };
}

TEST(OrderedPool, TakesResultsInTheOrderHandedInWithAnyNumberOfWorkers) {
  constexpr int jobs = 300;
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    std::vector<int> taken;
    os::OrderedPool<Job> pool(
        workers, [] { return slow_first(jobs); },
        [&](Job& job) {
          taken.push_back(job.result);
          return true;
        },
        4);
    for (int i = 0; i < jobs; ++i) pool.submit({i, 0});
    pool.finish();
    ASSERT_EQ(taken.size(), std::size_t{jobs}) << workers;
    for (int i = 0; i < jobs; ++i) ASSERT_EQ(taken[static_cast<std::size_t>(i)], 2 * i) << workers;
  }
}

TEST(OrderedPool, StopsWhenTakeSaysSoAndPassesOnAFailure) {
  for (unsigned workers : {0u, 4u}) {
    std::vector<int> taken;
    os::OrderedPool<Job> stopping(
        workers, [] { return slow_first(100); },
        [&](Job& job) {
          taken.push_back(job.value);
          // Returning false on the tenth job taken stops the pool, so exactly jobs 0 to 9 are
          // taken even if later ones have already finished.
          return taken.size() < 10;
        });
    for (int i = 0; i < 100 && !stopping.stopped(); ++i) stopping.submit({i, 0});
    stopping.finish();
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << workers;

    os::OrderedPool<Job> failing(
        workers,
        [] {
          return [](Job& job) {
            if (job.value == 5) throw std::runtime_error("no memory left");
          };
        },
        [](Job&) { return true; });
    EXPECT_THROW(
        {
          for (int i = 0; i < 50; ++i) failing.submit({i, 0});
          failing.finish();
        },
        std::runtime_error)
        << workers;
  }
}

TEST(ForEachIndex, RunsEveryIndexOnceAndPassesOnAFailure) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::vector<int> runs(500, 0);
    os::for_each_index(runs.size(), threads, [&](std::size_t k) { ++runs[k]; });
    EXPECT_EQ(runs, std::vector<int>(500, 1)) << threads;
    EXPECT_THROW(os::for_each_index(100, threads,
                                    [](std::size_t k) {
                                      if (k == 42) throw std::runtime_error("failed");
                                    }),
                 std::runtime_error)
        << threads;
  }
}

}  // namespace
