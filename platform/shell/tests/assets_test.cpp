/*
 * Tests the asset table's lookup, Brotli decompression, MIME mapping and request-path
 * normalisation, then the asset generator itself. The Generator fixture writes a small front-end
 * output folder under a per-process temporary directory. It then runs the generator executable on
 * that folder through the shell and checks the C++ source it writes by searching its text.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> compress(const std::string& s) {
  // The encoder reads size as the buffer's capacity and writes back the compressed length, which
  // resize then keeps. The buffer has 16 bytes spare beyond its stated maximum.
  std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, FindsExactRequestPathsOnly) {
  AssetTable t;
  t.files.push_back(Asset{"/index.html", "text/html", {}, 0});
  t.files.push_back(Asset{"/assets/index-abc.js", "text/javascript", {}, 0});
  EXPECT_NE(find_asset(t, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/assets/index-abc.js")->mime, "text/javascript");
  // Lookup is exact: no case folding, extension guessing, trailing-slash or dot-segment handling
  // applies.
  for (const char* miss : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets/",
                           "/assets/index-abc", "/../index.html", ""})
    EXPECT_EQ(find_asset(t, miss), nullptr) << miss;
}

TEST(Assets, DecompressesTheStoredBytes) {
  // A page of about 5,000 bytes ending in non-ASCII bytes, compressed at quality 5 and expected
  // back byte for byte.
  std::string text = "<!doctype html>\n<html lang=\"en\">" + std::string(5000, 'x') + "\xc3\xa9\n";
  auto packed = compress(text);
  Asset a{"/index.html", "text/html", packed, text.size()};
  auto out = decompress(a);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, text);
}

TEST(Assets, CorruptOrMisSizedDataIsAnErrorNotAPartialPage) {
  std::string text = "console.log('hello')";
  auto packed = compress(text);
  // A stated size one byte short or long must fail rather than truncate or pad. Undecodable bytes
  // must fail with an error naming the asset's path.
  Asset shorter{"/a.js", "text/javascript", packed, text.size() - 1};
  EXPECT_FALSE(decompress(shorter));
  Asset longer{"/a.js", "text/javascript", packed, text.size() + 1};
  EXPECT_FALSE(decompress(longer));
  std::vector<std::uint8_t> junk = {0xff, 0x00, 0x12, 0x34};
  Asset corrupt{"/a.js", "text/javascript", junk, 10};
  auto r = decompress(corrupt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/a.js"), std::string::npos);
}

// Extensions match case-insensitively, as "/x.JSON" shows. A dot in a directory name or a trailing
// dot gives the octet-stream default.
TEST(Assets, MimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1.js", "text/javascript"},
      {"/assets/index-1.css", "text/css"},
      {"/x.JSON", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/a.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/weird.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for(c.path), c.mime) << c.path;
}

TEST(Assets, RequestPaths) {
  // Empty and root requests, with or without a query, map to "/index.html". Query and fragment are
  // cut, and a missing leading slash is added.
  EXPECT_EQ(request_path(""), "/index.html");
  EXPECT_EQ(request_path("/"), "/index.html");
  EXPECT_EQ(request_path("/?x=1"), "/index.html");
  EXPECT_EQ(request_path("/assets/a.js?v=2"), "/assets/a.js");
  EXPECT_EQ(request_path("/assets/a.css#top"), "/assets/a.css");
  EXPECT_EQ(request_path("index.html"), "/index.html");
}

// The generator on a small front-end output: every file under its request path, the script's hash.
class Generator : public ::testing::Test {
 protected:
  // Named by process id, so concurrent runs of this test binary use separate folders.
  fs::path dir = fs::temp_directory_path() / ("shellgen-" + std::to_string(::getpid()));
  // Leaves dist holding only empty subfolders, which the missing-folder test relies on.
  void SetUp() override { fs::create_directories(dir / "dist" / "assets" / "img"); }
  void TearDown() override { fs::remove_all(dir); }
  void put(const fs::path& rel, const std::string& data) {
    std::ofstream(dir / "dist" / rel, std::ios::binary) << data;
  }
  // The generator's exit status.
  int run() {
    // Leak detection is off, so a sanitizer build's leak report cannot change the exit status.
    // Stderr is discarded, and each path is single-quoted for the shell.
    std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 '") + SHELLGEN_EXE + "' assets '" +
                      (dir / "dist").string() + "' '" + (dir / "out.cpp").string() + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string generate() {
    EXPECT_EQ(run(), 0);
    std::ifstream in(dir / "out.cpp");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Generator, TakesEveryFileWithItsMimeTypeAndTheScriptHash) {
  put("index.html", "<!doctype html><script type=\"module\" src=\"/assets/index-Ab1.js\"></script>");
  put("assets/index-Ab1.js", "abc");
  put("assets/index-Zz9.css", "body{}");
  put("assets/img/logo.svg", "<svg/>");
  // A second script that index.html does not reference, so the hash must come from the entry
  // script only.
  put("assets/vendor.js", "other");
  std::string out = generate();
  for (const char* entry :
       {"{\"/index.html\", \"text/html\"", "{\"/assets/index-Ab1.js\", \"text/javascript\"",
        "{\"/assets/index-Zz9.css\", \"text/css\"", "{\"/assets/img/logo.svg\", \"image/svg+xml\"",
        "{\"/assets/vendor.js\", \"text/javascript\""})
    EXPECT_NE(out.find(entry), std::string::npos) << entry;
  // SHA-256 of "abc", Base64, as a script hash source: the page's entry script, not the other one.
  const std::string hash = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
  // 53 characters: two quotes, "sha256-" and the 44 Base64 characters of a 32-byte digest.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_NE(out.find("t.csp_hash = \"" + hash + "\""), std::string::npos) << out.substr(out.find("csp_hash"));
  // Uncompressed sizes are carried for the decoder.
  EXPECT_NE(out.find("std::span<const std::uint8_t>(file_1), 3u}"), std::string::npos);
}

// An app without its page shows only "Not Found": a missing or empty output folder fails the build
// step and writes no table.
TEST_F(Generator, MissingOrEmptyOutputFolderIsAnError) {
  // The first run sees dist with empty subfolders only; the second sees no dist at all. Neither
  // may leave out.cpp behind.
  EXPECT_NE(run(), 0) << "output folder with only an empty subfolder";
  fs::remove_all(dir / "dist");
  EXPECT_NE(run(), 0) << "no output folder";
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

}  // namespace
}  // namespace platform::shell
