// A descriptor closed on every path out of a function: shared by the files of platform/os.
#pragma once

#include <unistd.h>

namespace platform::os::detail {

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes now and reports the failure, which for a written file can be the first sign of a lost write.
  int close_checked() {
    int f = fd;
    fd = -1;
    return f >= 0 ? ::close(f) : 0;
  }
};

}  // namespace platform::os::detail
