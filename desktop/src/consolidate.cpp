#include "consolidate.hpp"

#include <fmt/format.h>

#include <optional>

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

namespace {

// The repository that a `.git` file points to, as git reads it: the first line "gitdir: PATH".
std::optional<fs::path> repository_named_by(const fs::path& dot_git) {
  auto text = os::read_text(dot_git);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view prefix = "gitdir: ";
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return std::nullopt;
  return fs::path(line.substr(prefix.size()));
}

// The script writes, moves and removes inside the vault on its own, so before it starts, every place it
// does so must lie outside the canonical vault as the system will resolve it, links followed: the two
// notes it replaces, the logs it reads beside the ones agents append to, the inbox it empties and
// each entry it moves from there, the inbox folders it files into, and the repository it commits to.
// A plain file in a folder that passed lies outside with it, so only links and folders (a mount point
// may be the canonical vault under another name) are asked again: raw/ may hold thousands of files.
std::expected<void, std::string> guard_script_places(const std::string& vault) {
  if (auto allowed = guard_not_zorvik(vault); !allowed) return allowed;
  const fs::path root(vault);
  const fs::path raw = root / "raw";
  const fs::path inbox = root / "notes" / "inbox";
  for (const fs::path& place :
       {root / "current-state.md", root / "open-threads.md", root / "daily", raw, inbox, root / ".git"})
    if (auto allowed = guard_not_zorvik(place.string()); !allowed) return allowed;
  // A `.git` file names the repository that the commit writes to ("gitdir: PATH", relative to the
  // vault when not absolute), as linked worktrees and submodules have it.
  if (const fs::path dot_git = root / ".git"; os::is_regular_file(dot_git))
    if (auto named = repository_named_by(dot_git))
      if (auto allowed = guard_not_zorvik((root / *named).string()); !allowed) return allowed;
  for (const fs::path& folder : {raw, inbox}) {
    auto entries = os::read_dir(folder);
    if (!entries) continue;  // nothing there for the script to move
    for (const auto& entry : *entries) {
      const fs::path place = folder / entry.name;
      if (entry.kind == os::EntryKind::file && !os::is_link(place)) continue;
      if (auto allowed = guard_not_zorvik(place.string()); !allowed) return allowed;
    }
  }
  return {};
}

}  // namespace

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
  if (os::holds_nul(vault) || !os::is_dir(vault)) return std::unexpected("vault not found: " + vault);
  if (auto allowed = guard_script_places(vault); !allowed) return std::unexpected(allowed.error());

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
