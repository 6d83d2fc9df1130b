/*
 * Tests the access checks against a small hand-built authority. It covers admit's decision and
 * refusal text for each command, window and origin, label glob matching, and URL scope checks with
 * allow and deny lists. Each table-driven case prints its inputs on failure.
 */
#include "shell/access.hpp"

#include <gtest/gtest.h>

namespace platform::shell {
namespace {

AccessAuthority sample() {
  AccessAuthority a;
  Grant main{Origin::local, {"main"}, {}, std::nullopt};
  a.table.allowed["plugin:window|inner_size"].push_back(main);
  a.table.allowed["plugin:opener|open_url"].push_back(main);
  a.table.allowed["plugin:dialog|open"].push_back(main);
  a.table.allowed["plugin:dialog|save"].push_back(main);
  a.table.denied["plugin:dialog|save"].push_back(main);
  a.table.global_scopes["opener"].allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return a;
}

struct Decision {
  const char* command;
  const char* window;
  Origin origin;
  bool admitted;
  const char* error;  // a part of the refusal text
};

TEST(Admit, DecidesByCommandWindowAndOrigin) {
  const AccessAuthority a = sample();
  // Names without "plugin:" are the program's own commands. While the table defines no app
  // permissions, they are admitted for the local origin from any window, even when no command of
  // that name exists.
  const Decision cases[] = {
      {"plugin:window|inner_size", "main", Origin::local, true, ""},
      {"plugin:opener|open_url", "main", Origin::local, true, ""},
      {"plugin:window|set_title", "main", Origin::local, false, "no permission grants it"},
      {"plugin:opener|open_path", "main", Origin::local, false, "no permission grants it"},
      {"plugin:window|inner_size", "other", Origin::local, false, "not allowed for window `other`"},
      {"plugin:window|inner_size", "mainx", Origin::local, false, "not allowed for window `mainx`"},
      {"plugin:window|inner_size", "main", Origin::remote, false, "not allowed from this origin"},
      {"plugin:dialog|save", "main", Origin::local, false, "denied"},
      // The program's own commands: its own page needs no grant, other content gets nothing.
      {"mcp_status", "main", Origin::local, true, ""},
      {"mcp_status", "other", Origin::local, true, ""},
      {"mcp_status", "main", Origin::remote, false, "not allowed from this origin"},
      {"no_such_command", "main", Origin::local, true, ""},
      // Near-misses of granted keys are not granted.
      {"plugin:window|inner_size ", "main", Origin::local, false, "no permission grants it"},
      {"plugin:Window|inner_size", "main", Origin::local, false, "no permission grants it"},
      {"plugin:window|inner", "main", Origin::local, false, "no permission grants it"},
  };
  for (const auto& c : cases) {
    auto r = admit(a, c.command, Caller{c.window, c.window, c.origin});
    EXPECT_EQ(r.has_value(), c.admitted) << c.command << " from " << c.window;
    if (!r) {
      // Every refusal must name the command as well as contain the expected reason fragment.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    }
  }
}

// Once app_permissions is set, an own command needs a grant like a plugin command: it is refused
// without one and admitted after one is added for "main".
TEST(Admit, OwnCommandsNeedGrantsWhenTheAppDefinesPermissions) {
  AccessAuthority a = sample();
  a.table.app_permissions = true;
  EXPECT_FALSE(admit(a, "mcp_status", Caller{"main", "main", Origin::local}));
  a.table.allowed["mcp_status"].push_back(Grant{Origin::local, {"main"}, {}, std::nullopt});
  EXPECT_TRUE(admit(a, "mcp_status", Caller{"main", "main", Origin::local}));
}

// Covers '*' matching any run including an empty one, '?' matching exactly one character, and
// case-sensitive comparison. The whole label must match, so "main" against "main2" fails.
TEST(LabelMatches, Globs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "Main", false}, {"main", "main2", false}, {"main", "", false},
      {"*", "anything", true},  {"*", "", true},         {"ma*", "main", true},    {"m?in", "main", true},
      {"m?in", "mn", false},    {"*n", "main", true},    {"*x*", "main", false},   {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false}, {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

// Only the schemes in the sample's allow list pass. "https:/example.com" fails for its single
// slash, and the empty string fails.
TEST(UrlScope, OpenerDefaultUrls) {
  const AccessAuthority a = sample();
  const Scopes& s = global_scope(a, "opener");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b#c", true},   {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},  {"tel:+441234", true},
      {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
      {"app://localhost/index.html", false}, {"ftp://example.com", false},
      {"https:/example.com", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(s, c.url), c.allowed) << c.url;
  // A plugin with no global scope entry gets an empty allow list.
  EXPECT_TRUE(global_scope(a, "dialog").allow.empty());
}

// A URL matching both lists is refused, because the deny pattern wins over the broader allow.
TEST(UrlScope, DenyWins) {
  Scopes s;
  s.allow = {{{"url", "https://*"}}};
  s.deny = {{{"url", "https://bad.example/*"}}};
  EXPECT_TRUE(url_in_scope(s, "https://good.example/x"));
  EXPECT_FALSE(url_in_scope(s, "https://bad.example/x"));
}

}  // namespace
}  // namespace platform::shell
