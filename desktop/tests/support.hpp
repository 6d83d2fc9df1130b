// Helpers shared by the desktop core's tests: temporary folders, environment overrides, calls through the
// command table, and plain file access that does not depend on the code under test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "json/json.hpp"
#include "lib.hpp"
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

namespace recollectar::testing {

namespace fs = std::filesystem;

using platform::testing::TempDir;

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry at and below a folder, links not followed: its path, its kind, a file's size and bytes, a
// link's target. Two of these are equal only when nothing there was written, made, moved or removed.
inline std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  const auto describe = [](const fs::path& p, fs::file_status st) -> std::string {
    if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p).string();
    if (fs::is_directory(st)) return "folder";
    if (!fs::is_regular_file(st)) return fs::exists(st) ? "other" : "absent";
    const std::string bytes = read_bytes(p);
    return "file of " + std::to_string(bytes.size()) + " bytes: " + bytes;
  };
  entries["."] = describe(root, fs::symlink_status(root));
  if (!fs::is_directory(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    entries[it->path().lexically_relative(root).string()] = describe(it->path(), it->symlink_status());
  return entries;
}

// The paths at which two snapshots differ, one a line: empty when they are the same.
inline std::string snapshot_changes(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end())
      out += path + ": gone\n";
    else if (it->second != what)
      out += path + ": changed\n";
  }
  for (const auto& [path, what] : after)
    if (!before.contains(path)) out += path + ": new\n";
  return out;
}

// An application handle over test folders; an empty path stands for "the shell cannot say".
inline AppHandle app_handle(std::optional<fs::path> config_dir, std::optional<fs::path> resource_dir = {}) {
  AppHandle app;
  app.app_config_dir = [config_dir]() -> std::expected<fs::path, std::string> {
    if (!config_dir) return std::unexpected("unknown path");
    return *config_dir;
  };
  app.resource_dir = [resource_dir]() -> std::expected<fs::path, std::string> {
    if (!resource_dir) return std::unexpected("unknown path");
    return *resource_dir;
  };
  return app;
}

using platform::testing::as_unprivileged;
using platform::testing::in_child;

// An answer as the page reads it: an answer given as JSON text written already is that text parsed (in
// its own member order).
using PageAnswer = std::expected<nlohmann::ordered_json, std::string>;

inline PageAnswer page_answer(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const auto* written = std::get_if<platform::shell::JsonText>(&*answer))
    return nlohmann::ordered_json::parse(written->text);
  return std::get<nlohmann::ordered_json>(std::move(*answer));
}

// One call through the command table, as the shell's bridge makes it: the answer as the page reads it, and
// the JSON text as it was written when the command wrote it already.
struct CallResult {
  bool found = false;
  int replies = 0;
  PageAnswer answer = std::unexpected(std::string("no reply"));
  std::optional<std::string> json_text;
};

inline CallResult call(std::string_view command, const CallArgs& args,
                       const AppHandle& app = app_handle({})) {
  CallResult result;
  result.found = dispatch_command(command, args, app, [&](Answer a) {
    ++result.replies;
    result.json_text.reset();
    if (a)
      if (const auto* written = std::get_if<platform::shell::JsonText>(&*a)) result.json_text = written->text;
    result.answer = page_answer(std::move(a));
  });
  return result;
}

inline CallResult call(std::string_view command, const nlohmann::json& args,
                       const AppHandle& app = app_handle({})) {
  return call(command, CallArgs(args), app);
}

}  // namespace recollectar::testing
