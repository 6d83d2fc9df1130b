// Reading notes without ever blocking on something that is not a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace recollectar_mcp {

// The server's forms of platform::os::read_regular_file_at. Reads a regular file whole into buf (reused
// across calls, so a walk over many notes allocates once). Fails for anything else (missing, a folder,
// a FIFO, a socket, a device, unreadable, above platform::os::max_read_size): such an entry is never
// read, so it can neither stall nor exhaust the server.
bool read_regular_file(const char* path, std::string& buf);
// The same for a path relative to an open folder (AT_FDCWD: the working folder).
bool read_regular_file_at(int dir_fd, const char* path, std::string& buf);

// The whole regular file as UTF-8 text, or nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace recollectar_mcp
