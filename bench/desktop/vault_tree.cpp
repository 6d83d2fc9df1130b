// bench_vault_tree VAULT [ROUNDS]
//
// Times what the page waits for when it asks for the tree, `read_vault_tree` with its answer written as
// JSON text, beside `find VAULT -not -path '*/.*'` (the same visible entries, printed) in the same run.
// The rounds alternate between the two so that a busy machine slows both alike; medians are reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "os/os.hpp"
#include "vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_vault_tree VAULT [ROUNDS]\n");
    return 2;
  }
  const std::string vault = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 15;
  if (rounds < 1) {
    std::fprintf(stderr, "bench_vault_tree: ROUNDS must be at least 1\n");
    return 2;
  }

  std::vector<double> ours;
  std::vector<double> find;
  std::size_t json_bytes = 0;
  std::size_t find_lines = 0;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  for (int i = 0; i <= rounds; ++i) {  // round 0 warms the caches and is not counted
    const auto t0 = Clock::now();
    auto tree = recollectar::read_vault_tree(vault);
    if (!tree) {
      std::fprintf(stderr, "bench_vault_tree: %s\n", tree.error().c_str());
      return 1;
    }
    const std::string json = platform::json::write(recollectar::to_json(*tree));
    const auto t1 = Clock::now();
    auto listed = platform::os::run({{"find", vault, "-not", "-path", "*/.*"}, {}, {}});
    const auto t2 = Clock::now();
    if (!listed || !listed->success()) {
      std::fprintf(stderr, "bench_vault_tree: find failed\n");
      return 1;
    }
    if (i == 0) continue;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    find.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    json_bytes = json.size();
    find_lines = static_cast<std::size_t>(std::count(listed->out.begin(), listed->out.end(), '\n'));
    folders = tree->stats.folders;
    files = tree->stats.files;
  }

  const double a = median(ours);
  const double b = median(find);
  std::printf("vault: %llu folders, %llu files (find lists %zu paths, the root included)\n",
              static_cast<unsigned long long>(folders), static_cast<unsigned long long>(files), find_lines);
  std::printf("read_vault_tree + JSON: %.2f ms (median of %d)\n", a, rounds);
  std::printf("find -not -path '*/.*': %.2f ms (median of %d)\n", b, rounds);
  std::printf("ratio ours/find: %.2f\n", a / b);
  std::printf("JSON answer: %zu bytes (%.1f bytes a node)\n", json_bytes,
              static_cast<double>(json_bytes) / static_cast<double>(folders + files));
  return 0;
}
