/*
 * Tests where the shell finds per-user configuration and bundled resources. Each case sets
 * environment variables through a scoped guard, so it starts from chosen values and the process
 * environment is put back when the guard is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace platform::shell {
namespace {

// Sets or removes environment variables for one test and puts them back afterwards.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the first set of a name records its value, so setting the same name twice still
    // restores what it held before the guard existed.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores every name that was touched, and unsets those that were absent at the start.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The cases show that XDG_CONFIG_HOME is used only when it is a non-empty absolute path. An empty
// or relative value falls back to HOME plus .config, and a usable XDG path needs no HOME at all.
TEST(AppConfigDir, FollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/com.recollectar.desktop"},
      {std::nullopt, "/home/u", "/home/u/.config/com.recollectar.desktop"},
      {"", "/home/u", "/home/u/.config/com.recollectar.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/com.recollectar.desktop"},
      {"/x/cfg", std::nullopt, "/x/cfg/com.recollectar.desktop"},
  };
  for (const auto& c : cases) {
    // A fresh guard for each case, so each case's variables are restored before the next case sets
    // its own.
    Env env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = app_config_dir("com.recollectar.desktop");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected);
  }
}

TEST(AppConfigDir, EmptyHomeFallsBackToTheUserDatabase) {
  Env env;
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", "");
  auto dir = app_config_dir("com.recollectar.desktop");
  // Either the account's home from the user database, or no home at all.
  if (dir) {
    EXPECT_TRUE(dir->starts_with("/")) << *dir;
    EXPECT_TRUE(dir->ends_with("/.config/com.recollectar.desktop")) << *dir;
  } else {
    EXPECT_EQ(dir.error(), "unknown path");
  }
}

TEST(ResourceDir, IsTheShareFolderBesideTheExecutablesFolder) {
  auto dir = resource_dir("recollectar");
  ASSERT_TRUE(dir) << dir.error();
  // The test runs from <build>/platform/shell/: <build>/platform/share/recollectar.
  EXPECT_TRUE(dir->ends_with("/platform/share/recollectar")) << *dir;
}

}  // namespace
}  // namespace platform::shell
