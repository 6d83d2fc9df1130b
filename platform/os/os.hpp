// Operating-system services for both programs: error texts, environment, files and folders, child
// processes (run.cpp, process.cpp), walks (walk.cpp), paths (paths.cpp). Failures come back as the texts that
// the programs show: "{} (os error {})".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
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

// The target of the symbolic link `link`, whatever its length; the error is the errno.
std::expected<std::string, int> read_link(const fs::path& link);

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

// Bounds the bytes of whole files that readers on several threads hold at once. A file up to
// `unbudgeted` bytes is read without asking; a larger one waits until its size fits beside what the
// others hold, and one above the limit until it is held alone, so the bytes held stay near the larger
// of the limit and one file.
class ReadBudget {
 public:
  static constexpr std::size_t unbudgeted = std::size_t{1} << 20;
  explicit ReadBudget(std::size_t limit) : limit_(limit) {}
  void take(std::size_t bytes);
  void give_back(std::size_t bytes);

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
};

// read_regular_file_at under a budget: the file's size is taken from it before a byte is read, and
// `held` says how much to give back once the caller is done with the bytes (0 after a failure).
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget& budget, std::size_t& held);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const fs::path& p);
// The whole file as UTF-8 text; bytes that are not UTF-8 fail with "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text(const fs::path& p);

// Opens a folder only to name files relative to it in *at calls (openat, fstatat): not for listing.
// Needs only search permission where the system allows it; a path of any length. -1 with errno set
// on failure.
int open_dir_for_at(const char* path);

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT), or reports an error or hang-up
// that the next read or write will show: how a descriptor left in non-blocking mode is waited on.
std::expected<void, std::string> wait_until_ready(int fd, short events);

// Writes all of `data`, retrying short writes and interruptions, and waiting whenever a non-blocking
// descriptor takes no more for now.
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

// Appends `entry` to the log `file` in one write, several processes appending at once. A log that is
// missing appears with `heading` and the entry already in it (linked into place from a temporary file,
// or, where the file system has no hard links, created exclusively under the folder's lock that every
// append takes), so no reader or writer ever meets it without its heading; a log that exists gets no
// heading. A cut last line is ended before the entry. Entries that a killed writer left in temporary
// files beside the log are taken into it when the log is started.
std::expected<void, std::string> append_to_log(fs::path file, std::string_view heading,
                                               std::string_view entry);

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
  bool link = false;  // a symbolic link (its kind is its target's)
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

// One folder reached by walk_tree, handed to the visitor each time the walk comes back to it.
struct WalkFolder {
  std::string_view relative;      // below the walk's root, names joined by '/'; empty for the root. Valid
                                  // during the visitor's call only.
  std::vector<DirEntry> entries;  // as read_dir gives them; the folder is already closed
  FolderId id;                    // the folder's own identity
  std::size_t depth = 0;          // 0 for the folder the walk starts at
  bool through_link = false;      // reached through a link to a folder somewhere on the way down
  bool resumed = false;           // false at the first call for this folder
  std::size_t next = 0;           // the visitor's own place among `entries`, kept between its calls
};

// Called when the walk reaches a folder and again each time the sub-folder it chose has been walked (or
// could not be entered): it goes on through the folder from where it stopped and returns the next
// entry to walk into, or nullptr when it is done with the folder. The entry must be one of
// `folder.entries`.
using WalkVisitor = std::function<const DirEntry*(WalkFolder& folder)>;

// Walks the tree below `root`, depth first, in the order the visitor chooses. The walk keeps its own
// stack, so its depth costs no thread stack, and its cost grows with the number of entries walked, not
// with their depth. Each folder is read whole before anything below it is opened, and only a bounded
// number of descriptors is held however deep it goes.
//
// Links to folders are followed one deep: a link met in a folder reached without one is walked into,
// and its target's folders show below the link's name; a link to a folder met below a link is reported
// (its entry is a folder) but not walked into. No folder is entered again below itself (a link back up
// the way down). So every folder of the tree is walked once under its own name and once more under each
// link that leads to it from outside links, and no layout of links makes the walk multiply further.
// False when the root itself cannot be listed (the visitor is then never called).
bool walk_tree(const fs::path& root, const WalkVisitor& visit);

// Walks the tree below the folder `relative` of `root` (names joined by '/') as walk_tree walks it once
// it gets there through the folders `above` (their identities from the root's down), `through_link`
// telling whether a link was followed on the way. Sibling subtrees thus walk apart, each on a thread
// of its own, exactly as one walk would. False when the folder is not entered.
bool walk_subtree(const fs::path& root, std::string relative, std::vector<FolderId> above, bool through_link,
                  const WalkVisitor& visit);

// ---------------------------------------------------------------------------------------------------
// Paths as the system resolves them.

// The system sees a file name only up to a NUL byte, so a path holding one would reach another file
// than the one named; such paths are refused with this text before anything touches the disk.
inline constexpr std::string_view nul_in_path_text = "file name contained an unexpected NUL byte";
bool holds_nul(std::string_view path);

// Whether `path` is `base` or lies below it, by spelling alone: repeated and trailing separators
// vanish, "." vanishes except as the first component of a relative path, ".." stays a component.
// Canonical forms of both give the answer for the files themselves.
bool lies_within(std::string_view path, std::string_view base);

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
