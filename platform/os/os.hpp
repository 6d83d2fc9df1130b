// Operating-system services for both programs: error texts, environment, files and folders, child
// processes. Failures come back as the texts that the programs show: "{} (os error {})".
#pragma once

#include <expected>
#include <filesystem>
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

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const fs::path& p);
// The whole file as UTF-8 text; bytes that are not UTF-8 fail with "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text(const fs::path& p);

// Create or truncate, then write everything.
std::expected<void, std::string> write_file(const fs::path& p, std::string_view data);

// Replace a file's content so that a crash leaves the old or the new content, never a part: write a
// temporary file in the same folder, flush it, rename it over the target. A symbolic link is followed and
// its target replaced (the link stays); an existing file's permission bits are kept.
std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data);

// Create a folder and its missing parents; an existing folder is fine.
std::expected<void, std::string> create_dirs(const fs::path& p);

struct ChildOutput {
  bool exited = false;   // ended by exit (else by a signal)
  int status = 0;        // the exit status when exited
  int signal = 0;        // the signal number when not exited
  std::string out;       // standard output, raw bytes
  std::string err;       // standard error, raw bytes
  bool success() const { return exited && status == 0; }
};

struct ChildSpec {
  std::vector<std::string> argv;             // argv[0] is looked up in PATH when it has no '/'
  std::optional<fs::path> cwd;               // working directory, else ours
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // set (value) or remove (nullopt)
};

// Starts the child with empty standard input, captures both output streams, waits without a time limit.
// Fails (with the system's text) only when the child cannot be started.
std::expected<ChildOutput, std::string> run(const ChildSpec& invocation);

}  // namespace platform::os
