// The protocol loop: one JSON-RPC request per line on standard input, one response per line on
// standard output, short diagnostics on standard error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "methods.hpp"

namespace recollectar_mcp {

struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Writes "[recollectar-mcp] {message}\n" to the diagnostic stream; a failed write is dropped.
void log_line(int err_fd, std::string_view message);

// Reads standard input line by line through one buffer held for the whole run. A line has no length
// limit; the reader keeps it whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Status { line, end, failed };
  struct Result {
    Status status;
    std::string_view line;  // valid until the next call; final LF (and a CR before it) removed
    std::string error;      // for Status::failed
  };
  Result next();

 private:
  bool fill();  // one read() into the buffer; false at end of input or failure (error_ set)

  int fd_;
  std::string buf_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes after start_ already known to hold no line feed
  bool eof_ = false;
  std::string error_;
};

// What one request line gives: the response to write (without its line feed), if any. Diagnostics
// for the line go to err_fd. `route` works out the outcome of a parsed request (the method table).
using Route = Outcome (*)(std::string_view method, const platform::json::Value& request);
std::optional<std::string> handle_line(std::string_view line, int err_fd, Route route = dispatch);

// Runs the loop until input ends or cannot be read. Always returns 0, the process's exit status.
int serve(Streams streams = {});

}  // namespace recollectar_mcp
