#include "daily_log.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

std::string format_tm(const char* pattern, const std::tm& t) {
  char out[64];
  std::size_t n = std::strftime(out, sizeof out, pattern, &t);
  return std::string(out, n);
}

}  // namespace

ToolOutcome append_entry(const std::filesystem::path& root, const std::tm& local, std::string_view entry) {
  const std::filesystem::path folder = root / "daily";
  if (auto made = platform::os::create_dirs(folder); !made) return std::unexpected(made.error());

  const std::string date = format_tm("%Y-%m-%d", local);
  const std::string time = format_tm("%H:%M", local);
  const std::filesystem::path file = folder / fmt::format("{}.md", date);
  // The entry goes out in one write on an append-mode file: concurrent writers never interleave.
  auto written =
      platform::os::append_to_log(file, fmt::format("# {}\n\n", date), fmt::format("- {} {}\n", time, entry));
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
