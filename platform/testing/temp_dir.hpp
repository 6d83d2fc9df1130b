// A fresh folder for one test, shared by the tests of every part.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::testing {

// A fresh folder under the system's temporary directory, removed with everything in it afterwards
// (folders that a test made unreadable or unwritable are opened up again first).
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "recollectar-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    open_up(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  // Iterative, so that a test's very deep tree cannot exhaust the stack or the descriptors.
  static void open_up(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    ::chmod(top.c_str(), 0700);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
  }
  std::filesystem::path path_;
};

}  // namespace platform::testing
