// The settings file `config.json` and the guard that keeps the canonical vault read-only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib.hpp"

namespace recollectar {

// The settings record: the vault's path exactly as the page gave it, or nothing remembered.
struct Config {
  std::optional<std::string> vault;
};

// The settings file inside the per-user configuration directory; creates nothing.
std::expected<std::filesystem::path, std::string> config_path(const AppHandle& app);

// The text of `config.json` in the only form we write: three lines, no line feed after the last.
std::string config_text(const Config& config);
// Reads a settings document; failures carry the reader's text with its line and column.
std::expected<Config, std::string> parse_config(std::string_view text);

// The remembered vault (nullopt when nothing, or only white space, is remembered).
std::expected<std::optional<std::string>, std::string> get_vault_config(const AppHandle& app);
std::expected<void, std::string> set_vault_config(const AppHandle& app, const std::string& path);

// Succeeds, or fails with "refusing to operate on the canonical Zorvik vault (read-only)".
std::expected<void, std::string> guard_not_zorvik(const std::string& path);

// The canonical vault's path below a home directory: one separator between them, none added twice.
std::string zorvik_path(std::string_view home);

}  // namespace recollectar
