#include "vaultinit.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "os/os.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;

const std::string_view agents_md_text =
    "# AGENTS.md\n"
    "\n"
    "Read this file and `current-state.md` at the start of every session.\n"
    "\n"
    "## Purpose\n"
    "\n"
    "Your owner's Recollectar vault: a durable, always-accurate memory in plain\n"
    "markdown. You (the agent) maintain it; the owner curates.\n"
    "\n"
    "`current-state.md` is the \"answer before the question\" -- what is true right\n"
    "now. Read it first, every session.\n"
    "\n"
    "## Vault map\n"
    "\n"
    "| Path | What it is |\n"
    "|------|-----------|\n"
    "| `current-state.md` | Live snapshot rewritten by consolidation |\n"
    "| `open-threads.md` | Loops in flight: open, in-progress, stalled |\n"
    "| `daily/YYYY-MM-DD.md` | Append-only session logs |\n"
    "| `notes/` | Owner's notes -- agent reads, never writes |\n"
    "| `raw/` | Inbox -- owner drops files here; consolidated and emptied |\n"
    "\n"
    "## Session pattern\n"
    "\n"
    "**Start:** Read `current-state.md` (and `open-threads.md` if something is in\n"
    "flight).\n"
    "\n"
    "**During:** Append to `daily/YYYY-MM-DD.md`. One line per meaningful event:\n"
    "`HH:MM -- what happened / what changed / what was decided`.\n"
    "\n"
    "**End:** Summarize the session at the bottom of today's daily log. Commit:\n"
    "`git add -A && git commit -m \"...\"`.\n"
    "\n"
    "**Consolidation:** The Recollectar app rewrites `current-state.md` and\n"
    "`open-threads.md` from recent daily logs. This is the only time those files\n"
    "change -- do not edit them directly.\n"
    "\n"
    "## Rules\n"
    "\n"
    "- `current-state.md` is source of truth for \"what is true now.\" Do not edit it directly.\n"
    "- Daily logs are append-only. Never rewrite or delete entries.\n"
    "- `raw/` is emptied by consolidation. Do not store anything permanent there.\n"
    "- `notes/` is owner-only. Do not write there.\n"
    "- House style: no em dashes, no emojis, plain markdown.\n";

const std::string_view current_state_text =
    "# Current State\n"
    "\n"
    "_Rewritten by consolidation from daily logs. Do not edit manually._\n"
    "\n"
    "## Active focus\n"
    "\n"
    "(Empty -- log sessions in `daily/` or drop notes into `raw/`, then consolidate\n"
    "to populate this snapshot.)\n"
    "\n"
    "## Open threads\n"
    "\n"
    "(none yet)\n"
    "\n"
    "## What is true now\n"
    "\n"
    "(none yet)\n";

const std::string_view open_threads_text =
    "# Open Threads\n"
    "\n"
    "_Loops currently in flight. Close them or carry them forward._\n"
    "\n"
    "Status symbols: [ ] open  [~] in progress  [!] stalled  [x] done (move to archive)\n"
    "\n"
    "---\n"
    "\n"
    "(none yet)\n";

const std::string_view vault_committer_name = "Recollectar";
const std::string_view vault_committer_email = "vault@recollectar.local";

namespace {

// A vault outside the canonical one may still hold links into it, so every place that the scaffold
// and git write to is put to the guard where it is written, as the system will resolve it.
std::expected<void, std::string> guard(const fs::path& place) { return guard_not_zorvik(place.string()); }

// A bare repository or a working tree's `.git`: git's own data, recognised as git recognises it (HEAD,
// objects/ and refs/), or by the name.
bool is_git_data(const fs::path& dir) {
  return dir.filename() == ".git" ||
         (os::exists(dir / "HEAD") && os::is_dir(dir / "objects") && os::is_dir(dir / "refs"));
}

// Where the path leads, or a folder above it, is git's own data: a scaffold and a first commit there
// would nest a repository inside a repository's internals.
bool inside_git_data(const std::string& path) {
  const auto where = os::resolve_path(path);
  if (!where) return false;
  for (fs::path p = where->end;; p = p.parent_path()) {
    if (is_git_data(p)) return true;
    if (p == p.parent_path()) return false;
  }
}

std::string git_data_text(const std::string& path) {
  return "a git repository's own folder cannot be a vault: " + path;
}

}  // namespace

std::string list_form(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ", ";
    out += platform::text::quote_debug(args[i], platform::text::DebugHidden::ascii_controls);
  }
  return out + "]";
}

std::expected<void, std::string> run_git(const fs::path& vault, const std::vector<std::string>& args) {
  os::ChildSpec invocation;
  invocation.argv.emplace_back("git");
  invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
  invocation.cwd = vault;
  auto child = os::run(invocation);
  if (!child) return std::unexpected(fmt::format("failed to run git {}: {}", list_form(args), child.error()));
  if (!child->success()) {
    const std::string err = platform::text::decode_lossy(child->err);
    return std::unexpected(
        fmt::format("git {} failed: {}", list_form(args), platform::text::trim_white_space(err)));
  }
  return {};
}

std::expected<void, std::string> git_init(const fs::path& vault) {
  if (os::exists(vault / ".git")) return {};
  if (auto allowed = guard(vault / ".git"); !allowed) return allowed;
  const std::vector<std::vector<std::string>> steps = {
      {"init"},
      {"add", "-A"},
      {"-c", fmt::format("user.email={}", vault_committer_email), "-c",
       fmt::format("user.name={}", vault_committer_name), "commit", "-m", "Initialize Recollectar vault"},
  };
  for (const auto& step : steps)
    if (auto done = run_git(vault, step); !done) return done;
  return {};
}

std::expected<void, std::string> write_if_absent(const fs::path& vault, const std::string& name,
                                                 std::string_view contents) {
  const fs::path file = vault / name;
  if (os::exists(file)) return {};
  if (auto allowed = guard(file); !allowed) return allowed;
  return os::write_file(file, contents);
}

std::expected<void, std::string> write_scaffold(const fs::path& vault) {
  for (const char* folder : {"daily", "notes", "raw"}) {
    const fs::path dir = vault / folder;
    if (auto allowed = guard(dir); !allowed) return allowed;
    if (auto made = os::create_dirs(dir); !made) return made;
    if (auto written = write_if_absent(dir, ".gitkeep", ""); !written) return written;
  }
  if (!os::exists(vault / "AGENTS.md") && !os::exists(vault / "CLAUDE.md"))
    if (auto written = write_if_absent(vault, "AGENTS.md", agents_md_text); !written) return written;
  if (auto written = write_if_absent(vault, "current-state.md", current_state_text); !written) return written;
  return write_if_absent(vault, "open-threads.md", open_threads_text);
}

std::expected<std::string, std::string> create_vault(const std::string& path) {
  if (auto allowed = guard_not_zorvik(path); !allowed) return std::unexpected(allowed.error());
  if (os::holds_nul(path)) return std::unexpected(std::string(os::nul_in_path_text));
  if (inside_git_data(path)) return std::unexpected(git_data_text(path));
  if (auto made = os::create_dirs(path); !made) return std::unexpected(made.error());
  if (auto written = write_scaffold(path); !written) return std::unexpected(written.error());
  if (auto inited = git_init(path); !inited) return std::unexpected(inited.error());
  return "Created vault at " + path;
}

std::expected<std::string, std::string> adopt_vault(const std::string& path) {
  if (auto allowed = guard_not_zorvik(path); !allowed) return std::unexpected(allowed.error());
  if (os::holds_nul(path) || !os::is_dir(path)) return std::unexpected("not a folder: " + path);
  if (inside_git_data(path)) return std::unexpected(git_data_text(path));
  if (auto written = write_scaffold(path); !written) return std::unexpected(written.error());
  if (!os::exists(fs::path(path) / ".git"))
    if (auto inited = git_init(path); !inited) return std::unexpected(inited.error());
  return "Adopted vault at " + path;
}

}  // namespace recollectar
