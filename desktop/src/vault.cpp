#include "vault.hpp"

#include <algorithm>
#include <utility>

#include "config.hpp"
#include "json/json.hpp"
#include "os/os.hpp"
#include "os/parallel.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;

TreeNode::~TreeNode() {
  if (!children || children->empty()) return;
  std::vector<TreeNode> pending = std::move(*children);
  while (!pending.empty()) {
    TreeNode last = std::move(pending.back());
    pending.pop_back();
    if (!last.children) continue;
    for (TreeNode& child : *last.children) pending.push_back(std::move(child));
    last.children->clear();  // only nodes emptied by the moves: freed at once, without recursion
  }
}

nlohmann::ordered_json to_json(const TreeNode& node) {
  nlohmann::ordered_json j;
  j["name"] = node.name;
  j["path"] = node.path;
  j["is_dir"] = node.is_dir;
  if (node.children) {
    j["children"] = nlohmann::ordered_json::array();
    for (const auto& child : *node.children) j["children"].push_back(to_json(child));
  } else {
    j["children"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json to_json(const VaultStats& stats) {
  nlohmann::ordered_json j;
  j["folders"] = stats.folders;
  j["files"] = stats.files;
  return j;
}

nlohmann::ordered_json to_json(const VaultTree& tree) {
  nlohmann::ordered_json j;
  j["root"] = tree.root;
  j["nodes"] = nlohmann::ordered_json::array();
  for (const auto& node : tree.nodes) j["nodes"].push_back(to_json(node));
  j["stats"] = to_json(tree.stats);
  return j;
}

std::string to_json_text(const VaultTree& tree) {
  using platform::text::append_json_string;
  std::string out;
  // A node's members without its name and path take 53 bytes; names and paths of a usual vault fit in
  // the rest. Reserved memory that is never written is never touched, so erring high costs nothing.
  out.reserve(tree.root.size() + 64 + (tree.stats.folders + tree.stats.files) * 128);
  out += "{\"root\":";
  append_json_string(out, tree.root);
  out += ",\"nodes\":[";
  // Depth first with a stack of our own: a vault may nest deeper than a thread's stack would carry.
  struct Level {
    const std::vector<TreeNode>* nodes;
    std::size_t next;
  };
  std::vector<Level> open{{&tree.nodes, 0}};
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.nodes->size()) {
      open.pop_back();
      out += open.empty() ? "]" : "]}";
      continue;
    }
    const TreeNode& node = (*level.nodes)[level.next];
    if (level.next++ > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, node.name);
    out += ",\"path\":";
    append_json_string(out, node.path);
    out += node.is_dir ? ",\"is_dir\":true,\"children\":" : ",\"is_dir\":false,\"children\":";
    if (node.children) {
      out += '[';
      open.push_back({&*node.children, 0});  // `level` is not used past this point
    } else {
      out += "null}";
    }
  }
  out += ",\"stats\":{\"folders\":";
  out += std::to_string(tree.stats.folders);
  out += ",\"files\":";
  out += std::to_string(tree.stats.files);
  out += "}}";
  return out;
}

namespace {

// Threads that walk a vault's tree at most: beyond them the disk, not the cores, sets the pace.
constexpr unsigned max_tree_walkers = 8;

// A visible entry of a folder, with what its place in the tree is decided by.
struct Entry {
  const os::DirEntry* raw = nullptr;
  std::string name;  // the raw name as text, invalid sequences replaced
  std::string key;   // full lower-case form of name
  bool is_dir = false;
};

std::string join_relative(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// Sub-folders of a folder just listed: each one's entry and the index of its node.
using Subfolders = std::vector<std::pair<const os::DirEntry*, std::size_t>>;

// The nodes of one folder, sorted, into `nodes`, and which of them are folders to walk into, in order.
// `rel` is the folder's path below the root as shown.
Subfolders list_nodes(const os::WalkFolder& folder, std::vector<TreeNode>& nodes, const std::string& rel,
                      VaultStats& stats) {
  std::vector<Entry> entries;
  entries.reserve(folder.entries.size());
  for (const os::DirEntry& d : folder.entries) {
    // Hidden entries are never listed, counted or walked into; dropping them before the (stable) sort
    // leaves the order of the others unchanged, and spares a look inside `.git`.
    if (d.name.empty() || d.name.front() == '.') continue;
    Entry e;
    e.raw = &d;
    // Anything but a folder is shown as a file: a link whose target is gone, or that may not be
    // examined, too.
    e.is_dir = d.kind == os::EntryKind::folder;
    e.name = platform::text::decode_lossy(d.name);
    e.key = platform::text::to_lower_full(e.name);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });

  // All nodes first, so that none moves while the walk fills in the children below.
  nodes.reserve(entries.size());
  for (auto& e : entries) {
    TreeNode node;
    node.path = join_relative(rel, e.name);
    node.is_dir = e.is_dir;
    if (e.is_dir) {
      ++stats.folders;
      node.children.emplace();
    } else {
      ++stats.files;
    }
    node.name = std::move(e.name);
    nodes.push_back(std::move(node));
  }
  Subfolders subfolders;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].is_dir) subfolders.emplace_back(entries[i].raw, i);
  return subfolders;
}

// One subtree, walked depth first on the calling thread: each folder's nodes, then each of its
// sub-folders into its node's children. The walk keeps the way down on its own stack; this keeps, for
// each folder on it, where its nodes went and which of its sub-folders come next.
struct SubtreeWalk {
  std::vector<TreeNode>* into;  // where the next folder the walk reaches goes: set just before each descent
  std::string into_rel;
  VaultStats stats;
  struct Level {
    std::vector<TreeNode>* nodes = nullptr;
    Subfolders subfolders;
  };
  std::vector<Level> levels;

  const os::DirEntry* visit(os::WalkFolder& folder) {
    if (!folder.resumed) {
      levels.resize(folder.depth + 1);
      Level& level = levels[folder.depth];
      level.nodes = into;
      level.subfolders = list_nodes(folder, *into, into_rel, stats);
    }
    Level& level = levels[folder.depth];
    // A folder that cannot be listed, or a link that is not walked into, keeps no children.
    if (folder.next == level.subfolders.size()) return nullptr;
    const auto [entry, i] = level.subfolders[folder.next++];
    TreeNode& node = (*level.nodes)[i];
    into = &*node.children;
    into_rel = node.path;
    return entry;
  }
};

// The sub-folders of the walk's root, each walked apart, a few at a time on threads of their own: two
// subtrees share nothing on their way down but the root, so each comes out as one walk would make it.
void walk_subfolders(const fs::path& folder, const os::WalkFolder& top, const Subfolders& subfolders,
                     std::vector<TreeNode>& nodes, VaultStats& stats) {
  std::vector<VaultStats> counted(subfolders.size());
  os::for_each_index(subfolders.size(), std::max(os::worker_count(max_tree_walkers), 1u), [&](std::size_t k) {
    const auto& [entry, i] = subfolders[k];
    SubtreeWalk walk{&*nodes[i].children, nodes[i].path, {}, {}};
    os::walk_subtree(folder, entry->name, {top.id}, entry->link,
                     [&walk](os::WalkFolder& f) { return walk.visit(f); });
    counted[k] = walk.stats;
  });
  for (const VaultStats& c : counted) {
    stats.folders += c.folders;
    stats.files += c.files;
  }
}

}  // namespace

std::vector<TreeNode> build_tree(const fs::path& folder, const fs::path& root, VaultStats& stats) {
  std::string rel;
  const auto relative = folder.lexically_relative(root);
  if (!relative.empty() && relative != ".") rel = platform::text::decode_lossy(relative.generic_string());
  std::vector<TreeNode> top;
  os::walk_tree(folder, [&](os::WalkFolder& f) -> const os::DirEntry* {
    walk_subfolders(folder, f, list_nodes(f, top, rel, stats), top, stats);
    return nullptr;
  });
  return top;
}

std::expected<VaultTree, std::string> read_vault_tree(const std::string& root) {
  if (os::holds_nul(root) || !os::is_dir(root))
    return std::unexpected("Vault root is not a directory: " + root);
  VaultTree tree;
  tree.root = root;
  tree.nodes = build_tree(root, root, tree.stats);
  return tree;
}

std::expected<std::string, std::string> read_vault_file(const std::string& root, const std::string& path) {
  if (os::holds_nul(root) || os::holds_nul(path)) return std::unexpected(std::string(os::nul_in_path_text));
  auto real_root = os::canonical(root);
  if (!real_root) return std::unexpected(real_root.error());
  // An absolute `path` replaces the root altogether; the containment test below still applies.
  auto real_file = os::canonical(*real_root / path);
  if (!real_file) return std::unexpected(real_file.error());
  if (!os::lies_within(real_file->native(), real_root->native()))
    return std::unexpected("Path escapes vault root");
  return os::read_text(*real_file);
}

std::expected<std::string, std::string> default_vault_root() {
  auto home = os::home_dir();
  if (!home) return std::unexpected("HOME not set");
  return zorvik_path(home->string());
}

}  // namespace recollectar
