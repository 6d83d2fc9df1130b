#include "shell/command_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "answers.hpp"
#include "shell/shell.hpp"

namespace platform::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it; never longer than 10 s, so that a fault shows as a
// failed test and not as a hang.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the jobs did, in the order they did it, with a way to wait for a number of entries.
class Log {
 public:
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    cv_.notify_all();
  }
  bool wait_for_size(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return entries_.size() >= n; });
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

TEST(CommandQueue, ABlockedLaneDoesNotDelayAnother) {
  Gate gate;
  Log log;
  CommandQueue queue({"vault", "agents"});
  queue.submit(1, [&] {
    log.add("agent started");
    gate.wait();
    log.add("agent ended");
  });
  ASSERT_TRUE(log.wait_for_size(1));
  queue.submit(0, [&] { log.add("vault"); });
  ASSERT_TRUE(log.wait_for_size(2));
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"agent started", "vault"}));
  gate.open();
  ASSERT_TRUE(log.wait_for_size(3));
  EXPECT_EQ(log.entries().back(), "agent ended");
}

TEST(CommandQueue, EachLaneRunsItsJobsOneAtATimeInArrivalOrder) {
  constexpr int jobs = 200;
  CommandQueue queue({"a", "b"});
  std::atomic<int> running[2] = {0, 0};
  std::atomic<int> most[2] = {0, 0};
  std::vector<int> order[2];
  std::atomic<int> done{0};
  for (int i = 0; i < jobs; ++i) {
    for (std::size_t lane : {0u, 1u}) {
      queue.submit(lane, [&, lane, i] {
        int now = ++running[lane];
        if (now > most[lane]) most[lane] = now;
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // lets the other lane's jobs pile up
        order[lane].push_back(i);                           // only this lane's thread touches it
        --running[lane];
        ++done;
      });
    }
  }
  for (int i = 0; i < 1000 && done < 2 * jobs; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done, 2 * jobs);
  std::vector<int> expected(jobs);
  for (int i = 0; i < jobs; ++i) expected[i] = i;
  for (std::size_t lane : {0u, 1u}) {
    EXPECT_EQ(order[lane], expected) << "lane " << lane;
    EXPECT_EQ(most[lane], 1) << "lane " << lane;
  }
}

// The quit: what waits in any lane is dropped (its captures released, never run), what runs is waited
// for, and no lane starts another job while the quit waits for a slower lane's running one.
TEST(CommandQueue, QuitDropsWhatWaitsInEveryLaneAndWaitsForWhatRuns) {
  Gate slow_gate, fast_gate;
  Log log;
  auto token = std::make_shared<int>(0);
  auto queue = std::make_unique<CommandQueue>(std::vector<std::string>{"vault", "agents"});
  queue->submit(0, [&] {
    log.add("vault started");
    slow_gate.wait();
    std::this_thread::sleep_for(20ms);
    log.add("vault ended");
  });
  queue->submit(1, [&] {
    log.add("agent started");
    fast_gate.wait();
    log.add("agent ended");
  });
  ASSERT_TRUE(log.wait_for_size(2));
  for (std::size_t lane : {0u, 1u})
    queue->submit(lane, [&log, token, lane] { log.add("queued in lane " + std::to_string(lane)); });
  EXPECT_EQ(token.use_count(), 3);

  std::atomic<bool> quit_done{false};
  std::thread quitting([&] {
    queue.reset();
    quit_done = true;
  });
  std::this_thread::sleep_for(50ms);  // lets the quit reach its wait
  EXPECT_FALSE(quit_done);
  fast_gate.open();  // the agent lane is free again while the quit still waits for the vault lane
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(quit_done);
  slow_gate.open();
  quitting.join();

  auto entries = log.entries();
  EXPECT_EQ(entries.size(), 4u) << ::testing::PrintToString(entries);
  for (const char* e : {"vault started", "vault ended", "agent started", "agent ended"})
    EXPECT_NE(std::ranges::find(entries, e), entries.end()) << e;
  EXPECT_EQ(token.use_count(), 1);
}

// A command stuck for good (on a child that ignores every polite request, say) must not hold the quit:
// its lane is let go, and the lane's thread ends on its own once the command returns.
TEST(CommandQueue, QuitLetsAStuckLaneGoInsteadOfJoiningIt) {
  auto gate = std::make_shared<Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_unique<CommandQueue>(std::vector<std::string>{"vault", "agents"}, 100ms);
  auto started = std::make_shared<Gate>();
  queue->submit(1, [gate, started, returned] {
    started->open();
    gate->wait();
    *returned = true;
  });
  ASSERT_TRUE(started->wait());
  std::atomic<bool> quit_done{false};
  std::thread quitting([&] {
    queue.reset();
    quit_done = true;
  });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!quit_done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quit_done) << "the quit joined the stuck lane";
  EXPECT_FALSE(*returned);
  gate->open();
  quitting.join();
  for (int i = 0; i < 500 && !*returned; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*returned);
}

// The lanes' threads have a stack of their own size, not the platform's default for new threads.
TEST(CommandQueue, LanesRunOnEightMebibyteStacks) {
  CommandQueue queue({"only"});
  auto size = std::make_shared<std::promise<std::size_t>>();
  auto got = size->get_future();
  queue.submit(0, [size] {
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    size->set_value(stack);
  });
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_GE(got.get(), lane_stack_size);
}

TEST(CommandQueue, QuitWithNothingToDoEndsAtOnce) {
  auto started = std::chrono::steady_clock::now();
  { CommandQueue queue({"vault", "agents"}); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(CommandQueue, AJobThatThrowsLeavesItsLaneRunning) {
  Log log;
  CommandQueue queue({"only"});
  queue.submit(0, [] { throw std::runtime_error("stray"); });
  queue.submit(0, [] { throw 7; });
  queue.submit(0, [&] { log.add("after"); });
  ASSERT_TRUE(log.wait_for_size(1));
}

TEST(CommandQueue, LanesAreNamedAndCounted) {
  EXPECT_THROW(CommandQueue({}), std::invalid_argument);
  Log log;
  CommandQueue queue({"commands", "agents", "a-name-longer-than-fifteen"});
  EXPECT_EQ(queue.lane_count(), 3u);
  EXPECT_THROW(queue.submit(3, [] {}), std::out_of_range);
  for (std::size_t lane = 0; lane < 3; ++lane)
    queue.submit(lane, [&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      log.add(name);
    });
  ASSERT_TRUE(log.wait_for_size(3));
  auto names = log.entries();
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a-name-longer-t", "agents", "commands"}));
}

// ---- the lanes behind the command bridge ----

// A backend stand-in that keeps the answers posted to the main loop until the test runs them, on its
// own thread, as the event loop would.
struct PostingHost {
  Host host;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> posted;

  PostingHost() {
    host.post = [this](std::move_only_function<void()> task) {
      {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(task));
      }
      cv.notify_all();
    };
  }
  // Runs the next posted answer; false when none comes within 10 s.
  bool run_one() {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 10s, [this] { return !posted.empty(); })) return false;
    auto task = std::move(posted.front());
    posted.pop_front();
    lock.unlock();
    task();
    return true;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return posted.size();
  }
};

AppRecord one_window() {
  AppRecord r;
  r.identifier = "com.recollectar.desktop";
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  r.windows.push_back(w);
  return r;
}

struct Lanes : ::testing::Test {
  std::vector<std::string> answers;  // outlives the answers still posted when the test ends
  PostingHost fake;
  Gate agent_gate;
  Log blocked, ran;
  const Caller local{"main", "main", Origin::local};
  std::optional<App> app;

  void SetUp() override {
    Builder b;
    const auto command = [this](const std::string& cmd) -> Answer {
      if (cmd == "look_up") {
        blocked.add("look_up");
        agent_gate.wait();
      }
      if (cmd == "agent_throws") throw std::runtime_error("no shell");
      ran.add(cmd);
      return ordered_json(cmd);
    };
    for (const auto& [cmd, lane] : {std::pair{"look_up", "agents"}, std::pair{"agent_next", "agents"},
                                    std::pair{"agent_throws", "agents"}, std::pair{"read_note", "vault"},
                                    std::pair{"read_tree", "vault"}})
      b.command({cmd,
                 {},
                 lane,
                 [command, name = std::string(cmd)](const std::vector<std::string>&, const AppPaths&) {
                   return command(name);
                 }});
    auto built = std::move(b).build(one_window());
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }
  void TearDown() override { agent_gate.open(); }

  void send(const char* cmd) {
    auto main_thread = std::this_thread::get_id();
    handle_call(*app, fake.host, local, json{{"cmd", cmd}, {"args", json::object()}}.dump(),
                MainReply([this, main_thread](Answer a) {
                  EXPECT_EQ(std::this_thread::get_id(), main_thread);
                  auto value = json_answer(std::move(a));
                  answers.push_back(value ? value->get<std::string>() : "error: " + value.error());
                }));
  }
};

TEST_F(Lanes, AVaultCommandAnswersWhileAnAgentCommandIsBlocked) {
  send("look_up");
  send("agent_next");
  send("read_note");
  send("read_tree");
  ASSERT_TRUE(fake.run_one());
  ASSERT_TRUE(fake.run_one());
  EXPECT_EQ(answers, (std::vector<std::string>{"read_note", "read_tree"}));
  // The agent lane keeps its order: the second agent command waits behind the blocked one.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.entries(), (std::vector<std::string>{"read_note", "read_tree"}));
  EXPECT_EQ(fake.waiting(), 0u);

  agent_gate.open();
  ASSERT_TRUE(fake.run_one());
  ASSERT_TRUE(fake.run_one());
  EXPECT_EQ(answers, (std::vector<std::string>{"read_note", "read_tree", "look_up", "agent_next"}));
}

TEST_F(Lanes, AnAgentCommandThatThrowsFailsOnlyItsOwnCall) {
  agent_gate.open();
  send("agent_throws");
  send("agent_next");
  send("read_note");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake.run_one());
  std::ranges::sort(answers);
  EXPECT_EQ(answers, (std::vector<std::string>{"agent_next", "error: command agent_throws failed: no shell",
                                               "read_note"}));
}

TEST_F(Lanes, QuitDropsTheCallsWaitingBehindABlockedAgentCommand) {
  send("look_up");
  send("agent_next");
  send("read_note");
  ASSERT_TRUE(fake.run_one());
  ASSERT_TRUE(blocked.wait_for_size(1));
  std::thread opener([this] {
    std::this_thread::sleep_for(50ms);
    agent_gate.open();
  });
  app.reset();  // waits for the running look-up, drops the one behind it
  opener.join();
  EXPECT_EQ(ran.entries(), (std::vector<std::string>{"read_note", "look_up"}));
  // The look-up's answer, and the rejection of the call that was dropped: a loop still running would
  // answer both (the backend's loop has ended by then, and answers neither).
  ASSERT_EQ(fake.waiting(), 2u);
  ASSERT_TRUE(fake.run_one());
  ASSERT_TRUE(fake.run_one());
  std::ranges::sort(answers);
  EXPECT_EQ(answers,
            (std::vector<std::string>{"error: " + std::string(unanswered_text), "look_up", "read_note"}));
}

TEST(LanesBuild, ACommandInTwoLanesIsRefused) {
  const auto run = [](const std::vector<std::string>&, const AppPaths&) { return Answer(ordered_json()); };
  Builder b;
  b.command({"connect", {}, "agents", run})
      .command({"other", {}, "slow", run})
      .command({"connect", {}, "slow", run});
  auto built = std::move(b).build(one_window());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "command connect is in two lanes");
}

}  // namespace
}  // namespace platform::shell
