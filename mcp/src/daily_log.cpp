#include "daily_log.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

std::string format_tm(const char* pattern, const std::tm& t) {
  char out[64];
  std::size_t n = std::strftime(out, sizeof out, pattern, &t);
  return std::string(out, n);
}

struct OpenedLog {
  int fd = -1;
  bool is_new = false;
};

// The heading goes only into a file that this call itself created: creating exclusively means two
// servers starting the same day's log never both write it. O_NONBLOCK: a named pipe standing at the
// log's path fails to open instead of holding the server until some reader comes (it changes nothing
// for a regular file).
std::expected<OpenedLog, std::string> open_log(const std::filesystem::path& file) {
  constexpr int append = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), append | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return OpenedLog{fd, true};
    if (errno != EEXIST) return std::unexpected(platform::os::error_text(errno));
    fd = ::open(file.c_str(), append);
    if (fd >= 0) return OpenedLog{fd, false};
    if (errno != ENOENT) return std::unexpected(platform::os::error_text(errno));
    // Gone between the two opens (removed by someone else): try again from the start.
  }
  // Still missing although something is named there: a link whose target does not exist. Appending
  // creates the target, which is then a new log and gets its heading.
  int fd = ::open(file.c_str(), append | O_CREAT, 0666);
  if (fd < 0) return std::unexpected(platform::os::error_text(errno));
  return OpenedLog{fd, true};
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os::error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

ToolOutcome append_entry(const std::filesystem::path& root, const std::tm& local, std::string_view entry) {
  const std::filesystem::path folder = root / "daily";
  if (auto made = platform::os::create_dirs(folder); !made) return std::unexpected(made.error());

  const std::string date = format_tm("%Y-%m-%d", local);
  const std::string time = format_tm("%H:%M", local);
  const std::filesystem::path file = folder / fmt::format("{}.md", date);

  auto log = open_log(file);
  if (!log) return std::unexpected(log.error());
  std::string buffer;
  if (log->is_new) buffer = fmt::format("# {}\n\n", date);
  buffer += fmt::format("- {} {}\n", time, entry);
  // Heading and entry in one write on an append-mode file: concurrent writers never interleave.
  auto written = write_all(log->fd, buffer);
  ::close(log->fd);
  if (!written) return std::unexpected(written.error());
  return fmt::format("Appended to daily/{}.md", date);
}

ToolOutcome append_daily_log(const std::string& text) {
  std::string_view entry = platform::text::trim_white_space(text);
  if (entry.empty()) return std::unexpected("text is empty");
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  // One clock reading gives both the date and the time, so an entry at midnight stays consistent.
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return append_entry(*root, local, entry);
}

}  // namespace recollectar_mcp
