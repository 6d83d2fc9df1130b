// Which shell and plugin commands a page may send: the resolved access table of the capability and the
// decision the bridge makes with it for every call.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class Origin { local, remote };

struct Grant {
  Origin origin = Origin::local;
  std::vector<std::string> windows;   // label patterns: '*' any run, '?' one byte, the rest exact
  std::vector<std::string> webviews;  // label patterns
  std::optional<std::string> scope;   // a scope reference
};

using ScopeValue = std::map<std::string, std::string>;
struct Scopes {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<Grant>> allowed;  // "plugin:NS|cmd" -> grants
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scopes> command_scopes;
  std::map<std::string, Scopes> global_scopes;  // namespace -> values
  bool app_permissions = false;                 // whether the app's own commands need grants
};

struct AccessAuthority {
  ResolvedAccess table;
};

// Who sent a call: the window's label, the web view's label and where its content came from.
struct Caller {
  std::string window;
  std::string webview;
  Origin origin = Origin::remote;
};

bool label_matches(std::string_view pattern, std::string_view label);

// Admits or refuses one command before anything of it runs; the error is the text the page receives.
std::expected<void, std::string> admit(const AccessAuthority& authority, std::string_view command,
                                       const Caller& caller);

// The global scope of a namespace ("opener"), empty when it has none.
const Scopes& global_scope(const AccessAuthority& authority, std::string_view ns);

// A URL is inside a scope when it matches one allowed `url` pattern and no denied one.
bool url_in_scope(const Scopes& scopes, std::string_view url);

}  // namespace platform::shell
