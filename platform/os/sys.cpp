#include "os/sys.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/os.hpp"

#if defined(__linux__)
#include <sys/random.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform::os::sys {

namespace {
// Where a pair could be made but not set up: both ends closed, and the call fails with the first error.
[[maybe_unused]] int close_pair(int fds[2]) {
  const int e = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = e;
  return -1;
}
}  // namespace

int pipe_cloexec(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC);
#else
  // Without pipe2 another thread's spawn can see the ends before FD_CLOEXEC is set; the spawn below
  // closes every descriptor it was not given (POSIX_SPAWN_CLOEXEC_DEFAULT), so a child never keeps one.
  if (::pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i)
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) return close_pair(fds);
  return 0;
#endif
}

int socketpair_cloexec(int fds[2]) {
#if defined(SOCK_CLOEXEC)
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    const int one = 1;
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
        ::setsockopt(fds[i], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0)
      return close_pair(fds);
  }
  return 0;
#endif
}

long send_nosignal(int fd, const char* data, std::size_t size) {
  for (;;) {
#if defined(MSG_NOSIGNAL)
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
#else
    const ssize_t n = ::send(fd, data, size, 0);  // SO_NOSIGPIPE is set on the socket
#endif
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::uint64_t random_u64() {
  std::uint64_t bits = 0;
#if defined(__linux__)
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) bits = 0;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  ::arc4random_buf(&bits, sizeof bits);
#else
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::read(fd, &bits, sizeof bits) != static_cast<ssize_t>(sizeof bits)) bits = 0;
    ::close(fd);
  }
#endif
  return bits;
}

int dir_for_at_flags() {
#if defined(O_PATH)
  return O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
  return O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
  return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
}

int spawn_isolation(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr, short& flags) {
  int rc = 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that some other part of the process opened without close-on-exec stay ours.
  rc = ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
#elif defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  (void)actions;
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  (void)actions;
#endif
  // A session of its own: its own process group, so that what it leaves behind can be told from us, and
  // no controlling terminal, so that an interactive login shell started from a terminal neither takes the
  // terminal from us nor stops itself waiting to be given it.
#if defined(POSIX_SPAWN_SETSID)
  flags |= POSIX_SPAWN_SETSID;
#else
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(attr, 0);
  flags |= POSIX_SPAWN_SETPGROUP;
#endif
  (void)attr;
  return rc;
}

void set_thread_name(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#elif defined(__linux__) || defined(__GLIBC__)
  // Linux takes at most 15 bytes and refuses a longer name outright.
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof shortened - 1);
  ::pthread_setname_np(::pthread_self(), shortened);
#else
  (void)name;
#endif
}

std::string executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
#elif defined(__linux__)
  return read_link("/proc/self/exe").value_or(std::string());
#else
  return {};
#endif
}

}  // namespace platform::os::sys
