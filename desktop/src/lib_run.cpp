// Start-up: the shell with its plugins and the command table, the record built on its own thread, then
// the event loop until the user quits.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "lib.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/launch.hpp"

namespace recollectar::generated {
platform::shell::AppRecord build_record(platform::shell::AssetTable assets);
platform::shell::AssetTable build_assets();
}  // namespace recollectar::generated

namespace recollectar {

namespace {

namespace shell = platform::shell;

std::function<std::expected<std::filesystem::path, std::string>()> as_path(
    std::function<std::expected<std::string, std::string>()> f) {
  return [f = std::move(f)]() -> std::expected<std::filesystem::path, std::string> {
    auto r = f();
    if (!r) return std::unexpected(r.error());
    return std::filesystem::path(*r);
  };
}

bool command_handler(std::string_view command, const nlohmann::json& args, const shell::AppPaths& paths,
                     const shell::Respond& respond) {
  AppHandle handle{as_path(paths.app_config_dir), as_path(paths.resource_dir)};
  return dispatch_command(command, CallArgs(args), handle,
                          [&respond](Answer answer) { respond(std::move(answer)); });
}

}  // namespace

int run() {
  shell::Builder builder;
  builder.plugin(shell::opener_plugin()).plugin(shell::dialog_plugin()).invoke_handler(command_handler);
  // Each lane with the commands of the table that name it, in the table's order of first mention.
  std::vector<std::pair<std::string, std::vector<std::string>>> lanes;
  for (const auto& command : command_table()) {
    auto lane =
        std::ranges::find(lanes, command.lane, [](const auto& l) { return std::string_view(l.first); });
    if (lane == lanes.end()) lane = lanes.insert(lanes.end(), {std::string(command.lane), {}});
    lane->second.emplace_back(command.name);
  }
  for (auto& [name, commands] : lanes) builder.command_lane(name, std::move(commands));
  auto inner = [](shell::AssetTable assets) { return generated::build_record(std::move(assets)); };
  shell::gtk::RunOptions options;
#ifdef RECOLLECTAR_HARDWARE_ACCELERATION
  options.hardware_acceleration = true;
#endif
  return shell::launch(
      shell::Launch{std::move(builder), generated::build_assets, inner,
                    [options](shell::App app) { return shell::gtk::run(std::move(app), options); },
                    shell::kRecordStackSize});
}

}  // namespace recollectar
