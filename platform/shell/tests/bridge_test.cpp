/*
 * Tests the command bridge. handle_call parses a window's JSON call text and checks the caller's
 * origin and window against the grants in the AppRecord. It then answers a plugin or shell query
 * before returning, or runs one of the program's own commands on a lane thread and hands its
 * answer to host.post. FakeHost stands in for the backend: it records what plugins opened or
 * picked and holds posted tasks until the test runs them on its own thread, as the main loop
 * would. Fixture builds an App from record() with the opener and dialog plugins and two own
 * commands. The last tests cover the URL, version, origin and argument helpers directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "answers.hpp"
#include "shell/shell.hpp"

namespace platform::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// A backend stand-in: records what the plugins asked for and runs posted answers when told to, on the
// test's own thread, as the event loop would.
struct FakeHost {
  // Callbacks the bridge calls into; the constructor fills each one with a lambda that captures
  // this, so a FakeHost must not be moved or copied once built.
  Host host;
  // Guards only the posted queue, which host.post may fill from a lane thread while run_posted
  // drains it on the test thread.
  std::mutex mutex;
  std::condition_variable posted_cv;
  // Answers handed to the main loop, run first-in first-out by run_posted.
  std::deque<std::move_only_function<void()>> posted;
  std::vector<std::string> opened;
  std::vector<FolderDialog> picks;
  // What host.pick reports; left empty it reads as a cancelled dialog, which the bridge answers as
  // JSON null.
  std::optional<std::string> pick_answer;
  WindowState state;

  FakeHost() {
    // Records the URI and reports success with an empty Done value, before returning to the
    // plugin.
    host.open_uri = [this](const std::string& uri, Done done) {
      opened.push_back(uri);
      done({});
    };
    host.reveal = [this](const std::string& path, Done done) {
      opened.push_back("reveal:" + path);
      done({});
    };
    // The unnamed bool is ignored; only the dialog options are recorded.
    host.pick = [this](const FolderDialog& d, bool,
                       std::move_only_function<void(std::optional<std::string>)> done) {
      picks.push_back(d);
      done(pick_answer);
    };
    host.message = [](const MessageDialog& m, std::move_only_function<void(bool)> done) {
      // Answers false only for the exact text "Ok"; "OkCancel" gives true, as the dialog test
      // expects.
      done(m.buttons != "Ok");
    };
    host.window_state = [this] { return state; };
    // Notifies under the lock so a run_posted already waiting wakes for this task.
    host.post = [this](std::move_only_function<void()> task) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(task));
      posted_cv.notify_all();
    };
    // The title must match what WindowQueries expects from plugin:window|title.
    state.title = "Recollectar";
    state.inner_width = 940;
    state.inner_height = 660;
    state.theme = "light";
  }

  // Runs posted tasks until `n` have run.
  void run_posted(std::size_t n) {
    for (std::size_t done = 0; done < n; ++done) {
      std::unique_lock lock(mutex);
      // ASSERT inside a void function returns from run_posted at once, so a missing answer fails
      // within 10 s and the remaining tasks are not run.
      ASSERT_TRUE(posted_cv.wait_for(lock, 10s, [this] { return !posted.empty(); })) << "nothing posted";
      auto task = std::move(posted.front());
      posted.pop_front();
      // Unlocked before running, so a task that posts again, or a lane thread posting meanwhile,
      // does not block on the mutex.
      lock.unlock();
      task();
    }
  }
};

// Grants the listed plugin commands to local-origin callers in window "main" only. bundle_type and
// resolve_directory are granted but not offered by the shell, which two tests rely on.
AppRecord record() {
  AppRecord r;
  r.product_name = "Recollectar";
  r.version = "0.1.0";
  r.identifier = "com.recollectar.desktop";
  r.package.name = "Recollectar";
  r.package.crate_name = "recollectar";
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  r.windows.push_back(w);
  Grant g{Origin::local, {"main"}, {}, std::nullopt};
  for (const char* k :
       {"plugin:window|inner_size", "plugin:window|title", "plugin:window|is_closable", "plugin:app|name",
        "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type", "plugin:path|join",
        "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|normalize",
        "plugin:path|is_absolute", "plugin:path|resolve_directory", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:dialog|open", "plugin:dialog|message"})
    r.authority.table.allowed[k].push_back(g);
  // The opener's allow list: only mailto, tel, http and https URLs match, so file:, app: and
  // javascript: URLs are refused.
  r.authority.table.global_scopes["opener"].allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return r;
}

struct Fixture : ::testing::Test {
  FakeHost fake;
  // Atomic because echo runs on a lane thread while the test thread reads it.
  std::atomic<int> handled{0};
  std::thread::id handler_thread;
  App app;
  const Caller local{"main", "main", Origin::local};

  void SetUp() override {
    Builder b;
    b.plugin(opener_plugin()).plugin(dialog_plugin());
    // The exception becomes the call's error, "command boom failed: disk on fire", rather than
    // escaping the lane.
    b.command({"boom", {}, "commands", [](const std::vector<std::string>&, const AppPaths&) -> Answer {
                 throw std::runtime_error("disk on fire");
               }});
    // echo declares the single argument "text", so values[0] is that string, returned unchanged
    // with its spaces.
    b.command({"echo", {"text"}, "commands", [this](const std::vector<std::string>& values, const AppPaths&) {
                 handler_thread = std::this_thread::get_id();
                 ++handled;
                 return Answer(ordered_json(values[0]));
               }});
    // ASSERT in SetUp stops the test before app is used when build reports an error.
    auto built = std::move(b).build(record());
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
  }

  // Sends one call and returns its answer (plugin and shell answers come at once, the program's own
  // commands through the main loop).
  JsonAnswer call(const json& message, const Caller& caller, bool own = false) {
    std::optional<JsonAnswer> answer;
    // The reply captures answer by reference, so it must run before call returns; plugin answers
    // do, own commands only after run_posted.
    handle_call(app, fake.host, caller, message.dump(), MainReply([&](Answer a) {
                  EXPECT_FALSE(answer) << "answered twice";
                  answer = json_answer(std::move(a));
                }));
    // Only own commands post; running posted tasks after a plugin call would find nothing and fail
    // after 10 s.
    if (own) fake.run_posted(1);
    EXPECT_TRUE(answer) << "no answer for " << message.dump();
    // A missing answer turns into an error value so the callers' comparisons still fail cleanly.
    return answer.value_or(std::unexpected("no answer"));
  }
  JsonAnswer call(const json& message) { return call(message, local); }
};

TEST_F(Fixture, OwnCommandRunsOnTheCommandThreadAndAnswersThroughTheMainLoop) {
  // The test's thread plays the main loop: the command runs on another thread, the answer comes back on
  // this one, only when the posted task runs.
  const auto main_thread = std::this_thread::get_id();
  std::optional<JsonAnswer> answer;
  std::thread::id answered_on;
  handle_call(app, fake.host, local, json{{"cmd", "echo"}, {"args", {{"text", "  spaced  "}}}}.dump(),
              MainReply([&](Answer a) {
                answered_on = std::this_thread::get_id();
                answer = json_answer(std::move(a));
              }));
  // Runs the single posted task, which is where the reply and json_answer run.
  fake.run_posted(1);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(**answer, "  spaced  ");
  EXPECT_EQ(handled, 1);
  // A non-default id proves echo actually ran.
  EXPECT_NE(handler_thread, std::thread::id());
  EXPECT_NE(handler_thread, main_thread);
  EXPECT_EQ(answered_on, main_thread);
}

TEST_F(Fixture, ACommandThatThrowsFailsItsCallAndTheNextOneStillRuns) {
  JsonAnswer a = call({{"cmd", "boom"}}, local, true);
  EXPECT_EQ(a.error(), "command boom failed: disk on fire");
  // The lane that ran the throwing command still runs and answers the next one.
  EXPECT_EQ(*call({{"cmd", "echo"}, {"args", {{"text", "after"}}}}, local, true), "after");
}

TEST_F(Fixture, UnknownOwnCommandIsNotFound) {
  // Names are matched exactly: other case, a trailing space and a prefix all miss.
  for (const char* name : {"nope", "ECHO", "echo ", "ech"}) {
    JsonAnswer a = call({{"cmd", name}, {"args", json::object()}}, local, true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), std::string("Command ") + name + " not found");
  }
}

// Each call is refused for its remote origin before anything runs: echo is never counted, and
// nothing is opened or picked.
TEST_F(Fixture, ForeignContentReachesNothing) {
  const Caller remote{"main", "main", Origin::remote};
  for (const char* cmd :
       {"echo", "plugin:window|inner_size", "plugin:opener|open_url", "plugin:dialog|open"}) {
    JsonAnswer a =
        call({{"cmd", cmd}, {"args", {{"url", "https://x.example"}, {"options", json::object()}}}}, remote);
    ASSERT_FALSE(a) << cmd;
    EXPECT_NE(a.error().find("not allowed from this origin"), std::string::npos) << a.error();
  }
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(fake.opened.empty());
  EXPECT_TRUE(fake.picks.empty());
}

TEST_F(Fixture, AnotherWindowGetsNoPluginCommand) {
  // Window "other" holds no grant, since record() grants window "main" only.
  const Caller other{"other", "other", Origin::local};
  JsonAnswer a = call({{"cmd", "plugin:window|inner_size"}, {"args", json::object()}}, other);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("window `other`"), std::string::npos) << a.error();
}

// A separate App whose four commands all share the "commands" lane.
TEST_F(Fixture, CommandsRunOneAtATimeInArrivalOrder) {
  Builder b;
  std::atomic<int> running{0}, most{0};
  std::vector<std::string> order;
  std::mutex order_mutex;
  // The slow command holds until the test lets it go, so the calls below are seen to return while it
  // still runs (it gives up after a while should the bridge run it in place).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_done{false};
  const auto command = [&](std::string cmd) -> Answer {
    int now = ++running;
    // most keeps the highest count of commands running at once; 1 proves they never overlapped.
    most = std::max(most.load(), now);
    if (cmd == "slow") {
      // Bounded by 2 s, so a bridge running the command in place on this thread ends the wait
      // instead of hanging, and slow_done then fails the check below.
      released.wait_for(2s);
      slow_done = true;
    }
    {
      std::lock_guard lock(order_mutex);
      order.emplace_back(cmd);
    }
    --running;
    return ordered_json(cmd);
  };
  for (const char* cmd : {"slow", "a", "b", "c"})
    b.command({cmd, {}, "commands", [&, cmd](const std::vector<std::string>&, const AppPaths&) {
                 return command(cmd);
               }});
  // Built from a fresh Builder, so the fixture's echo, boom and plugins are absent here.
  App queued = std::move(*std::move(b).build(record()));
  std::vector<std::string> answers;
  auto main_thread = std::this_thread::get_id();
  for (const char* cmd : {"slow", "a", "b", "c"})
    handle_call(queued, fake.host, local, json{{"cmd", cmd}}.dump(), MainReply([&](Answer a) {
                  EXPECT_EQ(std::this_thread::get_id(), main_thread);
                  answers.push_back(json_answer(std::move(a)).value().get<std::string>());
                }));
  // Nothing answered yet: the calls returned at once while the slow command runs.
  EXPECT_FALSE(slow_done);
  EXPECT_TRUE(answers.empty());
  // Lets slow finish; a, b and c then run after it in arrival order.
  release.set_value();
  // One posted answer per call, four in all.
  fake.run_posted(4);
  EXPECT_EQ(answers, (std::vector<std::string>{"slow", "a", "b", "c"}));
  EXPECT_EQ(order, answers);
  EXPECT_EQ(most, 1);
}

TEST_F(Fixture, WindowQueries) {
  // Changed before the call; the shown test relies on window_state being read when the call is
  // handled.
  fake.state.inner_width = 1880;
  fake.state.inner_height = 1320;
  JsonAnswer size = call({{"cmd", "plugin:window|inner_size"}, {"args", {{"label", "main"}}}});
  ASSERT_TRUE(size) << size.error();
  // Compared as ordered_json, so width must come before height.
  EXPECT_EQ(*size, (ordered_json{{"width", 1880}, {"height", 1320}}));
  EXPECT_EQ(*call({{"cmd", "plugin:window|title"}}), "Recollectar");
  EXPECT_EQ(*call({{"cmd", "plugin:window|is_closable"}}), true);
  JsonAnswer other = call({{"cmd", "plugin:window|inner_size"}, {"args", {{"label", "settings"}}}});
  ASSERT_FALSE(other);
  // A label missing from the AppRecord's windows is refused even though the command is granted.
  EXPECT_EQ(other.error(), "window not found: settings");
}

TEST_F(Fixture, AppQueriesAndGrantedCommandsTheShellDoesNotOffer) {
  EXPECT_EQ(*call({{"cmd", "plugin:app|name"}}), "Recollectar");
  EXPECT_EQ(*call({{"cmd", "plugin:app|version"}}), "0.1.0");
  EXPECT_EQ(*call({{"cmd", "plugin:app|identifier"}}), "com.recollectar.desktop");
  JsonAnswer a = call({{"cmd", "plugin:app|bundle_type"}});
  ASSERT_FALSE(a);
  // Granted in record() but not offered, which fails with its own text.
  EXPECT_EQ(a.error(), "command plugin:app|bundle_type is not offered by this shell");
}

TEST_F(Fixture, RefusedPluginCommandsRunNothing) {
  for (const char* cmd :
       {"plugin:window|set_title", "plugin:opener|open_path", "plugin:fs|read_file", "plugin:"}) {
    JsonAnswer a = call({{"cmd", cmd}, {"args", {{"path", "/etc"}, {"title", "x"}}}});
    ASSERT_FALSE(a) << cmd;
    EXPECT_NE(a.error().find("not allowed"), std::string::npos) << a.error();
  }
  EXPECT_TRUE(fake.opened.empty());
}

TEST_F(Fixture, PathQueries) {
  struct Case {
    json message;
    JsonAnswer expected;
  } cases[] = {
      {{{"cmd", "plugin:path|join"}, {"args", {{"paths", {"/a", "b", "../c"}}}}}, ordered_json("/a/c")},
      {{{"cmd", "plugin:path|normalize"}, {"args", {{"path", "/a/./b//c/.."}}}}, ordered_json("/a/b/")},
      {{{"cmd", "plugin:path|normalize"}, {"args", {{"path", ""}}}}, ordered_json(".")},
      {{{"cmd", "plugin:path|basename"}, {"args", {{"path", "/v/notes/a.md"}}}}, ordered_json("a.md")},
      {{{"cmd", "plugin:path|basename"}, {"args", {{"path", "/v/notes/a.md"}, {"ext", "md"}}}},
       ordered_json("a")},
      {{{"cmd", "plugin:path|basename"}, {"args", {{"path", "/v/notes/"}}}}, ordered_json("notes")},
      {{{"cmd", "plugin:path|dirname"}, {"args", {{"path", "/v/notes/a.md"}}}}, ordered_json("/v/notes")},
      {{{"cmd", "plugin:path|extname"}, {"args", {{"path", "/v/a.tar.gz"}}}}, ordered_json("gz")},
      {{{"cmd", "plugin:path|is_absolute"}, {"args", {{"path", "rel/x"}}}}, ordered_json(false)},
      {{{"cmd", "plugin:path|is_absolute"}, {"args", {{"path", "/x"}}}}, ordered_json(true)},
      {{{"cmd", "plugin:path|extname"}, {"args", {{"path", "/v/README"}}}},
       std::unexpected("path has no extension")},
      {{{"cmd", "plugin:path|basename"}, {"args", {{"path", "/"}}}},
       std::unexpected("path has no file name")},
      {{{"cmd", "plugin:path|dirname"}, {"args", {{"path", "/"}}}},
       std::unexpected("path has no parent folder")},
      {{{"cmd", "plugin:path|join"}, {"args", {{"paths", {"a", 1}}}}},
       std::unexpected("invalid args `paths` for command `plugin:path|join`: invalid type, expected a "
                       "sequence of strings")},
      {{{"cmd", "plugin:path|resolve_directory"}, {"args", json::object()}},
       std::unexpected("command plugin:path|resolve_directory is not offered by this shell")},
      {{{"cmd", "plugin:path|normalize"}, {"args", json::object()}},
       std::unexpected(
           "invalid args `path` for command `plugin:path|normalize`: command plugin:path|normalize missing "
           "required key path")},
  };
  // Whole answers are compared, so error texts must match exactly.
  for (const auto& c : cases) EXPECT_EQ(call(c.message), c.expected) << c.message.dump();
}

TEST_F(Fixture, OpenerOpensOnlyUrlsInItsScope) {
  EXPECT_TRUE(call({{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com/x"}}}}));
  EXPECT_TRUE(call({{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "mailto:a@b.example"}}}}));
  for (const char* url : {"file:///etc/passwd", "app://localhost/index.html", "javascript:alert(1)"}) {
    JsonAnswer a = call({{"cmd", "plugin:opener|open_url"}, {"args", {{"url", url}}}});
    ASSERT_FALSE(a) << url;
    EXPECT_EQ(a.error(), std::string("URL not allowed by the opener's scope: ") + url);
  }
  // Refused URLs never reach host.open_uri; only the two accepted ones were recorded.
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"https://example.com/x", "mailto:a@b.example"}));
  JsonAnswer missing = call({{"cmd", "plugin:opener|open_url"}, {"args", json::object()}});
  EXPECT_EQ(missing.error(),
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
            "required key url");
}

TEST_F(Fixture, RevealNeedsAnExistingAbsolutePath) {
  // The path is checked against the real file system before host.reveal: "/" exists, the other
  // path does not.
  EXPECT_TRUE(call({{"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"path", "/"}}}}));
  JsonAnswer a = call({{"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"path", "/no/such/file"}}}});
  EXPECT_EQ(a.error(), "path does not exist: /no/such/file");
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"reveal:/"}));
}

TEST_F(Fixture, FolderPicker) {
  fake.pick_answer = "/home/u/Vault";
  JsonAnswer a =
      call({{"cmd", "plugin:dialog|open"},
            {"args", {{"options", {{"directory", true}, {"title", "Choose where to create your vault"}}}}}});
  EXPECT_EQ(*a, "/home/u/Vault");
  ASSERT_EQ(fake.picks.size(), 1u);
  // The options' directory and title reach the FolderDialog passed to host.pick.
  EXPECT_TRUE(fake.picks[0].directory);
  EXPECT_EQ(fake.picks[0].title, "Choose where to create your vault");
  fake.pick_answer.reset();
  // The cancelled pick answers JSON null, and directory defaults to false when options omit it.
  EXPECT_EQ(*call({{"cmd", "plugin:dialog|open"}, {"args", {{"options", json::object()}}}}), nullptr);
  EXPECT_FALSE(fake.picks[1].directory);
  // A folder whose name is not UTF-8 cannot travel as JSON text, and a path with replaced bytes would name
  // another folder: the pick fails instead.
  fake.pick_answer = "/home/u/caf\xe9";
  JsonAnswer latin1 = call({{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}}}}}});
  ASSERT_FALSE(latin1);
  // The lone 0xE9 byte is shown as U+FFFD in the error text.
  EXPECT_EQ(latin1.error(), "the chosen path is not valid UTF-8: /home/u/caf\uFFFD");
}

TEST_F(Fixture, DialogArgumentsAreCheckedBeforeAnythingShows) {
  JsonAnswer none = call({{"cmd", "plugin:dialog|open"}, {"args", json::object()}});
  EXPECT_EQ(none.error(),
            "invalid args `options` for command `plugin:dialog|open`: command plugin:dialog|open missing "
            "required key "
            "options");
  JsonAnswer bad = call({{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", "yes"}}}}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().starts_with("invalid args `directory` for command `plugin:dialog|open`: invalid type: "))
      << bad.error();
  EXPECT_TRUE(bad.error().ends_with(", expected a boolean")) << bad.error();
  JsonAnswer kind = call({{"cmd", "plugin:dialog|message"}, {"args", {{"message", "hi"}, {"kind", "loud"}}}});
  EXPECT_NE(kind.error().find("unknown variant `loud`"), std::string::npos) << kind.error();
  // Neither bad call reached host.pick, since the arguments were refused first.
  EXPECT_TRUE(fake.picks.empty());
  // The fake's message callback answers true for any buttons other than "Ok".
  EXPECT_EQ(
      *call({{"cmd", "plugin:dialog|message"}, {"args", {{"message", "sure?"}, {"buttons", "OkCancel"}}}}),
      true);
}

// A plugin that takes a call and lets its reply go without an answer: the call is rejected, not left
// waiting for ever.
TEST_F(Fixture, ACallWhoseReplyIsDroppedUnansweredIsRejected) {
  AppRecord r = record();
  r.authority.table.allowed["plugin:forgetful|drop"].push_back(
      Grant{Origin::local, {"main"}, {}, std::nullopt});
  Builder b;
  b.plugin(Plugin{"forgetful", {}, [](PluginCall call) {
                    // taken is destroyed when the lambda returns, without ever being called; the
                    // test expects the call then to fail with unanswered_text.
                    MainReply taken = std::move(call.reply);
                    return true;
                  }});
  // Replaces the fixture's App, so only the forgetful plugin is offered here.
  app = std::move(*std::move(b).build(std::move(r)));
  const JsonAnswer a = call({{"cmd", "plugin:forgetful|drop"}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), unanswered_text);
}

TEST_F(Fixture, MalformedCalls) {
  std::optional<Answer> answer;
  // Text that is not JSON is answered at once with an error.
  handle_call(app, fake.host, local, "not json", MainReply([&](Answer a) { answer = a; }));
  EXPECT_EQ(answer->error(), "malformed call: not JSON");
  // A cmd that is not a string counts as no command name.
  handle_call(app, fake.host, local, R"({"cmd": 5})", MainReply([&](Answer a) { answer = a; }));
  EXPECT_EQ(answer->error(), "malformed call: no command name");
}

TEST(LocalOrigin, ExactSchemeHostAndPort) {
  AppRecord r = record();
  EXPECT_EQ(local_origin_url(r), "app://localhost/index.html");
  // Scheme and host match regardless of case, and any path or query counts as local.
  for (const char* uri :
       {"app://localhost/index.html", "app://localhost/assets/x.js?v=1", "APP://LOCALHOST/"})
    EXPECT_TRUE(is_local_origin(r, uri)) << uri;
  // A longer host, another port, another scheme or host, and an empty string all fail.
  for (const char* uri : {"app://localhost.evil.example/", "app://localhost:8080/", "http://localhost/",
                          "app://other/", "about:blank", "http://127.0.0.1:1420/", ""})
    EXPECT_FALSE(is_local_origin(r, uri)) << uri;
  // A development build counts the development server's origin as local, and only it.
  r.dev_build = true;
  r.dev_url = *parse_url("http://127.0.0.1:1420/");
  // In a development build the dev URL replaces the app: origin as the local one.
  EXPECT_EQ(local_origin_url(r), "http://127.0.0.1:1420/");
  EXPECT_TRUE(is_local_origin(r, "http://127.0.0.1:1420/src/main.jsx"));
  // Another port, the default port, https and the app: origin are all refused.
  for (const char* uri : {"http://127.0.0.1:14200/", "http://127.0.0.1/", "https://127.0.0.1:1420/",
                          "app://localhost/index.html", "http://127.0.0.1.evil.example:1420/"})
    EXPECT_FALSE(is_local_origin(r, uri)) << uri;
}

TEST(ParseUrl, Parts) {
  // Scheme and host come back lowercased, and the query and fragment stay in path.
  auto u = parse_url("HTTP://Example.COM:8080/a/b?c#d");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b?c#d");
  // https without a port gives 443, and an empty path gives "/".
  EXPECT_EQ(parse_url("https://x.example")->port, 443);
  EXPECT_EQ(parse_url("https://x.example")->path, "/");
  for (const char* bad :
       {"", "no-scheme", "://host/", "http://", "http://user@host/", "http://h:99999/", "http://h:x/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(ParseSemver, Versions) {
  auto v = parse_semver("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  auto full = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // Refused: missing parts, a leading zero, a fourth part, a non-numeric part, empty pre-release
  // or build text, and a leading sign.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3+", "1..3", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(StringArg, RefusalTexts) {
  struct Case {
    std::optional<json> args;
    std::expected<std::string, std::string> expected;
  } cases[] = {
      {json{{"path", " /a b "}}, std::string(" /a b ")},
      {json{{"path", "x"}, {"extra", 1}}, std::string("x")},
      {json::object(), std::unexpected("invalid args `path` for command `set_vault_config`: command "
                                       "set_vault_config missing required key path")},
      {json::array({"x"}), std::unexpected("invalid args `path` for command `set_vault_config`: command "
                                           "set_vault_config missing required key path")},
      {std::nullopt, std::unexpected("invalid args `path` for command `set_vault_config`: command "
                                     "set_vault_config expected a value for "
                                     "key path but the IPC call used a bytes payload")},
  };
  for (const auto& c : cases) EXPECT_EQ(string_arg(c.args, "path", "set_vault_config"), c.expected);
  // Any non-string value, null and objects included, gives the invalid type error.
  for (const json& wrong : {json(5), json(nullptr), json(true), json::object()}) {
    auto r = string_arg(json{{"path", wrong}}, "path", "set_vault_config");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `path` for command `set_vault_config`: invalid type: "))
        << r.error();
    EXPECT_TRUE(r.error().ends_with(", expected a string")) << r.error();
  }
  // The name is inserted as given, so a trailing space gives two spaces before "not found".
  EXPECT_EQ(not_found_text("mcp_status "), "Command mcp_status  not found");
}

}  // namespace
}  // namespace platform::shell
