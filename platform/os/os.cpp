#include "os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/process.hpp"
#include "os/sys.hpp"
#include "text/text.hpp"

extern char** environ;

namespace platform::os {

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); both are thread-safe, unlike
// strerror, which matters because commands run off the main thread.
[[maybe_unused]] const char* pick_message(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick_message(const char* msg, const char*) { return msg; }

std::unexpected<std::string> fail(int errnum) { return std::unexpected(error_text(errnum)); }
std::unexpected<std::string> fail_errno() { return fail(errno); }

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes now and reports the failure, which for a written file can be the first sign of a lost write.
  int close_checked() {
    int f = fd;
    fd = -1;
    return f >= 0 ? ::close(f) : 0;
  }
};

bool stat_of(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The file that a write to `p` lands in: `p` itself, or what its chain of symbolic links finally
// names, also when that does not exist yet (a dangling link is written through, as opening it would).
std::expected<fs::path, std::string> write_target(const fs::path& p) {
  fs::path cur = p;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return cur;  // also the end of a dangling link: create what it names
      return fail_errno();
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    if (char* real = ::realpath(cur.c_str(), nullptr)) {
      fs::path resolved(real);
      std::free(real);
      return resolved;
    }
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
    if (n < 0) return fail_errno();
    buf.resize(static_cast<std::size_t>(n));
    fs::path next(buf);
    cur = next.is_absolute() ? next : cur.parent_path() / next;
  }
  return fail(ELOOP);
}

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

std::string error_text(int errnum) {
  char buf[256] = {};
  const char* msg = pick_message(::strerror_r(errnum, buf, sizeof buf), buf);
  if (msg == nullptr || *msg == '\0') return fmt::format("Unknown error {} (os error {})", errnum, errnum);
  return fmt::format("{} (os error {})", msg, errnum);
}

std::optional<std::string> env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

bool exists(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st);
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st) && S_ISREG(st.st_mode);
}

std::expected<fs::path, std::string> canonical(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return fail_errno();
  fs::path out(real);
  std::free(real);
  return out;
}

namespace {
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget* budget, std::size_t& held);
}  // namespace

std::string ReadError::text() const {
  switch (kind) {
    case Kind::not_regular:
      return "Not a regular file: it cannot be read";
    case Kind::too_large:
      return fmt::format("File is larger than {} MiB: it cannot be read", max_read_size >> 20);
    case Kind::system:
      break;
  }
  return error_text(errnum);
}

void ReadBudget::take(std::size_t bytes) {
  if (bytes <= unbudgeted) return;
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
  held_ += bytes;
}

void ReadBudget::give_back(std::size_t bytes) {
  if (bytes <= unbudgeted) return;
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf) {
  std::size_t held = 0;
  return read_regular_file_at(dir_fd, name, buf, nullptr, held);
}

std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget& budget, std::size_t& held) {
  return read_regular_file_at(dir_fd, name, buf, &budget, held);
}

namespace {
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget* budget, std::size_t& held) {
  buf.clear();
  held = 0;
  auto failed = [&](ReadError e) {
    buf.clear();
    if (budget != nullptr) budget->give_back(held);
    held = 0;
    return std::unexpected(e);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer (nor a device for its carrier); the fstat
  // below then refuses it before a byte is read.
  Fd f(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return failed({ReadError::Kind::system, errno});
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return failed({ReadError::Kind::system, errno});
  if (S_ISDIR(st.st_mode)) return failed({ReadError::Kind::system, EISDIR});
  if (!S_ISREG(st.st_mode)) return failed({ReadError::Kind::not_regular, 0});
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_read_size)
    return failed({ReadError::Kind::too_large, 0});

  // The reported size is only a first guess (it is bounded above, and the file may change while it is
  // read): one read of size + 1 usually returns everything and shows the end at once; after that the
  // buffer grows in bounded pieces, and never past the limit plus the one byte that proves it exceeded.
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (budget != nullptr) {
    budget->take(size);
    held = size;
  }
  std::size_t have = 0;
  std::size_t want = size + 1;
  for (;;) {
    want = std::min(want, max_read_size + 1 - have);
    // Grown without zero-filling: every byte kept below comes from read().
    if (buf.size() < have + want)
      buf.resize_and_overwrite(have + want, [](char*, std::size_t n) { return n; });
    const ssize_t n = ::read(f.fd, buf.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed({ReadError::Kind::system, errno});
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > max_read_size) return failed({ReadError::Kind::too_large, 0});
    // Short of what was asked and at least the size fstat gave: the end, without a second read to learn
    // it. A short read below that size (one read() returns at most about 2 GiB) goes on.
    if (static_cast<std::size_t>(n) < want && have >= size) break;
    want = piece;
  }
  buf.resize(have);
  return {};
}
}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& p) {
  std::string data;
  if (auto r = read_regular_file_at(AT_FDCWD, p.c_str(), data); !r) return std::unexpected(r.error().text());
  return data;
}

std::expected<void, std::string> wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return {};  // ready, or an error or hang-up that the next call reports
    if (r < 0 && errno != EINTR) return fail_errno();
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor in non-blocking mode (a pipe handed over so) is waited on until it takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_until_ready(fd, POLLOUT); !ready) return ready;
        continue;
      }
      return fail_errno();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> read_text(const fs::path& p) {
  auto data = read_file(p);
  if (!data) return data;
  if (!platform::text::is_valid_utf8(*data))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

std::expected<void, std::string> write_file(const fs::path& p, std::string_view data) {
  Fd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.fd < 0) return fail_errno();
  if (auto w = write_all(f.fd, data); !w) return w;
  if (f.close_checked() != 0) return fail_errno();
  return {};
}

namespace {

// Truncates and writes the open file, then makes it durable: the in-place form of a replacement.
std::expected<void, std::string> write_in_place(Fd& f, std::string_view data) {
  if (::ftruncate(f.fd, 0) != 0) return fail_errno();
  if (auto w = write_all(f.fd, data); !w) return w;
  if (::fsync(f.fd) != 0) return fail_errno();
  if (f.close_checked() != 0) return fail_errno();
  return {};
}

// A folder that takes no new file, or lets none be renamed over its entries: an in-place write may still
// work there.
bool folder_refuses(int errnum) { return errnum == EACCES || errnum == EPERM || errnum == EROFS; }

}  // namespace

std::expected<TempFile, int> create_temp_beside(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A short prefix of the name keeps the temporary name within the file system's limit.
  const std::string name = target.filename().string().substr(0, 64);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp =
        dir / fmt::format(".{}.{}-{}-{:x}.tmp", name, ::getpid(), counter.fetch_add(1), sys::random_u64());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return TempFile{std::move(temp), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data) {
  auto target = write_target(p);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool had_old = ::stat(target->c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) return fail(EISDIR);

  // An existing file is opened for writing first: what may not be written in place is not replaced
  // either (a rename needs only the folder's permission, and would override the file's own), and the
  // descriptor serves the in-place write where a rename would not keep the file what it is.
  Fd existing;
  if (had_old && S_ISREG(old.st_mode)) {
    existing.fd = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (existing.fd < 0) return fail_errno();
    struct stat st {};
    if (::fstat(existing.fd, &st) != 0) return fail_errno();
    // Other hard links would keep the old content; another owner would lose the file to us.
    if (st.st_nlink > 1 || st.st_uid != ::geteuid()) return write_in_place(existing, data);
  }

  auto made = create_temp_beside(*target);
  if (!made) {
    if (existing.fd >= 0 && folder_refuses(made.error())) return write_in_place(existing, data);
    return fail(made.error());
  }
  const fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  const fs::path temp = std::move(made->path);
  Fd f(made->fd);

  auto abandon = [&](int errnum) {
    f.reset();
    ::unlink(temp.c_str());
    return fail(errnum);
  };
  // The mode goes on before any byte does, so a private file is never readable through its copy.
  if (had_old && ::fchmod(f.fd, old.st_mode & 07777) != 0) return abandon(errno);
  if (auto w = write_all(f.fd, data); !w) {
    f.reset();
    ::unlink(temp.c_str());
    return w;
  }
  if (::fsync(f.fd) != 0) return abandon(errno);
  if (f.close_checked() != 0) return abandon(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    // A folder that takes the temporary file but refuses the rename over the target.
    if (existing.fd >= 0 && folder_refuses(e)) return write_in_place(existing, data);
    return fail(e);
  }
  // Make the rename itself durable; a failure here cannot undo it, so it is not reported.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

std::expected<void, std::string> create_dirs(const fs::path& p) {
  // An empty path names no folder; the working folder is not made "again".
  if (p.empty()) return fail(ENOENT);
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e == ENOENT) {
    const fs::path parent = p.parent_path();
    if (!parent.empty() && parent != p) {
      if (auto r = create_dirs(parent); !r) return r;
      if (::mkdir(p.c_str(), 0777) == 0) return {};
      e = errno;
    }
  }
  if (is_dir(p)) return {};
  return fail(e);
}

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

void set_thread_name(const char* name) { sys::set_thread_name(name); }

std::optional<fs::path> executable_path() {
  std::string path = sys::executable_path();
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : resolved;
}

}  // namespace platform::os
