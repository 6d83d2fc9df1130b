#include "daily_log.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

namespace fs = std::filesystem;

std::string format_tm(const char* pattern, const std::tm& t) {
  char out[64];
  std::size_t n = std::strftime(out, sizeof out, pattern, &t);
  return std::string(out, n);
}

std::unexpected<std::string> fail(int errnum) { return std::unexpected(platform::os::error_text(errnum)); }

// A log that does not end in a line feed was cut short (a writer killed during its append): the next
// entry starts on a line of its own. The last byte is read through a second descriptor, taken only when
// it names the very file being appended to (the append itself opens write-only, so that a named pipe
// still finds no reader).
bool ends_without_line_feed(const fs::path& file, int append_fd) {
  struct stat st {};
  if (::fstat(append_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat same {};
  char last = '\n';
  bool cut = false;
  if (::fstat(fd, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino) {
    if (::fstat(append_fd, &st) == 0 && st.st_size > 0)
      cut = ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
  }
  ::close(fd);
  return cut;
}

// Servers appending to one log take turns for the look at its last byte and the write: a look while
// another append is half copied sees a line that is unfinished, not cut. The turn is waited for a
// bounded time (holders keep it for one write); should something else hold the lock for longer, the
// entry goes out without the look, and so without the repair.
bool take_turn(int fd) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;  // a file system without locks
    ::usleep(1000);
  }
  return false;
}

enum class Appended { done, missing };

// The entry alone, in one write at the end of a log that exists. O_NONBLOCK: a named pipe standing at
// the log's path fails to open instead of holding the server until some reader comes (it changes nothing
// for a regular file). Closing the descriptor ends the turn.
std::expected<Appended, std::string> append_to_existing(const fs::path& file, std::string_view entry) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Appended::missing;
    return fail(errno);
  }
  std::string buffer;
  if (take_turn(fd) && ends_without_line_feed(file, fd)) buffer.push_back('\n');
  buffer.append(entry);
  auto written = platform::os::write_all(fd, buffer);
  ::close(fd);
  if (!written) return std::unexpected(written.error());
  return Appended::done;
}

enum class Started { done, exists };

// A new log appears with its heading and first entry already in it: they are written to a temporary
// file beside it, which is then linked to the log's name. link(2) never replaces a name, so of several
// servers starting the same day's log exactly one succeeds, and no other writer ever sees the file
// without its heading.
std::expected<Started, std::string> start_log(const fs::path& file, std::string_view content) {
  auto made = platform::os::create_temp_beside(file);
  if (!made) return fail(made.error());
  const fs::path temp = std::move(made->path);
  const int fd = made->fd;
  auto written = platform::os::write_all(fd, content);
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  const int linked = ::link(temp.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return Started::done;
  if (link_errno == EEXIST) return Started::exists;
  return fail(link_errno);
}

// Where a symbolic link at `file` points, when it points nowhere yet: appending goes to that target,
// which is then a new log.
std::optional<fs::path> link_target(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(file.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  fs::path target(buf);
  return target.is_absolute() ? target : file.parent_path() / target;
}

std::expected<void, std::string> append_or_start(fs::path file, std::string_view heading,
                                                 std::string_view entry) {
  // Each round either appends, starts the log, or learns something that changed under it: a log made
  // by another server (append next), or a dangling link (start its target next). Links are followed
  // only as far as the system itself would.
  for (int round = 0; round < 64; ++round) {
    auto appended = append_to_existing(file, entry);
    if (!appended) return std::unexpected(appended.error());
    if (*appended == Appended::done) return {};
    if (auto target = link_target(file)) {
      file = *target;
      continue;
    }
    auto started = start_log(file, fmt::format("{}{}", heading, entry));
    if (!started) return std::unexpected(started.error());
    if (*started == Started::done) return {};
  }
  return fail(ELOOP);
}

}  // namespace

ToolOutcome append_entry(const std::filesystem::path& root, const std::tm& local, std::string_view entry) {
  const std::filesystem::path folder = root / "daily";
  if (auto made = platform::os::create_dirs(folder); !made) return std::unexpected(made.error());

  const std::string date = format_tm("%Y-%m-%d", local);
  const std::string time = format_tm("%H:%M", local);
  const std::filesystem::path file = folder / fmt::format("{}.md", date);
  // The entry goes out in one write on an append-mode file: concurrent writers never interleave.
  auto written = append_or_start(file, fmt::format("# {}\n\n", date), fmt::format("- {} {}\n", time, entry));
  if (!written) return std::unexpected(written.error());
  return fmt::format("Appended to daily/{}.md", date);
}
ToolOutcome append_daily_log(const std::string& text, const Clock& clock) {
  std::string_view entry = platform::text::trim_white_space(text);
  if (entry.empty()) return std::unexpected("text is empty");
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  // One clock reading gives both the date and the time, so an entry at midnight stays consistent.
  ::tzset();
  std::time_t now = clock();
  std::tm local{};
  ::localtime_r(&now, &local);
  return append_entry(*root, local, entry);
}

ToolOutcome append_daily_log(const std::string& text) {
  return append_daily_log(text, [] { return std::time(nullptr); });
}

}  // namespace recollectar_mcp
