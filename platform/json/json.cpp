#include "json/json.hpp"

namespace platform::json {
std::string Fault::text() const { return what; }
std::expected<Value, Fault> parse(std::string_view text) { return Value::parse(text); }
std::string write(const Value& v) { return v.dump(); }
std::string write(const OrderedValue& v) { return v.dump(); }
std::string describe_unexpected(const Value&) { return {}; }
std::expected<OptionalStrings, Fault> read_optional_string_record(std::string_view, std::string_view,
                                                                  const std::vector<std::string>&) {
  return OptionalStrings{};
}
}  // namespace platform::json
