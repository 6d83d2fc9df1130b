#include "search.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <limits.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

constexpr std::size_t hit_limit = 50;
// Readers beyond this gain little: the kernel's share of each read does not shrink with more of them.
constexpr unsigned max_readers = 8;

bool is_ascii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

// For ASCII text, full lower-casing maps exactly A-Z to a-z and leaves every other byte alone.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

void ascii_lower_into(std::string_view s, std::string& out) {
  out.resize_and_overwrite(s.size(), [s](char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = ascii_lower(s[i]);
    return n;
  });
}

// Full lower-casing from UTF-8 to UTF-8, appended to out: the same mapping as
// platform::text::to_lower_full (root locale, final sigma included) without its UTF-16 round trip.
void append_lower_full(std::string_view text, std::string& out) {
  static UCaseMap* const map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  const std::size_t base = out.size();
  if (map != nullptr && text.size() < 0x3fffffff) {
    std::size_t room = text.size() + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.resize(base + room);
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucasemap_utf8ToLower(map, out.data() + base, static_cast<int32_t>(room), text.data(),
                                       static_cast<int32_t>(text.size()), &err);
      if (U_SUCCESS(err) && n >= 0 && static_cast<std::size_t>(n) <= room) {
        out.resize(base + static_cast<std::size_t>(n));
        return;
      }
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
      room = static_cast<std::size_t>(n);
    }
  }
  out.resize(base);
  out += platform::text::to_lower_full(text);
}

// The UTF-8 forms of the characters outside ASCII whose full lower-case form holds an ASCII
// character (such as the Kelvin sign, which becomes "k"), taken from the Unicode data in use; nullopt
// when that data cannot be asked.
const std::optional<std::vector<std::string>>& ascii_producers() {
  static const std::optional<std::vector<std::string>> producers =
      []() -> std::optional<std::vector<std::string>> {
    UErrorCode err = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &err);
    if (U_FAILURE(err)) {
      uset_close(set);
      return std::nullopt;
    }
    std::vector<std::string> out;
    std::string lowered;
    for (int32_t i = 0, items = uset_getItemCount(set); i < items; ++i) {
      UChar32 first = 0, last = 0;
      if (uset_getItem(set, i, &first, &last, nullptr, 0, &err) != 0 || U_FAILURE(err)) {
        uset_close(set);
        return std::nullopt;
      }
      for (UChar32 c = std::max<UChar32>(first, 0x80); c <= last; ++c) {
        char utf8[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(utf8, n, c);
        std::string_view encoded(utf8, static_cast<std::size_t>(n));
        lowered.clear();
        append_lower_full(encoded, lowered);
        if (std::any_of(lowered.begin(), lowered.end(), [](char b) { return (b & 0x80) == 0; })) {
          out.emplace_back(encoded);
        }
      }
    }
    uset_close(set);
    return out;
  }();
  return producers;
}

// Whether text holds the bytes of seq, found by their lead byte, which is rare in most notes: a
// memchr pass is many times faster than memmem for such short sequences.
bool contains_sequence(std::string_view text, std::string_view seq) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (end - p >= static_cast<std::ptrdiff_t>(seq.size())) {
    p = static_cast<const char*>(std::memchr(p, seq[0], static_cast<std::size_t>(end - p)));
    if (p == nullptr || end - p < static_cast<std::ptrdiff_t>(seq.size())) return false;
    if (std::memcmp(p, seq.data(), seq.size()) == 0) return true;
    ++p;
  }
  return false;
}

// For an ASCII needle, a note whose characters outside ASCII all lower-case to characters outside
// ASCII can be searched by table: such characters can never be part of a match, and every ASCII
// character lower-cases alone. Exactly the same hits as the full mapping, without its cost.
bool ascii_table_is_exact(std::string_view text, std::string_view needle) {
  if (!is_ascii(needle)) return false;
  const auto& producers = ascii_producers();
  if (!producers || producers->size() > 16) return false;
  for (const std::string& p : *producers) {
    if (contains_sequence(text, p)) return false;
  }
  return true;
}

// The note lower-cased line by line (line breaks kept), ASCII lines by table and the others by the
// full mapping. Line by line is exact: the only context the mapping looks at (for a final sigma)
// never reaches past a CR or LF.
void lower_full_into(std::string_view text, std::string& out) {
  out.clear();
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (is_ascii(line)) {
      std::size_t base = out.size();
      out.resize(base + line.size());
      char* to = out.data() + base;
      for (std::size_t i = 0; i < line.size(); ++i) to[i] = ascii_lower(line[i]);
    } else {
      append_lower_full(line, out);
    }
    begin = end;
  }
}

// The content of the line that ends at index end (a line feed, or the end of text), without the
// carriage return that a line feed takes with it.
std::string_view line_at(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view line = text.substr(begin, end - begin);
  if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first occurrence of needle in lowered that lies inside one line's content, so a needle never
// matches across a line break or into the CR of a CRLF. Lower-casing never makes or removes a line
// feed or a carriage return, so lowered has the note's lines in the same order.
LineHit first_match_in_lowered(std::string_view text, std::string_view lowered, std::string_view needle) {
  std::size_t from = 0;
  while (from + needle.size() <= lowered.size()) {
    const void* found = ::memmem(lowered.data() + from, lowered.size() - from, needle.data(), needle.size());
    if (found == nullptr) return {};
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - lowered.data());
    std::size_t begin = 0;
    if (at > 0) {
      std::size_t feed = lowered.rfind('\n', at - 1);
      if (feed != std::string_view::npos) begin = feed + 1;
    }
    std::size_t end = lowered.find('\n', at);
    if (end == std::string_view::npos) end = lowered.size();
    if (at + needle.size() <= begin + line_at(lowered, begin, end).size()) {
      auto feeds = std::count(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(begin), '\n');
      // The same line in the note as written.
      std::size_t line_begin = 0;
      for (auto n = feeds; n > 0; --n) line_begin = text.find('\n', line_begin) + 1;
      std::size_t line_end = text.find('\n', line_begin);
      if (line_end == std::string_view::npos) line_end = text.size();
      return {static_cast<std::size_t>(feeds) + 1, line_at(text, line_begin, line_end)};
    }
    from = at + 1;
  }
  return {};
}

// A note is lowered and searched a piece at a time: whole lines of about this many bytes together (a
// longer line is a piece alone), so that a reader holds the note and the lowered copy of one piece of
// it, never a second copy of a large note. Whole lines keep it exact: a match never spans a line feed.
constexpr std::size_t lower_piece = 64 * 1024;

enum class Fold { ascii_table, full };

LineHit first_match_by_pieces(std::string_view text, std::string_view needle, Fold fold,
                              std::string& scratch) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.size();
    if (end - begin > lower_piece) {
      end = text.find('\n', begin + lower_piece - 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
    }
    const std::string_view piece = text.substr(begin, end - begin);
    if (fold == Fold::ascii_table) {
      ascii_lower_into(piece, scratch);
    } else {
      lower_full_into(piece, scratch);
    }
    LineHit hit = first_match_in_lowered(piece, scratch, needle);
    if (hit.number != 0) {
      hit.number += static_cast<std::size_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
      return hit;
    }
    begin = end;
  }
  return {};
}

LineHit first_match_ascii(std::string_view text, std::string_view needle, std::string& scratch) {
  if (!is_ascii(needle)) return {};  // lower-cased ASCII holds no other byte
  return first_match_by_pieces(text, needle, Fold::ascii_table, scratch);
}

LineHit first_match_unicode(std::string_view text, std::string_view needle, std::string& scratch) {
  return first_match_by_pieces(text, needle,
                               ascii_table_is_exact(text, needle) ? Fold::ascii_table : Fold::full, scratch);
}

// The number of bytes at the end of text that begin a character without completing it: a lead byte
// followed by fewer continuation bytes than it needs, each in the range allowed where it stands.
// 0 when text ends otherwise.
std::size_t incomplete_tail(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char lead = p[n - back];
    if ((lead & 0xC0u) == 0x80u) continue;  // a continuation byte: its lead stands further back
    const std::size_t needs = lead >= 0xC2 && lead < 0xE0   ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
    if (back >= needs) return 0;  // complete, or not a lead byte at all
    if (back >= 2) {
      const unsigned char second = p[n - back + 1];
      const unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;  // overlong forms
      const unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;  // surrogates, > U+10FFFF
      if (second < lo || second > hi) return 0;
    }
    return back;
  }
  return 0;
}

// The text of a note as read: all of it when it is UTF-8. A read made while another program appends
// to the note can end inside a character; what was read before that character is the note, so bytes
// that only begin a character at the very end are left out. Anything else that is not UTF-8 is not
// text: nullopt.
std::optional<std::string_view> note_text(std::string_view bytes, bool& ascii) {
  ascii = is_ascii(bytes);
  if (ascii || platform::text::is_valid_utf8(bytes)) return bytes;
  const std::size_t tail = incomplete_tail(bytes);
  if (tail == 0) return std::nullopt;
  bytes.remove_suffix(tail);
  if (!platform::text::is_valid_utf8(bytes)) return std::nullopt;
  ascii = is_ascii(bytes);
  return bytes;
}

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
// Reading and matching on several cores, with the hits assembled in path order.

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
  std::size_t index = 0;          // in path order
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
    const LineHit hit = first_hit(buf_);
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
  // The first hit in a note as read; none when it has none or is not UTF-8 text (passed over
  // silently). Checking the bytes costs a pass over the note: where the match is made by table, which
  // needs no valid text (an ASCII needle never matches a byte outside ASCII), only a note with a hit
  // is checked.
  LineHit first_hit(std::string_view bytes) {
    if (is_ascii(bytes)) return first_match_ascii(bytes, needle_, scratch_);
    if (ascii_table_is_exact(bytes, needle_)) {
      const LineHit hit = first_match_by_pieces(bytes, needle_, Fold::ascii_table, scratch_);
      if (hit.number == 0 || platform::text::is_valid_utf8(bytes)) return hit;
    }
    bool ascii = false;
    const std::optional<std::string_view> text = note_text(bytes, ascii);
    if (!text) return {};
    return ascii ? first_match_ascii(*text, needle_, scratch_)
                 : first_match_unicode(*text, needle_, scratch_);
  }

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
        readers_(readers),
        in_flight_(max_notes_in_flight / batch_size),
        budget_(max_bytes_in_flight),
        inline_(needle, budget_) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  ~Pipeline() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    stop_.store(true);
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Counts the folders held open by the notes in flight.
  std::atomic<int>& open_folders() { return open_folders_; }

  void add(Note note) {
    const std::size_t size = submitted_ < 2 * std::size_t{readers_} + 1 ? first_batch_size : batch_size;
    if (current_.notes.empty()) current_.notes.reserve(size);
    current_.notes.push_back(std::move(note));
    if (current_.notes.size() >= size) submit();
  }

  // The hits once every note added has been read, or the first `limit` of them.
  std::vector<std::string> finish() {
    if (!current_.notes.empty()) submit();
    std::unique_lock lock(mutex_);
    for (;;) {
      assemble();
      if (stop_.load() || assembled_ == submitted_) break;
      done_.wait(lock);
    }
    if (error_) std::rethrow_exception(error_);
    return std::move(hits_);
  }

 private:
  void submit() {
    Batch batch = std::move(current_);
    current_ = Batch{};
    std::unique_lock lock(mutex_);
    for (;;) {
      assemble();
      if (stop_.load() || submitted_ - assembled_ < in_flight_) break;
      done_.wait(lock);
    }
    if (stop_.load()) return;
    batch.index = submitted_++;
    // A reader is started when the queue holds more than the idle readers will take, up to the
    // number allowed: a small vault starts few.
    if (threads_.size() < readers_ && queue_.size() >= idle_) start_reader();
    if (readers_ == 0) {
      // No reader threads: the walk reads each batch itself as it is formed.
      lock.unlock();
      read_batch(batch, inline_);
      lock.lock();
      finished_.emplace(batch.index, std::move(batch));
      return;
    }
    queue_.push_back(std::move(batch));
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
  }

  // Called with the lock held, from the walk's thread.
  void start_reader() {
    try {
      threads_.emplace_back([this] { reader(); });
    } catch (const std::system_error&) {
      // No thread to be had: the readers already running carry on, or the walk reads by itself.
      readers_ = static_cast<unsigned>(threads_.size());
    }
  }

  void read_batch(Batch& batch, NoteMatcher& matcher) {
    batch.hits.resize(batch.notes.size());
    for (std::size_t i = 0; i < batch.notes.size(); ++i) {
      if (stopped()) break;  // the hits are complete, or a reader failed
      batch.hits[i] = matcher.hit_line(batch.notes[i]);
    }
    batch.notes.clear();  // lets go of the folders, which close when their last note is read
  }

  // A failure of a reader (no memory left) fails the whole search, once every reader is joined: the
  // hits after the batch it held could never be assembled.
  void reader() {
    try {
      read_batches();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      stop_.store(true);
      done_.notify_all();
    }
  }

  void read_batches() {
    NoteMatcher matcher(needle_, budget_);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      Batch batch = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      read_batch(batch, matcher);
      lock.lock();
      finished_.emplace(batch.index, std::move(batch));
      // Assembled here and now, so that the others stop as soon as the first hits are known.
      assemble();
      done_.notify_one();
    }
  }

  // Takes finished batches in order, as far as they go; called with the lock held.
  void assemble() {
    for (auto it = finished_.find(assembled_); it != finished_.end() && !stop_.load();
         it = finished_.find(assembled_)) {
      for (std::string& hit : it->second.hits) {
        if (hit.empty()) continue;
        hits_.push_back(std::move(hit));
        if (hits_.size() == limit_) {
          stop_.store(true);
          break;
        }
      }
      finished_.erase(it);
      ++assembled_;
    }
  }

  const std::string& needle_;
  const std::size_t limit_;
  unsigned readers_;
  const std::size_t in_flight_;
  platform::os::ReadBudget budget_;
  NoteMatcher inline_;
  Batch current_;  // being formed by the walk

  std::mutex mutex_;
  std::condition_variable work_;  // readers wait for batches
  std::condition_variable done_;  // the walk waits for finished batches
  std::deque<Batch> queue_;
  std::map<std::size_t, Batch> finished_;
  std::size_t submitted_ = 0;
  std::size_t assembled_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::exception_ptr error_;
  std::vector<std::string> hits_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_folders_{0};
};

}  // namespace

LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch) {
  return is_ascii(text) ? first_match_ascii(text, needle, scratch)
                        : first_match_unicode(text, needle, scratch);
}

unsigned default_readers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores, max_readers);
}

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

ToolOutcome search(const std::string& query) {
  if (platform::text::is_blank(query)) return std::unexpected("query is empty");
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  const std::string needle = platform::text::to_lower_full(query);

  const std::vector<std::string> hits = find_hits(root->native(), needle, hit_limit, default_readers());
  if (hits.empty()) return fmt::format("No matches for \"{}\".", query);
  std::string report = fmt::format("{} file match(es) for \"{}\":\n", hits.size(), query);
  for (const std::string& hit : hits) {
    report.push_back('\n');
    report += hit;
  }
  return report;
}

}  // namespace recollectar_mcp
