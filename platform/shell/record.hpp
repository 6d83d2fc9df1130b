// The application record: everything the shell needs to run the application, fixed when the program is
// built. The generated code fills it; nothing in it is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"

namespace platform::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers free of leading zeros; fails with the reason.
std::optional<SemVer> parse_semver(std::string_view text);

// A URL split into what the shell compares: scheme and host in lower case, the port (0 when the URL
// names none and the scheme has no default) and the path.
struct Url {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};
std::optional<Url> parse_url(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the asset table ("index.html") or, in development, the dev server
  std::string title;
  double width = 800;  // inner (content) size in logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool zoom_hotkeys = false;
  bool drag_drop = true;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;
  bool dangerous_disable_csp_modification = false;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string crate_name;  // the internal package name
  std::string authors;
  std::string description;
};

struct AppRecord {
  // Identity
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  // Application settings
  std::vector<WindowConfig> windows;
  bool macos_private_api = false;
  bool global_command_api = false;
  std::optional<std::string> gtk_application_id;
  SecuritySettings security;
  std::map<std::string, std::string> plugin_settings;
  // Development
  Url dev_url;
  std::string frontend_dist;
  bool dev_build = false;  // load dev_url instead of the asset table
  // Bundle
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  PackageInfo package;
  // The default window icon: 32x32 RGBA, 4,096 bytes.
  std::vector<std::uint8_t> window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  AssetTable assets;
  AccessAuthority authority;
};

}  // namespace platform::shell
