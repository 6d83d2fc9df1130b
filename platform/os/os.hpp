// Operating-system services for both programs: error texts, environment, files and folders, child
// processes. Failures come back as the texts that the programs show: "{} (os error {})".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::os {

namespace fs = std::filesystem;

// "{description} (os error {number})", the description as strerror gives it.
std::string error_text(int errnum);

// The value of an environment variable when it is set (possibly empty).
std::optional<std::string> env(const char* name);

// Metadata with symbolic links followed: any failure counts as absent.
bool exists(const fs::path& p);
bool is_dir(const fs::path& p);
bool is_regular_file(const fs::path& p);

// The absolute path with every link, "." and ".." resolved; fails when the path does not exist.
std::expected<fs::path, std::string> canonical(const fs::path& p);

// A file larger than this counts as one that cannot be read: far above any note or settings file,
// and small enough that holding it whole never threatens the process.
inline constexpr std::size_t max_read_size = std::size_t{256} << 20;  // 256 MiB

// Why a read failed: the system's error, an entry that is not a regular file (a FIFO, socket or
// device is never read, so it can never block the caller), or a file above max_read_size.
struct ReadError {
  enum class Kind { system, not_regular, too_large };
  Kind kind = Kind::system;
  int errnum = 0;  // for Kind::system
  // "{} (os error {})" for a system error; a plain sentence for the other two.
  std::string text() const;
};

// The one read of a whole file that every caller uses. Opens `name` relative to the open folder `dir_fd`
// (AT_FDCWD: the working folder; an absolute name ignores it) without blocking, refuses anything but a
// regular file, and reads in bounded pieces into `buf`, which is reused: a walk over many notes grows it
// once. On failure `buf` is left empty. A file that grows past max_read_size while it is read fails too.
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const fs::path& p);
// The whole file as UTF-8 text; bytes that are not UTF-8 fail with "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text(const fs::path& p);

// Opens a folder only to name files relative to it in *at calls (openat, fstatat): not for listing.
// Needs only search permission where the system allows it. -1 with errno set on failure.
int open_dir_for_at(const char* path);

// Writes all of `data`, retrying short writes and interruptions.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// Create or truncate, then write everything.
std::expected<void, std::string> write_file(const fs::path& p, std::string_view data);

// A new, empty file beside `target` under a hidden name of its own, created exclusively (O_EXCL), open
// for writing: where a whole file is prepared before it takes its final name. The error is the errno.
struct TempFile {
  fs::path path;
  int fd = -1;
};
std::expected<TempFile, int> create_temp_beside(const fs::path& target);

// Replace a file's content so that a crash leaves the old or the new content, never a part: write a
// temporary file in the same folder, flush it, rename it over the target. A symbolic link is followed and
// its target replaced (the link stays); an existing file's permission bits are kept. Where a rename would
// do what an in-place write would not, the file is written in place instead (truncated, then written):
// an existing file that may not be opened for writing is refused with that failure and left alone; a
// file with several hard links, or owned by someone else, is written in place so that it stays the same
// file; and so is a writable file in a folder that takes no temporary file or refuses the rename.
std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data);

// Create a folder and its missing parents; an existing folder is fine.
std::expected<void, std::string> create_dirs(const fs::path& p);

struct ChildOutput {
  bool exited = false;  // ended by exit (else by a signal)
  int status = 0;       // the exit status when exited
  int signal = 0;       // the signal number when not exited
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error, raw bytes
  bool success() const { return exited && status == 0; }
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no '/'
  std::optional<fs::path> cwd;    // working directory, else ours
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // set (value) or remove (nullopt)
  // Bytes kept of each output stream; the rest is still read, so the child never blocks, and dropped.
  std::size_t capture_limit = std::numeric_limits<std::size_t>::max();
};

// Starts the child with empty standard input, in a session and process group of its own, and captures
// both output streams while waiting for it. The wait ends with the child itself: once it has exited,
// whatever is already in the pipes is taken without waiting and the pipes are closed, so a background
// job that the child left holding them (a login profile's daemon) cannot keep the caller waiting. A child
// that never ends is waited for without a limit, but not beyond the program's own end: it is ended with
// its process group when the program quits (stop_children) or is killed. Fails (with the system's text)
// only when the child cannot be started, or once stop_children has been called.
std::expected<ChildOutput, std::string> run(const ChildSpec& invocation);

// Starts a guardian process that ends the process groups of the children that run() waits for should
// this program end without stop_children (killed outright, say). For a program whose children must not
// outlive it; once per process (later calls change nothing). False when it cannot be started.
bool guard_children();

// For the program's quit: ends every child that run() waits for, with its whole process group (SIGTERM,
// then SIGKILL for whatever still runs after `grace`), and from then on run() starts none.
void stop_children(std::chrono::milliseconds grace);

// ---------------------------------------------------------------------------------------------------
// Walking a folder tree.

enum class EntryKind : unsigned char {
  folder,  // a folder, or a link to one
  file,    // a regular file, or a link to one
  other,   // anything else: FIFO, socket, device, a dangling link, or an entry that may not be examined
};

struct DirEntry {
  std::string name;  // the name's bytes as the system gives them
  EntryKind kind = EntryKind::other;
};

// The device and inode of a folder: the identity that cuts link cycles.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

// The entries of the open folder `dir_fd` (taking ownership of the descriptor, which is closed before
// this returns), without "." and "..", in the order the system lists them, with links followed. In a
// folder that may be listed but not searched nothing can be examined, so every entry is `other`.
std::expected<std::vector<DirEntry>, std::string> read_dir_fd(int dir_fd);
// The same for a folder given by path.
std::expected<std::vector<DirEntry>, std::string> read_dir(const fs::path& folder);

// One folder reached by walk_tree.
struct WalkFolder {
  const std::string relative;     // below the walk's root, names joined by '/'; empty for the root
  std::vector<DirEntry> entries;  // as read_dir gives them; the folder is already closed
  FolderId id;                    // the folder's own identity
};

// Walks into the sub-folder `entry` (an entry of the folder being visited) now, calling the visitor for
// it before returning. False when it is not entered: not a folder, it cannot be opened or listed, or it
// is a folder already on the way down from the root (a link cycle: it would never end).
using WalkDescend = std::function<bool(const DirEntry& entry)>;
using WalkVisitor = std::function<void(WalkFolder& folder, const WalkDescend& descend)>;

// Walks the tree below `root`, depth first, in the order the visitor chooses: the visitor gets each
// folder's entries (it may sort or filter them as it likes) and calls `descend` for each sub-folder it
// wants walked. Each folder is read whole and closed before anything below it is opened, so no
// descriptor is held per level and a tree of any depth is walked under any descriptor limit. False
// when the root itself cannot be listed (the visitor is then never called).
bool walk_tree(const fs::path& root, const WalkVisitor& visit);

// Walks the tree below the folder `relative` of `root` (names joined by '/') as walk_tree walks it once
// it gets there through the folders `above`, their identities from the root's down: neither one of
// them nor a folder on the way down from this one is entered again. Sibling subtrees thus walk apart,
// each on a thread of its own, exactly as one walk would. False when the folder is not entered.
bool walk_subtree(const fs::path& root, std::string relative, std::vector<FolderId> above,
                  const WalkVisitor& visit);

// ---------------------------------------------------------------------------------------------------
// Paths as the system resolves them.

// The home directory that HOME names: nothing when HOME is unset, empty, relative (it would name a
// folder below whatever the working folder happens to be) or not UTF-8.
std::optional<fs::path> home_dir();

// Whether `p` itself is a symbolic link (not followed).
bool is_link(const fs::path& p);

// The identity of the folder at `p`, links followed; nothing when it is not a folder that can be examined.
std::optional<FolderId> folder_id(const fs::path& p);

// Where the system takes a path: one component at a time from the root or the working folder, a link
// replaced by its target as it is met (a relative target read from the link's folder), ".." climbing
// from wherever the walk stands, so from a link's target and not from the link's spelling. `end` is
// where the path lands (a dangling link: its target); `made` are the folders, outermost first, that
// making the path would create. Nothing for an empty path, a loop of links or an unreadable link.
struct ResolvedPath {
  fs::path end;
  std::vector<fs::path> made;
};
std::optional<ResolvedPath> resolve_path(const fs::path& path);

// True when a write, create, move or remove at `path` would reach into `folder`: where the path lands,
// or a folder that making it would create, is that folder or lies below it. Decided by identity, so
// another name for the same folder (a bind mount, a case-insensitive spelling) counts too.
bool resolves_inside(const fs::path& path, const FolderId& folder);

// ---------------------------------------------------------------------------------------------------
// Threads.

// Names the calling thread for debuggers and system tools (truncated to what the system allows).
void set_thread_name(const char* name);

// The running program's file, links resolved; nullopt when the system does not tell.
std::optional<fs::path> executable_path();

}  // namespace platform::os
