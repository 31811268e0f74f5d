/*
 * Turns a request path into a decompressed body with its MIME type. serve_asset normalises the
 * path to a key, tries the key and its fallbacks against the table, then decodes the entry that
 * matched. Nothing is kept between requests, so each one scans the table and decompresses again.
 */
#include "platform/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>
#include "zuvo/core/percent_decode.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::app {

namespace {

// Table paths begin with a slash and keys do not: "index.html" (10 characters) matches
// "/index.html" (11). The size test comes first and also rules out an empty path, on which
// substr(1) would throw.
const Asset* find(std::span<const Asset> table, std::string_view key) {
  for (const auto& asset : table)
    if (asset.path.size() == key.size() + 1 && asset.path.substr(1) == key) return &asset;
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = asset.data;
  std::size_t avail_in = asset.size;
  // Each pass appends what the decoder wrote, at most 65536 bytes; a 150000-byte file comes out as
  // 65536, 65536 and 18928. Only a request for more output space goes round again.
  for (;;) {
    std::uint8_t buffer[65536];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The whole input was offered from the start, so a wish for more means the stream is cut
    // short; the partial text is dropped.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;
  }
}

}  // namespace


std::string normalize_asset_path(std::string_view request_path) {
  std::string_view path = request_path;
  // Removed before decoding, so only a literal slash counts: "/docs/" becomes "docs", while
  // "/docs%2F" becomes "docs/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string out = core::lossy_utf8(core::percent_decode(path).text);
  if (out.starts_with('/')) out.erase(0, 1);
  if (out.empty()) out = "index.html";
  return out;
}

std::string mime_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  // Without a dot the extension is empty and falls through to the binary default. The comparisons
  // are case-sensitive, so "A.PNG" does too.
  const auto ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::span<const Asset> table, std::string_view request_path) {
  const std::string key = normalize_asset_path(request_path);
  const Asset* asset = find(table, key);
  if (asset == nullptr) asset = find(table, key + ".html");
  if (asset == nullptr) asset = find(table, key + "/index.html");
  if (asset == nullptr) asset = find(table, "index.html");
  if (asset == nullptr) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  // The type comes from the entry found, not the request: an unknown "/settings" that falls back
  // to the document is served as text/html.
  return ServedAsset{std::move(*body), mime_for_path(asset->path), std::string(asset->path)};
}

}  // namespace zuvo::app
