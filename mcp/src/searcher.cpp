// The searcher: the vault's notes walked in path order, read and matched on several cores, and their
// hit lines assembled in that order.
#include "searcher.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "match.hpp"
#include "os/os.hpp"
#include "os/parallel.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

// Readers beyond this gain little: the kernel's share of each read does not shrink with more of them.
constexpr unsigned max_readers = 8;

// The hit line's path as text (bytes that are not UTF-8 become U+FFFD), with backslashes as slashes.
std::string display_path(std::string_view relative) {
  std::string shown = platform::text::decode_lossy(relative);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string full = folder;
  if (!full.empty() && full.back() != '/') full.push_back('/');
  full += name;
  return full;
}

bool is_note_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;  // hidden
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "md";
}

// ---------------------------------------------------------------------------------------------------
// Walking the vault and reading its notes, both through platform/os.

using platform::os::DirEntry;
using platform::os::EntryKind;
using platform::os::WalkFolder;

// A folder whose notes are being read. Naming each note relative to it spares the kernel resolving
// the whole path again for every note; it stays open until its last note has been read. The folders
// open at once are bounded (a vault of a few notes in each of many folders would otherwise hold a
// descriptor for each one in flight); past the bound, and when the process has no descriptor left,
// notes are opened by their whole path.
constexpr int max_open_folders = 64;

struct NoteFolder {
  std::string path;      // the root joined with relative
  std::string relative;  // below the root; empty for the root
  std::atomic<int>& open;
  int fd = -1;
  NoteFolder(std::string full, std::string rel, std::atomic<int>& open_folders)
      : path(std::move(full)), relative(std::move(rel)), open(open_folders) {
    if (open.fetch_add(1) < max_open_folders) fd = platform::os::open_dir_for_at(path.c_str());
    if (fd < 0) open.fetch_sub(1);
  }
  NoteFolder(const NoteFolder&) = delete;
  NoteFolder& operator=(const NoteFolder&) = delete;
  ~NoteFolder() {
    if (fd < 0) return;
    ::close(fd);
    open.fetch_sub(1);
  }
};

bool read_note(const NoteFolder& folder, const std::string& name, std::string& buf,
               platform::os::ReadBudget& budget, std::size_t& held) {
  if (folder.fd >= 0)
    return platform::os::read_regular_file_at(folder.fd, name.c_str(), buf, budget, held).has_value();
  const std::string path = join_path(folder.path, name);
  if (path.size() < PATH_MAX)
    return platform::os::read_regular_file_at(AT_FDCWD, path.c_str(), buf, budget, held).has_value();
  // Too deep for one path: through the folder, opened in pieces.
  const int dir = platform::os::open_dir_for_at(folder.path.c_str());
  if (dir < 0) return false;
  const bool read = platform::os::read_regular_file_at(dir, name.c_str(), buf, budget, held).has_value();
  ::close(dir);
  return read;
}

// ---------------------------------------------------------------------------------------------------
// Reading and matching on several cores (platform/os's ordered pool), with the hits assembled in path
// order.

struct Note {
  std::shared_ptr<const NoteFolder> folder;
  std::string name;
};

// Notes travel in batches. The first ones are small, so that a search which hits early reads little
// past its last reported note; later ones larger, so that handing them over costs little beside the
// reading. The notes in flight are bounded: the walk waits when it is that far ahead of the answer.
constexpr std::size_t first_batch_size = 16;
constexpr std::size_t batch_size = 64;
constexpr std::size_t max_notes_in_flight = 4096;
// The bytes of large notes that the readers hold at once: a note above it is read alone.
constexpr std::size_t max_bytes_in_flight = std::size_t{64} << 20;

struct Batch {
  std::vector<Note> notes;        // in path order
  std::vector<std::string> hits;  // one per note: its hit line, or empty
};

// One reader's buffers, reused from note to note, so a search allocates per reader, not per note.
class NoteMatcher {
 public:
  NoteMatcher(const std::string& needle, platform::os::ReadBudget& budget)
      : needle_(needle), budget_(budget) {}

  // The hit line "path:number: text" of the note, or empty when it has none or is not UTF-8 text.
  std::string hit_line(const Note& note) {
    std::size_t held = 0;
    if (!read_note(*note.folder, note.name, buf_, budget_, held)) return {};
    std::string line;
    const LineHit hit = first_hit_in_note(buf_, needle_, scratch_);
    if (hit.number != 0) {
      const std::string& folder = note.folder->relative;
      line = fmt::format("{}:{}: {}", display_path(folder.empty() ? note.name : folder + "/" + note.name),
                         hit.number, platform::text::trim_white_space(hit.line));
    }
    // The buffers of a large note go with its share of the budget; small ones are kept for the next.
    if (buf_.capacity() > platform::os::ReadBudget::unbudgeted) std::string().swap(buf_);
    if (scratch_.capacity() > platform::os::ReadBudget::unbudgeted) std::string().swap(scratch_);
    budget_.give_back(held);
    return line;
  }

 private:
  const std::string& needle_;
  platform::os::ReadBudget& budget_;
  std::string buf_;
  std::string scratch_;
};

// The walk hands notes in path order to add(); readers take whole batches, and their results are
// taken back in batch order, so the hits come out in path order however the readers interleave.
// Once the first `limit` hits are known, nothing more is read or walked. The memory held stays
// bounded whatever the size of the vault: the names of the notes in flight, and one note's text (and
// its lower-cased copy) per reader. Every reader is joined before the pipeline is gone.
class Pipeline {
 public:
  Pipeline(const std::string& needle, std::size_t limit, unsigned readers)
      : needle_(needle),
        limit_(limit),
        budget_(max_bytes_in_flight),
        pool_(
            readers, [this] { return reader(); }, [this](Batch& batch) { return take(batch); },
            max_notes_in_flight / batch_size) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool stopped() const { return pool_.stopped(); }

  // Counts the folders held open by the notes in flight.
  std::atomic<int>& open_folders() { return open_folders_; }

  void add(Note note) {
    const std::size_t size =
        pool_.submitted() < 2 * std::size_t{pool_.workers()} + 1 ? first_batch_size : batch_size;
    if (current_.notes.empty()) current_.notes.reserve(size);
    current_.notes.push_back(std::move(note));
    if (current_.notes.size() >= size) submit();
  }

  // The hits once every note added has been read, or the first `limit` of them. A failure of a reader
  // (no memory left) fails the whole search: the hits after the batch it held could never be
  // assembled.
  std::vector<std::string> finish() {
    if (!current_.notes.empty()) submit();
    pool_.finish();
    return std::move(hits_);
  }

 private:
  void submit() {
    Batch batch = std::move(current_);
    current_ = Batch{};
    pool_.submit(std::move(batch));
  }

  // A reader, with buffers of its own; with no reader threads, the walk reads each batch itself as it
  // is formed.
  platform::os::OrderedPool<Batch>::Runner reader() {
    auto matcher = std::make_shared<NoteMatcher>(needle_, budget_);
    return [this, matcher](Batch& batch) {
      batch.hits.resize(batch.notes.size());
      for (std::size_t i = 0; i < batch.notes.size(); ++i) {
        if (stopped()) break;  // the hits are complete, or a reader failed
        batch.hits[i] = matcher->hit_line(batch.notes[i]);
      }
      batch.notes.clear();  // lets go of the folders, which close when their last note is read
    };
  }

  // Takes a batch's hits, in batch order; false once the first `limit` are known.
  bool take(Batch& batch) {
    for (std::string& hit : batch.hits) {
      if (hit.empty()) continue;
      hits_.push_back(std::move(hit));
      if (hits_.size() == limit_) return false;
    }
    return true;
  }

  const std::string& needle_;
  const std::size_t limit_;
  platform::os::ReadBudget budget_;
  Batch current_;  // being formed by the walk
  std::vector<std::string> hits_;
  std::atomic<int> open_folders_{0};
  platform::os::OrderedPool<Batch> pool_;  // last: its readers are joined before the rest is gone
};

}  // namespace

unsigned default_readers() { return platform::os::worker_count(max_readers); }

std::vector<std::string> find_hits(const std::string& root, const std::string& needle, std::size_t limit,
                                   unsigned readers) {
  Pipeline pipeline(needle, limit, readers);
  platform::os::walk_tree(root, [&](WalkFolder& folder) -> const DirEntry* {
    // Entries by their bytes, each folder walked where it stands among them: the notes come in
    // path order, part by part, without ever holding the whole vault's list.
    if (!folder.resumed) {
      std::sort(folder.entries.begin(), folder.entries.end(),
                [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
    // Opened at its first note since the walk last came back here: no descriptor held per level.
    std::shared_ptr<const NoteFolder> here;
    while (folder.next < folder.entries.size()) {
      if (pipeline.stopped()) return nullptr;
      DirEntry& entry = folder.entries[folder.next++];
      if (entry.name.front() == '.') continue;  // hidden
      if (entry.kind == EntryKind::folder) return &entry;
      // Only regular files are read: a FIFO, socket or device named *.md is never opened.
      if (entry.kind != EntryKind::file || !is_note_name(entry.name)) continue;
      if (!here) {
        const std::string relative(folder.relative);
        here = std::make_shared<const NoteFolder>(relative.empty() ? root : join_path(root, relative),
                                                  relative, pipeline.open_folders());
      }
      pipeline.add({here, std::move(entry.name)});
    }
    return nullptr;
  });
  return pipeline.finish();
}

}  // namespace recollectar_mcp
