/*
 * Checks the on-disk cache of converted document HTML and the read path that fills and serves it.
 * An entry is an HTML file plus a meta file with content hash and format version; HTML made from a
 * text with rewritten links also has a source record. Some tests write entries, then replace
 * single files and see whether a read still hits. Others call documentContentHTML, which applies
 * the rewrite, looks for a matching entry, converts and stores on a miss, and runs the final
 * passes on what it returns.
 */
#include "docs/html_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "base/strings.h"
#include "docs/article_html.h"
#include "docs/render.h"

namespace tv::docs {
namespace {

// root_ lies two levels below the temporary directory and isn't created here, so the first write
// has to make the missing folders itself.
class HTMLCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-doc-html-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/cache/doc_html";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A file that can't be read comes back as an empty string, which then fails the comparison with
  // the expected content.
  std::string read(const std::string& p) {
    std::string s;
    tv::ignoreError(fs::readFile(p, s));
    return s;
  }
  std::string dir_, root_;
};

TEST_F(HTMLCache, Layout) {
  // The folder is the id modulo 256 as two lowercase hex digits: 300 % 256 = 44, which is 2c. For
  // 256 it wraps to 00.
  EXPECT_EQ(docHTMLCacheHTMLPath(300, root_), root_ + "/2c/300.html");
  EXPECT_EQ(docHTMLCacheMetaPath(300, root_), root_ + "/2c/300.meta.json");
  EXPECT_EQ(docHTMLCacheDir(256, root_), root_ + "/00");
  EXPECT_EQ(docHTMLCacheDir(1, root_), root_ + "/01");
  // Only builds the default path, relative to the working directory; nothing is written there.
  EXPECT_EQ(docHTMLCacheDir(1), "./cache/doc_html/01");
  ASSERT_TRUE(WriteDocumentHTMLCache(300, "abc", "<p>x</p>", root_).ok());
  EXPECT_EQ(read(root_ + "/2c/300.html"), "<p>x</p>");
  // Compares exact bytes, so raising the version means changing this line and the table in
  // HitsAndMisses too.
  EXPECT_EQ(read(root_ + "/2c/300.meta.json"), "{\"file_hash\":\"abc\",\"updated_at\":0,\"version\":5}");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/2c/300.html").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((root_ + "/2c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary files stay behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(root_ + "/2c")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(HTMLCache, HitsAndMisses) {
  ASSERT_TRUE(WriteDocumentHTMLCache(7, "h1", "<p>x</p>", root_).ok());
  EXPECT_TRUE(readDocumentHTMLCache(7, "h1", root_).hit);
  EXPECT_EQ(readDocumentHTMLCache(7, "h1", root_).html, "<p>x</p>");
  EXPECT_FALSE(readDocumentHTMLCache(7, "h2", root_).hit);
  EXPECT_TRUE(readDocumentHTMLCache(7, "", root_).hit);  // an empty hash takes any entry of the current version
  // Id 0 is no document, so it misses even with the empty hash that accepts other entries.
  EXPECT_FALSE(readDocumentHTMLCache(0, "", root_).hit);
  // Each text replaces the meta file while the HTML stays valid. A hit needs the current version
  // and the hash as a string; updated_at may be missing.
  struct Meta {
    const char* text;
    bool hit;
  } metas[] = {
      {"{\"file_hash\":\"h1\",\"updated_at\":0,\"version\":3}", false},
      // Written under the renderer's earlier rules: rendered again.
      {"{\"file_hash\":\"h1\",\"updated_at\":0,\"version\":4}", false},
      {"{\"file_hash\":\"h1\",\"version\":5}", true},
      {"{\"file_hash\":\"h1\"}", false},
      {"{\"file_hash\":1,\"version\":5}", false},
      {"not json", false},
      {"[]", false},
  };
  for (const Meta& m : metas) {
    ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheMetaPath(7, root_), m.text).ok());
    EXPECT_EQ(readDocumentHTMLCache(7, "h1", root_).hit, m.hit) << m.text;
  }
  // Puts a good meta file back first, so the miss below can only come from the empty HTML file.
  ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheMetaPath(7, root_), docHTMLCacheMetaJSON("h1")).ok());
  ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheHTMLPath(7, root_), "").ok());
  EXPECT_FALSE(readDocumentHTMLCache(7, "h1", root_).hit);
}

TEST_F(HTMLCache, BlankHTMLAndDeleteRemoveBothFiles) {
  ASSERT_TRUE(WriteDocumentHTMLCache(9, "h", "<p>x</p>", root_).ok());
  // Writing blank HTML succeeds and removes the entry that was there, so an old conversion can't
  // outlive a text that now renders to nothing.
  ASSERT_TRUE(WriteDocumentHTMLCache(9, "h", " \n ", root_).ok());
  EXPECT_FALSE(fs::exists(docHTMLCacheHTMLPath(9, root_)));
  EXPECT_FALSE(fs::exists(docHTMLCacheMetaPath(9, root_)));
  ASSERT_TRUE(WriteDocumentHTMLCache(9, "h", "<p>x</p>", root_).ok());
  DeleteDocumentHTMLCache(9, root_);
  EXPECT_FALSE(fs::exists(docHTMLCacheHTMLPath(9, root_)));
  DeleteDocumentHTMLCache(9, root_);  // missing files are fine
  // An id that can't have an entry is not an error for the caller.
  EXPECT_TRUE(WriteDocumentHTMLCache(-1, "h", "<p>x</p>", root_).ok());
}

TEST_F(HTMLCache, AFailedWriteLeavesNoTemporaryFile) {
  ASSERT_TRUE(ensureDocHTMLCacheDir(5, root_).ok());
  // A folder where the HTML file should be makes the rename fail.
  std::filesystem::create_directories(docHTMLCacheHTMLPath(5, root_));
  EXPECT_FALSE(WriteDocumentHTMLCache(5, "h", "<p>x</p>", root_).ok());
  // The meta file must not appear when the HTML failed, or it would vouch for HTML that was never
  // stored.
  EXPECT_FALSE(fs::exists(docHTMLCacheMetaPath(5, root_)));
  for (auto& e : std::filesystem::directory_iterator(docHTMLCacheDir(5, root_)))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(HTMLCache, ReadRoad) {
  const char* md = "# Title\n\n![pic](/p.png)\n\n[f](/attach/dl/1)";
  // Nothing is cached for 12 yet, so this call converts the text and stores the result.
  std::string fresh = documentContentHTML(12, "hash", md, nullptr, root_);
  Result<std::string> rendered = RenderMarkdownToHTML(md);
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(read(docHTMLCacheHTMLPath(12, root_)), rendered.value);  // the cache holds pre-pass HTML
  EXPECT_NE(fresh.find("loading=\"lazy\""), std::string::npos);
  EXPECT_NE(fresh.find("title=\"pic\""), std::string::npos);
  // Served from the cache: the same bytes, passes included.
  ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheHTMLPath(12, root_), rendered.value + "<p>cached</p>").ok());
  std::string cached = documentContentHTML(12, "hash", md, nullptr, root_);
  EXPECT_EQ(cached, finalizeArticleHTML(rendered.value + "<p>cached</p>"));
  // Another hash renders afresh and replaces the entry.
  EXPECT_EQ(documentContentHTML(12, "other", md, nullptr, root_), fresh);
  EXPECT_EQ(read(docHTMLCacheMetaPath(12, root_)), docHTMLCacheMetaJSON("other"));
  // A pending link rewrite bypasses the cache every time.
  int calls = 0;
  MarkdownRewriter rewrite = [&](std::string_view m) {
    calls++;
    return std::string(m) + "\n\n[other](/doc/x)";
  };
  // The meta file still matches "other", so an ordinary lookup would hit. It is the rewritten
  // text, different from the stored one, that must keep this HTML from being served.
  ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheHTMLPath(12, root_), "<p>stale</p>").ok());
  std::string viaRewrite = documentContentHTML(12, "other", md, rewrite, root_);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(viaRewrite.find("/doc/x"), std::string::npos);
  EXPECT_EQ(viaRewrite.find("stale"), std::string::npos);
  // Neither an id of 0 nor a blank text yields any HTML.
  EXPECT_EQ(documentContentHTML(0, "h", md, nullptr, root_), "");
  EXPECT_EQ(documentContentHTML(13, "h", "  ", nullptr, root_), "");
}

// HTML made from a text whose links were rewritten is used while the rewrite
// gives the same text, and never for another text, for the stored text, or
// when its HTML file is not the one the record was written with.
TEST_F(HTMLCache, RewrittenTextsAreCachedUntilTheRewriteChanges) {
  const std::string md = "See [a](a.md).", linked = "See [a](/doc/1/a).", relinked = "See [a](/doc/2/a).";
  // The last two texts are the stored Markdown and the one actually converted. They differ here,
  // which is why a source record is written.
  ASSERT_TRUE(writeDocumentHTMLCacheFrom(21, "h", "<p>linked</p>", md, linked, root_).ok());
  EXPECT_TRUE(fs::exists(docHTMLCacheSourcePath(21, root_)));
  EXPECT_EQ(read(docHTMLCacheMetaPath(21, root_)), docHTMLCacheMetaJSON("h")) << "the meta file is as ever";
  struct Case {
    const char* name;
    std::string hash, source;
    bool hit;
  } cases[] = {
      {"the same rewritten text", "h", linked, true},
      {"another rewritten text", "h", relinked, false},
      {"the stored text (nothing resolves now)", "h", md, false},
      {"another content hash", "h2", linked, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readDocumentHTMLCacheFrom(21, c.hash, md, c.source, root_).hit, c.hit) << c.name;
  EXPECT_EQ(readDocumentHTMLCacheFrom(21, "h", md, linked, root_).html, "<p>linked</p>");
  // An HTML file the record was not written with (a write cut short) is no entry.
  ASSERT_TRUE(fs::writeFileAtomic(docHTMLCacheHTMLPath(21, root_), "<p>other</p>").ok());
  EXPECT_FALSE(readDocumentHTMLCacheFrom(21, "h", md, linked, root_).hit);
  // An ordinary entry has no record, and serves only the stored text.
  ASSERT_TRUE(writeDocumentHTMLCacheFrom(21, "h", "<p>plain</p>", md, md, root_).ok());
  EXPECT_FALSE(fs::exists(docHTMLCacheSourcePath(21, root_)));
  EXPECT_TRUE(readDocumentHTMLCacheFrom(21, "h", md, md, root_).hit);
  EXPECT_FALSE(readDocumentHTMLCacheFrom(21, "h", md, linked, root_).hit);
  ASSERT_TRUE(writeDocumentHTMLCacheFrom(21, "h", "<p>linked</p>", md, linked, root_).ok());
  DeleteDocumentHTMLCache(21, root_);
  EXPECT_FALSE(fs::exists(docHTMLCacheSourcePath(21, root_)));
  // An invalid id is not current even with an empty hash.
  EXPECT_TRUE(documentHTMLCacheCurrent(-1, "", root_) == false);
}

// The read road converts a document with resolved links once, then serves it
// from the cache until its rewritten text changes.
TEST_F(HTMLCache, TheReadRoadKeepsRewrittenDocuments) {
  const char* md = "# Linked\n\nSee [a](a.md).";
  // The rewriter captures target by reference, so assigning to it later changes what the same
  // rewriter returns.
  std::string target = "/doc/1/a";
  int calls = 0;
  MarkdownRewriter rewrite = [&](std::string_view m) {
    calls++;
    return str::replaceAll(m, "a.md", target);
  };
  // Tells whether the HTML file was written again. A write renames a new file over the old one,
  // and as both exist until then, their inode numbers differ. 0 means there is no file.
  auto inode = [&] {
    struct stat st {};
    return ::stat(docHTMLCacheHTMLPath(31, root_).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  std::string first = documentContentHTML(31, "h", md, rewrite, root_);
  EXPECT_NE(first.find("/doc/1/a"), std::string::npos);
  EXPECT_TRUE(documentHTMLCacheCurrent(31, "h", root_));
  const auto written = inode();
  ASSERT_NE(written, 0u);
  EXPECT_EQ(documentContentHTML(31, "h", md, rewrite, root_), first);
  EXPECT_EQ(inode(), written) << "served from the cache, not written again";
  target = "/doc/2/a";
  std::string second = documentContentHTML(31, "h", md, rewrite, root_);
  EXPECT_NE(second.find("/doc/2/a"), std::string::npos);
  EXPECT_NE(inode(), written);
  // One call per read, including the one served from the cache: the rewritten text is needed to
  // decide whether the entry still fits.
  EXPECT_EQ(calls, 3);
  // Nothing resolves any more: the stored text is converted again.
  std::string plain = documentContentHTML(
      31, "h", md, [](std::string_view m) { return std::string(m); }, root_);
  EXPECT_NE(plain.find("a.md"), std::string::npos);
  // A rewriter that returns its input makes this an ordinary entry again, without a source record.
  EXPECT_FALSE(fs::exists(docHTMLCacheSourcePath(31, root_)));
}

TEST(BuildFromRow, PrefersContentMd) {
  tv::Map row{{"content_md", tv::Value(std::string("# A"))}, {"content", tv::Value(std::string("# B"))}};
  EXPECT_EQ(BuildDocumentHTMLFromRow(row).value, "<h1 id=\"a\">A</h1>");
  // An empty content_md counts as absent, so the content field is used. With neither field the
  // result is empty.
  row["content_md"] = tv::Value(std::string(""));
  EXPECT_EQ(BuildDocumentHTMLFromRow(row).value, "<h1 id=\"b\">B</h1>");
  EXPECT_EQ(BuildDocumentHTMLFromRow(tv::Map{}).value, "");
}

}  // namespace
}  // namespace tv::docs
