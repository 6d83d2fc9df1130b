// Listing folders and walking folder trees.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <unordered_set>

#include "os/os.hpp"
#include "os/sys.hpp"

namespace platform::os {

namespace {

std::unexpected<std::string> fail(int errnum) { return std::unexpected(error_text(errnum)); }

EntryKind kind_of(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? EntryKind::folder : S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

}  // namespace

std::expected<std::vector<DirEntry>, std::string> read_dir_fd(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(dir_fd);
    return fail(e);
  }
  // In a folder that may be listed but not searched no entry can be examined, whatever type the
  // listing reports; looking up "." needs that same search permission.
  struct stat self {};
  const bool searchable = ::fstatat(dir_fd, ".", &self, 0) == 0 || errno != EACCES;
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry e;
    e.name = name;
    if (!searchable) {
      e.kind = EntryKind::other;
    } else if (d->d_type == DT_DIR) {
      e.kind = EntryKind::folder;
    } else if (d->d_type == DT_REG) {
      e.kind = EntryKind::file;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      // Links are followed; only they and entries of a file system that reports no type need a stat.
      struct stat st {};
      e.link = d->d_type == DT_LNK;
      if (d->d_type == DT_UNKNOWN && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.link = S_ISLNK(st.st_mode);
        if (!e.link) e.kind = kind_of(st);
      }
      if (e.link && ::fstatat(dir_fd, name, &st, 0) == 0) e.kind = kind_of(st);
    }
    entries.push_back(std::move(e));
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return fail(e);
  return entries;
}

std::expected<std::vector<DirEntry>, std::string> read_dir(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return read_dir_fd(fd);
}

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens a folder for listing. A path beyond the system's length limit is followed in pieces that are
// within it, each relative to the last, which is closed at once: depth never costs descriptors.
int open_folder(const std::string& root, std::string_view relative, int flags = folder_flags) {
  const std::string full = relative.empty() ? root : fmt::format("{}/{}", root, relative);
  const int fd = ::open(full.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int cur = ::open(root.c_str(), sys::dir_for_at_flags());
  constexpr std::size_t room = PATH_MAX / 2;  // well within the limit, and more than any one name
  std::size_t begin = 0;
  while (cur >= 0) {
    std::size_t end = relative.size();
    if (end - begin > room) {
      end = relative.rfind('/', begin + room);
      if (end == std::string_view::npos || end <= begin) end = relative.find('/', begin);
      if (end == std::string_view::npos) end = relative.size();
    }
    const bool last = end == relative.size();
    const std::string piece(relative.substr(begin, end - begin));
    const int next = ::openat(cur, piece.c_str(), last ? flags : sys::dir_for_at_flags());
    const int e = errno;
    ::close(cur);
    errno = e;
    cur = next;
    if (last) break;
    begin = end + 1;
  }
  return cur;
}

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

FolderId id_of(int fd, bool& ok) {
  struct stat st {};
  ok = ::fstat(fd, &st) == 0;
  return {st.st_dev, st.st_ino};
}

// Depth first with a stack of its own. Each folder on the stack may keep its descriptor, so that its
// sub-folders open relative to it (the system then never resolves a long path again); only the top
// few do, and a folder that gave its descriptor up gets it back from its child's ".." on the way up,
// which costs one open whatever the depth.
class TreeWalk {
 public:
  TreeWalk(std::string root, std::vector<FolderId> above, const WalkVisitor& visit)
      : root_(std::move(root)), visit_(visit), on_path_(above.begin(), above.end()) {}
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  ~TreeWalk() {
    for (Frame& f : frames_) close_fd(f);
  }

  bool run(std::string relative, bool through_link) {
    path_ = std::move(relative);
    const int fd = open_folder(root_, path_);
    if (!push(fd, through_link)) return false;
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      top.folder.relative = std::string_view(path_.data(), top.path_len);
      const DirEntry* entry = visit_(top.folder);
      top.folder.resumed = true;
      if (entry == nullptr) {
        pop();
        continue;
      }
      // A link below a link is reported, never walked: links cannot multiply the walk.
      if (entry->kind != EntryKind::folder || (entry->link && top.folder.through_link)) continue;
      enter(*entry, top.folder.through_link || entry->link);
    }
    return true;
  }

 private:
  struct Frame {
    WalkFolder folder;
    std::size_t path_len = 0;  // of path_ while this folder is on top
    int fd = -1;
  };
  // Folders on the stack that may keep a descriptor: the top ones.
  static constexpr std::size_t kept_open = 16;

  static void close_fd(Frame& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
  }

  void enter(const DirEntry& entry, bool through_link) {
    const std::size_t parent_len = path_.size();
    const int parent_fd = parent_descriptor();
    if (!path_.empty()) path_ += '/';
    path_ += entry.name;
    const int fd =
        parent_fd >= 0 ? ::openat(parent_fd, entry.name.c_str(), folder_flags) : open_folder(root_, path_);
    if (!push(fd, through_link)) path_.resize(parent_len);
  }

  // Lists the open folder `fd` (taking it) and puts it on the stack; false when it is not entered.
  bool push(int fd, bool through_link) {
    if (fd < 0) return false;
    bool ok = false;
    const FolderId id = id_of(fd, ok);
    if (!ok || on_path_.contains(id)) {  // a link back to a folder on the way down
      ::close(fd);
      return false;
    }
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
      ::close(fd);
      return false;
    }
    auto entries = read_dir_fd(listing);  // closes the duplicate
    if (!entries) {
      ::close(fd);
      return false;
    }
    Frame frame;
    frame.folder.entries = std::move(*entries);
    frame.folder.id = id;
    frame.folder.depth = frames_.size();
    frame.folder.through_link = through_link;
    frame.path_len = path_.size();
    frame.fd = fd;
    frames_.push_back(std::move(frame));
    on_path_.insert(id);
    if (frames_.size() > kept_open) close_fd(frames_[frames_.size() - 1 - kept_open]);
    return true;
  }

  void pop() {
    Frame& done = frames_.back();
    on_path_.erase(done.folder.id);
    if (frames_.size() >= 2) {
      Frame& parent = frames_[frames_.size() - 2];
      if (parent.fd < 0 && done.fd >= 0) {
        // The real parent, unless `done` was reached through a link: then it is found by path.
        const int up = ::openat(done.fd, "..", folder_flags);
        bool ok = false;
        if (up >= 0 && id_of(up, ok) == parent.folder.id && ok) {
          parent.fd = up;
        } else if (up >= 0) {
          ::close(up);
        }
      }
      path_.resize(parent.path_len);
    }
    close_fd(done);
    frames_.pop_back();
  }

  // The descriptor of the folder on top, opened again by its path when it has none.
  int parent_descriptor() {
    Frame& top = frames_.back();
    if (top.fd < 0) {
      top.fd = open_folder(root_, path_);
      bool ok = false;
      if (top.fd >= 0 && !(id_of(top.fd, ok) == top.folder.id && ok)) close_fd(top);  // moved meanwhile
    }
    return top.fd;
  }

  std::string root_;
  const WalkVisitor& visit_;
  std::string path_;  // the top folder's path below the root
  std::vector<Frame> frames_;
  std::unordered_set<FolderId, FolderIdHash> on_path_;
};

}  // namespace

int open_dir_for_at(const char* path) {
  const std::string_view p(path);
  if (p.empty() || p.size() < PATH_MAX) return ::open(path, sys::dir_for_at_flags());
  // Deeper than the system takes in one piece: followed from the root or the working folder.
  if (p.front() == '/') return open_folder("/", p.substr(p.find_first_not_of('/')), sys::dir_for_at_flags());
  return open_folder(".", p, sys::dir_for_at_flags());
}

bool walk_tree(const fs::path& root, const WalkVisitor& visit) {
  return walk_subtree(root, "", {}, false, visit);
}

bool walk_subtree(const fs::path& root, std::string relative, std::vector<FolderId> above, bool through_link,
                  const WalkVisitor& visit) {
  TreeWalk walk(root.native(), std::move(above), visit);
  return walk.run(std::move(relative), through_link);
}

}  // namespace platform::os
