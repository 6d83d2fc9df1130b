/*
 * Decides whether a caller may run a command by matching its origin and its window or web view
 * labels against the grants in the resolved table, and answers scope questions from that same
 * table. admit treats commands with the "plugin:" prefix differently from the program's own
 * commands, but both paths end in any_grant_matches, which relies on label_matches for each
 * pattern.
 */
#include "shell/access.hpp"

#include <fmt/format.h>

namespace platform::shell {

// A glob that backtracks to the last '*' on a mismatch, letting the star swallow one more byte
// each time. For example, pattern "a*c" against "abbc" matches 'a' and marks the star at label
// position 1. Then 'c' fails against 'b' twice, retrying from positions 2 and 3, and finally
// matches 'c'.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one back-track point: linear enough for labels.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& g, const Caller& caller) {
  // The origin must be equal. After that, one matching window pattern or one matching web view
  // pattern is enough, so a grant whose two lists are both empty never matches.
  if (g.origin != caller.origin) return false;
  bool window_ok = false;
  for (const auto& w : g.windows)
    if (label_matches(w, caller.window)) window_ok = true;
  bool webview_ok = false;
  for (const auto& w : g.webviews)
    if (label_matches(w, caller.webview)) webview_ok = true;
  return window_ok || webview_ok;
}

bool any_grant_matches(const std::vector<Grant>& grants, const Caller& caller) {
  for (const auto& g : grants)
    if (grant_matches(g, caller)) return true;
  return false;
}

}  // namespace

std::expected<void, std::string> admit(const AccessAuthority& authority, std::string_view command,
                                       const Caller& caller) {
  const ResolvedAccess& t = authority.table;
  if (!command.starts_with("plugin:")) {
    // The program's own commands need no grant from its own page, and no other content may send them.
    if (!t.app_permissions && caller.origin == Origin::local) return {};
    if (t.app_permissions) {
      auto it = t.allowed.find(std::string(command));
      if (it != t.allowed.end() && any_grant_matches(it->second, caller)) return {};
    }
    return std::unexpected(fmt::format("command {} not allowed from this origin", command));
  }
  const std::string key(command);
  // Denials are checked before grants, so a matching deny wins over any matching allow.
  if (auto d = t.denied.find(key); d != t.denied.end() && any_grant_matches(d->second, caller))
    return std::unexpected(fmt::format("command {} is denied for window `{}`", command, caller.window));
  auto it = t.allowed.find(key);
  if (it == t.allowed.end())
    return std::unexpected(fmt::format("command {} not allowed: no permission grants it", command));
  if (!any_grant_matches(it->second, caller)) {
    // Remote callers get the origin text, while local callers are told which window lacked a
    // grant.
    if (caller.origin != Origin::local)
      return std::unexpected(fmt::format("command {} not allowed from this origin", command));
    return std::unexpected(fmt::format("command {} not allowed for window `{}`", command, caller.window));
  }
  return {};
}

const Scopes& global_scope(const AccessAuthority& authority, std::string_view ns) {
  // The empty set is static, so the returned reference stays valid when the namespace has no
  // scopes.
  static const Scopes empty;
  auto it = authority.table.global_scopes.find(std::string(ns));
  return it == authority.table.global_scopes.end() ? empty : it->second;
}

bool url_in_scope(const Scopes& scopes, std::string_view url) {
  auto matches = [&](const std::vector<ScopeValue>& values) {
    for (const auto& v : values)
      if (auto u = v.find("url"); u != v.end() && label_matches(u->second, url)) return true;
    return false;
  };
  // An empty allow list admits no URL, and a match in deny overrides a match in allow.
  return matches(scopes.allow) && !matches(scopes.deny);
}

}  // namespace platform::shell
