// The search tool: the query checked, the vault searched, the hits reported.
#include "search.hpp"

#include <fmt/core.h>

#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

// At most this many files are reported; find_hits stops reading and walking once it has them.
constexpr std::size_t hit_limit = 50;

}  // namespace

ToolOutcome search(const std::string& query) {
  if (platform::text::is_blank(query)) return std::unexpected("query is empty");
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  // Lower-cased once with the full mapping, as find_hits and the matcher expect of the needle; the
  // report still quotes the query as the caller wrote it.
  const std::string needle = platform::text::to_lower_full(query);

  const std::vector<std::string> hits = find_hits(root->native(), needle, hit_limit, default_readers());
  if (hits.empty()) return fmt::format("No matches for \"{}\".", query);
  std::string report = fmt::format("{} file match(es) for \"{}\":\n", hits.size(), query);
  for (const std::string& hit : hits) {
    report.push_back('\n');
    report += hit;
  }
  return report;
}

}  // namespace recollectar_mcp
