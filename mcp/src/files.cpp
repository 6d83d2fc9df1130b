/*
 * Wraps platform::os::read_regular_file_at as plain success-or-failure reads for the server: a
 * bare path resolves against the working folder through AT_FDCWD, and read_text_file also returns
 * nothing unless the bytes are valid UTF-8.
 */
#include "files.hpp"

#include <fcntl.h>

#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

bool read_regular_file(const char* path, std::string& buf) {
  return read_regular_file_at(AT_FDCWD, path, buf);
}

bool read_regular_file_at(int dir_fd, const char* path, std::string& buf) {
  return platform::os::read_regular_file_at(dir_fd, path, buf).has_value();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::string buf;
  if (!read_regular_file(path.c_str(), buf)) return std::nullopt;
  if (!platform::text::is_valid_utf8(buf)) return std::nullopt;
  return buf;
}

}  // namespace recollectar_mcp
