#include "config.hpp"

#include <algorithm>
#include <vector>

#include "json/json.hpp"
#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;

namespace {

constexpr const char* refusal = "refusing to operate on the canonical Zorvik vault (read-only)";

// The components that decide whether one path lies inside another: repeated and trailing separators
// vanish, "." vanishes except as the first component of a relative path, ".." stays a component.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    parts.emplace_back("/");
  } else if (path == "." || path.starts_with("./")) {
    parts.emplace_back(".");
    i = 1;
  }
  while (i < path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

bool lies_within(std::string_view path, std::string_view base) {
  const auto p = components(path);
  const auto b = components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t k = 0; k < b.size(); ++k)
    if (p[k] != b[k]) return false;
  return true;
}

// HOME as text, when it is set and valid Unicode.
std::optional<std::string> home_text() {
  auto home = os::env("HOME");
  if (!home || !platform::text::is_valid_utf8(*home)) return std::nullopt;
  return home;
}

// A missing path with its longest existing ancestor made canonical and the rest appended.
std::optional<std::string> resolve_existing_ancestor(const std::string& path) {
  const fs::path spelled(path);
  const std::vector<fs::path> parts(spelled.begin(), spelled.end());
  for (std::size_t k = parts.size(); k-- > 0;) {
    fs::path prefix;
    for (std::size_t i = 0; i < k; ++i) prefix /= parts[i];
    if (prefix.empty()) prefix = ".";
    if (auto real = os::canonical(prefix)) {
      fs::path out = *real;
      for (std::size_t i = k; i < parts.size(); ++i) out /= parts[i];
      return out.lexically_normal().string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string zorvik_path(std::string_view home) {
  std::string path(home);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "Zorvik";
}

std::expected<fs::path, std::string> config_path(const AppHandle& app) {
  if (!app.app_config_dir) return std::unexpected("unknown path");
  auto dir = app.app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "config.json";
}

std::string config_text(const Config& config) {
  const platform::json::Value vault =
      config.vault ? platform::json::Value(*config.vault) : platform::json::Value(nullptr);
  return "{\n  \"vault\": " + platform::json::write(vault) + "\n}";
}

std::expected<Config, std::string> parse_config(std::string_view text) {
  auto record = platform::json::read_optional_string_record(text, "Config", {"vault"});
  if (!record) return std::unexpected(record.error().text());
  Config config;
  if (auto it = record->find("vault"); it != record->end()) config.vault = it->second;
  return config;
}

std::expected<std::optional<std::string>, std::string> get_vault_config(const AppHandle& app) {
  auto path = config_path(app);
  if (!path) return std::unexpected(path.error());
  // No readable metadata (most often: no file yet) means nothing is remembered.
  if (!os::exists(*path)) return std::optional<std::string>{};
  auto text = os::read_text(*path);
  if (!text) return std::unexpected(text.error());
  auto config = parse_config(*text);
  if (!config) return std::unexpected(config.error());
  if (!config->vault || platform::text::is_blank(*config->vault)) return std::optional<std::string>{};
  return config->vault;
}

std::expected<void, std::string> set_vault_config(const AppHandle& app, const std::string& path) {
  auto file = config_path(app);
  if (!file) return std::unexpected(file.error());
  if (auto made = os::create_dirs(file->parent_path()); !made) return made;
  // Replaced through a temporary file and a rename: a crash or a full disk never leaves the settings
  // file empty or half written.
  return os::replace_file(*file, config_text(Config{path}));
}

std::expected<void, std::string> guard_not_zorvik(const std::string& path) {
  const auto home = home_text();
  if (!home) return {};
  const std::string zorvik = zorvik_path(*home);

  // The targets: the path's canonical form when it exists; otherwise the path as spelled, and also the
  // path with its nearest existing ancestor resolved, so that a folder not made yet below a link into the
  // canonical vault is refused before anything makes it.
  std::vector<std::string> targets;
  if (auto resolved = os::canonical(path)) {
    targets.push_back(resolved->string());
  } else {
    targets.push_back(path);
    if (auto below = resolve_existing_ancestor(path)) targets.push_back(*below);
  }

  const auto real_zorvik = os::canonical(zorvik);
  for (const auto& target : targets) {
    if (real_zorvik && lies_within(target, real_zorvik->string())) return std::unexpected(refusal);
    if (lies_within(target, zorvik)) return std::unexpected(refusal);
  }
  return {};
}

}  // namespace recollectar
