// Test helpers: a temporary folder, and the real server process run with given standard input bytes
// and environment, its output streams and exit status captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace mcp_test {

namespace fs = std::filesystem;

using platform::testing::TempDir;

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  long peak_rss_kb = 0;  // the server's peak resident memory
};

struct Options {
  // Environment: PATH, TZ=UTC and HOME are always set unless overridden here; nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<fs::path> cwd;
  bool stdout_closed = false;          // the reader of standard output is gone before the server starts
  bool stdin_is_folder = false;        // reading standard input fails with an OS error
  std::optional<rlim_t> stack_limit;   // the server's stack size limit (its threads' default too)
  std::optional<std::string> preload;  // a library loaded into the server before all others
};

inline const char* server_exe() { return RECOLLECTAR_MCP_EXE; }

// Runs the real server to the end of its input.
inline Result run_server(const std::string& input, const Options& options = {}) {
  TempDir io;
  fs::path in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  write_file(in_path, input);

  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"TZ", std::string("UTC")},
      {"HOME", io.path().string()}};
  if (options.preload) {
    env["LD_PRELOAD"] = *options.preload;
    // A sanitized server wants its runtime first; the preloaded library only replaces a call or two.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  if (options.stdout_closed && ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = options.stdin_is_folder ? ::open(io.path().c_str(), O_RDONLY | O_DIRECTORY)
                                     : ::open(in_path.c_str(), O_RDONLY);
    int out =
        options.stdout_closed ? out_pipe[1] : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.stdout_closed) ::close(out_pipe[0]);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    if (options.stack_limit) {
      const rlimit stack{*options.stack_limit, *options.stack_limit};
      if (::setrlimit(RLIMIT_STACK, &stack) != 0) ::_exit(126);
    }
    char* argv[] = {const_cast<char*>(server_exe()), nullptr};
    ::execve(server_exe(), argv, envp.data());
    ::_exit(127);
  }
  if (options.stdout_closed) {
    ::close(out_pipe[0]);  // nobody will ever read: every write to standard output fails (EPIPE)
    ::close(out_pipe[1]);
  }
  int wstatus = 0;
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  Result r;
  r.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = options.stdout_closed ? "" : read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

inline std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The diagnostic lines without the start line.
inline std::vector<std::string> diagnostics(const Result& r) {
  auto all = lines(r.err);
  if (!all.empty() && all.front() == "[recollectar-mcp] starting on stdio") all.erase(all.begin());
  return all;
}

// A tools/call request line.
inline std::string call(const std::string& id, const std::string& tool, const std::string& arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
         "\",\"arguments\":" + arguments + "}}\n";
}

// The expected response line for a tool result.
inline std::string tool_response(const std::string& id, const std::string& json_text, bool is_error) {
  return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":" + json_text +
         ",\"type\":\"text\"}],\"isError\":" + (is_error ? "true" : "false") + "}}\n";
}

}  // namespace mcp_test

#include <nlohmann/json.hpp>

namespace mcp_test {

// The text and isError of each tool result on standard output, in order.
struct ToolText {
  std::string text;
  bool is_error = false;
};
inline std::vector<ToolText> tool_texts(const Result& r) {
  std::vector<ToolText> out;
  for (const std::string& line : lines(r.out)) {
    auto v = nlohmann::json::parse(line);
    const auto& result = v.at("result");
    out.push_back(
        {result.at("content").at(0).at("text").get<std::string>(), result.at("isError").get<bool>()});
  }
  return out;
}

// Runs one tool call against the vault (nullopt: RECOLLECTAR_VAULT unset) and returns its result.
inline ToolText call_tool(const std::optional<std::string>& vault, const std::string& tool,
                          const std::string& arguments, Options o = {}) {
  o.env["RECOLLECTAR_VAULT"] = vault;
  auto texts = tool_texts(run_server(call("1", tool, arguments), o));
  if (texts.size() != 1) throw std::runtime_error("expected one tool result");
  return texts.front();
}

}  // namespace mcp_test
