#include "os/os.hpp"

namespace platform::os {
std::string error_text(int errnum) { return std::to_string(errnum); }
std::optional<std::string> env(const char*) { return std::nullopt; }
bool exists(const fs::path&) { return false; }
bool is_dir(const fs::path&) { return false; }
bool is_regular_file(const fs::path&) { return false; }
std::expected<fs::path, std::string> canonical(const fs::path& p) { return p; }
std::expected<std::string, std::string> read_file(const fs::path&) { return std::string(); }
std::expected<std::string, std::string> read_text(const fs::path&) { return std::string(); }
std::expected<void, std::string> write_file(const fs::path&, std::string_view) { return {}; }
std::expected<void, std::string> replace_file(const fs::path&, std::string_view) { return {}; }
std::expected<void, std::string> create_dirs(const fs::path&) { return {}; }
std::expected<ChildOutput, std::string> run(const ChildSpec&) { return ChildOutput{}; }
}  // namespace platform::os
