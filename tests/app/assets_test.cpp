// How a request path picks an asset from the compressed table.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/asset_table.hpp"
#include "platform/window_ops.hpp"

namespace zuvo::app {
namespace {

// An asset table built at run time from plain text, with each body compressed by Brotli as
// serve_asset expects. The entries in assets point into the buffers held by streams, so they are
// valid only while this object lives, and a copy's entries would still point into the original.
struct Table {
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::string> paths;
  std::vector<Asset> assets;

  Table(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, body] : files) {
      // Room for the worst case, since compressing a body of a few bytes can make it longer.
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
      std::size_t size = out.size();
      // size goes in as the buffer's capacity and comes back as the compressed length, which the
      // resize below then applies.
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const uint8_t*>(body.data()), &size, out.data());
      out.resize(size);
      streams.push_back(std::move(out));
      paths.push_back(path);
    }
    // Entries are made in a second loop, once both vectors have stopped growing. Growth moves the
    // elements, and a short string carries its characters with it, so anything that referred to
    // them earlier could dangle.
    for (std::size_t i = 0; i < paths.size(); ++i) assets.push_back({paths[i], streams[i].data(), streams[i].size()});
  }
};

// Each case gives a request, the key it must resolve to and the type served. "/about" has no entry
// of its own and finds "/about.html"; "/docs" finds "/docs/index.html". The type follows the asset
// found, not the request, so the unknown "/icon.svg" is answered as text/html.
TEST(AssetRequests, ResolveByTheServingRules) {
  Table t{{"/index.html", "<doc>"},
          {"/assets/app.js", "js"},
          {"/assets/app.css", "css"},
          {"/about.html", "about"},
          {"/docs/index.html", "docs"},
          {"/fonts/a b.woff2", "font"},
          {"/logo.svg", "svg"}};
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},  // one trailing slash removed
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/fonts/a%20b.woff2", "/fonts/a b.woff2", "font/woff2"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/icon.svg", "/index.html", "text/html"},  // unknown paths answer the document
      {"/nowhere/deep", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(t.assets, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
  }
  // The table holds compressed streams, so getting the original text back shows that serving also
  // decompresses.
  EXPECT_EQ(serve_asset(t.assets, "/assets/app.js")->body, "js");
  EXPECT_EQ(serve_asset(t.assets, "/")->body, "<doc>");
}

TEST(AssetRequests, NormalisesPaths) {
  // The leading slash is dropped and %2F is decoded into a real separator, so an escaped slash and
  // a plain one lead to the same asset.
  EXPECT_EQ(normalize_asset_path("/a%2Fb"), "a/b");
  EXPECT_EQ(normalize_asset_path("/%ff"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
  EXPECT_EQ(normalize_asset_path("/%zz"), "%zz");           // not an escape: kept
  // Nothing is left once the slashes are gone, and an empty path stands for the document.
  EXPECT_EQ(normalize_asset_path("//"), "index.html");
}

TEST(AssetRequests, EmbeddedTableHoldsTheDocument) {
  auto served = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(served);
  EXPECT_NE(served->body.find("<html"), std::string::npos);
}

TEST(Capability, WindowOperationsAndLinkScope) {
  // Names are matched exactly, case included: "minimize" is granted here and "Minimize" is refused
  // below.
  for (auto op : {"minimize", "toggle_maximize", "close", "start_dragging", "open_url", "choose_files"})
    EXPECT_TRUE(is_window_op_granted(op)) << op;
  for (auto op : {"set_always_on_top", "set_decorations", "Minimize", "set_fullscreen"})
    EXPECT_FALSE(is_window_op_granted(op)) << op;
  for (auto url : {"https://zuvo.example/x", "http://a", "mailto:a@b", "tel:+123", "HTTPS://A"})
    EXPECT_TRUE(is_openable_url(url)) << url;
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "zuvo://localhost/", "ftp://x", "httpx://y", ""})
    EXPECT_FALSE(is_openable_url(url)) << url;
}

}  // namespace
}  // namespace zuvo::app
