// The memory and file cache of the root directories.
#include <atomic>
#include <thread>
#include <vector>

#include "base/busy.h"
#include "site_fixture.h"
#include "support/db_fixture.h"

namespace tv::site::testing {
namespace {

using DirectoryCacheTest = SiteTest;

// Sort orders 1 and 2 fix the row order, so row 0 is guide, while ref is marked default and
// supplies default_directory. The sub-level row shares guide's prefix; the size check of 2 would
// fail if it slipped into the list.
TEST_F(DirectoryCacheTest, RefreshWritesTheFileInItsLayout) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide <&>", 1);
  addDirectory(0, "ref", "reference", "Reference", 2, 1);
  addDirectory(1, "guide", "setup", "Setup", 1);  // sub-level: never cached
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  std::string text = readCacheFile();
  // An ordered parse keeps the members as the file has them. A sorted object would put directories
  // before updated_at and so could not show the real layout.
  tv::json::ordered j;
  ASSERT_TRUE(tv::json::parseOrdered(text, j));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"default_directory", "updated_at", "directories"}));
  EXPECT_EQ(j["default_directory"], "ref");
  EXPECT_TRUE(j["updated_at"].is_number_integer());
  // The time differs from run to run, so a lower bound stands in for an exact value; it still
  // rejects zero or a small counter.
  EXPECT_GT(j["updated_at"].get<int64_t>(), 1700000000);
  ASSERT_EQ(j["directories"].size(), 2u);

  // Row objects carry exactly the twelve columns, keys in alphabetical order.
  std::vector<std::string> rowKeys;
  for (auto it = j["directories"][0].begin(); it != j["directories"][0].end(); ++it) rowKeys.push_back(it.key());
  EXPECT_EQ(rowKeys,
            (std::vector<std::string>{"description", "document_count", "icon", "id", "is_default", "name", "parent_id",
                                      "path_prefix", "project_id", "slug", "sort_order", "visible"}));
  EXPECT_EQ(j["directories"][0]["path_prefix"], "guide");

  // Two-space indent, HTML-sensitive characters escaped, no trailing newline.
  EXPECT_EQ(text.rfind("{\n  \"default_directory\": \"ref\",\n  \"updated_at\": ", 0), 0u) << text;
  EXPECT_NE(text.find("\"name\": \"Guide \\u003c\\u0026\\u003e\""), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');

  struct stat st {};
  ASSERT_EQ(stat(kDirectoryCacheFile, &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits: the owner may
  // write, others may read. The folder needs 0755 because a directory without the execute bit
  // cannot be entered.
  EXPECT_EQ(st.st_mode & 0777, 0644);
  ASSERT_EQ(stat("./cache", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755);
}

// An empty root table is a valid result, not a failure. The refresh succeeds, writes [] rather
// than null, and leaves a snapshot with no rows and an empty default prefix.
TEST_F(DirectoryCacheTest, NoRootsAreWrittenAsAnEmptyList) {
  openDB();
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  std::string text = readCacheFile();
  EXPECT_NE(text.find("\"default_directory\": \"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"directories\": []"), std::string::npos) << text;
  auto snap = getCachedDirectories();
  EXPECT_TRUE(snap->rows.empty());
  EXPECT_EQ(snap->defaultPrefix, "");
}

// Encoder and parser are called directly, so neither the database nor a file on disk takes part.
// Comparing whole rows at the end means that column names, values and nulls must all survive the
// round trip.
TEST_F(DirectoryCacheTest, EncodedFileReadsBack) {
  std::vector<tv::Map> rows = {root(3, "guide", "guide"), root(7, "ref", "reference", 2, 1)};
  rows[0]["description"] = tv::Value();  // NULL stays null
  std::string text = detail::encodeDirectoryFileCache(rows, "ref", 1234);
  DirectorySnapshot snap;
  ASSERT_TRUE(detail::parseDirectoryFileCache(text, snap));
  EXPECT_EQ(snap.defaultPrefix, "ref");
  ASSERT_EQ(snap.rows.size(), 2u);
  EXPECT_EQ(snap.rows, rows);
}

// Missing and null members count as empty, but a member of the wrong type fails the whole text. So
// {} succeeds with 0 rows, while an object in place of the directories array is refused, as is an
// array holding the number 1.
TEST_F(DirectoryCacheTest, ParseFileCases) {
  struct Case {
    const char* text;
    bool ok;
    // The last two fields are compared only where ok is true; in the failing cases they are
    // fillers.
    size_t rows;
    const char* defaultPrefix;
  };
  const Case cases[] = {
      {"{}", true, 0, ""},
      {"null", true, 0, ""},
      {"{\"directories\": null, \"default_directory\": null}", true, 0, ""},
      {"{\"default_directory\": \"doc\", \"directories\": []}", true, 0, "doc"},
      // Members match without regard to letter case; others and updated_at are ignored.
      {"{\"Default_Directory\": \"x\", \"DIRECTORIES\": [{\"id\": 1}], \"updated_at\": \"?\", "
       "\"extra\": [1]}",
       true, 1, "x"},
      {"{\"directories\": [null, {\"id\": \"2\"}]}", true, 2, ""},
      {"", false, 0, ""},
      {"not json", false, 0, ""},
      {"[]", false, 0, ""},
      {"\"text\"", false, 0, ""},
      {"{\"default_directory\": 5}", false, 0, ""},
      {"{\"directories\": {}}", false, 0, ""},
      {"{\"directories\": [1]}", false, 0, ""},
      {"{\"directories\": [", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DirectorySnapshot snap;
    // This marker tests both outcomes: a good parse must overwrite it, even with the empty prefix
    // that {} yields, and a failed parse must leave the caller's snapshot untouched.
    snap.defaultPrefix = "untouched";
    bool ok = detail::parseDirectoryFileCache(c.text, snap);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(snap.defaultPrefix, "untouched");
      continue;
    }
    // A null element still takes a place in the list, which is why [null, {"id": "2"}] counts 2
    // rows.
    EXPECT_EQ(snap.rows.size(), c.rows);
    EXPECT_EQ(snap.defaultPrefix, c.defaultPrefix);
  }
}

// The load tries memory, then the file, then the table. A file that parses ends the search, so the
// root in the table stays unseen until a refresh, which reads the table whatever the file holds.
TEST_F(DirectoryCacheTest, FileIsUsedWithoutAskingTheDatabase) {
  openDB();
  addDirectory(0, "fromdb", "fromdb", "From DB");
  // A file left by an earlier run against another database.
  writeCacheFile(R"({"default_directory": "old", "directories": [
    {"id": 3, "parent_id": 0, "path_prefix": "old", "slug": "old", "name": "Old", "is_default": 1}]})");

  auto snap = getCachedDirectories();
  ASSERT_EQ(snap->rows.size(), 1u);
  EXPECT_EQ(snap->defaultPrefix, "old");
  EXPECT_TRUE(isKnownDirectory("old"));
  EXPECT_FALSE(isKnownDirectory("fromdb"));  // root slug/prefix only known after a refresh

  ASSERT_TRUE(RefreshDirectoryCache().ok());
  EXPECT_TRUE(isKnownDirectory("fromdb"));
  EXPECT_FALSE(isKnownDirectory("old"));
  // With a single root the default is that root whether it is marked or not, since the fallback
  // takes the greatest id.
  EXPECT_EQ(getCachedDirectories()->defaultPrefix, "fromdb");
  EXPECT_NE(readCacheFile().find("\"fromdb\""), std::string::npos);
}

// An empty object parses, so it counts as a complete answer of no roots and guide in the table is
// not consulted. Only a file that is absent or fails to parse sends the load on to the database.
TEST_F(DirectoryCacheTest, EmptyObjectFileFillsAnEmptyCache) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  writeCacheFile("{}");
  auto snap = getCachedDirectories();
  EXPECT_TRUE(snap->rows.empty());
  EXPECT_EQ(snap->defaultPrefix, "");
  EXPECT_FALSE(getDirectoryByPathPrefix("guide"));
  // The memory cache is filled: a later file change is not seen.
  writeCacheFile(R"({"directories": [{"id": 1, "path_prefix": "other"}]})");
  EXPECT_TRUE(getCachedDirectories()->rows.empty());
}

TEST_F(DirectoryCacheTest, UnreadableFileFallsBackToTheDatabaseAndRewritesIt) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  // The text breaks off inside the object, so the parse fails and the load turns to the table. The
  // list found there replaces the bad file and also fills the memory cache.
  writeCacheFile("{broken");
  auto snap = getCachedDirectories();
  ASSERT_EQ(snap->rows.size(), 1u);
  EXPECT_EQ(snap->defaultPrefix, "guide");
  EXPECT_NE(readCacheFile().find("\"guide\""), std::string::npos);
  EXPECT_TRUE(detail::memoryDirectoryCache());
}

TEST_F(DirectoryCacheTest, ValuesReadBackAsNumbersOrText) {
  // The same root written with numeric and with decimal-text columns.
  for (const char* id : {"3", "\"3\"", "3.0"}) {
    SCOPED_TRACE(id);
    // Without this the second and third pass would be answered from the list that the first file
    // left in memory. No database is open here, so the row found by id 3 has to come from the
    // file.
    detail::clearMemoryDirectoryCache();
    writeCacheFile(std::string(R"({"directories": [{"id": )") + id +
                   R"(, "parent_id": "0", "path_prefix": "guide", "slug": "guide", "visible": "1",
                   "sort_order": 4.0}]})");
    auto byID = getDirectoryByID(3);
    ASSERT_TRUE(byID);
    EXPECT_EQ(rowText(*byID, "path_prefix"), "guide");
    auto nav = getConfiguredDirectories();
    ASSERT_EQ(nav.directories.size(), 1u);
    // Finding one entry shows that the text "1" in visible is read as a number, and sort_order 4.0
    // comes out as order 4.
    EXPECT_EQ(nav.directories[0].at("order"), tv::Value(4));
  }
}

TEST_F(DirectoryCacheTest, FailedWriteLeavesTheMemoryCacheAsItWas) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  // This root is in the table but not in the cache, so its absence after the failed refresh shows
  // that the new list was dropped.
  addDirectory(0, "ref", "ref", "Reference");
  // ./cache becomes a plain file: neither the folder nor the file can be written.
  std::filesystem::remove_all("./cache");
  ASSERT_TRUE(tv::fs::writeFileAtomic("./cache", "x").ok());

  // A refresh that cannot write its file reports the error and does not install the list it read.
  // Memory therefore keeps the one root it had, and ref stays unknown.
  EXPECT_FALSE(RefreshDirectoryCache().ok());
  EXPECT_EQ(getCachedDirectories()->rows.size(), 1u);
  EXPECT_FALSE(isKnownDirectory("ref"));
}

TEST_F(DirectoryCacheTest, FirstFillThatCannotWriteRetriesEveryCall) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(tv::fs::writeFileAtomic("./cache", "x").ok());

  ::testing::internal::CaptureStderr();
  // With no list in memory and no readable file the rows come from the table. The caller still
  // gets them although the write fails; the failure goes to the log and memory stays empty.
  auto snap = getCachedDirectories();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(snap->rows.size(), 1u);
  EXPECT_NE(log.find("[DirectoryCache] write file cache failed: "), std::string::npos) << log;
  EXPECT_FALSE(detail::memoryDirectoryCache());

  // The next call goes to the database again and sees the new root.
  addDirectory(0, "ref", "ref", "Reference");
  ::testing::internal::CaptureStderr();
  // Two rows prove a fresh query. Had the first call kept its list, the answer would still be one
  // row.
  EXPECT_EQ(getCachedDirectories()->rows.size(), 2u);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(DirectoryCacheTest, InitPrefersTheFileThenTheDatabase) {
  openDB();
  addDirectory(0, "fromdb", "fromdb", "From DB");

  writeCacheFile(R"({"default_directory": "file", "directories": [{"id": 9, "path_prefix": "file"}]})");
  InitDirectoryCache();
  EXPECT_EQ(getCachedDirectories()->defaultPrefix, "file");

  // Memory and file are separate stores, so both have to go before the database is the remaining
  // source. The default prefix tells which source answered: file here above, fromdb below.
  detail::clearMemoryDirectoryCache();
  std::filesystem::remove(kDirectoryCacheFile);
  InitDirectoryCache();
  EXPECT_EQ(getCachedDirectories()->defaultPrefix, "fromdb");
  EXPECT_TRUE(tv::fs::exists(kDirectoryCacheFile));

  detail::clearMemoryDirectoryCache();
  std::filesystem::remove_all("./cache");
  ASSERT_TRUE(tv::fs::writeFileAtomic("./cache", "x").ok());
  ::testing::internal::CaptureStderr();
  // A failed start is not passed to the caller; it shows in the log alone. Memory stays unfilled,
  // so a later lookup starts the load again.
  InitDirectoryCache();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[DirectoryCache] init refresh failed: "), std::string::npos) << log;
  EXPECT_FALSE(detail::memoryDirectoryCache());
}

TEST_F(DirectoryCacheTest, RebuildAfterAChangeOnlyOnRefresh) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  int64_t id = addDirectory(0, "news", "news", "News", 1, 1);
  // Status 0 takes the root out of the list that the next refresh reads, although the row itself
  // stays in the table.
  exec("UPDATE tv_directories SET status = 0 WHERE path_prefix = 'guide'");

  EXPECT_TRUE(isKnownDirectory("guide"));  // nothing refreshes on its own
  EXPECT_FALSE(getDirectoryByPathPrefix("news"));

  ASSERT_TRUE(RefreshDirectoryCache().ok());
  EXPECT_FALSE(getDirectoryByPathPrefix("guide"));
  auto news = getDirectoryByPathPrefix("news");
  ASSERT_TRUE(news);
  EXPECT_EQ(rowInt(*news, "id"), id);
  // The default is worked out anew with each refresh: guide has left the list, and news is both
  // marked and the sole root.
  EXPECT_EQ(getCachedDirectories()->defaultPrefix, "news");
}

TEST_F(DirectoryCacheTest, HandedOutRowsOutliveARefresh) {
  cacheRoots({root(1, "guide", "guide")});
  // The row pointer and the snapshot are taken before the list is replaced. Replacing installs a
  // new snapshot rather than editing the old one, so holders keep reading guide while new lookups
  // miss it.
  DirectoryRowPtr held = getDirectoryByPathPrefix("guide");
  DirectorySnapshotPtr snap = getCachedDirectories();
  cacheRoots({root(2, "other", "other")});
  ASSERT_TRUE(held);
  EXPECT_EQ(rowText(*held, "path_prefix"), "guide");
  EXPECT_EQ(snap->rows.size(), 1u);
  EXPECT_FALSE(getDirectoryByPathPrefix("guide"));
}

TEST_F(DirectoryCacheTest, ReadersSeeWholeSnapshotsWhileRefreshing) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide", 1);
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  // The flag and counters are shared between the main thread and the readers, so they are atomic;
  // a plain variable would be a data race.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // One snapshot is taken per round and both fields are read from it. Two separate calls
        // could straddle a refresh and report a mix that no list ever had.
        auto snap = getCachedDirectories();
        // One root: default guide; two roots: default news. Never a mix.
        size_t n = snap->rows.size();
        const std::string& def = snap->defaultPrefix;
        if (!((n == 1 && def == "guide") || (n == 2 && def == "news"))) bad++;
        // Guide is in both lists, so this is answered from the cached roots and the readers never
        // need the database that the main thread is changing.
        if (!isKnownDirectory("guide")) bad++;
        reads++;
      }
    });
  }
  // Even rounds add news as the marked default and odd rounds delete it, so the list swings
  // between the two states the readers accept.
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      addDirectory(0, "news", "news", "News", 2, 1);
    } else {
      exec("DELETE FROM tv_directories WHERE path_prefix = 'news'");
    }
    ASSERT_TRUE(RefreshDirectoryCache().ok());
  }
  stop = true;
  // The readers use this function's locals by reference, so they must end before it returns.
  // Joining first also makes the counters final.
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Without at least one read, a count of zero bad results would prove nothing.
  EXPECT_GT(reads.load(), 0);
}

// Having no database at all counts as having no roots: the empty list is returned and written to
// the file. A database whose query fails is treated differently and throws ServerBusy.
TEST_F(DirectoryCacheTest, NoDatabaseCachesNoRoots) {
  auto snap = getCachedDirectories();
  EXPECT_TRUE(snap->rows.empty());
  EXPECT_EQ(snap->defaultPrefix, "");
  EXPECT_NE(readCacheFile().find("\"directories\": []"), std::string::npos);
  EXPECT_FALSE(isKnownDirectory("guide"));
  EXPECT_FALSE(getDirectoryByID(1));
  EXPECT_EQ(resolveDirectoryID("guide", 1), 0);
  EXPECT_TRUE(queryActiveDirectories(nullptr).value.empty());
  EXPECT_TRUE(loadAllActiveDirectories(nullptr).empty());
}

// A refresh that read the table before a change lands after the refresh that
// followed the change: the older list must not replace the newer one, in
// memory or in the file.
TEST_F(DirectoryCacheTest, ASlowerOlderRefreshNeverReplacesANewerList) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide", 1);
  auto gated = std::make_shared<tv::testsupport::GatedDatabase>(db_);
  tv::db::SetDB(gated);
  // The text picks the query to hold, here the root query of the slow refresh. The second refresh
  // runs while the first is still held, so the gate must let its query through.
  gated->arm("parent_id = 0");
  // The slow thread writes this and the test reads it only after join, so it needs no lock.
  Error slowErr;
  std::thread slow([&] { slowErr = RefreshDirectoryCache(); });
  ASSERT_TRUE(gated->waitUntilHeld());  // it holds the list with guide only

  addDirectory(0, "news", "news", "News", 2, 1);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  gated->release();
  slow.join();
  // Being overtaken is not an error: the older refresh gives up its list and still reports
  // success.
  EXPECT_TRUE(slowErr.ok()) << slowErr.message();

  auto snap = getCachedDirectories();
  ASSERT_EQ(snap->rows.size(), 2u);
  EXPECT_EQ(snap->defaultPrefix, "news");
  // The file is read on its own because memory could hold the newer list while the late refresh
  // had overwritten the file.
  DirectorySnapshot fromFile;
  ASSERT_TRUE(detail::readDirectoryFileCache(fromFile));
  EXPECT_EQ(fromFile.rows.size(), 2u);
  EXPECT_EQ(fromFile.defaultPrefix, "news");
}

// A refresh whose query fails keeps the last good list in memory and in the
// file, so a restart still serves it; the failure is reported.
TEST_F(DirectoryCacheTest, AFailingQueryKeepsTheLastGoodList) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide", 1);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  std::string goodFile = readCacheFile();

  // Renaming the table makes the query fail but keeps its rows, so the same data can be brought
  // back at the end of the test.
  exec("ALTER TABLE tv_directories RENAME TO tv_directories_away");
  Error err = RefreshDirectoryCache();
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.message().find("tv_directories"), std::string::npos) << err.message();
  EXPECT_TRUE(isKnownDirectory("guide"));
  // The whole text is compared, updated_at included, so even rewriting the same rows with a new
  // time would be noticed.
  EXPECT_EQ(readCacheFile(), goodFile);

  // The next start reads the file.
  detail::clearMemoryDirectoryCache();
  InitDirectoryCache();
  EXPECT_TRUE(isKnownDirectory("guide"));

  // Without a memory or file cache a failing query is the server's
  // failure, never a list without roots (which would turn every directory
  // away), and caches nothing: the next call tries again.
  detail::clearMemoryDirectoryCache();
  ASSERT_EQ(::unlink(kDirectoryCacheFile), 0);
  // The second round shows that the first failure was not remembered as an empty list, which would
  // make the call return instead of throw.
  for (int call = 0; call < 2; call++) {
    try {
      (void)getCachedDirectories();
      ADD_FAILURE() << "call " << call << ": a list without a database";
    } catch (const ServerBusy& e) {
      EXPECT_NE(std::string(e.what()).find("load directories: "), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)isKnownDirectory("guide"), ServerBusy);
  }
  EXPECT_FALSE(detail::memoryDirectoryCache());
  exec("ALTER TABLE tv_directories_away RENAME TO tv_directories");
  EXPECT_EQ(getCachedDirectories()->rows.size(), 1u);
  EXPECT_TRUE(detail::memoryDirectoryCache());
}

}  // namespace
}  // namespace tv::site::testing
