// Runs the vault's consolidation script with bash and gives back the last lines it printed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"

namespace recollectar {

std::expected<std::string, std::string> run_consolidation(const AppHandle& app, const std::string& vault);

// The script in the resource directory when one is there, else below the parent of `source_dir` (the
// desktop/ folder fixed at build time), whether or not it exists there.
std::filesystem::path locate_script(const AppHandle& app, const std::filesystem::path& source_dir);

// run_consolidation with the script's location already decided.
std::expected<std::string, std::string> run_consolidation_script(const std::filesystem::path& script,
                                                                 const std::string& vault);

// A stream's lines: "\r\n" and "\n" end a line, a final line feed adds no empty line.
std::vector<std::string> output_lines(std::string_view text);

}  // namespace recollectar
