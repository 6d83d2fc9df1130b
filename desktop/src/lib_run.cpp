// Start-up: the shell with its plugins and the command table, the record built on its own thread, then
// the event loop until the user quits.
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

// The table's entry as the shell runs it: the shell checks the arguments by the keys and picks the lane.
shell::Command shell_command(const Command& command) {
  return shell::Command{
      std::string(command.name), command.keys, std::string(command.lane),
      [run = command.run](const std::vector<std::string>& values, const shell::AppPaths& paths) {
        return run(values, AppHandle{as_path(paths.app_config_dir), as_path(paths.resource_dir)});
      }};
}

}  // namespace

int run() {
  shell::Builder builder;
  builder.plugin(shell::opener_plugin()).plugin(shell::dialog_plugin());
  for (const auto& command : command_table()) builder.command(shell_command(command));
  auto inner = [](shell::AssetTable assets) { return generated::build_record(std::move(assets)); };
  shell::gtk::RunOptions options;
#ifdef RECOLLECTAR_HARDWARE_ACCELERATION
  options.hardware_acceleration = true;
#endif
  return shell::launch(
      shell::Launch{std::move(builder), generated::build_assets, inner,
                    [options](shell::App app) { return shell::gtk::run(std::move(app), options); },
                    shell::record_stack_size});
}

}  // namespace recollectar
