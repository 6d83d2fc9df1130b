#include "text/text.hpp"

namespace platform::text {
bool is_valid_utf8(std::string_view) { return true; }
std::string decode_lossy(std::string_view bytes) { return std::string(bytes); }
std::string_view trim_white_space(std::string_view text) { return text; }
bool is_blank(std::string_view text) { return text.empty(); }
std::string to_lower_full(std::string_view text) { return std::string(text); }
}  // namespace platform::text
