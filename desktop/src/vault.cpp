#include "vault.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;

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

namespace {

// A folder on the way down from the root, by device and inode: entering one of these again would walk a
// link cycle forever.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

struct Entry {
  std::string raw_name;
  std::string name;  // raw_name as text, invalid sequences replaced
  std::string key;   // full lower-case form of name
  bool is_dir = false;
};

// The full lower-case form; names are mostly ASCII, which needs no trip through ICU.
std::string sort_key(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return platform::text::to_lower_full(name);
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string join_relative(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// Lists the open folder `dir_fd` (taking ownership); `rel` is its path below the root, `ancestors` the
// folders on the way down, itself included.
std::vector<TreeNode> walk(int dir_fd, const std::string& rel, std::vector<FolderId>& ancestors,
                           VaultStats& stats) {
  std::vector<Entry> entries;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return {};
  }
  // In a folder that may be listed but not searched no entry's metadata can be read, so none of them is
  // a folder, whatever type the listing reports. Looking up "." needs that same search permission.
  struct stat self {};
  const bool searchable = ::fstatat(dir_fd, ".", &self, 0) == 0 || errno != EACCES;
  while (const dirent* d = ::readdir(dir)) {
    const std::string raw = d->d_name;
    // Hidden entries are never listed, counted or walked into; dropping them before the (stable) sort
    // leaves the order of the others unchanged, and spares a stat of everything inside `.git`.
    if (raw.empty() || raw.front() == '.') continue;
    Entry e;
    e.raw_name = raw;
    // The listing's own type settles plain folders and files; only links (followed) and entries of a
    // file system that reports no type need a stat.
    if (!searchable) {
      e.is_dir = false;
    } else if (d->d_type == DT_DIR) {
      e.is_dir = true;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st {};
      e.is_dir = ::fstatat(dir_fd, raw.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    // A link whose target is gone, or that may not be examined, counts as a file.
    e.name = platform::text::decode_lossy(raw);
    e.key = sort_key(e.name);
    entries.push_back(std::move(e));
  }

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });

  std::vector<TreeNode> nodes;
  nodes.reserve(entries.size());
  for (auto& e : entries) {
    TreeNode node;
    node.path = join_relative(rel, e.name);
    node.is_dir = e.is_dir;
    if (e.is_dir) {
      ++stats.folders;
      node.children.emplace();
      const int child_fd = ::openat(dir_fd, e.raw_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (child_fd >= 0 && ::fstat(child_fd, &st) == 0) {
        const FolderId id{st.st_dev, st.st_ino};
        if (std::find(ancestors.begin(), ancestors.end(), id) == ancestors.end()) {
          ancestors.push_back(id);
          *node.children = walk(child_fd, node.path, ancestors, stats);  // takes the descriptor
          ancestors.pop_back();
        } else {
          ::close(child_fd);  // a link back to a folder on the way down: shown, not walked again
        }
      } else if (child_fd >= 0) {
        ::close(child_fd);
      }
    } else {
      ++stats.files;
    }
    node.name = std::move(e.name);
    nodes.push_back(std::move(node));
  }
  ::closedir(dir);
  return nodes;
}

std::vector<TreeNode> walk_path(const fs::path& folder, const std::string& rel, VaultStats& stats) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }
  std::vector<FolderId> ancestors{FolderId{st.st_dev, st.st_ino}};
  return walk(fd, rel, ancestors, stats);
}

bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

std::vector<TreeNode> build_tree(const fs::path& folder, const fs::path& root, VaultStats& stats) {
  std::string rel;
  const auto relative = folder.lexically_relative(root);
  if (!relative.empty() && relative != ".") rel = platform::text::decode_lossy(relative.generic_string());
  return walk_path(folder, rel, stats);
}

std::expected<VaultTree, std::string> read_vault_tree(const std::string& root) {
  if (holds_nul(root) || !os::is_dir(root)) return std::unexpected("Vault root is not a directory: " + root);
  VaultTree tree;
  tree.root = root;
  tree.nodes = build_tree(root, root, tree.stats);
  return tree;
}

std::expected<std::string, std::string> read_vault_file(const std::string& root, const std::string& path) {
  if (holds_nul(root) || holds_nul(path)) return std::unexpected(std::string(nul_in_path_text));
  auto real_root = os::canonical(root);
  if (!real_root) return std::unexpected(real_root.error());
  // An absolute `path` replaces the root altogether; the containment test below still applies.
  auto real_file = os::canonical(*real_root / path);
  if (!real_file) return std::unexpected(real_file.error());
  if (!starts_with_components(*real_file, *real_root)) return std::unexpected("Path escapes vault root");
  return os::read_text(*real_file);
}

std::expected<std::string, std::string> default_vault_root() {
  auto home = os::env("HOME");
  if (!home || !platform::text::is_valid_utf8(*home)) return std::unexpected("HOME not set");
  return zorvik_path(*home);
}

}  // namespace recollectar
