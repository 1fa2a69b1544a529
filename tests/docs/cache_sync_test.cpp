// The batch rebuild of the rendered-HTML cache: batch clamps and offsets,
// the nothing-to-do reply, the recycle bin left out, failures counted, and
// the admin scope with its labels; against the SQLite test schema in a
// temporary working directory with a small language pack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "base/json.h"
#include "db/database.h"
#include "docs/cache_sync.h"
#include "docs/document_changes.h"
#include "docs/html_cache.h"
#include "http/request.h"
#include "http/response.h"
#include "i18n/i18n.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"
#include "support/db_fixture.h"

namespace tv::docs {
namespace {

// Gives each test a fresh database, temporary directory and language pack. The working directory,
// the current database, the translations and the directory cache belong to the whole process, so
// tests of this fixture cannot share a process in parallel.
class CacheSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail: an ASSERT leaves SetUp early, but TearDown still runs and
    // changes back to this path.
    oldCwd_ = std::filesystem::current_path();
    db_ = testsupport::OpenSQLiteTestDatabase();  // the schema file is found from the source tree
    ASSERT_TRUE(db_) << testsupport::lastFixtureError();
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/tv-cache-sync-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // From here on relative paths such as "lang/en" land in the temporary directory.
    std::filesystem::current_path(dir_);
    root_ = dir_ + "/doc_html";
    ASSERT_TRUE(fs::mkdirAll("lang/en").ok());
    // The directory label uses {name} twice, so the tests notice if just the first one is
    // replaced. The text "denied" is what the scope tests expect as their error.
    ASSERT_TRUE(fs::writeFileAtomic("lang/en/common.json",
                                    R"j({"admin_failed":"denied","admin_documents_cache_sync_scope_all":"Whole site",)j"
                                    R"j("admin_documents_cache_sync_scope_directory":"Dir {name} ({name})"})j",
                                    0644)
                    .ok());
    i18n::ResetI18nForTesting();
    i18n::InitI18n(dir_ + "/lang", "en", {"en"});
    // Directories cached by an earlier test would otherwise still be found by their ids in this
    // one.
    site::detail::clearMemoryDirectoryCache();
    // Needed for calls that take no database argument, such as RefreshDirectoryCache.
    db::SetDB(db_);
    req_.method = "POST";
    req_.path = "/admin/documents";
  }
  // Leaves the temporary directory before deleting it. The error code form of remove_all reports a
  // failed deletion through ec, which is ignored, so cleaning up does not fail the test.
  void TearDown() override {
    db::SetDB(nullptr);
    site::detail::clearMemoryDirectoryCache();
    i18n::ResetI18nForTesting();
    std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Inserts a document with the fixed hash 'h', which the cache lookups in these tests must name
  // to get a hit. Status -1 puts it in the recycle bin and 0 makes it a draft. A failed insert is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
  int64_t addDoc(int64_t project, int64_t status = 1, const std::string& md = "# Hello\n\ntext") {
    // A path of its own: a project holds one document per path.
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_documents (project_id, slug, title, content_md, status, file_hash) "
        "VALUES (?, ?, 't', ?, ?, 'h')",
        {tv::Value(project), tv::Value("s" + std::to_string(++docs_) + ".md"), tv::Value(md), tv::Value(status)});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  // Counts across all projects of one test, giving the slugs s1.md, s2.md and so on. It starts at
  // 0 again for the next test, which gets its own fixture object.
  int64_t docs_ = 0;
  // Type 0 makes a site project and type 1 a user category. A directory id other than 0 binds the
  // project to that directory.
  int64_t addProject(const std::string& slug, int64_t categoryType, int64_t directoryID = 0) {
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id) VALUES (1, ?, ?, ?, ?)",
        {tv::Value(slug), tv::Value(slug), tv::Value(categoryType), tv::Value(directoryID)});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  // Writes the row straight to the table, past the directory cache, so a test has to call
  // RefreshDirectoryCache before it resolves the directory.
  int64_t addDirectory(const std::string& prefix, const std::string& name, int64_t project) {
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, project_id) VALUES (0, ?, ?, ?, ?)",
        {tv::Value(prefix), tv::Value(prefix), tv::Value(name), tv::Value(project)});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  // True when HTML is stored for this document under the hash that addDoc gives it.
  bool cached(int64_t id) { return readDocumentHTMLCache(id, "h", root_).hit; }

  // Runs one batch request against an in-memory response and returns the parsed JSON. The label
  // "Scope" and the message "Nothing here" are fixed so that tests can look for them in the reply.
  tv::Value batch(const std::vector<int64_t>& projects, int64_t offset, int64_t size) {
    http::ResponseWriter w;
    respondDocumentCacheSyncBatch(w, req_, db_, projects, offset, "Scope", "Nothing here", size, root_);
    tv::Value v;
    EXPECT_TRUE(json::parse(w.body(), v)) << w.body();
    return v;
  }
  // The counters sit under "data", while success and message are at the top level of the reply.
  static int64_t num(const tv::Value& reply, const char* key) { return toInt64(reply.get("data").get(key)); }
  static bool flag(const tv::Value& reply, const char* key) { return reply.get("data").get(key) == tv::Value(true); }

  std::filesystem::path oldCwd_;
  std::string dir_, root_;
  db::DatabasePtr db_;
  http::Request req_;
};

TEST_F(CacheSync, BatchSizeAndOffsetAreClamped) {
  int64_t p = addProject("guide", 0);
  for (int i = 0; i < 45; ++i) addDoc(p);
  // A size of 0 or less becomes 10, one above 30 becomes 30, and a negative offset becomes 0. In
  // the last row size 31 is cut to 30, and from offset 40 just 5 of the 45 documents are left.
  struct Case {
    int64_t offset, size, wantOffset, wantSize, wantCount;
  } cases[] = {
      {0, 0, 0, 10, 10}, {0, -4, 0, 10, 10},  {0, 100, 0, 30, 30}, {0, 30, 0, 30, 30},
      {0, 1, 0, 1, 1},   {-5, 20, 0, 20, 20}, {40, 31, 40, 30, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " size " << c.size);
    tv::Value r = batch({p}, c.offset, c.size);
    EXPECT_EQ(r.get("success"), tv::Value(true));
    EXPECT_EQ(num(r, "offset"), c.wantOffset);
    EXPECT_EQ(num(r, "batch_size"), c.wantSize);
    EXPECT_EQ(num(r, "batch_count"), c.wantCount);
    // The processed value is the position after the batch, which a run passes back as its next
    // offset: 40 + 5 gives 45 in the last row.
    EXPECT_EQ(num(r, "processed"), c.wantOffset + c.wantCount);
    EXPECT_EQ(num(r, "total"), 45);
  }
}

TEST_F(CacheSync, ARunWalksTheScopeInOrderUntilDone) {
  int64_t p = addProject("guide", 0), q = addProject("other", 0);
  std::vector<int64_t> ids;
  // Every third document goes to the second project, so the ids of the two are interleaved and a
  // batch spans both.
  for (int i = 0; i < 45; ++i) ids.push_back(addDoc(i % 3 == 0 ? q : p));
  int64_t outside = addDoc(addProject("elsewhere", 0));
  // Each step starts at the processed value of the one before. The last batch holds 5 documents
  // and is the one that reports done.
  struct Step {
    int64_t offset, processed;
    bool done;
  } steps[] = {{0, 20, false}, {20, 40, false}, {40, 45, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offset);
    tv::Value r = batch({p, q}, s.offset, 20);
    EXPECT_EQ(r.get("message").text(), "");
    EXPECT_EQ(num(r, "processed"), s.processed);
    EXPECT_EQ(flag(r, "done"), s.done);
    EXPECT_EQ(num(r, "success_count"), s.processed - s.offset);
    EXPECT_EQ(num(r, "fail_count"), 0);
    EXPECT_EQ(r.get("data").get("scope_label").text(), "Scope");
  }
  // The batches counted 20 + 20 + 5 successes for 45 documents. With each of them cached, none was
  // skipped or taken twice at a batch border.
  for (int64_t id : ids) EXPECT_TRUE(cached(id)) << id;
  EXPECT_FALSE(cached(outside));

  // At or past the end: an empty batch that reports done at the offset.
  for (int64_t offset : {45, 60}) {
    // Offset 60 lies beyond the total of 45 and is still returned as it came, not cut back to the
    // total.
    tv::Value r = batch({p, q}, offset, 20);
    EXPECT_EQ(r.get("success"), tv::Value(true));
    EXPECT_EQ(num(r, "batch_count"), 0);
    EXPECT_EQ(num(r, "processed"), offset);
    EXPECT_TRUE(flag(r, "done"));
  }
}

TEST_F(CacheSync, NothingToDoReply) {
  int64_t recycledOnly = addProject("bin", 0);
  addDoc(recycledOnly, -1);
  int64_t empty = addProject("empty", 0);
  // Three ways to have no work: no projects at all, ids that are not positive, and projects whose
  // documents are absent or in the recycle bin.
  for (const std::vector<int64_t>& projects :
       {std::vector<int64_t>{}, std::vector<int64_t>{0, -3}, std::vector<int64_t>{recycledOnly, empty}}) {
    tv::Value r = batch(projects, 0, 10);
    // The reply is marked unsuccessful yet done, so a client that repeats until done stops here.
    EXPECT_EQ(r.get("success"), tv::Value(false));
    EXPECT_EQ(r.get("message").text(), "Nothing here");
    EXPECT_EQ(num(r, "total"), 0);
    EXPECT_TRUE(flag(r, "done"));
    EXPECT_EQ(r.get("data").get("scope_label").text(), "Scope");
    EXPECT_FALSE(r.get("data").contains("processed"));
  }
  // Calls the function directly because the batch helper passes the fixture's database, and this
  // case needs a null one. It must give the same finished reply.
  http::ResponseWriter w;
  respondDocumentCacheSyncBatch(w, req_, nullptr, {recycledOnly}, 0, "Scope", "Nothing here", 10, root_);
  EXPECT_NE(w.body().find("\"done\":true"), std::string::npos) << w.body();
}

TEST_F(CacheSync, RecycleBinIsLeftOutDraftsAreIn) {
  int64_t p = addProject("guide", 0);
  // Of the statuses 1, 0, -1 and 2 just -1 is left out, which gives the count of 3 below.
  int64_t published = addDoc(p, 1), draft = addDoc(p, 0), recycled = addDoc(p, -1), other = addDoc(p, 2);
  // Stored by hand so that there is an old file whose survival shows that the batch passed this
  // document by.
  ASSERT_TRUE(WriteDocumentHTMLCache(recycled, "h", "<p>old</p>", root_).ok());
  EXPECT_EQ(countDocumentsForCacheSyncProjects(db_, {p}), 3);
  // Ids come back in ascending order, which keeps offsets meaningful from one batch to the next.
  EXPECT_EQ(listDocumentIDsForCacheSyncProjects(db_, {p}, 0, 0), (std::vector<int64_t>{published, draft, other}));
  // Offset 1 with limit 1 picks the second id in that order.
  EXPECT_EQ(listDocumentIDsForCacheSyncProjects(db_, {p}, 1, 1), (std::vector<int64_t>{draft}));
  EXPECT_EQ(listDocumentIDsForCacheSyncProjects(db_, {p}, 5, 0).size(), 3u);  // no limit: the offset is unused
  EXPECT_TRUE(listDocumentIDsForCacheSyncProjects(db_, {0, -1}, 0, 0).empty());
  EXPECT_TRUE(listDocumentIDsForCacheSyncProjects(nullptr, {p}, 0, 0).empty());
  EXPECT_EQ(countDocumentsForCacheSyncProjects(nullptr, {p}), 0);

  tv::Value r = batch({p}, 0, 30);
  EXPECT_EQ(num(r, "total"), 3);
  EXPECT_EQ(num(r, "success_count"), 3);
  EXPECT_TRUE(cached(draft));
  // The recycled document was not visited: its stale files are untouched.
  EXPECT_TRUE(readDocumentHTMLCache(recycled, "h", root_).hit);
}

TEST_F(CacheSync, RefreshErrorsAreCountedAndTheBatchGoesOn) {
  int64_t p = addProject("guide", 0);
  int64_t a = addDoc(p), b = addDoc(p);
  // A cache root that is a file: every write fails.
  std::string blocked = dir_ + "/blocked";
  ASSERT_TRUE(fs::writeFileAtomic(blocked, "x", 0644).ok());
  // Two failures for two ids show that the first error did not end the batch.
  CacheSyncCounts bad = SyncDocumentHTMLCachesByIDs(db_, {a, b}, blocked);
  EXPECT_EQ(bad.succeeded, 0);
  EXPECT_EQ(bad.failed, 2);
  // A document gone since the listing counts as refreshed; ids of 0 or less are skipped.
  CacheSyncCounts mixed = SyncDocumentHTMLCachesByIDs(db_, {a, 0, -2, 999999}, root_);
  EXPECT_EQ(mixed.succeeded, 2);
  EXPECT_EQ(mixed.failed, 0);
  // Without a database nothing is attempted, so the document is not counted as failed either.
  CacheSyncCounts none = SyncDocumentHTMLCachesByIDs(nullptr, {a}, root_);
  EXPECT_EQ(none.succeeded + none.failed, 0);
}

TEST_F(CacheSync, KeptTreesDropOnlyWhenSomethingWasRefreshed) {
  int64_t p = addProject("guide", 0);
  int64_t a = addDoc(p);
  int64_t pending = addDoc(p);  // awaiting review: no reader sees it
  // Approves just the first document. The other keeps the audit status that the insert left it
  // with.
  ASSERT_TRUE(db_->UpdatePrepared("UPDATE tv_documents SET audit_status = 1 WHERE id = ?", {a}).ok());
  std::string blocked = dir_ + "/blocked";
  ASSERT_TRUE(fs::writeFileAtomic(blocked, "x", 0644).ok());

  // The version is compared with its own earlier value, since other tests in the process may
  // already have raised it.
  uint64_t before = documentTreesVersion();
  (void)(SyncDocumentHTMLCachesByIDs(db_, {a}, blocked));
  (void)(SyncDocumentHTMLCachesByIDs(db_, {}, root_));
  (void)(SyncDocumentHTMLCachesByIDs(db_, {pending}, root_));
  // A failed write, an empty batch and a document hidden from readers change nothing that a kept
  // tree shows, so none of the three calls may raise the version.
  EXPECT_EQ(documentTreesVersion(), before);
  (void)(SyncDocumentHTMLCachesByIDs(db_, {a, a, a}, root_));
  EXPECT_EQ(documentTreesVersion(), before + 1);  // once per batch, not per document
}

TEST_F(CacheSync, DirectoryFilterValues) {
  // The first colon splits the id from the sub-path, so "7:a:b" keeps "a:b", and slashes at the
  // ends of the sub-path are dropped. An id that is not wholly a number becomes 0, as in "12x",
  // but the sub-path after it is kept. A negative number passes through as it is.
  struct Case {
    const char* text;
    int64_t id;
    const char* sub;
  } cases[] = {
      {"", 0, ""},           {"  ", 0, ""},           {"12", 12, ""},      {" 12 ", 12, ""},
      {"12:a/b", 12, "a/b"}, {"12:/a/b/", 12, "a/b"}, {"12://", 12, ""},   {"x:a", 0, "a"},
      {"12x", 0, ""},        {"-3", -3, ""},          {"7:a:b", 7, "a:b"}, {":a", 0, "a"},
  };
  for (const Case& c : cases) {
    DirectoryFilter f = parseDirectoryFilterOptionValue(c.text);
    EXPECT_EQ(f.directoryID, c.id) << '"' << c.text << '"';
    EXPECT_EQ(f.subPath, c.sub) << '"' << c.text << '"';
  }
}

TEST_F(CacheSync, ScopeLabels) {
  EXPECT_EQ(docCacheSyncScopeLabel(req_, "admin_documents_cache_sync_scope_directory", "Guides"),
            "Dir Guides (Guides)");
  // A blank name is shown as a dash, in both places where the text uses it.
  EXPECT_EQ(docCacheSyncScopeLabel(req_, "admin_documents_cache_sync_scope_directory", " \t"), "Dir \u2014 (\u2014)");
  // A text without a placeholder ignores the name.
  EXPECT_EQ(docCacheSyncScopeLabel(req_, "admin_documents_cache_sync_scope_all", ""), "Whole site");
}

TEST_F(CacheSync, AdminScope) {
  int64_t guideProject = addProject("guide", 0);
  int64_t guide = addDirectory("guide", "Guides", guideProject);
  int64_t blankProject = addProject("blank", 0);
  int64_t blank = addDirectory("blank", "", blankProject);
  // A user category bound to the guide directory stands for its site project.
  int64_t category = addProject("mine", 1, guide);
  int64_t loose = addProject("loose", 0);
  // The directories were inserted directly, so without this the lookups by id would not find them.
  ASSERT_TRUE(site::RefreshDirectoryCache().ok());
  addDoc(category);
  addDoc(guideProject);
  addDoc(loose);
  addDoc(blankProject, -1);  // only in the recycle bin: not part of the site scope

  // An empty filter value selects the whole site.
  CacheSyncScope all = resolveAdminDocumentCacheSyncScope(req_, db_, "");
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.label, "Whole site");
  // The guide project is listed once, though both its own document and the one in the bound
  // category lead to it. The category's own id does not appear.
  EXPECT_EQ(all.projectIDs, (std::vector<int64_t>{guideProject, loose}));

  struct Case {
    std::string value, label;
  } cases[] = {
      {std::to_string(guide), "Dir Guides (Guides)"},
      {std::to_string(guide) + ":/setup/linux/", "Dir Guides / setup/linux (Guides / setup/linux)"},
      {std::to_string(blank), "Dir \u2014 (\u2014)"},
  };
  // The sub-path is added to the name after " / " with its outer slashes removed, and the joined
  // text fills both placeholders.
  for (const Case& c : cases) {
    CacheSyncScope s = resolveAdminDocumentCacheSyncScope(req_, db_, c.value);
    EXPECT_EQ(s.error, "") << c.value;
    EXPECT_EQ(s.label, c.label) << c.value;
  }
  // The sub-path only names the run: the whole site project is in scope.
  CacheSyncScope sub = resolveAdminDocumentCacheSyncScope(req_, db_, std::to_string(guide) + ":setup");
  EXPECT_EQ(sub.projectIDs, (std::vector<int64_t>{guideProject}));

  // The lookup returns the stored empty name. The dash comes in when the label is built, so
  // callers can still tell that a name is missing.
  EXPECT_EQ(directoryDisplayNameByID(blank), "");
  EXPECT_EQ(directoryDisplayNameByID(0), "");

  // An unknown directory is an error with or without a sub-path. It must not fall back to the
  // whole site, as an empty value does.
  for (const char* bad : {"999", "999:x"}) {
    CacheSyncScope s = resolveAdminDocumentCacheSyncScope(req_, db_, bad);
    EXPECT_EQ(s.error, "denied") << bad;
    EXPECT_TRUE(s.projectIDs.empty());
  }
  // A missing database is reported as an error, not as a site without documents.
  EXPECT_EQ(resolveAdminDocumentCacheSyncScope(req_, nullptr, "").error, "denied");
}

// A batch reads its documents and each project's link prefix together,
// and the site scope its project rows together: the statements do not grow
// with the documents or projects.
TEST_F(CacheSync, BatchesAndTheSiteScopeCostAFewStatements) {
  std::vector<int64_t> projects, ids;
  for (int p = 0; p < 3; ++p) projects.push_back(addProject("p" + std::to_string(p), 0));
  // Ten documents for each of the three projects, with drafts and published ones mixed.
  for (int i = 0; i < 30; ++i) ids.push_back(addDoc(projects[i % 3], i % 2, "# Doc " + std::to_string(i)));
  // The counter keeps running for the thread, so the cost is the difference between two readings.
  uint64_t before = db::statementsOnThisThread();
  CacheSyncCounts counts = SyncDocumentHTMLCachesByIDs(db_, ids, root_);
  uint64_t batch = db::statementsOnThisThread() - before;
  EXPECT_EQ(counts.succeeded, 30);
  // Handling the 30 documents one by one would need at least 30 statements and break this limit.
  EXPECT_LE(batch, 12u) << "two reads of the batch and the prefix of each of its three projects";
  for (int64_t id : ids) EXPECT_TRUE(readDocumentHTMLCache(id, "h", root_).hit) << id;

  int64_t guideProject = addProject("guide", 0);
  int64_t guide = addDirectory("guide", "Guides", guideProject);
  ASSERT_TRUE(site::RefreshDirectoryCache().ok());
  // Half of the 200 categories are bound to the guide directory, and the other half stand for
  // themselves.
  for (int c = 0; c < 200; ++c) addDoc(addProject("cat" + std::to_string(c), 1, c % 2 ? guide : 0));
  before = db::statementsOnThisThread();
  std::vector<int64_t> scope = listSiteProjectIDsForCacheSync(db_);
  uint64_t listing = db::statementsOnThisThread() - before;
  // The 3 projects from above, the guide project once for its 100 bound categories, and the 100
  // unbound ones make 104. The guide project has no document of its own and is in the scope
  // through those categories alone.
  EXPECT_EQ(scope.size(), 3u + 1u + 100u) << "the bound categories stand for the guide project";
  EXPECT_NE(std::find(scope.begin(), scope.end(), guideProject), scope.end());
  EXPECT_LE(listing, 6u);
}

TEST_F(CacheSync, AnEmptySiteHasNoScopeAndNoError) {
  addDoc(addProject("guide", 0), -1);
  // The value "0" names no directory and so means the whole site. With its one document in the
  // recycle bin, the scope comes back with no projects, no label and no error, so a caller has to
  // check the project list as well as the error.
  CacheSyncScope s = resolveAdminDocumentCacheSyncScope(req_, db_, "0");
  EXPECT_TRUE(s.projectIDs.empty());
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.error, "");
}

}  // namespace
}  // namespace tv::docs
