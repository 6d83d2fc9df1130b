#include "consolidate.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;

namespace {
constexpr const char* script_relative = "scripts/consolidate.sh";
constexpr std::size_t most_lines = 6;
}  // namespace

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

fs::path locate_script(const AppHandle& app, const fs::path& source_dir) {
  if (app.resource_dir) {
    if (auto dir = app.resource_dir(); dir && os::is_regular_file(*dir / script_relative))
      return *dir / script_relative;
  }
  const fs::path parent = source_dir.has_parent_path() && source_dir.parent_path() != source_dir
                              ? source_dir.parent_path()
                              : fs::path(".");
  return parent / script_relative;
}

std::expected<std::string, std::string> run_consolidation_script(const fs::path& script,
                                                                 const std::string& vault) {
  if (!os::is_regular_file(script))
    return std::unexpected("consolidation script not found: " + script.string());
  if (holds_nul(vault) || !os::is_dir(vault)) return std::unexpected("vault not found: " + vault);
  if (auto allowed = guard_not_zorvik(vault); !allowed) return std::unexpected(allowed.error());

  os::ChildSpec invocation;
  invocation.argv = {"bash", script.string(), vault};
  auto child = os::run(invocation);
  if (!child) return std::unexpected("failed to launch consolidation: " + child.error());

  // Standard error first: a failing script's complaint is what the status bar should keep.
  std::vector<std::string> lines = output_lines(platform::text::decode_lossy(child->err));
  const auto out_lines = output_lines(platform::text::decode_lossy(child->out));
  lines.insert(lines.end(), out_lines.begin(), out_lines.end());
  const std::size_t first = lines.size() > most_lines ? lines.size() - most_lines : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) tail += '\n';
    tail += lines[i];
  }

  if (!child->success()) {
    const std::string status = child->exited ? fmt::format("Some({})", child->status) : "None";
    return std::unexpected(fmt::format("consolidation failed (exit {}):\n{}", status, tail));
  }
  if (platform::text::is_blank(tail)) return "Consolidation finished.";
  return tail;
}

std::expected<std::string, std::string> run_consolidation(const AppHandle& app, const std::string& vault) {
  return run_consolidation_script(locate_script(app, RECOLLECTAR_DESKTOP_DIR), vault);
}

}  // namespace recollectar
