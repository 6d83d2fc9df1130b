#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <type_traits>

#include "json/json.hpp"
#include "shell/shell.hpp"
#include "text/text.hpp"

namespace platform::shell {
namespace {

using nlohmann::ordered_json;
using namespace std::string_literals;

struct ReplyCase {
  const char* name;
  AnswerValue value;
  std::string text;
};

// A string of valid UTF-8 crosses as itself, whatever it holds; stray bytes keep the JSON text and
// become U+FFFD there, one for each maximal bad sequence as the JSON writer has always made them.
TEST(ReplyText, StringsCrossAsThemselvesAndEverythingElseAsJson) {
  const std::string fffd = "\xEF\xBF\xBD";
  const ReplyCase cases[] = {
      {"empty", ordered_json(""), "s"},
      {"plain", ordered_json("a note"), "sa note"},
      {"nul", ordered_json("a\0b\0"s), "sa\0b\0"s},
      {"quotes and backslashes", ordered_json(R"(say "x" \n \)"), R"(ssay "x" \n \)"},
      {"controls", ordered_json("\n\t\r\x01\x1f\x7f"), "s\n\t\r\x01\x1f\x7f"},
      {"line and paragraph separators", ordered_json("a\u2028b\u2029c"), "sa\u2028b\u2029c"},
      {"astral", ordered_json("\U0001F600 \U00010348"), "s\U0001F600 \U00010348"},
      {"JSON-looking", ordered_json(R"({"id":1})"), R"(s{"id":1})"},
      {"stray byte", ordered_json("\xFF"), "j\"" + fffd + "\""},
      {"cut sequence", ordered_json("a\xC3("), "j\"a" + fffd + "(\""},
      {"surrogate", ordered_json("\xED\xA0\x80z"), "j\"" + fffd + fffd + fffd + "z\""},
      {"overlong", ordered_json("\xC0\xAF"), "j\"" + fffd + fffd + "\""},
      {"cut at the end", ordered_json("ok\xE2\x82"), "j\"ok" + fffd + "\""},
      {"null", ordered_json(nullptr), "jnull"},
      {"number", ordered_json(42), "j42"},
      {"fraction", ordered_json(-1.5), "j-1.5"},
      {"boolean", ordered_json(true), "jtrue"},
      {"object in its own order", ordered_json::parse(R"({"b":1,"a":["x\u0000",null]})"),
       R"(j{"b":1,"a":["x\u0000",null]})"},
      {"object with stray bytes", ordered_json{{"name", "\xFF"}}, "j{\"name\":\"" + fffd + "\"}"},
      // Written already: crosses as it stands, not as the value that holds it.
      {"pre-written text", JsonText{R"({"z":[1,"\u0000é"],"a":null})"}, R"(j{"z":[1,"\u0000é"],"a":null})"},
      {"pre-written string", JsonText{R"("x")"}, R"(j"x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(c.value), c.text) << c.name;
}

// Reads a whole transfer back as the relay does: the first message, then each next one in turn.
std::vector<std::string> pieces_of(ReplyTransfers& transfers, const std::string& text, std::size_t piece) {
  std::string first = first_reply_message(transfers, text, piece);
  if (first.empty() || first[0] != 'p') return {first};
  const auto colon = first.find(':');
  const std::uint64_t token = std::stoull(first.substr(1, colon - 1));
  std::vector<std::string> pieces{first.substr(colon + 1)};
  for (;;) {
    auto next = next_reply_message(transfers, token, piece);
    if (!next) return {"transfer ended early"};
    pieces.push_back(next->substr(1));
    if ((*next)[0] == 'l') break;
    EXPECT_EQ((*next)[0], 'p');
  }
  EXPECT_FALSE(next_reply_message(transfers, token, piece)) << "a finished transfer stays open";
  return pieces;
}

TEST(ReplyTransfers, AShortTextCrossesWhole) {
  ReplyTransfers transfers;
  EXPECT_EQ(first_reply_message(transfers, "sshort", 6), "sshort");
  EXPECT_EQ(first_reply_message(transfers, "s", 6), "s");
  EXPECT_TRUE(transfers.open.empty());
}

// Every piece is whole characters (each becomes a string of its own on the page) of at most the size
// asked for, and the pieces put together are the text, NULs and all.
TEST(ReplyTransfers, ALongTextCrossesInWholeCharacters) {
  const std::string mixed = "s" + "a\0b"s + "\xC3\xA9" + "\xE2\x80\xA8" + "\xF0\x9F\x98\x80" + "\"\\" + "end";
  for (std::size_t piece : {std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{1} << 20}) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += mixed;
    if (piece == std::size_t{1} << 20)
      text = "s" + std::string((std::size_t{5} << 20) + 3, 'x') + "\xF0\x9F\x98\x80";
    ReplyTransfers transfers;
    auto pieces = pieces_of(transfers, text, piece);
    std::string joined;
    for (const auto& p : pieces) {
      EXPECT_LE(p.size(), piece);
      EXPECT_FALSE(p.empty());
      EXPECT_TRUE(platform::text::is_valid_utf8(p)) << "piece " << joined.size() << " of size " << piece;
      joined += p;
    }
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(joined, text) << piece;
    EXPECT_TRUE(transfers.open.empty());
  }
}

// A long pre-written answer (a large vault's tree) crosses in pieces like any other reply text.
TEST(ReplyTransfers, ALongPreWrittenAnswerCrossesInPieces) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += R"({"name":"n\u0001\"é😀","children":null},)";
  text += "null]";
  const std::string reply = reply_text(JsonText{text});
  ASSERT_EQ(reply, "j" + text);
  ReplyTransfers transfers;
  const auto pieces = pieces_of(transfers, reply, 4096);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), 4096u);
    EXPECT_TRUE(platform::text::is_valid_utf8(p));
    joined += p;
  }
  EXPECT_GT(pieces.size(), 10u);
  EXPECT_EQ(joined, "j" + text);
}

TEST(ReplyTransfers, APieceSmallerThanACharacterTakesTheCharacter) {
  ReplyTransfers transfers;
  const auto pieces = pieces_of(transfers, "s\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{"s", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}));
}

TEST(ReplyTransfers, TransfersAreKeptApartAndUnknownTokensGetNothing) {
  ReplyTransfers transfers;
  EXPECT_FALSE(next_reply_message(transfers, 1, 4));
  const std::string a = first_reply_message(transfers, "saaaaaaaa", 4);
  const std::string b = first_reply_message(transfers, "sbbbbbbbb", 4);
  EXPECT_EQ(a, "p1:saaa");
  EXPECT_EQ(b, "p2:sbbb");
  EXPECT_EQ(next_reply_message(transfers, 2, 4), "pbbbb");
  EXPECT_EQ(next_reply_message(transfers, 1, 4), "paaaa");
  EXPECT_EQ(next_reply_message(transfers, 1, 4), "la");
  EXPECT_FALSE(next_reply_message(transfers, 1, 4));
  EXPECT_EQ(next_reply_message(transfers, 2, 4), "lb");
  EXPECT_FALSE(next_reply_message(transfers, 3, 4));
  EXPECT_TRUE(transfers.open.empty());
}

// ---- replies ----

// What a reply delivered, and on which thread.
struct Delivered {
  std::vector<std::string> texts;  // "ok" for an answer, else its error text
  std::vector<std::thread::id> threads;

  MainReply reply() {
    return MainReply([this](Answer a) {
      texts.push_back(a ? std::string("ok") : a.error());
      threads.push_back(std::this_thread::get_id());
    });
  }
};

static_assert(!std::is_copy_constructible_v<MainReply> && !std::is_copy_assignable_v<MainReply>);
static_assert(std::is_nothrow_move_constructible_v<MainReply>);
// A reply for any thread is made from a main-thread one, never the other way round.
static_assert(!std::is_constructible_v<MainReply, AnyThreadReply>);
static_assert(!std::is_constructible_v<AnyThreadReply, MainReply>);

TEST(Reply, AReplyDroppedUnansweredRejectsItsCall) {
  Delivered d;
  { auto r = d.reply(); }
  EXPECT_EQ(d.texts, (std::vector<std::string>{std::string(unanswered_text)}));
}

TEST(Reply, AnAnsweredReplyAnswersOnceAndRejectsNothing) {
  Delivered d;
  {
    auto r = d.reply();
    EXPECT_TRUE(r.open());
    std::move(r).answer(ordered_json(1));
    EXPECT_FALSE(r.open());
    std::move(r).answer(std::unexpected(std::string("again")));
  }
  EXPECT_EQ(d.texts, (std::vector<std::string>{"ok"}));
}

TEST(Reply, OnlyTheLastOwnerAnswersAndAReplyOverwrittenUnansweredRejects) {
  Delivered first, second;
  {
    auto a = first.reply();
    MainReply b = std::move(a);
    EXPECT_FALSE(a.open());
    EXPECT_TRUE(b.open());
    b = second.reply();  // the first call is left without an answer: it is rejected now
    EXPECT_EQ(first.texts, (std::vector<std::string>{std::string(unanswered_text)}));
    std::move(b).answer(ordered_json(nullptr));
  }
  EXPECT_EQ(first.texts.size(), 1u);
  EXPECT_EQ(second.texts, (std::vector<std::string>{"ok"}));
}

// The test's thread plays the main loop: posted tasks run only when it runs them.
TEST(Reply, AnAnyThreadReplyIsTakenOnTheMainLoopAnsweredOrDropped) {
  Delivered d;
  std::deque<std::move_only_function<void()>> posted;
  std::mutex mutex;
  Post post = [&](std::move_only_function<void()> task) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  };
  auto answered = on_any_thread(d.reply(), post);
  auto dropped = on_any_thread(d.reply(), post);
  std::thread worker([&] {
    std::move(answered).answer(ordered_json("done"));
    { AnyThreadReply gone = std::move(dropped); }
  });
  worker.join();
  EXPECT_TRUE(d.texts.empty());  // nothing reaches the call off the main loop
  ASSERT_EQ(posted.size(), 2u);
  for (auto& task : posted) task();
  posted.clear();
  EXPECT_EQ(d.texts, (std::vector<std::string>{"ok", std::string(unanswered_text)}));
  EXPECT_EQ(d.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

}  // namespace
}  // namespace platform::shell
