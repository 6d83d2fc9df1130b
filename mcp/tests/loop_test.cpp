// The protocol loop, driven through the real process: what reaches standard output (responses only),
// what reaches standard error (the four diagnostics), and how the process ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "harness.hpp"
#include "server.hpp"

namespace {

using namespace mcp_test;

// The exact answer to a ping with id 1, as one line ending in a line feed. Members come in key
// order (id, jsonrpc, result), the same order every expected line in these tests uses.
const std::string ping_response = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
// The server writes this to standard error before it reads any input. diagnostics() drops it, so
// tests that compare the whole of r.err put it back in front.
const std::string start = "[recollectar-mcp] starting on stdio\n";

// After the start line, each dispatched request adds one "-> method" line to standard error.
// Reaching the end of input is a normal end, so the status is 0.
TEST(Loop, PingGetsOneResponseInWireOrder) {
  Result r = run_server("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, ping_response);
  EXPECT_EQ(r.err, start + "[recollectar-mcp] -> ping\n");
  EXPECT_EQ(r.status, 0);
}

// Each id comes back with the same value and kind. The integers at both 64-bit extremes keep every
// digit, and 2.5 stays a fraction. An object id comes back with its keys sorted by byte ("B"
// before "z", "a" before "b"), not in the order it was sent.
TEST(Loop, IdsAreEchoedUnchanged) {
  struct Case {
    std::string id_in;
    std::string id_out;
  };
  const Case cases[] = {
      {"\"abc\"", "\"abc\""},
      {"null", "null"},
      {"2.5", "2.5"},
      {"0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"{\"b\":1,\"a\":{\"z\":true,\"B\":[]}}", "{\"a\":{\"B\":[],\"z\":true},\"b\":1}"},
      {"[3,\"x\"]", "[3,\"x\"]"},
      {"false", "false"},
  };
  // Each case gets a new server process, so no case can depend on another.
  for (const Case& c : cases) {
    Result r = run_server("{\"method\":\"ping\",\"id\":" + c.id_in + "}\n");
    EXPECT_EQ(r.out, "{\"id\":" + c.id_out + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n") << c.id_in;
  }
}

// With no id the request is a notification. The diagnostic shows it was dispatched, yet nothing at
// all reaches standard output.
TEST(Loop, RequestWithoutIdRunsButGetsNoAnswer) {
  Result r = run_server("{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> ping"});
}

TEST(Loop, MissingOrNonStringMethodIsNotFound) {
  // The name after the colon is empty. A missing method, a number and null are all read as the
  // empty name, and none of them raises a separate "invalid request" error.
  const std::string not_found =
      "{\"error\":{\"code\":-32601,\"message\":\"method not found: \"},\"id\":7,\"jsonrpc\":\"2.0\"}\n";
  for (std::string line : {"{\"id\":7}", "{\"id\":7,\"method\":42}", "{\"id\":7,\"method\":null}"}) {
    Result r = run_server(line + "\n");
    EXPECT_EQ(r.out, not_found) << line;
    EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> "}) << line;
  }
}

// A batch array and bare scalars all reach dispatch with an empty method name. Having no id, they
// get no answer, and the array's two pings are never unpacked.
TEST(Loop, NonObjectRequestsAreDispatchedButNeverAnswered) {
  for (std::string line : {"[{\"id\":1,\"method\":\"ping\"},{\"id\":2,\"method\":\"ping\"}]", "42",
                           "\"ping\"", "true", "null"}) {
    Result r = run_server(line + "\n");
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> "}) << line;
  }
}

TEST(Loop, InvalidJsonIsLoggedAndSkipped) {
  struct Case {
    std::string line;
    std::string fault;  // the start of the reader's description
  };
  // Two objects on one line fail as trailing characters. A byte-order mark or a no-break space
  // before the object is not JSON white space, so the fault is at column 1.
  const Case cases[] = {
      {"{\"id\":1,\"method\":\"ping\"}{\"id\":2,\"method\":\"ping\"}", "trailing characters at line 1"},
      {"{\"id\":1", "EOF while parsing an object at line 1 column 7"},
      {"{\"id\":1,", "EOF while parsing a value at line 1 column 8"},
      {"nonsense", "expected ident at line 1 column 2"},
      {"xyz", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", "expected value at line 1 column 1"},
      {"\xC2\xA0{\"id\":1,\"method\":\"ping\"}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    Result r = run_server(c.line + "\n{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.out, ping_response) << c.line;  // the next line is still served
    auto diag = diagnostics(r);
    ASSERT_EQ(diag.size(), 2u) << r.err;
    // rfind with position 0 checks for a prefix, because the reader's description may carry more
    // text after the part given in the case.
    EXPECT_EQ(diag[0].rfind("[recollectar-mcp] invalid json: " + c.fault, 0), 0u) << diag[0];
    EXPECT_EQ(diag[1], "[recollectar-mcp] -> ping");
  }
}

TEST(Loop, DiagnosticsEscapeControlCharactersOfTheMethod) {
  // A method holding a line feed cannot forge a diagnostic line of its own, nor steer a terminal.
  struct Case {
    std::string method_json;
    std::string shown;
  } cases[] = {
      {"x\\n[recollectar-mcp] stdin error: forged", "x\\n[recollectar-mcp] stdin error: forged"},
      {"a\\r\\tb", "a\\r\\tb"},
      {"\\u001b[2Jclear\\u007f\\u0085\\u009b", "\\u001b[2Jclear\\u007f\\u0085\\u009b"},
      {"caf\\u00e9 \\u00a0 \\\\n", "caf\xC3\xA9 \xC2\xA0 \\n"},
  };
  for (const auto& c : cases) {
    Result r = run_server("{\"id\":1,\"method\":\"" + c.method_json + "\"}\n");
    EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> " + c.shown}) << c.method_json;
    // The single line on standard output is the not-found answer. An escaped line feed in the
    // method cannot split the answer into two lines.
    EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
  }
}

recollectar_mcp::Outcome throws_runtime_error(std::string_view, const platform::json::Value&) {
  throw std::runtime_error("disk on fire");
}
recollectar_mcp::Outcome throws_something_else(std::string_view, const platform::json::Value&) { throw 42; }

TEST(Loop, AMethodThatThrowsAnswersAnInternalErrorAndServingGoesOn) {
  using recollectar_mcp::handle_line;
  // handle_line is given an open write descriptor. /dev/null throws away whatever it writes there.
  int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  // The what() text of a std::runtime_error is appended after "Internal error: ". The code is
  // -32603, the id is echoed, and the line has no trailing line feed.
  EXPECT_EQ(handle_line("{\"id\":7,\"method\":\"ping\"}", null, throws_runtime_error),
            "{\"error\":{\"code\":-32603,\"message\":\"Internal error: disk on fire\"},\"id\":7,"
            "\"jsonrpc\":\"2.0\"}");
  // A thrown value with no message gives the bare "Internal error", and the string id is still
  // echoed.
  EXPECT_EQ(handle_line("{\"id\":\"x\",\"method\":\"ping\"}", null, throws_something_else),
            "{\"error\":{\"code\":-32603,\"message\":\"Internal error\"},\"id\":\"x\",\"jsonrpc\":\"2.0\"}");
  // Without an id, even a throwing method yields no answer at all.
  EXPECT_EQ(handle_line("{\"method\":\"ping\"}", null, throws_runtime_error), std::nullopt);
  // Left out, the dispatcher defaults to the real method table, which answers ping normally.
  EXPECT_EQ(handle_line("{\"id\":8,\"method\":\"ping\"}", null),
            "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{}}");
  ::close(null);
}

TEST(Loop, BlankLinesLeaveNoTrace) {
  // Empty, blanks and tabs, a lone carriage return, no-break spaces (White_Space, though not JSON space).
  Result r =
      run_server("\n   \t \n\r\n\r\r\n\xC2\xA0\xC2\xA0\n\xE3\x80\x80\n{\"id\":1,\"method\":\"ping\"}\n");
  // Only the ping gets an answer. The white-space-only lines produce neither output nor a
  // diagnostic, even the ones JSON itself would not count as space.
  EXPECT_EQ(r.out, ping_response);
  EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> ping"});
}

TEST(Loop, CrLfAndMissingFinalLineFeed) {
  // A CR LF ending is accepted, and a final line with no line feed is still served before the
  // server exits with status 0.
  Result r = run_server("{\"id\":1,\"method\":\"ping\"}\r\n{\"id\":1,\"method\":\"ping\"}");
  EXPECT_EQ(r.out, ping_response + ping_response);
  EXPECT_EQ(r.status, 0);
  // A last line keeps its carriage return when no line feed follows; JSON takes it as white space.
  r = run_server("{\"id\":1,\"method\":\"ping\"}\r");
  EXPECT_EQ(r.out, ping_response);
}

// With no requests, standard error holds only the start line.
TEST(Loop, EmptyInputWritesOnlyTheStartLine) {
  Result r = run_server("");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, start);
  EXPECT_EQ(r.status, 0);
}

// The bad byte is on the second line, and it stops reading altogether. The third line is valid but
// never answered, and the status is still 0, the same as a normal end of input.
TEST(Loop, InvalidUtf8EndsTheServerAfterEarlierLines) {
  Result r = run_server(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "{\"id\":2,\"method\":\"\xFF\"}\n"
      "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, ping_response);
  EXPECT_EQ(r.err, start +
                       "[recollectar-mcp] -> ping\n"
                       "[recollectar-mcp] stdin error: stream did not contain valid UTF-8\n");
  EXPECT_EQ(r.status, 0);
}

// Opening a directory as standard input makes the read fail with EISDIR. The diagnostic ends in
// the system's message and errno number, and the exit is still status 0.
TEST(Loop, ReadFailureIsLoggedWithTheSystemText) {
  Options o;
  o.stdin_is_folder = true;
  Result r = run_server("", o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, start + "[recollectar-mcp] stdin error: Is a directory (os error 21)\n");
  EXPECT_EQ(r.status, 0);
}

// A request claiming version 1.0 is answered exactly like one with no jsonrpc member, and the
// answer still says 2.0.
TEST(Loop, JsonrpcMemberIsNeverRead) {
  Result r =
      run_server("{\"id\":1,\"method\":\"ping\"}\n{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, ping_response + ping_response);
}

// With a duplicate key, the later value wins, so the answer carries "second".
TEST(Loop, RepeatedIdTakesTheLastOne) {
  Result r = run_server("{\"id\":1,\"method\":\"ping\",\"id\":\"second\"}\n");
  EXPECT_EQ(r.out, "{\"id\":\"second\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// The ids run from 0 to 199, and the answers must come back in that same order.
TEST(Loop, ResponsesFollowRequestOrder) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    input += "{\"id\":" + std::to_string(i) + ",\"method\":\"ping\"}\n";
    expected += "{\"id\":" + std::to_string(i) + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  }
  EXPECT_EQ(run_server(input).out, expected);
}

// Every write to standard output fails with EPIPE. A status of 0 with no signal shows that neither
// the failed writes nor SIGPIPE end the process.
TEST(Loop, ClosedStdoutDoesNotStopTheServer) {
  TempDir vault;
  Options o;
  o.stdout_closed = true;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  // The pings' answers go nowhere; the later notification must still append its entry.
  Result r = run_server(
      "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"append_daily_log\",\"arguments\":{\"text\":\"after\"}}}\n",
      o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  // There is one diagnostic per request, so all three lines were read and dispatched.
  EXPECT_EQ(diagnostics(r).size(), 3u);
  int logs = 0;
  // Exactly one file appears under daily/, and it holds the entry text after a space. So the tool
  // call still wrote to disk even though its answer could not be sent.
  for (const auto& entry : fs::directory_iterator(vault / "daily")) {
    ++logs;
    EXPECT_NE(read_file(entry.path()).find(" after\n"), std::string::npos);
  }
  EXPECT_EQ(logs, 1);
}

// The real server on the given standard input and output, its diagnostics into `err`; the
// descriptors are the child's alone afterwards.
pid_t start_on(int in, int out, int err) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {const_cast<char*>(server_exe()), nullptr};
    // The environment is empty: no PATH, HOME, TZ or RECOLLECTAR_VAULT. These tests call only ping
    // and tools/list, which need none of them.
    char* envp[] = {nullptr};
    ::execve(server_exe(), argv, envp);
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  // The parent has closed its copies, so a pipe's write end given as out reaches end of file only
  // when the server exits.
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A server ended by a signal gives -1, which never equals the 0 the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A client may hand the server pipes in non-blocking mode. Answers that fill the pipe while nobody
// reads are waited on, not dropped or cut.
TEST(Loop, NonBlockingStandardOutputLosesNoAnswer) {
  TempDir io;
  // Each answer carries the full tool catalogue, so 300 answers are far more than a pipe buffer
  // holds.
  constexpr int requests = 300;
  std::string input;
  for (int i = 0; i < requests; ++i)
    input += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"tools/list\"}\n";
  write_file(io / "in", input);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Only the server's end is non-blocking, so its writes into a full pipe fail with EAGAIN instead
  // of waiting.
  ASSERT_EQ(::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  // Close-on-exec means the server does not inherit the read end. The test then holds the only
  // reader.
  ASSERT_EQ(::fcntl(out[0], F_SETFD, FD_CLOEXEC), 0);
  const pid_t pid = start_on(::open((io / "in").c_str(), O_RDONLY), out[1], ::open("/dev/null", O_WRONLY));
  ::usleep(300 * 1000);  // the server meets a full pipe many times over
  std::string got;
  char buf[65536];
  // Reading stops at end of file, which comes once the server, the only holder of the write end,
  // has exited.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(exit_status(pid), 0);
  const auto answers = lines(got);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    // Each answer is checked for the id in its place, so a lost, cut or reordered answer fails
    // here.
    const auto v = nlohmann::json::parse(answers[i]);
    EXPECT_EQ(v.at("id"), i);
    EXPECT_TRUE(v.at("result").contains("tools"));
  }
}

// A non-blocking standard input that has nothing to read yet is waited on; the server ends only at
// the end of its input.
TEST(Loop, NonBlockingStandardInputIsWaitedOn) {
  TempDir io;
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The server's read end is non-blocking, so a read on the empty pipe fails with EAGAIN instead
  // of waiting.
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(in[1], F_SETFD, FD_CLOEXEC), 0);  // the server's input ends when the test closes it
  const pid_t pid = start_on(in[0], ::open((io / "out").c_str(), O_WRONLY | O_CREAT, 0644),
                             ::open((io / "err").c_str(), O_WRONLY | O_CREAT, 0644));
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  // A server that gave up early must fail the checks below, not end the test by a signal.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  // Each ping is written after a pause, so the server finds the pipe empty before each one.
  for (int i = 0; i < 2; ++i) {
    ::usleep(200 * 1000);
    EXPECT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  }
  // The old SIGPIPE handling is restored before the close, so later tests run as before.
  std::signal(SIGPIPE, old_handler);
  ::usleep(200 * 1000);
  ::close(in[1]);
  // Closing the write end is the only end of input, so a clean exit here means the server waited
  // through the empty spells.
  EXPECT_EQ(exit_status(pid), 0);
  EXPECT_EQ(read_file(io / "out"), ping_response + ping_response);
  EXPECT_EQ(read_file(io / "err"), start + "[recollectar-mcp] -> ping\n[recollectar-mcp] -> ping\n");
}

}  // namespace
