// Between run() and the record of the children it waits for (process.cpp).
#pragma once

#include <sys/types.h>

namespace platform::os::detail {

// True once stop_children has been called: no child starts any more.
bool children_stopped();
// A child that run() started, by its process group (its own pid: it leads a group of its own).
void track_child(pid_t group);
// The child has ended; called before it is reaped, while its pid still names it and no other process.
void untrack_child(pid_t group);

}  // namespace platform::os::detail
