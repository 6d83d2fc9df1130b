// The settings file `config.json` and the guard that keeps the canonical vault read-only.
#pragma once

#include <expected>
#include <string>

namespace recollectar {

// Succeeds, or fails with "refusing to operate on the canonical Zorvik vault (read-only)".
std::expected<void, std::string> guard_not_zorvik(const std::string& path);

}  // namespace recollectar
