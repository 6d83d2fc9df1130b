// Makes a folder into a vault: the scaffold (three folders with markers, the agents' conventions, two
// starting notes) and a git repository with a first commit. Nothing that exists is overwritten.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace recollectar {

// The scaffold's texts, byte for byte as a new vault holds them.
extern const std::string_view agents_md_text;
extern const std::string_view current_state_text;
extern const std::string_view open_threads_text;

// The one-off identity of a vault's first commit.
extern const std::string_view vault_committer_name;
extern const std::string_view vault_committer_email;

std::expected<std::string, std::string> create_vault(const std::string& path);
std::expected<std::string, std::string> adopt_vault(const std::string& path);

std::expected<void, std::string> write_scaffold(const std::filesystem::path& vault);
std::expected<void, std::string> write_if_absent(const std::filesystem::path& vault, const std::string& name,
                                                 std::string_view contents);
std::expected<void, std::string> git_init(const std::filesystem::path& vault);
std::expected<void, std::string> run_git(const std::filesystem::path& vault,
                                         const std::vector<std::string>& args);

// ["a", "b"]: how the git messages name an argument list.
std::string list_form(const std::vector<std::string>& args);

}  // namespace recollectar
