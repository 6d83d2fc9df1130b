/*
 * Edits Codex's TOML configuration as text, then proves the edit with a parser. Each public entry
 * parses the current text, builds the next text by stripping our old server sections line by line
 * and appending new ones, and passes both to check_edit. check_edit reparses the result and
 * compares every key outside our servers. Adding also compares our parsed server with the table
 * its rendered lines should give, and removing requires that none remain. Only text that passes
 * every check is returned; otherwise the reason names the first key that differs.
 */
#include "codex_config.hpp"

#include <fmt/format.h>

// With exceptions off, toml::parse returns a result that tests false on failure and carries the
// error, which each caller here checks before taking the table; the macro must come before the
// include.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <cmath>
#include <optional>
#include <vector>

#include "mcp.hpp"

namespace recollectar {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// The line edit sees a byte-order mark as part of the first line, which would hide a header there: it
// works on the text after the mark, and the mark stays in front.
std::string edit_lines(std::string_view text, std::string_view appended) {
  const bool marked = text.starts_with(bom);
  std::string out(marked ? bom : std::string_view());
  out += remove_codex_mcp_sections(marked ? text.substr(bom.size()) : text);
  out += appended;
  return out;
}

// Errors in the current text carry line and column; errors in the edited text, which is not yet on
// disk, are given without them.
std::string parse_reason(const toml::parse_error& e, bool with_place) {
  if (!with_place) return std::string(e.description());
  return fmt::format("{}, line {}, column {}", e.description(), e.source().begin.line,
                     e.source().begin.column);
}

// Only reached once difference has seen equal types, so each accessor on b is non-null; a NaN
// counts as equal to a NaN, which plain == would report as a change.
bool same_value(const toml::node& a, const toml::node& b) {
  switch (a.type()) {
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get();
      const double y = b.as_floating_point()->get();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    default:
      return false;
  }
}

std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The dotted path of the first key whose value differs between the two, or nothing when they are equal.
std::optional<std::string> difference(const toml::node& a, const toml::node& b, const std::string& path) {
  // Keys of a are checked in a's order, then keys only b has. For example, a = {x=1, y=[1,2]} and
  // b = {x=1, y=[1]} give "y[1]": x matches, y[0] matches, then the lengths differ at index 1.
  if (a.type() != b.type()) return path;
  if (const toml::table* ta = a.as_table()) {
    // Safe because the types matched above.
    const toml::table& tb = *b.as_table();
    for (auto&& [key, value] : *ta) {
      const toml::node* other = tb.get(key.str());
      if (other == nullptr) return join(path, key.str());
      if (auto d = difference(value, *other, join(path, key.str()))) return d;
    }
    for (auto&& [key, value] : tb)
      if (!ta->contains(key.str())) return join(path, key.str());
    return std::nullopt;
  }
  if (const toml::array* aa = a.as_array()) {
    const toml::array& ab = *b.as_array();
    const std::size_t n = std::min(aa->size(), ab.size());
    for (std::size_t i = 0; i < n; ++i)
      if (auto d = difference(*aa->get(i), *ab.get(i), fmt::format("{}[{}]", path, i))) return d;
    if (aa->size() != ab.size()) return fmt::format("{}[{}]", path, n);
    return std::nullopt;
  }
  if (!same_value(a, b)) return path;
  return std::nullopt;
}

// Takes out every server whose name begins with ours: the tables that the line edit removes on purpose.
void drop_our_servers(toml::table& root) {
  // A missing or non-table entry gives a null pointer here, so the root is left untouched.
  toml::table* servers = root["mcp_servers"].as_table();
  if (servers == nullptr) return;
  // Keys are gathered first and erased afterwards so the table is not changed while it is
  // iterated.
  std::vector<std::string> ours;
  for (auto&& [key, value] : *servers)
    if (key.str().starts_with(registration_name)) ours.emplace_back(key.str());
  for (const auto& key : ours) servers->erase(key);
  // An emptied servers table goes too, so a file that held only our servers compares equal to an
  // edit that removed the header as well.
  if (servers->empty()) root.erase("mcp_servers");
}

const toml::node* our_server(toml::table& root) { return root["mcp_servers"][registration_name].node(); }

// What Codex reads back from our tables: the backslashes of the paths were written as "/".
toml::table server_as_written(std::string_view server, std::string_view vault) {
  auto slashed = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c == '\\') c = '/';
    return out;
  };
  // difference checks both directions, so a missing key or any extra key under our server also
  // fails the check.
  return toml::table{{"args", toml::array{}},
                     {"command", slashed(server)},
                     {"startup_timeout_sec", 30},
                     {"env", toml::table{{"RECOLLECTAR_VAULT", slashed(vault)}}}};
}

// The edited text, once it parses and keeps every key of the user's with its value.
std::expected<toml::table, std::string> check_edit(toml::table before, const std::string& next,
                                                   std::string_view action) {
  auto after = toml::parse(next);
  if (!after)
    return std::unexpected(
        fmt::format("{} would not give valid TOML ({})", action, parse_reason(after.error(), false)));
  // result keeps our server for the caller's own check; rest is a copy with ours dropped, compared
  // with before, which was taken by value and has ours dropped too.
  toml::table result = std::move(after).table();
  toml::table rest = result;
  drop_our_servers(before);
  drop_our_servers(rest);
  if (auto d = difference(before, rest, {}))
    return std::unexpected(fmt::format("{} would lose or change {}", action, *d));
  return result;
}

}  // namespace

std::expected<std::string, std::string> codex_config_with_server(std::string_view current,
                                                                 std::string_view server,
                                                                 std::string_view vault) {
  auto before = toml::parse(current);
  if (!before)
    return std::unexpected(fmt::format("it is not valid TOML ({})", parse_reason(before.error(), true)));
  std::string next = edit_lines(current, render_codex_tables(server, vault));
  constexpr std::string_view action = "replacing our tables";
  auto result = check_edit(std::move(before).table(), next, action);
  if (!result) return std::unexpected(result.error());
  // Null when the appended lines give no table at our name.
  const toml::node* ours = our_server(*result);
  const toml::table expected = server_as_written(server, vault);
  if (ours == nullptr) return std::unexpected(fmt::format("{} would not give our server", action));
  if (auto d = difference(expected, *ours, "mcp_servers.recollectar"))
    return std::unexpected(fmt::format("{} would not give our server as written ({})", action, *d));
  return next;
}

std::expected<std::string, std::string> codex_config_without_server(std::string_view current) {
  auto before = toml::parse(current);
  if (!before)
    return std::unexpected(fmt::format("it is not valid TOML ({})", parse_reason(before.error(), true)));
  std::string next = edit_lines(current, {});
  constexpr std::string_view action = "taking our tables out";
  auto result = check_edit(std::move(before).table(), next, action);
  if (!result) return std::unexpected(result.error());
  // Our server surviving the line edit means it was written in a form the edit does not strip.
  if (our_server(*result) != nullptr)
    return std::unexpected(
        fmt::format("{} would leave mcp_servers.recollectar, written in a form that is not ours", action));
  return next;
}

bool codex_config_defines_server(std::string_view text) {
  auto parsed = toml::parse(text);
  // A failed parse yields false before the table is looked at.
  return parsed && parsed.table()["mcp_servers"][registration_name].is_table();
}

}  // namespace recollectar
