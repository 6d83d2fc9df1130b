/*
 * Tests launch, which takes an asset builder, an inner step that turns the assets into a record on
 * its own named thread, and run_app, whose result launch returns. The death tests expect status
 * 101, a report on standard error, and no window for each failing stage.
 */
#include "shell/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <stdexcept>

namespace platform::shell {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A record with one window labelled main, in contrast to the record naming no window used below.
AppRecord good_record(AssetTable assets) {
  AppRecord r;
  r.product_name = "Recollectar";
  r.windows.push_back(WindowConfig{});
  r.windows.back().label = "main";
  r.assets = std::move(assets);
  return r;
}

// A stand-in for the backend: says on standard error that it would show the window.
std::expected<int, std::string> show_window(App) {
  // The death tests look for this text to prove each failure came before any window.
  std::fputs("window shown\n", stderr);
  return 7;
}

Launch invocation() {
  Launch l;
  l.assets = [] { return AssetTable{}; };
  l.inner = good_record;
  l.run_app = show_window;
  return l;
}

TEST(Launch, BuildsTheRecordOnANamedThreadWithAnEightMebibyteStack) {
  Launch l = invocation();
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  auto main_thread = pthread_self();
  // Runs on the record thread and captures that thread's stack size, name and identity for the
  // checks after launch returns. Changing csp_hash shows the assets reach the record that run_app
  // sees.
  l.inner = [&](AssetTable assets) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    assets.csp_hash = "moved in";
    return good_record(std::move(assets));
  };
  std::string seen_hash;
  l.run_app = [&](App app) -> std::expected<int, std::string> {
    seen_hash = app.record.assets.csp_hash;
    return 7;
  };
  EXPECT_EQ(launch(std::move(l)), 7);
  EXPECT_TRUE(other_thread);
  // 8 * 1024 * 1024 is 8388608 bytes. The check is at least, not equal, because the system may
  // round the stack size up.
  EXPECT_GE(stack, 8u * 1024u * 1024u);
  EXPECT_STREQ(name, "gen-app-context");
  EXPECT_EQ(seen_hash, "moved in");
}

TEST(LaunchDeathTest, RecordThreadFailureExits101BeforeAnyWindow) {
  Launch l = invocation();
  l.inner = [](AssetTable) -> AppRecord { throw std::runtime_error("cannot parse the version"); };
  EXPECT_EXIT(launch(std::move(l)), ExitedWithCode(101),
              AllOf(HasSubstr("thread 'gen-app-context' failed: cannot parse the version\n"),
                    HasSubstr("failed to create the generated application context\n"),
                    Not(HasSubstr("window shown"))));
}

TEST(LaunchDeathTest, ThreadThatCannotStartExits101) {
  Launch l = invocation();
  // 2^60 bytes cannot be reserved, so thread creation fails and the report carries the system's
  // error text and number.
  l.stack_size = std::size_t{1} << 60;  // no system gives a thread this much
  EXPECT_EXIT(launch(std::move(l)), ExitedWithCode(101),
              AllOf(MatchesRegex("unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n"),
                    Not(HasSubstr("window shown"))));
}

TEST(LaunchDeathTest, ShellThatCannotBeBuiltExits101) {
  Launch l = invocation();
  // The record thread succeeds here, so the failure comes later, when the shell is built from a
  // record with no window.
  l.inner = [](AssetTable) { return AppRecord{}; };  // no window
  EXPECT_EXIT(
      launch(std::move(l)), ExitedWithCode(101),
      AllOf(HasSubstr("error while running the application: the application record names no window\n"),
            Not(HasSubstr("window shown"))));
}

TEST(LaunchDeathTest, EventLoopThatCannotStartExits101) {
  Launch l = invocation();
  l.run_app = [](App) -> std::expected<int, std::string> {
    return std::unexpected("cannot open the display");
  };
  EXPECT_EXIT(launch(std::move(l)), ExitedWithCode(101),
              HasSubstr("error while running the application: cannot open the display\n"));
}

}  // namespace
}  // namespace platform::shell
