#include "os/os.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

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

std::string temp_name(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  unsigned long long noise = 0;
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) noise = 0;
  // A short prefix of the name keeps the temporary name within the file system's limit.
  const std::string name = target.filename().string().substr(0, 64);
  return fmt::format(".{}.{}-{}-{:x}.tmp", name, ::getpid(), counter.fetch_add(1), noise);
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

// Reads both pipes to their ends at once, so a child that fills one of them never waits on us.
std::expected<void, std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  int open_count = 2;
  while (open_count > 0) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return {};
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

std::expected<std::string, std::string> read_file(const fs::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail_errno();
  std::string data;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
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

std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data) {
  auto target = write_target(p);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool had_old = ::stat(target->c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) return fail(EISDIR);

  const fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  fs::path temp;
  Fd f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = dir / temp_name(*target);
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) return fail_errno();
  }
  if (f.fd < 0) return fail(EEXIST);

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
  if (::rename(temp.c_str(), target->c_str()) != 0) return abandon(errno);
  // Make the rename itself durable; a failure here cannot undo it, so it is not reported.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

std::expected<void, std::string> create_dirs(const fs::path& p) {
  if (p.empty()) return {};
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
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail_errno();
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail_errno();
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  SpawnActions sa;
  if (!sa.actions_ok || !sa.attr_ok) return fail(ENOMEM);
  int rc = posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, err_w.fd, 2);
  if (rc == 0 && invocation.cwd) rc = posix_spawn_file_actions_addchdir_np(&sa.actions, invocation.cwd->c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that some other part of the process opened without close-on-exec stay ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
#endif
  // A parent that ignores SIGPIPE (the memory server does) must not hand that on, nor a blocked mask.
  sigset_t none;
  sigset_t pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &pipe_only);
  if (rc == 0) rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(rc);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program->c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return fail(rc);
  // Only the child may hold the write ends, or the reads below would never see their end.
  out_w.reset();
  err_w.reset();

  ChildOutput result;
  auto drained = drain(out_r.fd, err_r.fd, result.out, result.err);
  out_r.reset();
  err_r.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno();
  }
  if (!drained) return std::unexpected(drained.error());
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform::os
