// The one answer each call gets. A reply is move-only and answers once; one that goes unanswered (dropped,
// or its last owner gone) rejects its call, so no promise on the page waits for ever. Which thread it may
// be answered from is part of its type.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "shell/answer.hpp"

namespace platform::shell {

// The text with which a call is rejected when its reply goes without an answer.
inline constexpr std::string_view unanswered_text = "the call was never answered";

struct MainThread {};  // answered, and dropped, on the main loop's thread only
struct AnyThread {};   // answered, or dropped, from any thread

template <typename Thread>
class Reply {
 public:
  // `deliver` takes the answer to the page; it is called once, from the thread that `Thread` names.
  using Deliver = std::move_only_function<void(Answer)>;

  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      reject_unanswered();
      deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { reject_unanswered(); }

  // Answers the call. The reply is spent then: a spent reply answers nothing more.
  void answer(Answer answer) && {
    if (!deliver_) return;
    auto deliver = std::exchange(deliver_, nullptr);
    deliver(std::move(answer));
  }
  // Whether the call still waits for its answer.
  bool open() const { return static_cast<bool>(deliver_); }

 private:
  void reject_unanswered() noexcept {
    if (!deliver_) return;
    try {
      std::move(*this).answer(std::unexpected(std::string(unanswered_text)));
    } catch (...) {  // a destructor lets nothing escape; the call then goes unanswered
    }
  }

  Deliver deliver_;
};

using MainReply = Reply<MainThread>;
using AnyThreadReply = Reply<AnyThread>;

// Runs a task on the main loop, from any thread. Once the loop has ended the task never runs, and may be
// destroyed on the thread that posted it.
using Post = std::function<void(std::move_only_function<void()>)>;

// A reply that any thread may answer: the answer (or the rejection of a reply dropped unanswered) is
// posted to the main loop, where `reply` takes it.
AnyThreadReply on_any_thread(MainReply reply, Post post);

}  // namespace platform::shell
