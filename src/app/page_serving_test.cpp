/*
 * Checks the path rules, headers and policy text against small in-memory stores, then the files
 * built into the program and the default icon. compress and TestFiles turn plain text into
 * Brotli-compressed entries, and the PageServing fixture builds a new context from them for each
 * of its tests. The failure and embedded-files tests make their own contexts.
 */
#include "app/page_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <list>
#include <regex>

#include "app/identity.h"

namespace tamsolix::app {
namespace {

// The encoder reads size as the room available and writes back the bytes used, hence the resize.
// EXPECT_TRUE is used because gtest's fatal assertions need a function returning void.
std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A store of small files: keeps the compressed bytes alive for its views.
class TestFiles {
 public:
  TestFiles& add(std::string key, std::string_view text) {
    return add_raw(std::move(key), compress(text));
  }
  // The entry points into the vector just stored in blobs_. Blobs are never removed, and a growing
  // list leaves its elements in place, so the pointers last as long as this object.
  TestFiles& add_raw(std::string key, std::vector<unsigned char> bytes) {
    blobs_.push_back(std::move(bytes));
    files_.push_back({std::move(key), {blobs_.back().data(), blobs_.back().size()}});
    return *this;
  }
  AssetStore store() const { return AssetStore(files_); }

 private:
  std::list<std::vector<unsigned char>> blobs_;
  std::vector<CompressedAsset> files_;
};

class PageServing : public ::testing::Test {
 protected:
  PageServing() {
    files_.add("/index.html", "<!doctype html><title>Tamsolix</title>")
        .add("/assets/index-B1-x.js", "abc")
        .add("/assets/index-C2.css", "body{}")
        .add("/about.html", "about")
        .add("/docs/index.html", "docs")
        .add("/café.txt", "accent")
        .add_raw("/broken.html", {1, 2, 3, 4, 5});
    ctx_ = *build_app_context(files_.store());
  }
  // Declared before ctx_ and so destroyed after it: the compressed bytes outlive the fixture's
  // hold on the context.
  TestFiles files_;
  std::shared_ptr<const AppContext> ctx_;
};

// In "/caf%E9.txt" the lone E9 becomes U+FFFD, which matches no key, so the main page answers.
// "/broken" gets as far as "/broken.html", whose five bytes do not decompress, and falls through
// in the same way.
TEST_F(PageServing, PathRulesPickTheFile) {
  struct Case {
    std::string_view name;
    std::string path;
    std::string key;
    std::string type;
  } cases[] = {
      {"root", "/", "/index.html", "text/html"},
      {"empty", "", "/index.html", "text/html"},
      {"named page", "/index.html", "/index.html", "text/html"},
      {"unknown route", "/settings", "/index.html", "text/html"},
      {"script", "/assets/index-B1-x.js", "/assets/index-B1-x.js", "text/javascript"},
      {"script with trailing slash", "/assets/index-B1-x.js/", "/assets/index-B1-x.js", "text/javascript"},
      {"hyphen percent-encoded", "/assets/index%2DC2.css", "/assets/index-C2.css", "text/css"},
      {"query", "/assets/index-C2.css?v=3", "/assets/index-C2.css", "text/css"},
      {"fragment", "/assets/index-C2.css#top", "/assets/index-C2.css", "text/css"},
      {"html added", "/about", "/about.html", "text/html"},
      {"folder index", "/docs", "/docs/index.html", "text/html"},
      {"folder with slash", "/docs/", "/docs/index.html", "text/html"},
      {"utf-8 escaped", "/caf%C3%A9.txt", "/café.txt", "application/octet-stream"},
      {"invalid utf-8 falls back", "/caf%E9.txt", "/index.html", "text/html"},
      {"broken file counts as absent", "/broken", "/index.html", "text/html"},
      {"no leading slash", "about", "/about.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = serve_file(*ctx_, c.path);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->key, c.key);
    EXPECT_EQ(f->content_type, c.type);
  }
  EXPECT_EQ(serve_file(*ctx_, "/assets/index-B1-x.js")->body, "abc");
  // The E9 byte is replaced, while the final "%" has no digits after it and stays.
  EXPECT_EQ(percent_decode_path("%E9%"), "\xEF\xBF\xBD%");
}

// Returns nullopt for an absent header, so a test can tell it from an empty one.
std::optional<std::string> header(const ServedFile& f, std::string_view name) {
  for (const auto& [k, v] : f.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The policy belongs to HTML alone, so the script must come without it, while both carry the
// origin header.
TEST_F(PageServing, PagesCarryThePolicyWithTheScriptHash) {
  auto page = *serve_file(*ctx_, "/");
  // SHA-256 of "abc", the script's bytes after decompression.
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' "
            "'unsafe-inline'; script-src 'self' "
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), std::string(kOrigin));

  auto script = *serve_file(*ctx_, "/assets/index-B1-x.js");
  EXPECT_EQ(header(script, "Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(header(script, "Access-Control-Allow-Origin"), std::string(kOrigin));
}

// The first policy already has 'self' and 'h1', so only 'h2' is added; the second gains 'self'
// even with no hashes.
TEST(PagePolicy, ExtendsAnExistingScriptDirectiveOnce) {
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self' 'h1'", {"'h1'", "'h2'"}),
            "default-src 'self'; script-src 'self' 'h1' 'h2'");
  EXPECT_EQ(page_policy("script-src https://a.example", {}),
            "script-src https://a.example 'self'");
}

// build_app_context refuses an empty store, as the last check shows, so a valid context is built,
// copied and its store swapped. The error names the decoded path without its leading "/", not the
// last candidate tried.
TEST(PageServingFailure, WithoutAnIndexNothingIsServed) {
  TestFiles files;
  files.add("/index.html", "x");
  auto ctx = *build_app_context(files.store());
  AppContext empty = *ctx;
  empty.files = AssetStore();
  auto f = serve_file(empty, "/nothing/here");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "asset not found: nothing/here");
  EXPECT_FALSE(build_app_context(AssetStore()));
}

// The files built into this program: the page links exactly the files the
// build made, has no inline script, and the policy allows its one script.
TEST(EmbeddedFrontEnd, PageLinksOnlyFilesThatExist) {
  auto ctx = build_app_context_on_large_stack();
  ASSERT_TRUE(ctx) << ctx.error();
  auto page = serve_file(**ctx, "/");
  ASSERT_TRUE(page) << page.error();
  // The delimiter "re" is needed because the pattern contains )" itself, which would end a plain
  // raw string.
  std::regex link(R"re((?:src|href)="(/[^"]+)")re");
  int linked = 0;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), link), end; it != end; ++it) {
    std::string key = (*it)[1];
    SCOPED_TRACE(key);
    EXPECT_TRUE((*ctx)->files.get(key));
    if (key.ends_with(".js")) {
      EXPECT_NE(header(*page, "Content-Security-Policy")->find(script_hash(*(*ctx)->files.get(key))),
                std::string::npos);
    }
    ++linked;
  }
  // Keeps the test from passing with nothing checked if the pattern stops matching.
  EXPECT_GE(linked, 2);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_EQ((*ctx)->icon_rgba.size(), 32u * 32u * 4u);
}

TEST(DefaultIcon, SlateSquareWithClearCornersAndALightEmblem) {
  auto px = default_icon_rgba();
  ASSERT_EQ(px.size(), 4096u);
  // Four bytes per pixel, row by row: (31, 31) starts at (31 * 32 + 31) * 4 = 4092, so its alpha
  // is the last of the 4096 bytes.
  auto at = [&](int x, int y) {
    const auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(31, 31)[3], 0);
  EXPECT_EQ(at(3, 16), (std::array<int, 4>{0x1F, 0x2A, 0x37, 0xFF}));
  EXPECT_EQ(at(16, 9), (std::array<int, 4>{0xF6, 0xF5, 0xF2, 0xFF}));
}

}  // namespace
}  // namespace tamsolix::app
