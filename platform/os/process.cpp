// The children that run() waits for, known by process group, so that they end with the program: when
// it quits (stop_children) and when it is killed outright. A program killed outright runs no code of
// its own, so a guardian process watches it: it holds one end of a socket whose other end only this
// process holds, learns of every child's group through it, and on its end (which the system brings
// about however the program ends) ends the groups it still knows. A guardian rather than a parent-death
// signal: that signal reaches only the direct child (never git's hook below bash below the script), and
// macOS has none.
#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "os/os.hpp"
#include "os/sys.hpp"

extern char** environ;

namespace platform::os {

namespace {

// Reads "+GROUP" and "-GROUP" lines; at the end of its input it asks every group still listed to end,
// then ends what is left of them a moment later. Plain POSIX sh, as on every system we run on.
constexpr const char* guardian_script = R"(groups=' '
while IFS= read -r line; do
  case $line in
    +*) groups="$groups${line#+} " ;;
    -*) g=${line#-}
        case $groups in *" $g "*) groups="${groups%%" $g "*} ${groups#*" $g "}" ;; esac ;;
  esac
done
[ "$groups" = ' ' ] && exit 0
for g in $groups; do kill -s TERM -- "-$g" 2>/dev/null; done
sleep 1
for g in $groups; do kill -s KILL -- "-$g" 2>/dev/null; done
)";

struct Children {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> groups;
  bool stopped = false;
  int guardian = -1;  // our end of the guardian's socket, or -1
};

// Never destroyed: a command thread that outlives the quit may still reach it while the program exits.
Children& children() {
  static auto* c = new Children;
  return *c;
}

// Starts the guardian; -1 when it cannot be started, and the children then end with us only on a quit.
int start_guardian() {
  int fds[2];
  if (sys::socketpair_cloexec(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  int rc = posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own session: a terminal's Ctrl-C to our process group must not take the guardian with us.
  if (rc == 0) rc = sys::spawn_isolation(&actions, &attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  // The guardian runs in the background of a shell that ends at once, so that it is no child of ours
  // (nothing of the program waits for it, and it never lingers as a zombie of ours).
  std::string script = std::string("exec 3<&0\n(\n") + guardian_script + ") <&3 >/dev/null 2>&1 &\n";
  char* argv[] = {sh, dash_c, script.data(), nullptr};
  if (rc == 0) rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  int status = 0;
  if (rc == 0)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

void tell_guardian(Children& c, char sign, pid_t group) {
  if (c.guardian < 0) return;
  const std::string line = sign + std::to_string(group) + "\n";
  // One short write is atomic on a stream socket of our own; a guardian that is gone stops being told.
  if (sys::send_nosignal(c.guardian, line.data(), line.size()) != static_cast<long>(line.size())) {
    ::close(c.guardian);
    c.guardian = -1;
  }
}

}  // namespace

namespace detail {

bool children_stopped() {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  return c.stopped;
}

void track_child(pid_t group) {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  c.groups.insert(group);
  tell_guardian(c, '+', group);
  // Started while the quit was ending the others: it ends too.
  if (c.stopped) ::kill(-group, SIGTERM);
}

void untrack_child(pid_t group) {
  Children& c = children();
  {
    std::lock_guard lock(c.mutex);
    c.groups.erase(group);
    tell_guardian(c, '-', group);
  }
  c.changed.notify_all();
}

}  // namespace detail

bool guard_children() {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  if (c.guardian < 0) c.guardian = start_guardian();
  return c.guardian >= 0;
}

void stop_children(std::chrono::milliseconds grace) {
  Children& c = children();
  std::unique_lock lock(c.mutex);
  c.stopped = true;
  // git takes SIGTERM as the sign to remove its lock files and go; SIGKILL only for what stays.
  for (const pid_t group : c.groups) ::kill(-group, SIGTERM);
  c.changed.wait_for(lock, grace, [&] { return c.groups.empty(); });
  for (const pid_t group : c.groups) ::kill(-group, SIGKILL);
}

}  // namespace platform::os
