// The strict reader's internals, shared by the files of platform/json only: the reader of values
// (read.cpp), the typed record reader (record.cpp), the names of wrong-typed values (describe.cpp) and
// the writer (write.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "text/escape.hpp"

namespace platform::json::internal {

// Faults are either positioned where they are found (syntax) or, for a typed reader's own complaints
// (wrong length, repeated member), positioned later, once the enclosing brackets have been looked at.
struct Pending {
  std::string what;
  bool positioned = false;
  std::size_t index = 0;
};

// A number as the scanner found it: exact when it is an integer that fits, else a double.
struct Number {
  enum Kind { u64, i64, f64 } kind = u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// How a number is named in "invalid type" texts (describe.cpp).
std::string describe_number(const Number& n);

// The strict reader. One pass over the bytes; every fault names the index at which it is reported,
// which becomes line and column only when a fault is actually returned. The values are read in
// read.cpp, the typed record in record.cpp.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool value(Value& out);
  // After the one value: nothing but white space.
  bool end();
  bool record(std::string_view name, const std::vector<std::string>& fields, OptionalStrings& out);
  Fault fault() const;

 private:
  // ---- faults ------------------------------------------------------------------------------------------

  // At the last byte read.
  bool fail(std::string what) {
    fault_ = {std::move(what), true, i_};
    return false;
  }
  // At the byte looked at but not yet read.
  bool peek_fail(std::string what) {
    fault_ = {std::move(what), true, std::min(i_ + 1, s_.size())};
    return false;
  }
  // Positioned later, by the reader of the enclosing record.
  bool fail_unpositioned(std::string what) {
    fault_ = {std::move(what), false, 0};
    return false;
  }

  // The closing bracket is looked at even when the record's content failed; that fault stands, but the
  // look may move the position at which a not-yet-positioned fault is reported.
  template <class F>
  void close_after(bool& ok, F close) {
    if (ok) {
      ok = close();
      return;
    }
    Pending saved = std::move(fault_);
    close();
    fault_ = std::move(saved);
  }

  // ---- lexical pieces (read.cpp) ---------------------------------------------------------------------

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  int skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  bool literal(Value& out);
  bool number_at(Number& out);
  bool ident(std::string_view rest);

  // A number's pieces: its integer part (the significand as far as it fits 64 bits), fraction, exponent.
  struct Significand {
    std::uint64_t value = 0;
    bool exact = true;     // the integer part still fits in 64 bits
    bool nonzero = false;  // some digit of the significand is not 0
  };
  bool number(bool positive, Number& out);
  bool integer_part(Significand& sig);
  bool fraction(Significand& sig);
  bool exponent(const Significand& sig, bool& vanishes);
  bool as_double(std::size_t start, bool positive, Number& out);
  static bool exact_integer(bool positive, std::uint64_t significand, Number& out);
  static bool magnitude_is_large(std::string_view tok);
  static Value to_value(const Number& n);

  std::uint32_t hex4(bool& ok);
  bool unicode_escape(std::string& out);
  bool escape(std::string* out);
  // Moves to the next quote, backslash or control character; notes whether it passed non-ASCII bytes.
  void skip_plain(bool& non_ascii) { i_ = text::next_json_special(s_, i_, non_ascii); }
  bool scan_string(std::string* out);
  bool string(std::string& out) { return scan_string(&out); }
  bool skip_string() { return scan_string(nullptr); }

  // ---- containers of values (read.cpp) ---------------------------------------------------------------

  bool next_item(bool& first, char close, const char* comma_or_end, const char* eof, int& c);
  bool elements(Value& arr);
  bool next_key(bool& first, std::string& out, bool& done);
  // Calls on_member(name) for each member of a map whose brace is read, until the closing brace is in
  // view; stops at the first that gives false.
  template <class F>
  bool each_member(F on_member) {
    bool first = true;
    while (true) {
      std::string name;
      bool done = false;
      if (!next_key(first, name, done)) return false;
      if (done) return true;
      if (!on_member(std::move(name))) return false;
    }
  }
  bool colon();
  bool members(Value& obj);
  bool end_seq();
  bool end_map();

  // ---- the typed record (record.cpp) -----------------------------------------------------------------

  bool invalid_type_here(const std::string& expected);
  bool optional_string(std::optional<std::string>& out);
  bool record_elements(std::string_view name, const std::vector<std::string>& fields, OptionalStrings& out);
  bool record_members(const std::vector<std::string>& fields, OptionalStrings& out);
  bool skip_value();
  bool skip_item(std::string& open, bool& opened);
  bool skip_scalar(int c);
  bool skip_closings(std::string& open, bool after_item, bool& done);
  bool skip_key();
  bool skip_number();

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
  Pending fault_;
};

}  // namespace platform::json::internal
