// The vault browser: the visible tree of a vault folder and the text of one note inside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace recollectar {

struct TreeNode {
  std::string name;
  std::string path;  // relative to the root, "/" between components
  bool is_dir = false;
  std::optional<std::vector<TreeNode>> children;  // nullopt exactly for a file

  TreeNode() = default;
  TreeNode(const TreeNode&) = default;
  TreeNode(TreeNode&&) noexcept = default;
  TreeNode& operator=(const TreeNode&) = default;
  TreeNode& operator=(TreeNode&&) noexcept = default;
  // Frees the nodes below with a stack of its own: a vault may nest deeper than a thread's stack would
  // carry one destructor call per level.
  ~TreeNode();
};

struct VaultStats {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
};

struct VaultTree {
  std::string root;  // exactly as the caller passed it
  std::vector<TreeNode> nodes;
  VaultStats stats;
};

nlohmann::ordered_json to_json(const TreeNode& node);
nlohmann::ordered_json to_json(const VaultStats& stats);
nlohmann::ordered_json to_json(const VaultTree& tree);

// The tree's compact JSON text, laid out straight from the nodes: byte for byte the text that the bridge's
// writer (nlohmann's compact dump, stray bytes replaced) gives `to_json(tree)`: same member order,
// strings by platform::text::append_json_string. For a large vault, building the value first would cost
// more than the walk itself.
std::string to_json_text(const VaultTree& tree);

std::expected<VaultTree, std::string> read_vault_tree(const std::string& root);

// The visible entries of `folder`, sorted, walked into; `stats` counts every node listed.
std::vector<TreeNode> build_tree(const std::filesystem::path& folder, const std::filesystem::path& root,
                                 VaultStats& stats);

// The file's whole text, but only when its canonical path lies inside the root's canonical path.
std::expected<std::string, std::string> read_vault_file(const std::string& root, const std::string& path);

// The canonical vault's path below HOME; fails with "HOME not set".
std::expected<std::string, std::string> default_vault_root();

}  // namespace recollectar
