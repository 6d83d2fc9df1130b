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
  // Written as the bridge writes every answer: a string or null needs no format of our own.
  return "{\n  \"vault\": " + vault.dump(-1, ' ', false, platform::json::Value::error_handler_t::replace) +
         "\n}";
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
  const auto home = os::home_dir();
  if (!home) return {};
  const std::string zorvik = zorvik_path(home->string());

  // Where the path leads, as the system resolves it, is the canonical vault's folder or one below it:
  // decided by identity, so another name for the same folder (a bind mount, a spelling that a
  // case-insensitive volume takes for the same name) is refused as well as the folder's own name.
  if (const auto id = os::folder_id(zorvik); id && os::resolves_inside(path, *id))
    return std::unexpected(refusal);

  // By name as well, for a canonical vault that is not there (yet) and for a path spelled inside it,
  // wherever a link there leads: the targets are the path's canonical form when it exists, otherwise
  // the path as spelled, and every place the system reaches on its way: where the path ends and each
  // folder that making it would create, so that a folder not made yet below a link into the canonical
  // vault is refused before anything makes it, also when a later ".." leads the path itself back out.
  std::vector<std::string> targets;
  if (auto resolved = os::canonical(path)) {
    targets.push_back(resolved->string());
  } else {
    targets.push_back(path);
  }
  if (auto walk = os::resolve_path(path)) {
    targets.push_back(walk->end.string());
    for (const auto& made : walk->made) targets.push_back(made.string());
  }

  // The canonical vault as it is, as spelled, and where its path would lead were it made now.
  std::vector<std::string> vaults = {zorvik};
  if (const auto real_zorvik = os::canonical(zorvik)) vaults.push_back(real_zorvik->string());
  if (const auto walked = os::resolve_path(zorvik)) vaults.push_back(walked->end.string());
  for (const auto& target : targets)
    for (const auto& vault : vaults)
      if (os::lies_within(target, vault)) return std::unexpected(refusal);
  return {};
}

}  // namespace recollectar
