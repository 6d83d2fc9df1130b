// Folder layouts that the tests of both walks (vault tree, search) share: chains of folders many levels
// deep, and links that give a folder a second name or tie folders together.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace platform::testing {

namespace layouts {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// `depth` folders named `name`, each inside the last, below `root`, and the file `leaf` holding `text`
// at the bottom. Made one level at a time: the deeper paths are longer than the system takes at once.
inline void make_chain(const fs::path& root, int depth, const std::string& name, const std::string& leaf,
                       const std::string& text) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int made = ::mkdirat(fd, name.c_str(), 0755);
    const int next = made == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make the chain below " + root.string());
  const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool written =
      file >= 0 && ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (file >= 0) ::close(file);
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write the chain's leaf");
}

// Removes a folder whose paths are too long for the standard library to remove.
inline void remove_deep(const fs::path& folder) {
  const std::string command = "rm -rf '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot remove " + folder.string());
}

// 21 folders d00 … d20 beside each other, each holding a note and, but the last, two links x and y to
// the next: 2^20 ways down from d00 through links alone.
inline void make_dag(const fs::path& at, const std::string& note_text) {
  char name[8];
  for (int i = 0; i <= 20; ++i) {
    std::snprintf(name, sizeof name, "d%02d", i);
    put(at / name / "note.md", note_text);
    if (i == 0) continue;
    char prev[8];
    std::snprintf(prev, sizeof prev, "d%02d", i - 1);
    fs::create_directory_symlink(std::string("../") + name, at / prev / "x");
    fs::create_directory_symlink(std::string("../") + name, at / prev / "y");
  }
}

// 9 folders m1 … m9, each holding a note and a link to every other one.
inline void make_mesh(const fs::path& at, const std::string& note_text) {
  for (int i = 1; i <= 9; ++i) put(at / ("m" + std::to_string(i)) / "note.md", note_text);
  for (int i = 1; i <= 9; ++i) {
    for (int j = 1; j <= 9; ++j) {
      if (i != j)
        fs::create_directory_symlink("../m" + std::to_string(j),
                                     at / ("m" + std::to_string(i)) / ("to" + std::to_string(j)));
    }
  }
}

// An index folder with a link to each of `topics` topic folders, each holding a note and a link back.
inline void make_index(const fs::path& at, int topics, const std::string& note_text) {
  fs::create_directories(at / "index");
  char name[16];
  for (int t = 0; t < topics; ++t) {
    std::snprintf(name, sizeof name, "t%03d", t);
    put(at / "topics" / name / "note.md", note_text);
    fs::create_directory_symlink(std::string("../topics/") + name, at / "index" / name);
    fs::create_directory_symlink("../../index", at / "topics" / name / "index");
  }
}

// projects/2026 with a note and a sub-folder holding another, and projects/current, a link to 2026.
inline void make_alias(const fs::path& at, const std::string& note_text) {
  put(at / "2026" / "plan.md", note_text);
  put(at / "2026" / "q1" / "goals.md", note_text);
  fs::create_directory_symlink("2026", at / "current");
}

}  // namespace layouts

}  // namespace platform::testing
