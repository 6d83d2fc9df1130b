// A command-line door to the command table, for tests that drive the core from another program (the
// end-to-end tests with the real agents) or need a process of their own (a fresh environment, an
// executable whose folder they choose). Not installed, not part of the application.
//
//   recollectar-dispatch-cli COMMAND [JSON-ARGS]
//
// prints one line: {"ok":VALUE} or {"error":TEXT}, and exits 0; 2 for an unknown command, 64 for bad use.
#include <cstdio>
#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "lib.hpp"
#include "os/os.hpp"

namespace {

namespace fs = std::filesystem;

recollectar::AppHandle app_handle() {
  recollectar::AppHandle app;
  app.app_config_dir = []() -> std::expected<fs::path, std::string> {
    if (auto xdg = platform::os::env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
      return fs::path(*xdg) / "com.recollectar.desktop";
    auto home = platform::os::env("HOME");
    if (!home || home->empty()) return std::unexpected(std::string("unknown path"));
    return fs::path(*home) / ".config" / "com.recollectar.desktop";
  };
  app.resource_dir = []() -> std::expected<fs::path, std::string> {
    return fs::path(RECOLLECTAR_SOURCE_DIR);
  };
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: recollectar-dispatch-cli COMMAND [JSON-ARGS]\n", stderr);
    return 64;
  }
  recollectar::CallArgs args = nlohmann::json::object();
  if (argc == 3) {
    auto parsed = platform::json::parse(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "bad arguments: %s\n", parsed.error().text().c_str());
      return 64;
    }
    args = std::move(*parsed);
  }
  std::string line;
  const bool known = recollectar::dispatch_command(argv[1], args, app_handle(), [&](recollectar::Answer a) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!a) {
      out["error"] = std::move(a.error());
    } else if (auto* written = std::get_if<platform::shell::JsonText>(&*a)) {
      line = "{\"ok\":" + written->text + "}";
      return;
    } else {
      out["ok"] = std::move(std::get<nlohmann::ordered_json>(*a));
    }
    line = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);  // as the bridge writes it
  });
  if (!known) {
    std::fprintf(stderr, "unknown command: %s\n", argv[1]);
    return 2;
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
