// Running a piece of a test in a forked child, so that what it changes (privileges, resource limits)
// ends with it.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace platform::testing {

// Runs `work` in a forked child after `prepare` (which may give up privileges or lower limits, and
// answers false when it cannot); returns what `work` returned. Throws when the child fails.
inline std::string in_child(const std::function<std::string()>& work,
                            const std::function<bool()>& prepare = [] { return true; }) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    if (!prepare()) ::_exit(3);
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("test child failed");
  return out;
}

// Runs `work` in a child process that, when we are root, has given up its privileges (to nobody), so that
// file and folder permissions bind it; answers what `work` returned. Folders it must reach need search
// permission for others.
inline std::string as_unprivileged(const std::function<std::string()>& work) {
  return in_child(work, [] {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
  });
}

}  // namespace platform::testing
