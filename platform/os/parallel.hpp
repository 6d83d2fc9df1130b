// Work shared out to a few threads so that its outcome is the one a single thread gives, however the
// threads interleave. Two shapes: items all known at the start, which the threads take by one shared
// counter (for_each_index); and jobs that a producer (a walk) hands in as it goes, which workers take
// from one shared queue and whose results are taken back strictly in the order they were handed in
// (OrderedPool).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::os {

// The workers worth starting on this machine: one per core, `most` at most; 0 on one core, where the
// producer does the work itself.
unsigned worker_count(unsigned most);

// Starts a thread running `work` into `threads`; false when the system has no thread to give.
bool start_thread(std::vector<std::thread>& threads, std::function<void()> work);

// Runs work(k) for every k below `count`, on the calling thread and up to `threads - 1` more, each
// taking the next k from one shared counter: for items all known at the start, whose results go to
// places of their own (indexed by k), so they come out as one thread running them in order would
// leave them. With fewer threads to be had, fewer run. The first failure (an exception) stops the
// others taking more and comes out once every thread has ended.
void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// Jobs handed in by one producer thread, run on up to `workers` threads and taken back in the order
// they were handed. Each worker runs the jobs through a runner of its own, made when the worker starts
// (so a runner may keep buffers from job to job); `take` is called for each finished job in order,
// with the pool's lock held, and returns false to stop: nothing more is run or handed in. Workers are
// started as jobs wait for them, so a few jobs start few; with no workers (or none to be had) the
// producer runs each job itself as it hands it in. The jobs handed in but not yet taken are bounded:
// the producer waits when it is that far ahead. A runner's failure (an exception) stops the pool and
// comes out of finish(). Every worker is joined before the pool is gone.
template <class Job>
class OrderedPool {
 public:
  using Runner = std::function<void(Job&)>;

  OrderedPool(unsigned workers, std::function<Runner()> make_runner, std::function<bool(Job&)> take,
              std::size_t max_in_flight = std::numeric_limits<std::size_t>::max())
      : workers_(workers),
        max_in_flight_(max_in_flight),
        make_runner_(std::move(make_runner)),
        take_(std::move(take)) {}
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  ~OrderedPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    stop_.store(true);
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // True once `take` has asked to stop or a runner has failed; a job being run may look here to stop
  // early.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // How many jobs have been handed in, and the workers allowed: for the producer's thread.
  std::size_t submitted() const { return submitted_; }
  unsigned workers() const { return workers_; }

  // Hands in the next job; from the producer's thread only. Does nothing once stopped.
  void submit(Job job) {
    std::unique_lock lock(mutex_);
    for (;;) {
      take_finished();
      if (stop_.load() || submitted_ - taken_ < max_in_flight_) break;
      done_.wait(lock);
    }
    if (stop_.load()) return;
    const std::size_t index = submitted_++;
    // A worker is started when the queue holds more than the idle workers will take, up to the number
    // allowed.
    if (threads_.size() < workers_ && queue_.size() >= idle_) start_worker();
    if (workers_ == 0) {
      lock.unlock();
      if (!inline_runner_) inline_runner_ = make_runner_();
      inline_runner_(job);
      lock.lock();
      finished_.emplace(index, std::move(job));
      return;
    }
    queue_.emplace_back(index, std::move(job));
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
  }

  // Waits until every job handed in has been taken back, or the pool has stopped; rethrows a runner's
  // failure.
  void finish() {
    std::unique_lock lock(mutex_);
    for (;;) {
      take_finished();
      if (stop_.load() || taken_ == submitted_) break;
      done_.wait(lock);
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Called with the lock held, from the producer's thread.
  void start_worker() {
    // No thread to be had: the workers already running carry on, or the producer runs the jobs.
    if (!start_thread(threads_, [this] { worker(); })) workers_ = static_cast<unsigned>(threads_.size());
  }

  void worker() {
    try {
      run_jobs();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      stop_.store(true);
      done_.notify_all();
    }
  }

  void run_jobs() {
    const Runner run = make_runner_();
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty() || stop_.load()) return;
      auto [index, job] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run(job);
      lock.lock();
      finished_.emplace(index, std::move(job));
      // Taken here and now, so that the others stop as soon as `take` says so.
      take_finished();
      done_.notify_one();
    }
  }

  // Takes finished jobs in order, as far as they go; called with the lock held.
  void take_finished() {
    for (auto it = finished_.find(taken_); it != finished_.end() && !stop_.load();
         it = finished_.find(taken_)) {
      if (!take_(it->second)) stop_.store(true);
      finished_.erase(it);
      ++taken_;
    }
  }

  unsigned workers_;
  const std::size_t max_in_flight_;
  const std::function<Runner()> make_runner_;
  const std::function<bool(Job&)> take_;
  Runner inline_runner_;

  std::mutex mutex_;
  std::condition_variable work_;  // workers wait for jobs
  std::condition_variable done_;  // the producer waits for finished jobs
  std::deque<std::pair<std::size_t, Job>> queue_;
  std::map<std::size_t, Job> finished_;
  std::size_t submitted_ = 0;
  std::size_t taken_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

}  // namespace platform::os
