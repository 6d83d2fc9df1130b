#include "lib.hpp"

namespace recollectar {
bool dispatch_command(std::string_view, const CallArgs&, const AppHandle&, const Reply&) { return false; }
}  // namespace recollectar
