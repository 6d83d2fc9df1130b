// Start-up of the real window, measured from outside as a person sees it:
//   start -> first paint: from just before exec to the first moment the window's area on screen shows
//                         the page (more than a few distinct colours where the window sits);
//   PSS: the proportional set size summed over the app's process tree (UI, web, network processes),
//        two seconds after the first paint.
// Usage: shell_startup_bench RUNS BINARY  (under an X server; HOME should be a scratch folder)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> children(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int c; in >> c;) out.push_back(c);
  }
  return out;
}

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// Distinct colours in a sparse grid over the area where the centred 940x660 window appears.
std::size_t colours(Display* d) {
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  int x0 = (sw - 940) / 2, y0 = (sh - 660) / 2;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, 940, 660, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  std::set<unsigned long> seen;
  for (int y = 0; y < 660; y += 3)
    for (int x = 0; x < 940; x += 3) seen.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return seen.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shell_startup_bench RUNS BINARY\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  std::vector<double> paint_ms, pss_mb;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execl(argv[2], argv[2], static_cast<char*>(nullptr));
      _exit(127);
    }
    bool painted = false;
    while (Clock::now() - start < std::chrono::seconds(30)) {
      if (colours(d) > 8) {
        painted = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<int> tree{pid};
    for (std::size_t k = 0; k < tree.size(); ++k)
      for (int c : children(tree[k])) tree.push_back(c);
    long kb = 0;
    for (int p : tree) kb += pss_kb(p);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the helper processes go
    if (!painted) {
      std::fprintf(stderr, "run %d: no paint within 30 s\n", i);
      return 1;
    }
    paint_ms.push_back(ms);
    pss_mb.push_back(static_cast<double>(kb) / 1024.0);
    std::printf("  run %d: first paint %.0f ms, PSS %.0f MB over %zu processes\n", i, ms, pss_mb.back(),
                tree.size());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median: start->first paint %.0f ms, PSS %.0f MB\n", median(paint_ms), median(pss_mb));
  XCloseDisplay(d);
  return 0;
}
