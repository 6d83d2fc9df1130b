// The per-user configuration directory and the resource directory of the running application.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "os/os.hpp"
#include "shell/shell.hpp"

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> app_config_dir(std::string_view identifier) {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return std::unexpected("unknown path");
  return (fs::path(*home) / "Library" / "Application Support" / identifier).string();
#else
  // An XDG variable that is empty or relative is to be ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/')
    return (fs::path(x) / identifier).string();
  auto home = home_dir();
  if (!home) return std::unexpected("unknown path");
  return (fs::path(*home) / ".config" / identifier).string();
#endif
}

std::expected<std::string, std::string> resource_dir(std::string_view package_name) {
  auto exe = platform::os::executable_path();
  if (!exe || exe->empty()) return std::unexpected("unknown path");
#ifdef __APPLE__
  (void)package_name;
  return (exe->parent_path().parent_path() / "Resources").string();  // Contents/MacOS -> Contents/Resources
#else
  // The install tree: <prefix>/bin/<exe> with the resources in <prefix>/share/<package>.
  return (exe->parent_path().parent_path() / "share" / package_name).string();
#endif
}

}  // namespace platform::shell
