// Build step of the shell. Two jobs:
//   shellgen record APP_JSON CAPABILITY_JSON MANIFEST_DIR ICON_BASE OUT_CPP
//     the application's configuration and its capability, resolved against the permission manifests,
//     into the code that builds the application record (nothing is read at run time);
//   shellgen assets DIST_DIR OUT_CPP
//     every file of the front end's output, Brotli-compressed under its request path, with the script's
//     content-security hash.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json read_json(const fs::path& p) {
  try {
    return json::parse(read_all(p));
  } catch (const json::exception& e) {
    throw std::runtime_error(p.string() + ": " + e.what());
  }
}

// A C++ string literal that holds exactly `s`.
std::string lit(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string opt_lit(const json& v) {
  return v.is_null() ? "std::nullopt" : "std::optional<std::string>(" + lit(v.get<std::string>()) + ")";
}

std::string bytes(const std::string& data) {
  std::string out;
  out.reserve(data.size() * 4);
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(data[i]));
    out += (i % 32 == 31) ? ",\n" : ",";
  }
  return out;
}

// ---- permissions ----

struct Permission {
  std::vector<std::string> allow, deny;
  std::vector<json> scope_allow, scope_deny;
};

struct Manifest {
  std::string ns;
  std::map<std::string, Permission> permissions;
  std::vector<std::string> default_set;
};

std::string hyphens(std::string s) {
  std::ranges::replace(s, '_', '-');
  return s;
}

std::map<std::string, Manifest> load_manifests(const fs::path& dir) {
  std::map<std::string, Manifest> out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::ranges::sort(files);
  for (const auto& f : files) {
    json j = read_json(f);
    Manifest m;
    m.ns = j.at("namespace").get<std::string>();
    // Every listed command gets its pair of permissions that allow or deny exactly that command.
    for (const auto& c : j.value("commands", json::array())) {
      auto name = c.get<std::string>();
      m.permissions["allow-" + hyphens(name)].allow.push_back(name);
      m.permissions["deny-" + hyphens(name)].deny.push_back(name);
    }
    const json declared = j.value("permissions", json::object());
    for (const auto& [id, p] : declared.items()) {
      Permission& perm = m.permissions[id];
      for (const auto& c : p.value("allow", json::array())) perm.allow.push_back(c.get<std::string>());
      for (const auto& c : p.value("deny", json::array())) perm.deny.push_back(c.get<std::string>());
      for (const auto& v : p.value("scope_allow", json::array())) perm.scope_allow.push_back(v);
      for (const auto& v : p.value("scope_deny", json::array())) perm.scope_deny.push_back(v);
    }
    for (const auto& d : j.at("default")) m.default_set.push_back(d.get<std::string>());
    if (!out.emplace(m.ns, m).second) throw std::runtime_error("namespace defined twice: " + m.ns);
  }
  return out;
}

struct Resolved {
  std::map<std::string, int> allowed;  // command key -> number of grants
  std::map<std::string, int> denied;
  std::map<std::string, std::vector<json>> global_allow, global_deny;
};

std::string last_part(const std::string& ns) {
  auto c = ns.rfind(':');
  return c == std::string::npos ? ns : ns.substr(c + 1);
}

Resolved resolve(const std::map<std::string, Manifest>& manifests, const json& capability) {
  Resolved r;
  std::set<std::string> seen;
  std::function<void(const std::string&, const std::string&)> add;
  add = [&](const std::string& ns, const std::string& id) {
    std::string key = ns + ":" + id;
    if (!seen.insert(key).second) return;  // each permission counts once, and sets may not loop
    auto m = manifests.find(ns);
    if (m == manifests.end()) throw std::runtime_error("unknown permission namespace: " + ns);
    if (id == "default") {
      for (const auto& ref : m->second.default_set) {
        auto c = ref.rfind(':');
        if (c == std::string::npos)
          add(ns, ref);
        else
          add(ref.substr(0, c), ref.substr(c + 1));
      }
      return;
    }
    auto p = m->second.permissions.find(id);
    if (p == m->second.permissions.end()) throw std::runtime_error("unknown permission: " + key);
    const std::string short_ns = last_part(ns);
    for (const auto& c : p->second.allow) ++r.allowed["plugin:" + short_ns + "|" + c];
    for (const auto& c : p->second.deny) ++r.denied["plugin:" + short_ns + "|" + c];
    if (p->second.allow.empty() && p->second.deny.empty()) {
      for (const auto& v : p->second.scope_allow) r.global_allow[short_ns].push_back(v);
      for (const auto& v : p->second.scope_deny) r.global_deny[short_ns].push_back(v);
    }
  };
  for (const auto& ref : capability.at("permissions")) {
    auto s = ref.get<std::string>();
    auto c = s.rfind(':');
    if (c == std::string::npos) throw std::runtime_error("permission without namespace: " + s);
    add(s.substr(0, c), s.substr(c + 1));
  }
  return r;
}

std::string string_vector(const json& list) {
  std::string out = "{";
  for (const auto& v : list) out += lit(v.get<std::string>()) + ", ";
  return out + "}";
}

std::string scope_values(const std::vector<json>& values) {
  std::string out = "{";
  for (const auto& v : values) {
    out += "ScopeValue{";
    for (const auto& [k, val] : v.items()) out += "{" + lit(k) + ", " + lit(val.get<std::string>()) + "}, ";
    out += "}, ";
  }
  return out + "}";
}

std::string window_icon(const fs::path& png) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (pb == nullptr) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    throw std::runtime_error("window icon " + png.string() + ": " + msg);
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  g_object_unref(pb);
  int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  if (w != 32 || h != 32 || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    g_object_unref(rgba);
    throw std::runtime_error("window icon must be 32x32 with 8-bit channels: " + png.string());
  }
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::string raw;
  for (int y = 0; y < 32; ++y) raw.append(reinterpret_cast<const char*>(px + y * stride), 32 * 4);
  g_object_unref(rgba);
  return raw;
}

void write_file(const fs::path& out, const std::string& text) {
  // Rewrite only on change, so that an unchanged input recompiles nothing.
  if (fs::exists(out) && read_all(out) == text) return;
  fs::create_directories(out.parent_path());
  std::ofstream o(out, std::ios::binary);
  o << text;
  if (!o) throw std::runtime_error("cannot write " + out.string());
}

int gen_record(const fs::path& app_json, const fs::path& cap_json, const fs::path& manifest_dir,
               const fs::path& icon_base, const fs::path& out) {
  json app = read_json(app_json);
  json cap = read_json(cap_json);
  auto manifests = load_manifests(manifest_dir);
  Resolved r = resolve(manifests, cap);
  if (cap.value("origin", "local") != "local")
    throw std::runtime_error("only local capabilities are supported");

  std::ostringstream s;
  s << "// Generated by shellgen from " << app_json.filename().string() << " and "
    << cap_json.filename().string() << ": do not edit.\n"
    << "#include \"shell/record.hpp\"\n#include <stdexcept>\n\n"
    << "namespace recollectar::generated {\nusing namespace platform::shell;\nnamespace {\n"
    << "const std::uint8_t window_icon[] = {\n"
    << bytes(window_icon(icon_base / app.at("window_icon").get<std::string>())) << "};\n"
    << "template <typename T> T parsed(std::optional<T> v, const char* what) {\n"
    << "  if (!v) throw std::runtime_error(std::string(\"cannot parse \") + what);\n  return "
       "std::move(*v);\n}\n"
    << "}  // namespace\n\n"
    << "AppRecord build_record(AssetTable assets) {\n  AppRecord r;\n";
  s << "  r.product_name = " << lit(app.at("product_name")) << ";\n"
    << "  r.version = " << lit(app.at("version")) << ";\n"
    << "  r.identifier = " << lit(app.at("identifier")) << ";\n"
    << "  r.main_binary_name = " << opt_lit(app.at("main_binary_name")) << ";\n";
  for (const auto& w : app.at("windows")) {
    s << "  {\n    WindowConfig w;\n"
      << "    w.label = " << lit(w.at("label")) << ";\n"
      << "    w.url = " << lit(w.at("url")) << ";\n"
      << "    w.title = " << lit(w.at("title")) << ";\n"
      << "    w.width = " << w.at("width").get<double>() << ";\n"
      << "    w.height = " << w.at("height").get<double>() << ";\n";
    for (auto [key, member] : {std::pair{"min_width", "min_width"},
                               {"min_height", "min_height"},
                               {"max_width", "max_width"},
                               {"max_height", "max_height"}})
      if (w.contains(key)) s << "    w." << member << " = " << w.at(key).get<double>() << ";\n";
    for (const char* flag :
         {"center", "resizable", "maximizable", "minimizable", "closable", "decorations", "visible", "focus",
          "fullscreen", "maximized", "always_on_top", "zoom_hotkeys", "drag_drop"})
      if (w.contains(flag))
        s << "    w." << flag << " = " << (w.at(flag).get<bool>() ? "true" : "false") << ";\n";
    s << "    r.windows.push_back(std::move(w));\n  }\n";
  }
  const json& sec = app.at("security");
  s << "  r.macos_private_api = " << (app.at("macos_private_api").get<bool>() ? "true" : "false") << ";\n"
    << "  r.global_command_api = " << (app.at("global_command_api").get<bool>() ? "true" : "false") << ";\n"
    << "  r.gtk_application_id = " << opt_lit(app.at("gtk_application_id")) << ";\n"
    << "  r.security.csp = " << opt_lit(sec.at("csp")) << ";\n"
    << "  r.security.dev_csp = " << opt_lit(sec.at("dev_csp")) << ";\n"
    << "  r.security.freeze_prototype = " << (sec.at("freeze_prototype").get<bool>() ? "true" : "false")
    << ";\n"
    << "  r.security.asset_protocol = "
    << (sec.at("asset_protocol").at("enable").get<bool>() ? "true" : "false") << ";\n"
    << "  r.security.asset_scope = " << string_vector(sec.at("asset_protocol").at("scope")) << ";\n"
    << "  r.security.dangerous_disable_csp_modification = "
    << (sec.at("dangerous_disable_csp_modification").get<bool>() ? "true" : "false") << ";\n";
  for (const auto& [k, v] : app.at("plugins").items())
    s << "  r.plugin_settings[" << lit(k) << "] = " << lit(v.dump()) << ";\n";
  const json& dev = app.at("development");
  s << "  r.dev_url = parsed(parse_url(" << lit(dev.at("server_url"))
    << "), \"the development server's URL\");\n"
    << "  r.frontend_dist = " << lit(dev.at("frontend_dist")) << ";\n"
    << "#ifdef RECOLLECTAR_DEV_SERVER\n  r.dev_build = true;\n#endif\n"
    << "  r.icons = " << string_vector(app.at("bundle").at("icons")) << ";\n"
    << "  r.external_bin = " << string_vector(app.at("bundle").at("side_executables")) << ";\n";
  const json& pkg = app.at("package");
  s << "  r.package.name = " << lit(pkg.at("name")) << ";\n"
    << "  r.package.version = parsed(parse_semver(" << lit(pkg.at("version")) << "), \"the version\");\n"
    << "  r.package.crate_name = " << lit(pkg.at("internal_name")) << ";\n"
    << "  r.package.authors = " << lit(pkg.at("authors")) << ";\n"
    << "  r.package.description = " << lit(pkg.at("description")) << ";\n"
    << "  r.window_icon.assign(std::begin(window_icon), std::end(window_icon));\n";
  // The resolved access table: one grant per permission that names the command.
  std::string grant = "Grant{Origin::local, " + string_vector(cap.at("windows")) + ", " +
                      string_vector(cap.value("webviews", json::array())) + ", std::nullopt}";
  for (const auto& pattern : cap.at("windows"))
    if (pattern.get<std::string>().empty()) throw std::runtime_error("empty window pattern");
  for (const auto& [key, n] : r.allowed)
    for (int i = 0; i < n; ++i)
      s << "  r.authority.table.allowed[" << lit(key) << "].push_back(" << grant << ");\n";
  for (const auto& [key, n] : r.denied)
    for (int i = 0; i < n; ++i)
      s << "  r.authority.table.denied[" << lit(key) << "].push_back(" << grant << ");\n";
  std::set<std::string> scoped;
  for (const auto& [ns, v] : r.global_allow) scoped.insert(ns);
  for (const auto& [ns, v] : r.global_deny) scoped.insert(ns);
  for (const auto& ns : scoped)
    s << "  r.authority.table.global_scopes[" << lit(ns) << "] = Scopes{" << scope_values(r.global_allow[ns])
      << ", " << scope_values(r.global_deny[ns]) << "};\n";
  s << "  r.authority.table.app_permissions = false;\n"
    << "  r.assets = std::move(assets);\n  return r;\n}\n\n}  // namespace recollectar::generated\n";
  write_file(out, s.str());
  return 0;
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

int gen_assets(const fs::path& dist, const fs::path& out) {
  std::vector<std::pair<std::string, fs::path>> files;  // request path -> file
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file())
        files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
  }
  // A table without the page builds an app whose window shows only "Not Found": never let that pass.
  if (files.empty()) {
    std::cerr << "shellgen: " << dist << (fs::is_directory(dist) ? " holds no files" : " does not exist")
              << "; the page table would be empty (build the page first)\n";
    return 1;
  }
  std::ranges::sort(files);
  // The page's script: the entry the front-end build names index-HASH.js, else the only script there is.
  std::string script_path;
  for (const auto& [path, file] : files)
    if (path.starts_with("/assets/index-") && path.ends_with(".js")) script_path = path;
  if (script_path.empty())
    for (const auto& [path, file] : files)
      if (path.ends_with(".js")) script_path = path;

  std::ostringstream s;
  s << "// Generated by shellgen from the front end's output: do not edit.\n"
    << "#include \"shell/assets.hpp\"\n\nnamespace recollectar::generated {\nnamespace {\n";
  std::string table, hash;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string data = read_all(files[i].second);
    if (files[i].first == script_path) hash = csp_hash(data);
    std::string packed = brotli(data);
    s << "const std::uint8_t file_" << i << "[] = {\n" << bytes(packed) << "};\n";
    table += "      {" + lit(files[i].first) + ", " +
             lit(std::string(platform::shell::mime_for(files[i].first))) +
             ", std::span<const std::uint8_t>(file_" + std::to_string(i) + "), " +
             std::to_string(data.size()) + "u},\n";
  }
  s << "}  // namespace\n\nplatform::shell::AssetTable build_assets() {\n  platform::shell::AssetTable t;\n"
    << "  t.files = {\n"
    << table << "  };\n"
    << "  t.csp_hash = " << lit(hash) << ";\n  return t;\n}\n\n}  // namespace recollectar::generated\n";
  write_file(out, s.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 6 && a[0] == "record") return gen_record(a[1], a[2], a[3], a[4], a[5]);
    if (a.size() == 3 && a[0] == "assets") return gen_assets(a[1], a[2]);
    std::cerr << "usage: shellgen record APP CAPABILITY MANIFESTS ICON_BASE OUT | shellgen assets DIST OUT\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "shellgen: " << e.what() << "\n";
    return 1;
  }
}
