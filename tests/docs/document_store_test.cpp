// Public URLs of document rows, content HTML through the cache, projects
// on demand: against a SQLite database with the test schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/config.h"
#include "docs/content_html.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/rules.h"
#include "docs/store.h"
#include "support/db_fixture.h"

namespace tv::docs {
namespace {

// Fixture for the tests below. SetUp opens a database, keeps it in db_ and also installs it
// through SetDB, and makes a temporary directory. root_ is a path inside that directory; tests
// pass it to the cache calls so that cache files land there and not under the default cache root.
class DocumentStore : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so tmpl has to be a writable array and not a string
  // literal. A failed ASSERT here makes gtest skip the test body, while TearDown still runs.
  void SetUp() override {
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_);
    tv::db::SetDB(db_);
    char tmpl[] = "/tmp/tv-doc-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/doc_html";
  }
  // Clears the installed handle first, so that code running after this test can't reach its
  // database through it.
  void TearDown() override {
    tv::db::SetDB(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Inserts straight into the table, so no cache is filled or refreshed by it. Project 0 stands
  // for a document without a project. A failed insert is reported with EXPECT because ASSERT can't
  // be used in a function that returns a value; the test then goes on with id.value.
  int64_t insertDoc(int64_t project, const std::string& slug, const std::string& title, const std::string& md,
                    int64_t status = 1, const std::string& hash = "h") {
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_documents (project_id, slug, title, content_md, status, file_hash) VALUES (?, ?, ?, ?, ?, ?)",
        {tv::Value(project), tv::Value(slug), tv::Value(title), tv::Value(md), tv::Value(status), tv::Value(hash)});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  // Reads the row back on each call, so it reflects direct UPDATEs made in between. The id has to
  // exist, since the lookup result is dereferenced unconditionally.
  tv::Map row(int64_t id) { return documentModel(*tv::data::documents::byID(*db_, id).value); }

  tv::db::DatabasePtr db_;
  std::string dir_, root_;
};

TEST_F(DocumentStore, EnsureProjectFindsOrCreates) {
  Result<int64_t> a = EnsureProject(db_, "guide");
  ASSERT_TRUE(a.ok()) << a.err.message();
  Result<int64_t> b = EnsureProject(db_, "guide");
  EXPECT_EQ(b.value, a.value);
  // Reads the table directly to check what the creating call filled in from the slug alone: owner
  // 1, the slug as name, the slug after a fixed prefix as description, and public visibility.
  auto p = db_->GetRowPrepared("SELECT user_id, name, description, visibility, status FROM tv_projects WHERE id = ?",
                               {tv::Value(a.value)});
  ASSERT_TRUE(p.ok() && p.value);
  EXPECT_EQ(tv::toInt64((*p.value)["user_id"]), 1);
  EXPECT_EQ((*p.value)["name"].asString(), "guide");
  EXPECT_EQ((*p.value)["description"].asString(), "文档分类: guide");
  EXPECT_EQ((*p.value)["visibility"].asString(), "public");
  EXPECT_NE(EnsureProject(db_, "Guide").value, a.value);  // exact slugs, no case folding
}

TEST_F(DocumentStore, ActiveProjectBySlugAndByID) {
  int64_t guide = EnsureProject(db_, "guide").value;
  // A project with status 0: its slug is in the table, but both lookups have to treat it as
  // absent.
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (name, slug, status) VALUES ('Old', 'old', 0)").ok());
  // A miss is a successful result holding an empty optional, so the loop asserts ok() before it
  // compares values.
  struct Case {
    const char* slug;
    std::optional<int64_t> want;
  } cases[] = {{"guide", guide}, {"Guide", std::nullopt}, {"old", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    auto found = activeProjectIDBySlug(*db_, c.slug);
    ASSERT_TRUE(found.ok()) << c.slug << ": " << found.err.message();
    EXPECT_EQ(found.value, c.want) << c.slug;
  }
  EXPECT_EQ(activeProjectSlug(*db_, guide).value, std::optional<std::string>("guide"));
  // The id comes from a plain query because activeProjectIDBySlug doesn't return inactive
  // projects.
  auto old = db_->GetOnePrepared("SELECT id FROM tv_projects WHERE slug = 'old'");
  EXPECT_FALSE(activeProjectSlug(*db_, tv::toInt64(old.value)).value);

  // A failed read is an error, never "no such project".
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_projects").ok());
  // With the table gone all three calls must report the failure. An empty success here would let a
  // caller mistake a database fault for an unknown project.
  EXPECT_FALSE(activeProjectIDBySlug(*db_, "guide").ok());
  EXPECT_FALSE(activeProjectSlug(*db_, guide).ok());
  EXPECT_FALSE(EnsureProject(db_, "guide").ok());
}

TEST_F(DocumentStore, PublicURLsOfRows) {
  int64_t site = EnsureProject(db_, "guide").value;
  std::optional<tv::Map> project = getProjectRowForDocument(db_, site);
  ASSERT_TRUE(project);
  // The public ID stands between the folders and the final name: "guide/a b/c?.md" gives folder
  // "a%20b", then the ID, then "c%3F". When the slug is just the project's own, the trimmed title
  // serves as the name, and with an empty title the URL ends at the ID.
  struct Case {
    std::string slug, title, want;  // want: with "ID" for the public ID
  } cases[] = {
      {"guide/start.md", "", "/guide/ID/start"},       {"guide/a b/c?.md", "", "/guide/a%20b/ID/c%3F"},
      {"guide/setup.tar.md", "", "/guide/ID/setup"},  // both extensions go
      {"guide", " My Title ", "/guide/ID/My%20Title"}, {"guide", "", "/guide/ID"},
  };
  for (const Case& c : cases) {
    int64_t id = insertDoc(site, c.slug, c.title, "x");
    tv::Map r = row(id);
    attachDocumentPublicURL(db_, &r);
    // Replaces every "ID" in the expected text, so a new case must not use those two capitals in a
    // folder, name or title.
    std::string want = str::replaceAll(c.want, "ID", EncodeID(id));
    EXPECT_EQ(r["url"].asString(), want) << c.slug;
    EXPECT_EQ(r["short_id"].asString(), EncodeID(id));
    // Each case on its own: a project holds one document per path.
    ASSERT_TRUE(db_->DeletePrepared("DELETE FROM tv_documents WHERE id = ?", {tv::Value(id)}).ok());
  }
  // Without a project the first path segment is the prefix.
  int64_t loose = insertDoc(0, "doc/a/b.md", "", "x");
  tv::Map r = row(loose);
  attachDocumentPublicURL(db_, &r);
  EXPECT_EQ(r["url"].asString(), "/doc/a/" + EncodeID(loose) + "/b");
  // One segment and no project leaves nothing to use as a prefix, so the key must be missing
  // altogether, not present with an empty string.
  int64_t single = insertDoc(0, "b.md", "", "x");
  tv::Map s = row(single);
  attachDocumentPublicURL(db_, &s);
  EXPECT_EQ(s.count("url"), 0u);
}

TEST_F(DocumentStore, CanonicalRedirect) {
  std::string id = EncodeID(300);
  // The redirect takes its target from the "url" field alone, so a hand-made map is enough and no
  // row is inserted.
  tv::Map r{{"url", tv::Value("/doc/" + id + "/name")}};
  struct Case {
    std::string path, raw;
    int status;  // 0: not redirected
  } cases[] = {
      {"/doc/" + id + "/other-name", "", 301},
      {"/doc/" + id + "/name", "", 0},
      {"/doc/" + id + "/name/", "", 0},
      {"/doc/" + id + "/name", "/doc/" + id + "/n%61me", 0},  // escapes of ordinary letters compare equal
      {"/", "", 302},
  };
  // The return value says whether a response was written. Where none is expected the loop stops
  // there, because status and headers mean nothing then.
  for (const Case& c : cases) {
    tv::http::Request req;
    req.method = "GET";
    req.path = c.path;
    req.rawPath = c.raw;
    tv::http::ResponseWriter w;
    bool answered = redirectToCanonicalDocumentURL(w, req, r);
    EXPECT_EQ(answered, c.status != 0) << c.path;
    if (!c.status) continue;
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(w.header().get("Location"), "/doc/" + id + "/name");
    // The temporary redirect from "/" must forbid storing; the permanent one must read back with
    // no Cache-Control value.
    EXPECT_EQ(w.header().get("Cache-Control"), c.status == 302 ? "no-store, no-cache, must-revalidate" : "");
  }
  // The language of the address goes along; nothing else of the query does.
  struct LangCase {
    std::string query, location;
  } langs[] = {
      {"directory=doc&lang=zh-cn&doc_id=x", "/doc/" + id + "/name?lang=zh-cn"},
      {"lang=a%26b%3Dc", "/doc/" + id + "/name?lang=a%26b%3Dc"},
      {"lang=%20", "/doc/" + id + "/name"},
      {"x=1", "/doc/" + id + "/name"},
  };
  // The path ends in "/old", so all these requests are redirected and just the query varies.
  // "a%26b%3Dc" has to be escaped again in Location, or its "&" would start a second parameter. A
  // blank language is dropped.
  for (const LangCase& c : langs) {
    tv::http::Request req;
    req.method = "GET";
    req.path = "/doc/" + id + "/old";
    req.setRawQuery(c.query);
    tv::http::ResponseWriter w;
    ASSERT_TRUE(redirectToCanonicalDocumentURL(w, req, r));
    EXPECT_EQ(w.header().get("Location"), c.location) << c.query;
  }
  // Backslashes count as slashes, outer slashes are removed, and the incomplete escape "%2" stays
  // as written.
  EXPECT_EQ(normalizePublicURLPath("\\a\\b%2"), "a/b%2");
  // "+" is kept as a plus sign and not read as a space, while the three escapes become the UTF-8
  // bytes of one character.
  EXPECT_EQ(normalizePublicURLPath("/x+y/%E4%B8%AD/"), "x+y/\xE4\xB8\xAD");
}

TEST_F(DocumentStore, SyncAndContentHTML) {
  int64_t published = insertDoc(0, "doc/a.md", "", "# A\n\n![p](/p.png)", 1, "h1");
  int64_t draft = insertDoc(0, "doc/b.md", "", "# B", 0, "h2");
  int64_t binned = insertDoc(0, "doc/c.md", "", "# C", -1, "h3");
  // Seeds entries under the hash "old", so that the hits on "h1" and "h2" further down prove that
  // the sync rewrote them.
  for (int64_t id : {published, draft, binned})
    ASSERT_TRUE(WriteDocumentHTMLCache(id, "old", "<p>old</p>", root_).ok());
  // Status 1 and 0 both keep a cache entry, status -1 loses its files, and id 999, which has no
  // row, still counts as success.
  for (int64_t id : {published, draft, binned, int64_t(999)})
    EXPECT_TRUE(SyncDocumentHTMLCache(db_, id, nullptr, root_).ok());
  EXPECT_TRUE(readDocumentHTMLCache(published, "h1", root_).hit);
  EXPECT_TRUE(readDocumentHTMLCache(draft, "h2", root_).hit);
  EXPECT_FALSE(fs::exists(docHTMLCacheHTMLPath(binned, root_)));
  EXPECT_FALSE(fs::exists(docHTMLCacheMetaPath(binned, root_)));

  // The page reads the stored Markdown, not the row's rewritten fields.
  tv::Map r = row(published);
  // Changes the map in memory only. The heading "A" expected below can therefore come only from
  // the database.
  r["content_md"] = tv::Value(std::string("# Changed on the row"));
  attachReaderDocumentContentHTML(db_, r, root_);
  ASSERT_TRUE(r.count("content_html"));
  const std::string& html = r["content_html"].asString();
  EXPECT_NE(html.find("<h1 id=\"a\">A</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("loading=\"lazy\""), std::string::npos) << html;
  tv::Map empty = row(insertDoc(0, "doc/e.md", "", "   "));
  attachReaderDocumentContentHTML(db_, empty, root_);
  EXPECT_EQ(empty.count("content_html"), 0u);
}

TEST_F(DocumentStore, ReaderHTMLIsKeptUntilAChangeIsAnnounced) {
  // The kept HTML outlives a single test, so an entry left by another one could otherwise answer
  // for the same id and hash.
  clearReaderDocumentContentHTML();
  int64_t site = EnsureProject(db_, "guide").value;
  int64_t target = insertDoc(site, "guide/setup/b.md", "B", "# B", 0, "hb");  // a draft: not linked yet
  // The link is relative to the page's folder: "setup/b.md" seen from "guide/a.md" is
  // "guide/setup/b.md", the slug of the target.
  int64_t page = insertDoc(site, "guide/a.md", "A", "See [the set-up](setup/b.md#linux).", 1, "ha");
  // Takes a fresh row each time, so the current file_hash is used. "(none)" tells a missing key
  // from an empty string.
  auto html = [&] {
    tv::Map r = row(page);
    attachReaderDocumentContentHTML(db_, r, root_);
    return r.count("content_html") ? r["content_html"].asString() : std::string("(none)");
  };
  // Leaves file_hash alone, so the change by itself gives the reader no sign of new text.
  auto setContent = [&](const std::string& md) {
    ASSERT_TRUE(
        db_->UpdatePrepared("UPDATE tv_documents SET content_md = ? WHERE id = ?", {tv::Value(md), tv::Value(page)})
            .ok());
  };
  std::string first = html();
  EXPECT_NE(first.find("href=\"setup/b.md#linux\""), std::string::npos) << first;

  // Kept: a changed row under the same hash is not read again.
  setContent("Other text.");
  EXPECT_EQ(html(), first);

  // Publishing the target and announcing it rewrites the link.
  ASSERT_TRUE(
      db_->UpdatePrepared("UPDATE tv_documents SET status = 1, audit_status = 1 WHERE id = ?", {tv::Value(target)})
          .ok());
  setContent("See [the set-up](setup/b.md#linux).");
  // Syncs the target, not the page: announcing one document must also drop the kept HTML of others
  // that may link to it.
  ASSERT_TRUE(SyncDocumentHTMLCache(db_, target, nullptr, root_).ok());
  std::string linked = html();
  tv::Map t = row(target);
  attachDocumentPublicURL(db_, &t);
  EXPECT_NE(linked.find("href=\"" + t["url"].asString() + "#linux\""), std::string::npos) << linked;
  EXPECT_EQ(html(), linked);

  // A new content hash is seen at once.
  setContent("New text, [again](setup/b.md).");
  ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_documents SET file_hash = 'ha2' WHERE id = ?", {tv::Value(page)}).ok());
  EXPECT_NE(html().find("New text, <a href=\"" + t["url"].asString() + "\""), std::string::npos) << html();

  // A change nobody announces shows once the kept HTML is 30 seconds old.
  ASSERT_TRUE(
      db_->UpdatePrepared("UPDATE tv_documents SET slug = 'guide/setup/c.md' WHERE id = ?", {tv::Value(target)}).ok());
  // The new hash forces a conversion while the target sits at "c.md", so this HTML is kept with
  // the link unresolved. Moving the target back then makes it out of date without any
  // announcement.
  ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_documents SET file_hash = 'ha3' WHERE id = ?", {tv::Value(page)}).ok());
  std::string before = html();
  ASSERT_TRUE(
      db_->UpdatePrepared("UPDATE tv_documents SET slug = 'guide/setup/b.md' WHERE id = ?", {tv::Value(target)}).ok());
  EXPECT_EQ(html(), before);
  // 31 seconds is just past the limit of 30. The clock is moved back right after the read, so
  // later steps run on normal time.
  tv::clock::advanceForTest(31);
  std::string late = html();
  tv::clock::advanceForTest(-31);
  EXPECT_NE(late, before);
  EXPECT_NE(late.find("href=\"" + t["url"].asString() + "\""), std::string::npos) << late;

  // A document that renders to nothing gets no content_html, kept or not.
  setContent("   ");
  ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_documents SET file_hash = 'ha4' WHERE id = ?", {tv::Value(page)}).ok());
  EXPECT_EQ(html(), "(none)");
  // The second call covers the kept result: "renders to nothing" has to be remembered as such and
  // not turn into an empty content_html.
  EXPECT_EQ(html(), "(none)");
}

TEST(ImportRules, AllowedFileTypes) {
  tv::core::Config cfg;
  // Entries need their dot: "txt" matches nothing, which is why "a.txt" is refused even with this
  // configuration.
  cfg.document.allowed_extensions = {".md", ".markdown", "txt"};
  struct Case {
    const char* name;
    bool withConfig, without;
  } cases[] = {{"a.md", true, true},         {"A.MD", true, true},    {"a.markdown", true, false},
               {"a.txt", false, false},      {"noext", false, false}, {"dir.md/file", false, false},
               {"x/y.Markdown", true, false}};
  // Letter case is ignored and the extension is taken from the last path part, so "dir.md/file"
  // has none. With a null configuration ".md" is accepted and ".markdown" is not.
  for (const Case& c : cases) {
    EXPECT_EQ(isAllowedFileType(c.name, &cfg), c.withConfig) << c.name;
    EXPECT_EQ(isAllowedFileType(c.name, nullptr), c.without) << c.name;
  }
}

}  // namespace
}  // namespace tv::docs
