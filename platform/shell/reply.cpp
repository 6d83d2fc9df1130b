// How an answer crosses from the native side to the page's bridge: tagged texts, and long ones in
// pieces (the relay script reads them back).
#include <utility>

#include "shell/shell.hpp"
#include "text/text.hpp"

namespace platform::shell {

namespace {

bool inside_character(const std::string& text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u;
}

// Where a piece that starts at `from` ends: at most `piece` bytes on and never inside a character, as
// each piece becomes a string of its own (a piece smaller than one character takes the character).
std::size_t piece_end(const std::string& text, std::size_t from, std::size_t piece) {
  if (text.size() - from <= piece) return text.size();
  std::size_t end = from + piece;
  while (end > from && inside_character(text, end)) --end;
  if (end > from) return end;
  for (end = from + 1; inside_character(text, end);) ++end;
  return end;
}

}  // namespace

AnyThreadReply on_any_thread(MainReply reply, Post post) {
  return AnyThreadReply([reply = std::move(reply), post = std::move(post)](Answer answer) mutable {
    post([reply = std::move(reply), answer = std::move(answer)]() mutable {
      std::move(reply).answer(std::move(answer));
    });
  });
}

std::string reply_text(AnswerValue answer) {
  // JSON text written on the command's own thread crosses as it stands, moved rather than copied: the
  // tag goes in front in place when its writer left room, as the tree's does.
  if (auto* written = std::get_if<JsonText>(&answer)) {
    written->text.insert(written->text.begin(), 'j');
    return std::move(written->text);
  }
  auto& value = std::get<nlohmann::ordered_json>(answer);
  // A string of valid UTF-8 is exactly the string its JSON text would parse back to, so it crosses as
  // itself: a note of tens of megabytes then costs the page no parse at all. Anything else, stray
  // bytes included, keeps the JSON text, where they become U+FFFD.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (platform::text::is_valid_utf8(text)) {
      std::string out;
      out.reserve(text.size() + 1);
      out += 's';
      out += text;
      return out;
    }
  }
  return "j" + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string first_reply_message(ReplyTransfers& transfers, std::string text, std::size_t piece) {
  if (text.size() <= piece) return text;
  const std::uint64_t token = transfers.next++;
  const std::size_t end = piece_end(text, 0, piece);
  std::string message = "p" + std::to_string(token) + ":" + text.substr(0, end);
  transfers.open.emplace(token, ReplyTransfers::Open{std::move(text), end});
  return message;
}

std::optional<std::string> next_reply_message(ReplyTransfers& transfers, std::uint64_t token,
                                              std::size_t piece) {
  auto it = transfers.open.find(token);
  if (it == transfers.open.end()) return std::nullopt;
  auto& open = it->second;
  const std::size_t end = piece_end(open.text, open.sent, piece);
  const bool last = end == open.text.size();
  std::string message = (last ? "l" : "p") + open.text.substr(open.sent, end - open.sent);
  open.sent = end;
  if (last) transfers.open.erase(it);
  return message;
}

}  // namespace platform::shell
