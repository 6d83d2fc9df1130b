#include "search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "files.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

constexpr std::size_t hit_limit = 50;

using FolderId = std::pair<dev_t, ino_t>;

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

LineHit first_match_ascii(std::string_view text, std::string_view needle, std::string& scratch) {
  if (!is_ascii(needle)) return {};  // lower-cased ASCII holds no other byte
  ascii_lower_into(text, scratch);
  return first_match_in_lowered(text, scratch, needle);
}

LineHit first_match_unicode(std::string_view text, std::string_view needle, std::string& scratch) {
  if (ascii_table_is_exact(text, needle)) {
    ascii_lower_into(text, scratch);
    return first_match_in_lowered(text, scratch, needle);
  }
  lower_full_into(text, scratch);
  return first_match_in_lowered(text, scratch, needle);
}

void collect_in(const std::string& folder, const std::string& relative, std::vector<FolderId>& path,
                std::vector<NotePath>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  struct stat self {};
  if (::fstat(::dirfd(dir), &self) != 0) {
    ::closedir(dir);
    return;
  }
  FolderId id{self.st_dev, self.st_ino};
  if (std::find(path.begin(), path.end(), id) != path.end()) {
    ::closedir(dir);  // a link back to a folder above: walking it again would never end
    return;
  }
  path.push_back(id);

  while (dirent* entry = ::readdir(dir)) {
    std::string_view raw(entry->d_name);
    if (raw.empty() || raw.front() == '.') continue;  // hidden, and "." and ".."
    std::string full = join_path(folder, raw);
    std::string rel = relative.empty() ? std::string(raw) : relative + "/" + std::string(raw);

    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st {};
      if (::stat(full.c_str(), &st) != 0) {
        type = DT_UNKNOWN;  // a link whose target is missing: it could only fail to be read
      } else if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else {
        type = DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      collect_in(full, rel, path, out);
      continue;
    }
    // Only regular files are collected: a FIFO, socket or device named *.md is never opened.
    if (type != DT_REG) continue;
    std::size_t dot = raw.rfind('.');
    if (dot == std::string_view::npos || raw.substr(dot + 1) != "md") continue;
    out.push_back({std::move(rel)});
  }
  path.pop_back();
  ::closedir(dir);
}

// The hit line's path as text (bytes that are not UTF-8 become U+FFFD), with backslashes as slashes.
std::string display_path(std::string_view relative) {
  std::string shown = platform::text::decode_lossy(relative);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

// Notes of one folder follow one another in path order; opening each relative to its folder, held
// open while the run lasts, spares the kernel resolving the whole path again for every note.
class FolderCursor {
 public:
  FolderCursor() = default;
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;
  ~FolderCursor() { close(); }

  bool read(const std::string& full, std::string& buf) {
    std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) return read_regular_file(full.c_str(), buf);
    std::string_view folder(full.data(), slash + 1);
    if (fd_ < 0 || folder != folder_) {
      close();
      folder_.assign(folder);
      fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) return read_regular_file(full.c_str(), buf);
    return read_regular_file_at(fd_, full.c_str() + slash + 1, buf);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string folder_;
};

}  // namespace

LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch) {
  return is_ascii(text) ? first_match_ascii(text, needle, scratch)
                        : first_match_unicode(text, needle, scratch);
}

std::string join_path(const std::string& folder, std::string_view relative) {
  if (folder.empty()) return std::string(relative);
  std::string full = folder;
  if (full.back() != '/') full.push_back('/');
  full += relative;
  return full;
}

void collect_md(const std::string& folder, std::vector<NotePath>& out) {
  std::vector<FolderId> path;
  collect_in(folder, "", path, out);
}

void sort_paths(std::vector<NotePath>& paths) {
  auto parts_less = [](std::string_view a, std::string_view b) {
    for (;;) {
      std::size_t ea = a.find('/');
      std::size_t eb = b.find('/');
      std::string_view pa = a.substr(0, ea);
      std::string_view pb = b.substr(0, eb);
      if (int c = pa.compare(pb); c != 0) return c < 0;
      if (ea == std::string_view::npos || eb == std::string_view::npos) {
        return ea == std::string_view::npos && eb != std::string_view::npos;
      }
      a.remove_prefix(ea + 1);
      b.remove_prefix(eb + 1);
    }
  };
  std::sort(paths.begin(), paths.end(),
            [&](const NotePath& x, const NotePath& y) { return parts_less(x.relative, y.relative); });
}

ToolOutcome search(const std::string& query) {
  if (platform::text::is_blank(query)) return std::unexpected("query is empty");
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  const std::string needle = platform::text::to_lower_full(query);

  std::vector<NotePath> paths;
  const std::string& folder_path = root->native();
  collect_md(folder_path, paths);
  sort_paths(paths);

  std::string hits;
  std::size_t count = 0;
  std::string buf;
  std::string scratch;
  FolderCursor folder;
  for (const NotePath& note : paths) {
    if (!folder.read(join_path(folder_path, note.relative), buf)) continue;
    const bool ascii = is_ascii(buf);
    if (!ascii && !platform::text::is_valid_utf8(buf)) continue;  // not text: passed over silently
    LineHit hit = ascii ? first_match_ascii(buf, needle, scratch) : first_match_unicode(buf, needle, scratch);
    if (hit.number == 0) continue;
    if (count > 0) hits.push_back('\n');
    hits += fmt::format("{}:{}: {}", display_path(note.relative), hit.number,
                        platform::text::trim_white_space(hit.line));
    if (++count == hit_limit) break;
  }
  if (count == 0) return fmt::format("No matches for \"{}\".", query);
  return fmt::format("{} file match(es) for \"{}\":\n\n{}", count, query, hits);
}

}  // namespace recollectar_mcp
