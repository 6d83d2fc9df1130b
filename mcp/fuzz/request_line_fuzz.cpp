// libFuzzer target: arbitrary bytes as the server's whole standard input. Whatever comes in, the loop
// must not crash, hang or leak, and every line it writes must be one well-formed JSON-RPC response.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "server.hpp"

namespace {

int memory_file(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_all(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small vault to search and read. A file stands where daily/ belongs, so append_daily_log gets
  // as far as it can and then fails: the fuzzer never fills the disk.
  const char* given = std::getenv("RECOLLECTAR_FUZZ_VAULT");
  char templ[] = "/tmp/recollectar-fuzz-vault-XXXXXX";
  if (given == nullptr && ::mkdtemp(templ) == nullptr) std::abort();
  std::filesystem::path vault(given != nullptr ? given : templ);
  put(vault / "current-state.md", "# State\nÜber alles\n");
  put(vault / "agents/memory/open-threads.md", "- thread\n");
  put(vault / "notes/a.md", "Alpha\r\nΣίσυφος\n\xC4\xB0stanbul\n");
  put(vault / "notes/b.md", "beta \xFF not utf-8\n");
  put(vault / "daily", "not a folder");
  ::setenv("RECOLLECTAR_VAULT", vault.c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int in = memory_file("stdin");
  int out = memory_file("stdout");
  int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(in, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(in, 0, SEEK_SET);
  recollectar_mcp::serve({in, out, err});

  const std::string written = read_all(out);
  std::size_t begin = 0;
  while (begin < written.size()) {
    std::size_t end = written.find('\n', begin);
    if (end == std::string::npos) std::abort();  // every response ends in a line feed
    auto response = nlohmann::json::parse(written.begin() + static_cast<std::ptrdiff_t>(begin),
                                          written.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (response.is_discarded() || !response.is_object() || response.value("jsonrpc", "") != "2.0" ||
        !response.contains("id") || (response.contains("result") == response.contains("error"))) {
      std::fprintf(stderr, "bad response line: %s\n", written.substr(begin, end - begin).c_str());
      std::abort();
    }
    begin = end + 1;
  }
  ::close(in);
  ::close(out);
  ::close(err);
  return 0;
}
