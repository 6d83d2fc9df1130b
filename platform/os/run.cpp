// Running a child process and capturing what it writes; the record of children it waits for is in
// process.cpp.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.hpp"
#include "os/os.hpp"
#include "os/process.hpp"
#include "os/sys.hpp"

extern char** environ;

namespace platform::os {

namespace {

using detail::Fd;

std::unexpected<std::string> fail(int errnum) { return std::unexpected(error_text(errnum)); }
std::unexpected<std::string> fail_errno() { return fail(errno); }

// PATH lookup the way a shell does it, in the PATH that the child will see.
std::expected<std::string, std::string> find_program(const std::string& name, const char* path_var) {
  if (name.empty()) return fail(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  // Without a PATH, the system's own default search path, as execvp would use.
  std::string fallback(256, '\0');
  if (path_var == nullptr) {
    const std::size_t len = ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.resize(len > 0 && len <= fallback.size() ? len - 1 : 0);
    if (fallback.empty()) fallback = "/usr/bin:/bin";
  }
  std::string_view dirs = path_var ? std::string_view(path_var) : std::string_view(fallback);
  bool denied = false;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? name : fmt::format("{}/{}", dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(denied ? EACCES : ENOENT);
}

std::vector<std::string> child_environment(const ChildSpec& invocation) {
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) vars.emplace_back(*e);
  for (const auto& [name, value] : invocation.env) {
    std::erase_if(vars, [&](const std::string& v) {
      return v.size() > name.size() && v.compare(0, name.size(), name) == 0 && v[name.size()] == '=';
    });
    if (value) vars.push_back(fmt::format("{}={}", name, *value));
  }
  return vars;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnActions() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Reads what is in one pipe; false at its end or on a failure. Non-blocking pipes answer EAGAIN when empty.
bool read_some(int fd, std::string& sink, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Reaps the child once it has ended (waiting for that when `block`): true when it was reaped. The record
// of children lets go of it first, while its pid still names it and no other process.
std::expected<bool, std::string> reap_if_ended(pid_t pid, bool block, int& status) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0)
    if (errno != EINTR) return fail_errno();
  if (info.si_pid != pid) return false;
  detail::untrack_child(pid);
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fail_errno();
  return true;
}

// Reads both pipes while the child runs, so that a child filling one of them never waits on us, until
// the child has ended; then takes what is already in them without waiting for their ends, which a
// process that the child left behind may hold open for ever. The child's end is noticed by its pipes
// closing or, when something else holds them, by asking for its status between polls.
std::expected<int, std::string> drain_and_wait(pid_t pid, int out_fd, int err_fd, std::string& out,
                                               std::string& err, std::size_t limit) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  std::string buf(65536, '\0');
  int status = 0;
  bool ended = false;
  int open_count = 2;
  // Short at first so a quick child costs no more than it takes; then a few wake-ups a second at most.
  int timeout_ms = 1;
  while (open_count > 0) {
    const int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno != EINTR) return fail_errno();
    for (int i = 0; r > 0 && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_some(fds[i].fd, *sinks[i], buf.data(), buf.size())) {
        fds[i].fd = -1;
        --open_count;
      }
      if (sinks[i]->size() > limit) sinks[i]->resize(limit);
    }
    auto w = reap_if_ended(pid, false, status);
    if (!w) return std::unexpected(w.error());
    if (*w) {
      ended = true;
      break;
    }
    if (r == 0) timeout_ms = std::min(timeout_ms * 2, 50);
  }
  if (ended) {
    // Everything the child wrote is in the pipes by now: take exactly that much, without waiting for
    // their ends; what a straggler writes later is not the child's output.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0) continue;
      int pending = 0;
      if (::ioctl(fds[i].fd, FIONREAD, &pending) != 0) continue;
      const int fl = ::fcntl(fds[i].fd, F_GETFL);
      if (fl < 0 || ::fcntl(fds[i].fd, F_SETFL, fl | O_NONBLOCK) != 0) continue;
      std::size_t left = pending > 0 ? static_cast<std::size_t>(pending) : 0;
      while (left > 0) {
        const std::size_t before = sinks[i]->size();
        if (!read_some(fds[i].fd, *sinks[i], buf.data(), std::min(left, buf.size()))) break;
        const std::size_t got = sinks[i]->size() - before;
        if (got == 0) break;
        left -= std::min(left, got);
        if (sinks[i]->size() > limit) sinks[i]->resize(limit);
      }
    }
    return status;
  }
  auto w = reap_if_ended(pid, true, status);
  if (!w) return std::unexpected(w.error());
  return status;
}

}  // namespace

std::expected<ChildOutput, std::string> run(const ChildSpec& invocation) {
  if (invocation.argv.empty()) return fail(EINVAL);
  std::vector<std::string> vars = child_environment(invocation);
  const char* child_path = nullptr;
  for (const auto& v : vars)
    if (v.starts_with("PATH=")) child_path = v.c_str() + 5;
  auto program = find_program(invocation.argv[0], child_path);
  if (!program) return std::unexpected(program.error());

  std::vector<char*> argv;
  for (const auto& a : invocation.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (sys::pipe_cloexec(out_pipe) != 0) return fail_errno();
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (sys::pipe_cloexec(err_pipe) != 0) return fail_errno();
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  SpawnActions sa;
  if (!sa.actions_ok || !sa.attr_ok) return fail(ENOMEM);
  int rc = posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, err_w.fd, 2);
  if (rc == 0 && invocation.cwd)
    rc = posix_spawn_file_actions_addchdir_np(&sa.actions, invocation.cwd->c_str());
  // A parent that ignores SIGPIPE (the memory server does) must not hand that on, nor a blocked mask.
  sigset_t none;
  sigset_t pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (rc == 0) rc = sys::spawn_isolation(&sa.actions, &sa.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &pipe_only);
  if (rc == 0) rc = posix_spawnattr_setflags(&sa.attr, flags);
  if (rc != 0) return fail(rc);

  // Once the program is quitting nothing new starts: a command that goes on after its child was ended
  // must not start the next one.
  if (detail::children_stopped()) return fail(ECANCELED);
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program->c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return fail(rc);
  detail::track_child(pid);
  // Only the child may hold the write ends, or the reads below would never see their end.
  out_w.reset();
  err_w.reset();

  ChildOutput result;
  auto waited = drain_and_wait(pid, out_r.fd, err_r.fd, result.out, result.err, invocation.capture_limit);
  out_r.reset();
  err_r.reset();
  if (!waited) {
    // Never leave a child unreaped, whatever went wrong with its pipes.
    int ignored = 0;
    (void)reap_if_ended(pid, true, ignored);
    return std::unexpected(waited.error());
  }
  const int status = *waited;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform::os
