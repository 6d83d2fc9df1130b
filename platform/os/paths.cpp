// Paths as the system resolves them, folder identities, and the home directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "os/os.hpp"
#include "text/text.hpp"

namespace platform::os {

namespace {

// The system's own limit on links met while resolving one path.
constexpr int most_links = 40;

// The components that decide whether one path lies inside another (see lies_within).
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    parts.emplace_back("/");
  } else if (path == "." || path.starts_with("./")) {
    parts.emplace_back(".");
    i = 1;
  }
  while (i < path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

}  // namespace

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool lies_within(std::string_view path, std::string_view base) {
  const auto p = components(path);
  const auto b = components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t k = 0; k < b.size(); ++k)
    if (p[k] != b[k]) return false;
  return true;
}

std::optional<fs::path> home_dir() {
  auto home = env("HOME");
  if (!home || !home->starts_with('/') || !text::is_valid_utf8(*home)) return std::nullopt;
  return fs::path(*home);
}

bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<FolderId> folder_id(const fs::path& p) {
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

std::optional<ResolvedPath> resolve_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;  // names nothing, for the system too
  std::deque<std::string> todo;
  const auto push_front = [&todo](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  ResolvedPath walk;
  if (path.is_absolute()) {
    walk.end = "/";
  } else {
    auto here = canonical(".");
    if (!here) return std::nullopt;
    walk.end = *here;
  }
  push_front(path);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      walk.end = walk.end.parent_path();
      continue;
    }
    const fs::path next = walk.end / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      walk.end = next;
      walk.made.push_back(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      walk.end = next;
      continue;
    }
    if (++links > most_links) return std::nullopt;
    auto target = read_link(next);
    if (!target) return std::nullopt;
    if (fs::path(*target).is_absolute()) walk.end = "/";
    push_front(fs::path(*target));
  }
  return walk;
}

bool resolves_inside(const fs::path& path, const FolderId& folder) {
  auto resolved = resolve_path(path);
  if (!resolved) return false;
  // Every place the walk reaches is free of links up to where names stop existing, so each folder
  // above it by name is the folder above it on disk: the first one that exists and each one above.
  std::vector<fs::path> places = resolved->made;
  places.push_back(resolved->end);
  for (const fs::path& place : places) {
    for (fs::path p = place;; p = p.parent_path()) {
      if (folder_id(p) == folder) return true;
      if (p == p.parent_path()) break;
    }
  }
  return false;
}

}  // namespace platform::os
