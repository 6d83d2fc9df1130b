// bench_vault_tree VAULT [ROUNDS]
//
// Times what the page waits for when it asks for the tree: `read_vault_tree`, then its answer laid out as
// JSON text (both on the command's thread), then the reply text that the shell makes of the answer (on
// the main thread, which draws nothing meanwhile), beside `find VAULT -not -path '*/.*'` (the same visible
// entries, printed) in the same run. The rounds alternate between the two so that a busy machine slows both
// alike; medians are reported. Round 0 is not in the medians but is reported on its own: it is what the app
// meets, a fresh process whose memory is touched for the first time (slow on some machines).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "os/os.hpp"
#include "shell/shell.hpp"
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

  std::vector<double> walk;
  std::vector<double> text;
  std::vector<double> reply;
  std::vector<double> ours;
  std::vector<double> find;
  double first_walk = 0;
  double first_text = 0;
  double first_reply = 0;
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
    const auto walked = Clock::now();
    platform::shell::AnswerValue answer = platform::shell::JsonText{recollectar::to_json_text(*tree)};
    const auto written = Clock::now();
    const std::string crossing = platform::shell::reply_text(std::move(answer));
    const auto t1 = Clock::now();
    auto listed = platform::os::run({{"find", vault, "-not", "-path", "*/.*"}, {}, {}});
    const auto t2 = Clock::now();
    if (!listed || !listed->success()) {
      std::fprintf(stderr, "bench_vault_tree: find failed\n");
      return 1;
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    if (i == 0) {
      first_walk = ms(walked - t0);
      first_text = ms(written - walked);
      first_reply = ms(t1 - written);
      continue;
    }
    walk.push_back(ms(walked - t0));
    text.push_back(ms(written - walked));
    reply.push_back(ms(t1 - written));
    ours.push_back(ms(t1 - t0));
    find.push_back(ms(t2 - t1));
    json_bytes = crossing.size() - 1;
    find_lines = static_cast<std::size_t>(std::count(listed->out.begin(), listed->out.end(), '\n'));
    folders = tree->stats.folders;
    files = tree->stats.files;
  }

  const double a = median(ours);
  const double b = median(find);
  std::printf("vault: %llu folders, %llu files (find lists %zu paths, the root included)\n",
              static_cast<unsigned long long>(folders), static_cast<unsigned long long>(files), find_lines);
  std::printf(
      "read_vault_tree + JSON text + reply: %.2f ms (median of %d; walk %.2f, text %.2f, reply %.2f)\n", a,
      rounds, median(walk), median(text), median(reply));
  std::printf("first round (fresh process): %.2f ms (walk %.2f, text %.2f, reply %.2f)\n",
              first_walk + first_text + first_reply, first_walk, first_text, first_reply);
  std::printf("find -not -path '*/.*': %.2f ms (median of %d)\n", b, rounds);
  std::printf("ratio ours/find: %.2f\n", a / b);
  std::printf("JSON answer: %zu bytes (%.1f bytes a node)\n", json_bytes,
              static_cast<double>(json_bytes) / static_cast<double>(folders + files));
  return 0;
}
