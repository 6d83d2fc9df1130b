// Helpers shared by the desktop core's tests: temporary folders, environment overrides, calls through the
// command table, and plain file access that does not depend on the code under test.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "lib.hpp"

namespace recollectar::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed with everything in it afterwards
// (folders made unreadable by a test are opened up again first).
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "recollectar-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    chmod_all(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  static void chmod_all(const fs::path& dir) {
    ::chmod(dir.c_str(), 0700);
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_symlink(ec)) continue;
      if (entry.is_directory(ec)) chmod_all(entry.path());
    }
  }
  fs::path path_;
};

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

// Runs `work` in a child process that, when we are root, has given up its privileges (to nobody), so that
// folder permissions bind it; answers what `work` returned. Folders it must reach need search for others.
inline std::string as_unprivileged(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    const std::string out = work();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
  return out;
}

// One call through the command table, as the shell's bridge makes it.
struct CallResult {
  bool found = false;
  int replies = 0;
  Answer answer = std::unexpected(std::string("no reply"));
};

inline CallResult call(std::string_view command, const CallArgs& args,
                       const AppHandle& app = app_handle({})) {
  CallResult result;
  result.found = dispatch_command(command, args, app, [&](Answer a) {
    ++result.replies;
    result.answer = std::move(a);
  });
  return result;
}

inline CallResult call(std::string_view command, const nlohmann::json& args,
                       const AppHandle& app = app_handle({})) {
  return call(command, CallArgs(args), app);
}

}  // namespace recollectar::testing
