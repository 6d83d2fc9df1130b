#include "config.hpp"

namespace recollectar {
std::expected<void, std::string> guard_not_zorvik(const std::string&) { return {}; }
}  // namespace recollectar
