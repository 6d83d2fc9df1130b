// The application record as the build generated it from desktop/app/ and dist/.
#include "shell/record.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace recollectar::generated {
// build_record receives the asset table by value, and the tests below read that table back as the
// record's assets.
platform::shell::AppRecord build_record(platform::shell::AssetTable assets);
platform::shell::AssetTable build_assets();
}  // namespace recollectar::generated

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// Built on first use and kept for the rest of the process, so every test reads the same record and
// the generated code runs once.
const AppRecord& record() {
  static const AppRecord r = recollectar::generated::build_record(recollectar::generated::build_assets());
  return r;
}

TEST(Record, Identity) {
  EXPECT_EQ(record().product_name, "Recollectar");
  EXPECT_EQ(record().version, "0.1.0");
  EXPECT_EQ(record().identifier, "com.recollectar.desktop");
  EXPECT_EQ(record().main_binary_name, std::nullopt);
}

TEST(Record, TheOneWindow) {
  ASSERT_EQ(record().windows.size(), 1u);
  const WindowConfig& w = record().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Recollectar");
  EXPECT_EQ(w.width, 940);
  EXPECT_EQ(w.height, 660);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  EXPECT_TRUE(w.center);
  // The rest at the shell's defaults.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible &&
              w.focus);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.zoom_hotkeys);
  EXPECT_TRUE(w.drag_drop);
}

TEST(Record, SettingsSecurityAndDevelopment) {
  const AppRecord& r = record();
  EXPECT_FALSE(r.macos_private_api);
  EXPECT_FALSE(r.global_command_api);
  EXPECT_EQ(r.gtk_application_id, std::nullopt);
  EXPECT_TRUE(r.plugin_settings.empty());
  EXPECT_EQ(r.security.csp, std::nullopt);
  EXPECT_EQ(r.security.dev_csp, std::nullopt);
  EXPECT_FALSE(r.security.freeze_prototype);
  EXPECT_FALSE(r.security.asset_protocol);
  EXPECT_TRUE(r.security.asset_scope.empty());
  EXPECT_FALSE(r.security.dangerous_disable_csp_modification);
  EXPECT_EQ(r.dev_url.scheme, "http");
  EXPECT_EQ(r.dev_url.host, "127.0.0.1");
  EXPECT_EQ(r.dev_url.port, 1420);
  EXPECT_EQ(r.dev_url.path, "/");
  EXPECT_EQ(r.frontend_dist, "../dist");
}

TEST(Record, BundleAndPackage) {
  const AppRecord& r = record();
  EXPECT_EQ(r.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(r.external_bin, (std::vector<std::string>{"binaries/recollectar-mcp"}));
  EXPECT_EQ(r.package.name, "Recollectar");
  EXPECT_EQ(r.package.version.major, 0u);
  EXPECT_EQ(r.package.version.minor, 1u);
  EXPECT_EQ(r.package.version.patch, 0u);
  EXPECT_EQ(r.package.version.pre, "");
  EXPECT_EQ(r.package.version.build, "");
  EXPECT_EQ(r.package.crate_name, "recollectar");
  // Icon paths are relative to the directory the build passes in as DESKTOP_DIR, and each must
  // exist there as a regular file.
  for (const auto& icon : r.icons) EXPECT_TRUE(fs::is_regular_file(fs::path(DESKTOP_DIR) / icon)) << icon;
}

TEST(Record, DefaultWindowIconIs32By32Rgba) {
  const auto& px = record().window_icon;
  // 32 by 32 pixels at four bytes each (R, G, B, A) gives 4096 bytes.
  ASSERT_EQ(px.size(), 4096u);
  EXPECT_EQ(record().app_icon, std::nullopt);
  // The logo: transparent rounded corners, an opaque dark tile, a white loop through the centre.
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  // The pixel at (x, y) starts at byte (y * 32 + x) * 4, so (16, 4) starts at byte 576, and byte 3
  // of a pixel is its alpha.
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(16, 4)[3], 255);
  EXPECT_LT(at(16, 4)[0], 64);
  EXPECT_GT(at(16, 16)[0], 192);  // the loop crosses itself at the tile's centre
}

// Built once. Each key has the form plugin:<namespace>|<command>, for example plugin:dialog|open.
const std::set<std::string>& expected_keys() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> k;
    auto add = [&](const char* ns, std::initializer_list<const char*> cmds) {
      for (const char* c : cmds) {
        std::string key = "plugin:";
        key.append(ns).append("|").append(c);
        k.insert(key);
      }
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "shell_version"});
    add("dialog", {"message", "open", "save"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                 "set_title", "set_tooltip", "set_visible"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                   "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                   "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                   "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                   "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                   "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                   "scale_factor",       "scene_identifier",   "theme",           "title"});
    return k;
  }();
  return keys;
}

TEST(ResolvedAccess, The97AllowedCommandsEachWithOneLocalMainGrant) {
  const ResolvedAccess& t = record().authority.table;
  std::set<std::string> keys;
  // Each allowed command must carry exactly one grant: local origin, the main window only, no
  // webviews and no scope.
  for (const auto& [key, grants] : t.allowed) {
    keys.insert(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, Origin::local) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_EQ(grants[0].scope, std::nullopt) << key;
  }
  // The counts per namespace, 8 + 3 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 28, make 97. Checking the
  // size guards the list itself, because a doubled entry would collapse in the set and lower the
  // count.
  EXPECT_EQ(expected_keys().size(), 97u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_FALSE(t.app_permissions);
}

TEST(ResolvedAccess, OnlyTheOpenerHasAGlobalScope) {
  const ResolvedAccess& t = record().authority.table;
  ASSERT_EQ(t.global_scopes.size(), 1u);
  const Scopes& s = t.global_scopes.at("opener");
  std::vector<std::string> urls;
  for (const auto& v : s.allow) {
    ASSERT_EQ(v.size(), 1u);
    // Each allow entry must hold exactly one field, url, and its patterns are collected in order.
    urls.push_back(v.at("url"));
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(s.deny.empty());
}

TEST(ResolvedAccess, WhatIsNotGranted) {
  const auto& allowed = record().authority.table.allowed;
  // Commands from granted namespaces, plus one from a namespace never granted, that must stay
  // absent from the table.
  for (const char* key :
       {"plugin:opener|open_path", "plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
        "plugin:webview|create_webview", "plugin:webview|set_webview_zoom", "plugin:app|app_hide",
        "plugin:app|default_window_icon", "plugin:fs|read_file"})
    EXPECT_FALSE(allowed.contains(key)) << key;
}

// Reads in binary mode so the bytes compare exactly with the decompressed asset.
std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EmbeddedAssets, HoldWhatDistHoldsByteForByte) {
  const AssetTable& t = record().assets;
  const fs::path dist = PAGE_DIST_DIR;
  ASSERT_TRUE(fs::is_directory(dist));
  std::set<std::string> on_disk, in_table;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  for (const auto& a : t.files) {
    in_table.insert(std::string(a.path));
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes) << bytes.error();
    // substr(1) drops the leading slash so the path joins under dist.
    EXPECT_TRUE(*bytes == read_whole(dist / std::string(a.path).substr(1))) << a.path << " differs from dist/";
    // The compressed form may exceed the original by at most 15 bytes, which still lets
    // incompressible files pass.
    EXPECT_LT(a.brotli.size(), a.size + 16) << a.path;
  }
  // Equal sets mean no file in dist is left out and the table names nothing that is not on disk.
  EXPECT_EQ(in_table, on_disk);
  ASSERT_NE(find_asset(t, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/index.html")->mime, "text/html");
}

TEST(EmbeddedAssets, CspHashIsTheScriptsSha256) {
  const AssetTable& t = record().assets;
  const Asset* script = nullptr;
  // If several assets match, the last one wins.
  for (const auto& a : t.files)
    if (a.path.starts_with("/assets/index-") && a.path.ends_with(".js")) script = &a;
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->mime, "text/javascript");
  // The digest computed apart from the generator: the script's bytes through openssl and base64.
  char templ[] = "/tmp/recollectar-script-XXXXXX";
  const int fd = ::mkstemp(templ);
  ASSERT_GE(fd, 0);
  const std::string bytes = decompress(*script).value();
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // The file name is single-quoted for the shell. base64 -w0 prints without wrapping or a trailing
  // newline, which the 44-character check below depends on.
  const std::string command = std::string("openssl dgst -sha256 -binary '") + templ + "' | base64 -w0";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string digest;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) digest.append(buf, n);
  const int status = ::pclose(pipe);
  ::unlink(templ);
  ASSERT_EQ(status, 0);
  // A SHA-256 digest is 32 bytes, and base64 writes 32 bytes as ceil(32 / 3) * 4 = 44 characters,
  // ending in one padding sign.
  ASSERT_EQ(digest.size(), 44u) << digest;
  EXPECT_EQ(t.csp_hash, "'sha256-" + digest + "'");
  // The 8 characters of 'sha256-, plus the 44-character digest, plus the closing quote, give 53.
  EXPECT_EQ(t.csp_hash.size(), 53u);
  EXPECT_TRUE(t.page_hashes.empty());
}

// The real executable, with no display to open: a report and status 101, and nothing else.
TEST(Executable, WithoutADisplayExits101) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // In the child, standard error becomes the pipe's write end and the read end is closed. Both
  // display variables are unset and the backend is pinned to X11, so no display can open. Leak
  // reports are turned off so they cannot add text or change the exit status.
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("GDK_BACKEND", "x11", 1);
    execl(RECOLLECTAR_EXE, RECOLLECTAR_EXE, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the test framework's exit handlers in the forked
    // copy, and 127 differs from the expected 101.
    _exit(127);
  }
  // The parent must close its copy of the write end, or read never sees end of file and the loop
  // blocks after the child exits.
  close(err[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  // WIFEXITED fails the test if the child was killed by a signal rather than exiting.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(text.find("error while running the application: cannot open the display\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace platform::shell
