#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text/text.hpp"

namespace recollectar_mcp {

bool read_regular_file(const char* path, std::string& buf) {
  return read_regular_file_at(AT_FDCWD, path, buf);
}

bool read_regular_file_at(int dir_fd, const char* path, std::string& buf) {
  buf.clear();
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; the fstat below then refuses it.
  int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // One read for a file whose size is known; the loop only matters for a file that grows meanwhile.
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  std::size_t have = 0;
  bool ok = true;
  for (;;) {
    // Grown without zero-filling: every byte handed out below comes from read().
    if (buf.size() < have + want) {
      buf.resize_and_overwrite(have + want, [](char*, std::size_t n) { return n; });
    }
    const std::size_t asked = buf.size() - have;
    ssize_t n = ::read(fd, buf.data() + have, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // Short of what was asked and at least the size fstat gave: the end, without a second read to
    // learn it. A short read below that size (one read() returns at most about 2 GiB) goes on.
    if (static_cast<std::size_t>(n) < asked && have >= static_cast<std::size_t>(st.st_size)) break;
    want = 64 * 1024;
  }
  ::close(fd);
  buf.resize(ok ? have : 0);
  return ok;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::string buf;
  if (!read_regular_file(path.c_str(), buf)) return std::nullopt;
  if (!platform::text::is_valid_utf8(buf)) return std::nullopt;
  return buf;
}

}  // namespace recollectar_mcp
