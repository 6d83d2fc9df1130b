// The seam between platform/os and the system: each call here has a Linux form and a plain POSIX form
// (the one macOS takes), chosen at compile time in sys.cpp and nowhere else.
#pragma once

#include <spawn.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::os::sys {

// pipe(2) with both ends close-on-exec. 0, or -1 with errno set.
int pipe_cloexec(int fds[2]);

// A connected pair of stream sockets, both ends close-on-exec, writes to which never raise SIGPIPE
// (see send_nosignal). 0, or -1 with errno set.
int socketpair_cloexec(int fds[2]);
// Writes to such a socket: a peer that is gone is an EPIPE failure, never a signal. As write(2).
long send_nosignal(int fd, const char* data, std::size_t size);

// Bits from the system's random source; 0 when it cannot be asked (callers use them only as noise).
std::uint64_t random_u64();

// The flags that open a folder only to name entries relative to it.
int dir_for_at_flags();

// Adds what the system offers to start a child without our descriptors and in a session of its own
// (so also in a process group of its own, and without our controlling terminal) to `flags`, setting
// up `actions` as needed. 0 or an error number.
int spawn_isolation(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr, short& flags);

// pthread_setname_np in the form the system has.
void set_thread_name(const char* name);

// The running program's path as the system tells it (/proc/self/exe, _NSGetExecutablePath); empty
// when it does not.
std::string executable_path();

}  // namespace platform::os::sys
