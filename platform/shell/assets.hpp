// The page's files, compressed into the executable at build time and served from memory by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct Asset {
  std::string_view path;  // the request path, beginning with "/"
  std::string_view mime;
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
  std::size_t size = 0;                  // the uncompressed size
};

struct AssetTable {
  std::vector<Asset> files;
  std::string csp_hash;  // "'sha256-...'" of the script file
  std::map<std::string, std::string> page_hashes;
};

// The file under exactly this request path, or nullptr.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The file's original bytes.
std::expected<std::string, std::string> decompress(const Asset& asset);

// The MIME type that the web view needs for a file name (module scripts are refused without the right
// one); "application/octet-stream" for names we do not know.
std::string_view mime_for(std::string_view path);

// The request path of a page URL: the path with the query and fragment removed; "/" and "" name
// "/index.html".
std::string request_path(std::string_view url_path);

}  // namespace platform::shell
