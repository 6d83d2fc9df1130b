// Appending to a log that several processes write at once, and starting it with its heading.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "os/os.hpp"

namespace platform::os {

namespace {

std::unexpected<std::string> fail(int errnum) { return std::unexpected(error_text(errnum)); }

struct Closer {
  int fd = -1;
  Closer() = default;
  explicit Closer(int f) : fd(f) {}
  Closer(Closer&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// A log that does not end in a line feed was cut short (a writer killed during its append): the next
// entry starts on a line of its own. The last byte is read through a second descriptor, taken only when
// it names the very file being appended to (the append itself opens write-only, so that a named pipe
// still finds no reader).
bool ends_without_line_feed(const fs::path& file, int append_fd) {
  struct stat st {};
  if (::fstat(append_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  Closer f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd < 0) return false;
  struct stat same {};
  char last = '\n';
  if (::fstat(f.fd, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) return false;
  if (::fstat(append_fd, &st) != 0 || st.st_size == 0) return false;
  return ::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// Writers of one log take turns (`op` LOCK_EX) or share (LOCK_SH) a lock. The turn is waited for a
// bounded time (holders keep it for one write); should something else hold the lock for longer, or the
// file system have no locks, the writer goes on without it.
bool take_turn(int fd, int op) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (::flock(fd, op | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    ::usleep(1000);
  }
  return false;
}

// The lock of the folder that holds the log, which every writer takes: shared to append, alone to
// start the log where it cannot appear whole through a link. The descriptor, -1 when the folder
// cannot be opened (the writer then goes on without it); closing it lets the lock go.
Closer lock_folder(const fs::path& file, int op) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  Closer d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) take_turn(d.fd, op);
  return d;
}

enum class Appended { done, missing };

// The entry alone, in one write at the end of a log that exists. O_NONBLOCK: a named pipe standing at
// the log's path fails to open instead of holding the caller until some reader comes (it changes nothing
// for a regular file). Closing the descriptor ends the turn.
std::expected<Appended, std::string> append_to_existing(const fs::path& file, std::string_view entry) {
  const Closer folder = lock_folder(file, LOCK_SH);
  Closer f(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd < 0) {
    if (errno == ENOENT) return Appended::missing;
    return fail(errno);
  }
  std::string buffer;
  if (take_turn(f.fd, LOCK_EX) && ends_without_line_feed(file, f.fd)) buffer.push_back('\n');
  buffer.append(entry);
  if (auto written = write_all(f.fd, buffer); !written) return std::unexpected(written.error());
  return Appended::done;
}

enum class Started { done, exists };

// Errors of link(2) that say the file system has no hard links (exFAT, many network and FUSE mounts).
bool links_refused(int errnum) {
  return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOTSUP || errnum == ENOSYS || errnum == EMLINK;
}

// Where a file cannot be linked into place: created exclusively and written whole while the folder's
// lock is held alone, so that no append (each takes it shared) meets the file before its heading.
std::expected<Started, std::string> start_exclusively(const fs::path& file, std::string_view content) {
  const Closer folder = lock_folder(file, LOCK_EX);
  Closer f(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
  if (f.fd < 0) {
    if (errno == EEXIST) return Started::exists;
    return fail(errno);
  }
  if (auto written = write_all(f.fd, content); !written) return std::unexpected(written.error());
  return Started::done;
}

// A new log appears with its heading and first entry already in it: they are written to a temporary
// file beside it, which is then linked to the log's name. link(2) never replaces a name, so of several
// writers starting the same log exactly one succeeds, and no other writer ever sees the file without
// its heading. The temporary file goes only once its content is in the log.
std::expected<Started, std::string> start_log(const fs::path& file, std::string_view content) {
  auto made = create_temp_beside(file);
  if (!made) return fail(made.error());
  const fs::path temp = std::move(made->path);
  auto written = write_all(made->fd, content);
  ::close(made->fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  const int linked = ::link(temp.c_str(), file.c_str());
  const int link_errno = errno;
  std::expected<Started, std::string> started = Started::done;
  if (linked != 0) {
    if (link_errno == EEXIST)
      started = Started::exists;
    else if (links_refused(link_errno))
      started = start_exclusively(file, content);
    else
      started = fail(link_errno);
  }
  ::unlink(temp.c_str());
  return started;
}

// The process that wrote a leftover temporary file ".{log}.{pid}-…tmp", when its name says.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(prefix.size());
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool still_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A writer killed between writing its temporary file and linking it left its heading and entry
// beside the log. Before the log is started, each such leftover of a writer that no longer runs is
// taken (renamed to a name of this process's own, so that of several writers exactly one takes it),
// and its content becomes the start of the log, or its entries follow when the log has appeared. True
// when the log exists afterwards.
bool recover_leftovers(const fs::path& file, std::string_view heading) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  auto entries = read_dir(dir);
  if (!entries) return false;
  const std::string prefix = fmt::format(".{}.", file.filename().string().substr(0, 64));
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) {
    const auto pid = writer_of(e.name, prefix);
    if (pid && e.kind == EntryKind::file && !e.link && !still_running(*pid)) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  bool started = false;
  for (const std::string& name : names) {
    auto mine = create_temp_beside(file);
    if (!mine) return started;
    ::close(mine->fd);
    if (::rename((dir / name).c_str(), mine->path.c_str()) != 0) {  // another writer took it
      ::unlink(mine->path.c_str());
      continue;
    }
    auto content = read_file(mine->path);
    if (content && !content->empty()) {
      auto begun = start_log(file, *content);
      if (begun && *begun == Started::exists) {
        std::string_view body = *content;
        if (body.starts_with(heading)) body.remove_prefix(heading.size());
        if (!body.empty() && !append_to_existing(file, body)) begun = fail(EIO);
      }
      if (!begun) return started;  // kept under this process's name: the next start may take it
      started = true;
    }
    ::unlink(mine->path.c_str());
  }
  return started;
}

// Where a symbolic link at `file` points, when it points nowhere yet: appending goes to that target,
// which is then a new log.
std::optional<fs::path> link_target(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  auto link = read_link(file);
  if (!link || link->empty()) return std::nullopt;
  fs::path target(*link);
  return target.is_absolute() ? target : file.parent_path() / target;
}

}  // namespace

std::expected<void, std::string> append_to_log(fs::path file, std::string_view heading,
                                               std::string_view entry) {
  // Each round either appends, starts the log, or learns something that changed under it: a log made
  // by another writer or from a leftover (append next), or a dangling link (start its target next).
  // Links are followed only as far as the system itself would.
  for (int round = 0; round < 64; ++round) {
    auto appended = append_to_existing(file, entry);
    if (!appended) return std::unexpected(appended.error());
    if (*appended == Appended::done) return {};
    if (auto target = link_target(file)) {
      file = *target;
      continue;
    }
    if (recover_leftovers(file, heading)) continue;
    auto started = start_log(file, fmt::format("{}{}", heading, entry));
    if (!started) return std::unexpected(started.error());
    if (*started == Started::done) return {};
  }
  return fail(ELOOP);
}

}  // namespace platform::os
