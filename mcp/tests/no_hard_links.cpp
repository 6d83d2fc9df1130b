// Loaded into the memory server by tests (LD_PRELOAD) where no file system without hard links can be
// mounted: link(2) is refused the way exFAT and many network mounts refuse it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern "C" int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

extern "C" int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
