#include "server.hpp"

#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "json/json.hpp"
#include "methods.hpp"
#include "os/os.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

constexpr std::size_t read_chunk = 64 * 1024;

}  // namespace

void log_line(int err_fd, std::string_view message) {
  // What a diagnostic quotes comes from the client: a line feed in it would forge a line of its own, and
  // other control characters could steer the terminal that shows the log.
  // A failed write is dropped: the loop carries on regardless.
  (void)platform::os::write_all(
      err_fd, fmt::format("[recollectar-mcp] {}\n", platform::text::escape_log_text(message)));
}

bool LineReader::fill() {
  // Drop what was handed out already so the buffer holds only the line being assembled.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + read_chunk);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + old, read_chunk);
    if (n < 0 && errno == EINTR) continue;
    // Standard input left in non-blocking mode by the client: wait for the next bytes.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = platform::os::wait_until_ready(fd_, POLLIN)) continue;
    }
    if (n < 0) {
      error_ = platform::os::error_text(errno);
      buf_.resize(old);
      return false;
    }
    buf_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

LineReader::Result LineReader::next() {
  for (;;) {
    std::size_t from = start_ + scanned_;
    const void* hit =
        from < buf_.size() ? std::memchr(buf_.data() + from, '\n', buf_.size() - from) : nullptr;
    std::size_t begin = start_;
    std::size_t end;
    if (hit != nullptr) {
      end = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
      start_ = end + 1;
    } else if (eof_ || !error_.empty()) {
      if (!error_.empty()) return {Status::failed, {}, error_};
      if (start_ == buf_.size()) return {Status::end, {}, {}};
      end = buf_.size();  // a last line without a line feed keeps a carriage return at its end
      start_ = end;
    } else {
      scanned_ = buf_.size() - start_;  // still right after fill() moves the pending bytes to 0
      fill();
      continue;
    }
    scanned_ = 0;
    std::string_view line(buf_.data() + begin, end - begin);
    if (hit != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!platform::text::is_valid_utf8(line)) {
      error_ = "stream did not contain valid UTF-8";
      return {Status::failed, {}, error_};
    }
    return {Status::line, line, {}};
  }
}

std::optional<std::string> handle_line(std::string_view line, int err_fd, Route route) {
  if (platform::text::is_blank(line)) return std::nullopt;

  platform::json::Value request;
  try {
    auto parsed = platform::json::parse(line);
    if (!parsed) {
      log_line(err_fd, fmt::format("invalid json: {}", parsed.error().text()));
      return std::nullopt;
    }
    request = std::move(*parsed);
  } catch (const std::exception& e) {
    // The reader reports faults as values; this only guards against a library that throws instead.
    log_line(err_fd, fmt::format("invalid json: {}", e.what()));
    return std::nullopt;
  }

  std::optional<platform::json::Value> id;
  std::string method;
  if (request.is_object()) {
    if (auto it = request.find("id"); it != request.end()) id = *it;
    if (auto it = request.find("method"); it != request.end() && it->is_string()) {
      method = it->get<std::string>();
    }
  }

  log_line(err_fd, fmt::format("-> {}", method));
  // Dispatch before looking at the id: a notification has its full effect, it only gets no answer.
  // Whatever a method throws fails that one request; the server goes on with the next line.
  Outcome outcome;
  try {
    outcome = route(method, request);
  } catch (const std::exception& e) {
    outcome = std::unexpected(
        RpcError{-32603, fmt::format("Internal error: {}", platform::text::decode_lossy(e.what()))});
  } catch (...) {
    outcome = std::unexpected(RpcError{-32603, "Internal error"});
  }
  if (!id) return std::nullopt;

  platform::json::Value response = platform::json::Value::object();
  response["id"] = std::move(*id);
  response["jsonrpc"] = "2.0";
  if (outcome) {
    response["result"] = std::move(*outcome);
  } else {
    response["error"] = {{"code", outcome.error().code}, {"message", outcome.error().message}};
  }
  return platform::json::write(response);
}

int serve(Streams streams) {
  log_line(streams.err, "starting on stdio");
  LineReader reader(streams.in);
  for (;;) {
    LineReader::Result r = reader.next();
    if (r.status == LineReader::Status::end) break;
    if (r.status == LineReader::Status::failed) {
      log_line(streams.err, fmt::format("stdin error: {}", r.error));
      break;
    }
    if (auto response = handle_line(r.line, streams.err)) {
      response->push_back('\n');
      // A reader that went away (EPIPE) or a full disk: the loop carries on regardless.
      (void)platform::os::write_all(streams.out, *response);
    }
  }
  return 0;
}

}  // namespace recollectar_mcp
