/*
 * Parses version text into SemVer and URL text into Url, answering nothing on any malformed input.
 * parse_semver strips build metadata, then the pre-release, then reads three plain decimal
 * numbers. parse_url takes the scheme, then the authority up to the first '/', '?' or '#', then
 * host and port, and lower-cases scheme and host so they compare exactly.
 */
#include "shell/record.hpp"

#include <charconv>

namespace platform::shell {

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  // Rejects leading zeros but keeps a lone "0". from_chars also refuses a sign, and a value beyond
  // 64 bits fails with an error code, so "18446744073709551616" gives nothing.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifiers_ok(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part means a leading, trailing or doubled dot, as in "rc..1".
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // '+' is split off first, so a '-' inside build metadata stays there: "1.0.0+a-b" has build
  // "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::optional<Url> parse_url(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  u.scheme = lower(text.substr(0, colon));
  for (char c : u.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  auto rest = text.substr(colon + 3);
  auto path_at = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_at);
  u.path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in our URLs
  std::string_view host = authority;
  // A colon followed by a ']' belongs to a bracketed IPv6 host, so "[::1]" keeps no port and
  // "[::1]:8080" gets 8080.
  if (auto pc = authority.rfind(':');
      pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos) {
    host = authority.substr(0, pc);
    auto port_text = authority.substr(pc + 1);
    unsigned p = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
    // Refuses port text such as "x:", "x:8a" and "x:70000". A scheme other than http or https with
    // no port keeps 0.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || p > 65535)
      return std::nullopt;
    u.port = static_cast<std::uint16_t>(p);
  } else if (u.scheme == "http") {
    u.port = 80;
  } else if (u.scheme == "https") {
    u.port = 443;
  }
  if (host.empty()) return std::nullopt;
  u.host = lower(host);
  return u;
}

}  // namespace platform::shell
