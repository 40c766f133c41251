/*
 * Tests how request paths resolve against a table of embedded assets. find_asset matches a path
 * directly, then with ".html" or "/index.html" added, after percent decoding, and falls back to
 * "/index.html" when nothing matches and the table holds one. percent_decode, content_type and the
 * real embedded table served through serve_asset are tested too.
 */
#include "app/asset_lookup.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"

namespace talv::app {
namespace {

// Each entry points at a one-byte buffer; d is shared by two keys, so those two entries have the
// same data.
const unsigned char a[] = {1}, b[] = {2}, c[] = {3}, d[] = {4};
const EmbeddedAsset table[] = {
    {"/index.html", a},
    {"/about.html", b},
    {"/docs/index.html", c},
    {"/platforms/teams.png", d},
    {"/platforms/skype.png", d},
};

// Turns a nullptr result into "(none)", so that a failed lookup prints as text in the EXPECT_EQ
// failure message.
std::string_view key_for(std::string_view path) {
  const EmbeddedAsset* e = find_asset(table, path);
  return e ? e->key : "(none)";
}

// "/about" and "/about/" reach "/about.html", and "/docs" reaches "/docs/index.html". "%74"
// decodes to "t" before lookup. Dot-dot segments, a decoded NUL, malformed escapes and
// 10000-character paths all find no match and end at the index entry.
TEST(AssetLookup, ResolvesPathsAsASinglePageApplicationExpects) {
  struct Case {
    std::string path;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/platforms/teams.png", "/platforms/teams.png"},
      {"/platforms/%74eams.png", "/platforms/teams.png"},
      {"/platforms/whatsapp-business.svg", "/index.html"},
      {"/nothing/here", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/index.html%00.png", "/index.html"},
      {"/%zz%4", "/index.html"},
      {"/%", "/index.html"},
      {"/" + std::string(10000, 'a'), "/index.html"},
      {std::string(10000, '%'), "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_for(c.path), c.key) << c.path.substr(0, 60);
}

// With no "/index.html" in the table there is nothing to fall back to, so an unknown path gives
// nullptr.
TEST(AssetLookup, WithoutIndexAnUnknownPathIsNotFound) {
  const EmbeddedAsset only[] = {{"/a.js", a}};
  EXPECT_EQ(find_asset(only, "/b"), nullptr);
  EXPECT_NE(find_asset(only, "/a.js"), nullptr);
}

// An escape is decoded only when two hex digits follow the '%'; "%g1" and a trailing "%1" stay as
// written. "%00" becomes a real NUL byte, which is why the expected value is built with an
// explicit length of 2.
TEST(AssetLookup, PercentDecodingKeepsInvalidEscapes) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("/%E5%B2%9A"), "/\xE5\xB2\x9A");
  EXPECT_EQ(percent_decode("/%g1%1"), "/%g1%1");
  EXPECT_EQ(percent_decode("/%00"), std::string("/\0", 2));
}

// A ".svg" name wins even over PNG bytes, and the PNG signature wins over a ".html" name. Only
// after both are checked does the extension decide the type.
TEST(AssetLookup, ContentTypeBySvgNameThenPngBytesThenExtension) {
  EXPECT_EQ(content_type("/x.svg", "\x89PNG\r\n\x1a\n"), "image/svg+xml");
  EXPECT_EQ(content_type("/x.html", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(content_type("/platforms/slack.png", "\x89PNG\r\n\x1a\n"), "image/png");
  EXPECT_EQ(content_type("/index.html", "<!doctype html>"), "text/html");
  EXPECT_EQ(content_type("/assets/index-x.js", "export{}"), "text/javascript");
  EXPECT_EQ(content_type("/assets/index-x.css", "body{}"), "text/css");
  EXPECT_EQ(content_type("/logo.ico", "\0\0\1\0"), "image/vnd.microsoft.icon");
}

TEST(EmbeddedAssets, ServeDecompressedFilesWithIndexFallback) {
  auto assets = embedded_assets();
  auto index = serve_asset(assets, "/");
  ASSERT_TRUE(index.found);
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_NE(index.body.find("<html"), std::string::npos);
  auto logo = serve_asset(assets, "/logo.ico");
  ASSERT_TRUE(logo.found);
  EXPECT_EQ(logo.content_type, "image/vnd.microsoft.icon");
  EXPECT_EQ(serve_asset(assets, "/no/such/route").body, index.body);
  // Identical files share one stream.
  auto teams = find_asset(assets, "/platforms/teams.png");
  auto skype = find_asset(assets, "/platforms/skype.png");
  // Skipped when teams.png is absent and resolves to the index fallback. Otherwise both keys must
  // point at the same bytes.
  if (teams && skype && teams->key != "/index.html") {
    EXPECT_EQ(teams->data.data(), skype->data.data());
  }
}

}  // namespace
}  // namespace talv::app
