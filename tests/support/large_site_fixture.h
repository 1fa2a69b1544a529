// A site of about 26,000 documents for tests of what a large site costs
// (page sizes, statements, lists that must stay paged, work that must not
// grow with the site), seeded once and shared: every test runs in a process of its own, so the seeded
// database outlives the process that made it. Its name carries a hash of
// the schema and of the seed, so a changed schema or seed gets a fresh one;
// a lock file in /tmp lets one process seed while the others wait for it.
// The first call to LargeSite::get() in a process finds (or seeds) that
// database and starts the real binary on it; later calls get the same site,
// and the server stops when the process exits.
//
// The database is shared by every test of every binary that uses it, in
// parallel: tests read, never write. A test that changes rows, settings or
// a user's session (a password sign-in replaces the user's session token,
// signing out clears it) needs a site of its own (SiteFixture). Use the
// sessions given here instead of signing in.
//
// The site: one public directory "guide" ("User Guide", the default) with
// its site project, content review on, and these folders of documents, all
// published and approved, all written by the writer:
//
//   guide/big                 4,000  (big/p0001 ... big/p4000)
//   guide/large               2,500
//   guide/mid                 2,000
//   guide/small               1,000
//   guide/misc                  135
//   guide/tens-a, -b, -c     40, 25, 12
//   guide/nest/a                 15   (nested folders, 2 and 3 levels)
//   guide/nest/a/b               10
//   guide/nest/c                  8
//   guide (top level)             5
//
// and, in guide/work, the writer's documents in other states: 120 drafts,
// 90 in review (published, not yet approved), 40 rejected (published, review
// refused) and 60 in the recycle bin. The administrator owns 3 published
// documents in guide/admin-notes, and the wide folders:
//
//   guide/vast                8,000  (vast/p0001 ... vast/p8000)
//   guide/shelves/s01 ... s80   100 each (8,000)
//
// So the writer has exactly 10,000 documents outside the recycle bin, 9,750
// of them public; the folders of 8,000, 4,000 and 80 x 100 hold 20,000.
//
// The same rows can be written into a database of the test's own
// (seedInto), also as a small twin of about 200 documents with the same
// folders, for tests that run the site in their own process and compare a
// small site with the large one.
//
// Every document's updated_at is a fixed base time plus its id, so lists by
// last change come out in descending id order; ids are given in the order of
// the table above (big first). Titles are "<Folder> page NNNN". Each text is
// its title as a heading, a line naming its page and folder, and sentences
// of drawn words with a skewed spread (a few words in most documents, most
// words in few; Chinese pages written without spaces).
//
//   TEST(LargeList, FirstPage) {
//     TOLVEX_REQUIRE_MYSQL();
//     tvtest::LargeSite* site = tvtest::LargeSite::get();
//     ASSERT_TRUE(site) << tv::testsupport::lastFixtureError();
//     tvtest::Browser b(site->server());
//     b.signInAs(site->writer());
//     EXPECT_EQ(b.get("/user/documents").status, 200);
//   }
//
// Link the test with tolvex_large_site_fixture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "db/database.h"
#include "support/db_fixture.h"
#include "support/server_harness.h"
#include "support/site_fixture.h"

namespace tvtest {

// One seeded document.
struct SeededDocument {
  int64_t id = 0;
  std::string title;
  std::string slug;     // the logical path, "guide/big/p0001"
  std::string shortID;  // the public document ID
  // The document's public page, "/guide/big/<short id>/p0001".
  std::string url() const;
};

// A folder of the seeded site and the public documents in it (its own,
// not those of folders below it).
struct SeededFolder {
  std::string path;  // "guide/big"
  int64_t documents = 0;
};

class LargeSite {
 public:
  static constexpr const char* kDirectory = "guide";
  static constexpr const char* kWriterName = "writer";
  static constexpr const char* kWriterPassword = "Writer#Pass1";
  static constexpr const char* kAdminName = "siteadmin";
  static constexpr const char* kAdminPassword = "Admin#Pass1";

  // The writer's documents by state (the recycle bin not among "all").
  static constexpr int64_t kWriterAll = 10000;
  static constexpr int64_t kWriterPublished = 9750;
  static constexpr int64_t kWriterDrafts = 120;
  static constexpr int64_t kWriterInReview = 90;
  static constexpr int64_t kWriterRejected = 40;
  static constexpr int64_t kWriterRecycled = 60;
  static constexpr int64_t kAdminDocuments = 3;
  // The administrator's wide folders.
  static constexpr int64_t kVastDocuments = 8000;
  static constexpr int kShelves = 80;
  static constexpr int64_t kShelfDocuments = 100;
  // The huge site's Chinese pages (guide/chinese).
  static constexpr int64_t kChineseDocuments = 2000;

  // The sizes of seedInto: the small twin (about 270 documents), the large
  // site above (about 26,000) and the huge one (about 100,000: the large
  // one and, all the administrator's, guide/archive/y2020 ... y2024 of
  // 10,000 each, guide/handbook/partNN/chapterN of 100 each (20 x 5),
  // guide/reference of 12,000 and 2,000 Chinese pages in guide/chinese),
  // for the benchmark rather than the tests.
  enum class Size { Small, Large, Huge };

  // Writes the site's rows into d, whose schema is applied and which holds
  // no rows yet, in one transaction (small: about 200 documents); false on
  // failure (tv::testsupport::lastFixtureError() says why). Sessions for
  // it are sessionOf().
  static bool seedInto(const tv::db::DatabasePtr& d, bool small);
  // A database of the test binary's own, seeded as seedInto does at the
  // first call for its size and kept for the binary; ok is false when it
  // could not be made.
  struct Seeded {
    std::unique_ptr<tv::testsupport::MySQLTestDatabase> db;
    bool ok = false;
  };
  static Seeded& seededDatabase(const std::string& suite, bool small);
  static bool seedInto(const tv::db::DatabasePtr& d, Size size);
  // The documents seedInto writes, in any state.
  static int64_t documentCount(bool small);
  static int64_t documentCount(Size size);
  // The writer's or the administrator's session on a site of seedInto.
  static Session sessionOf(bool admin);

  // The site of this process, seeded at the first call; nullptr when it
  // could not be made (tv::testsupport::lastFixtureError() says why). Call
  // TOLVEX_REQUIRE_MYSQL() first.
  static LargeSite* get();

  ~LargeSite();
  LargeSite(const LargeSite&) = delete;
  LargeSite& operator=(const LargeSite&) = delete;

  // The running server (the default site settings of SiteFixture: English
  // and Chinese with switching on).
  TestServer& server() { return *server_; }
  // Starts another server on the same database, with top-level
  // configuration members added or replaced; false on failure.
  bool startServer(std::unique_ptr<TestServer>& s, const tv::Map& extra = {}) const;

  tv::db::DatabasePtr db() const { return db_; }
  const tv::db::Settings& dbConfig() const { return config_; }

  // Signed-in sessions (valid until 2100); Session::adminHeader() or
  // Browser::signInAs(admin(), true) for the console.
  const Session& writer() const { return writer_; }
  const Session& admin() const { return admin_; }
  int64_t directoryID() const { return directoryID_; }
  int64_t projectID() const { return projectID_; }

  // The first, middle (p2000) and last document of guide/big.
  const SeededDocument& bigFirst() const { return bigFirst_; }
  const SeededDocument& bigMiddle() const { return bigMiddle_; }
  const SeededDocument& bigLast() const { return bigLast_; }
  // The public folders in the order of the table above.
  const std::vector<SeededFolder>& folders() const { return folders_; }
  // A seeded document by its logical path (nothing written when missing).
  SeededDocument document(const std::string& slug) const;
  // The id range of the writer's documents in guide/work of one state
  // ("draft", "review", "rejected", "recycled"): [first, last].
  std::pair<int64_t, int64_t> workRange(const std::string& state) const;

 private:
  LargeSite() = default;
  bool open();
  bool awaitTree();
  bool seed(const tv::db::DatabasePtr& d, const std::string& key);
  static bool seedRows(const tv::db::DatabasePtr& d, const std::string& key, Size size);
  void describe(const std::string& key);

  tv::db::Settings config_;
  tv::db::DatabasePtr db_;
  std::unique_ptr<TestServer> server_;
  Session writer_, admin_;
  int64_t directoryID_ = 0, projectID_ = 0;
  SeededDocument bigFirst_, bigMiddle_, bigLast_;
  std::vector<SeededFolder> folders_;
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> work_;
};

}  // namespace tvtest
