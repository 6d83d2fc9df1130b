/*
 * Serves the page's embedded files: it looks a file up by its exact request path, inflates its
 * Brotli bytes to the recorded size, and names a MIME type from the file name's extension.
 * `request_path` turns a page URL's path into the leading-slash form that table paths use.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace platform::shell {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  // A linear scan in which the first match wins; the comparison is exact, so case, query strings
  // and trailing slashes all count.
  for (const Asset& a : table.files)
    if (a.path == path) return &a;
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  // The buffer is sized to the recorded length. A stream that inflates to more than that fails
  // instead of growing it, and one that inflates to less is caught by the `out_len` check.
  std::string out(asset.size, '\0');
  std::size_t out_len = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_len, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_len != asset.size)
    return std::unexpected("corrupt embedded asset: " + std::string(asset.path));
  return out;
}

std::string_view mime_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Only the last path segment is searched for a dot, so "/a.b/c" has no extension. For example,
  // "/js/Main.JS" gives the name "Main.JS" and the extension ".JS", which is lowercased to ".js"
  // and maps to text/javascript.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
      // This lowercases ASCII only; other bytes pass through unchanged.
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    for (const auto& [e, m] : types)
      if (e == ext) return m;
  }
  return "application/octet-stream";
}

std::string request_path(std::string_view url_path) {
  // When there is no '?' or '#', `end` is npos and substr keeps the whole path; for example,
  // "app.js?v=2#x" becomes "/app.js".
  auto end = url_path.find_first_of("?#");
  std::string p(url_path.substr(0, end));
  if (p.empty() || p == "/") return "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  return p;
}

}  // namespace platform::shell
