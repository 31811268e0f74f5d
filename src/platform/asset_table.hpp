#pragma once
// The page's files, Brotli-compressed at build time, and how a request path picks one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::app {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  const unsigned char* data;
  std::size_t size;
};

// The table generated from the page's build output.
std::span<const Asset> embedded_assets();

// Step one of serving: one trailing "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD),
// leading "/" dropped; the empty path is "index.html".
std::string normalize_asset_path(std::string_view request_path);

struct ServedAsset {
  std::string body;  // decompressed
  std::string mime;
  std::string key;   // the table entry that answered
};

// The path, then path + ".html", then path + "/index.html", else the document itself.
// Nothing when not even the document is in the table or a stream cannot be decoded.
std::optional<ServedAsset> serve_asset(std::span<const Asset> table, std::string_view request_path);

std::string mime_for_path(std::string_view path);


}  // namespace zuvo::app
