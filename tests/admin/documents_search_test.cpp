// The console list's keyword over its index of texts, on SQLite and on the
// test MariaDB: a table of keywords whose answer from the index is the
// database's own LIKE over the same small site (the list's states, filters
// and sorts kept), a document saved and listed at once, and the work a
// keyword costs once the index is built: one statement of ids, no text
// read, whatever the number of matches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/documents_search.h"
#include "base/clock.h"
#include "data/both_databases.h"
#include "data/documents.h"
#include "docs/document_changes.h"
#include "support/recording_database.h"
#include "support/wait_for.h"

namespace consolesearch {
namespace {

using tv::data::documents::ConsoleListFilter;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class ConsoleSearch : public tv::testsupport::BothDatabases {
 protected:
  void SetUp() override {
    BothDatabases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    recording_ = std::make_shared<tvtest::RecordingDatabase>(handle());
    char dir[] = "/tmp/tolvex-console-search-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    dir_ = dir;
    tv::admin::consoleSearchIndex().setPath(dir_ + "/console.sqlite3");
  }
  void TearDown() override {
    // The next test asks for its own file; this one goes.
    tv::admin::consoleSearchIndex().setPath(dir_ + "/unused.sqlite3");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  int64_t add(const std::string& title, const std::string& content, const std::string& description = "", int status = 1,
              int audit = 1, const std::string& slug = "") {
    auto id = db().InsertPrepared(
        "INSERT INTO " + table("documents") +
            " (project_id, title, slug, content, content_md, description, status, audit_status, created_at, "
            "updated_at) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {title, slug.empty() ? "kb/" + std::to_string(++seq_) : slug, content, content, description, status, audit,
         1000 + seq_, 1000 + seq_});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  // Many documents in a few statements.
  void addMany(int n, const std::string& content) {
    for (int from = 0; from < n; from += 500) {
      std::string sql = "INSERT INTO " + table("documents") +
                        " (project_id, title, slug, content, status, audit_status, created_at, updated_at) VALUES ";
      tv::db::Args args;
      for (int i = from; i < std::min(n, from + 500); ++i) {
        sql += std::string(i > from ? "," : "") + "(1, ?, ?, ?, 1, 1, 5, 5)";
        args.insert(args.end(), {tv::Value("Bulk " + std::to_string(i)), tv::Value("bulk/" + std::to_string(i)),
                                 tv::Value(content)});
      }
      exec(sql, args);
    }
  }
  void build() { ASSERT_TRUE(tv::admin::consoleSearchIndex().await(recording_, std::chrono::minutes(2))); }

  // The list by the database's LIKE over the texts.
  std::vector<int64_t> byLike(const ConsoleListFilter& f, std::string_view sort = "id", bool asc = false) {
    auto ids = tv::data::documents::consoleListIDs(db(), f, sort, asc, std::nullopt);
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value;
  }
  // The list as the console answers it.
  std::vector<int64_t> listed(const ConsoleListFilter& f, std::string_view sort = "id", bool asc = false) {
    auto ids = tv::admin::keywordListIDs(recording_, f, sort, asc);
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value;
  }
  static ConsoleListFilter keyword(const std::string& k) {
    ConsoleListFilter f;
    f.keyword = k;
    return f;
  }

  std::shared_ptr<tvtest::RecordingDatabase> recording_;
  std::string dir_;
  int seq_ = 0;
};

TEST_P(ConsoleSearch, TheIndexFindsWhatTheDatabasesLikeFinds) {
  const int64_t guide = add("Install Guide", "Read this before you start.", "The first steps");
  const int64_t disk = add("Disk", "The server needs 50% of the disk, 5% to spare.", "");
  const int64_t under = add("Names", "axb and a-b", "");
  const int64_t snake = add("Snake", "snake_case: a_b", "");
  const int64_t zh = add("集群概览", "集群中的每个节点运行一个代理。", "节点与代理");
  const int64_t quoted = add("Quotes", "He said \"hello world\" twice.", "");
  const int64_t shown = add("Quokka care", "Feeding them.", "");
  const int64_t draft = add("Draft", "A quokka draft.", "", 0, 1);
  const int64_t binned = add("Binned", "A quokka in the bin.", "", -1, 1);
  const int64_t pending = add("Pending", "A quokka in review.", "", 1, 0);
  const int64_t empty = add("No text", "", "");
  build();

  using Ids = std::vector<int64_t>;
  struct Case {
    std::string keyword;
    Ids found;  // by id, newest first
    bool fromIndex;
  } cases[] = {
      {"install", {guide}, true},        // the title
      {"before you", {guide}, true},     // the content, across a space
      {"first steps", {guide}, true},    // the description
      {"INSTALL gUIDE", {guide}, true},  // letter case folded
      {"stall", {guide}, true},          // inside a word
      {"quokka", {draft, shown}, true},  // a draft listed; review and the bin not
      {"50%", {disk}, true},             // "%" is itself
      {"5% ", {disk}, true},
      {"a_b", {snake}, true},    // "_" is itself (not "axb", not "a-b")
      {"每个节点", {zh}, true},  // Chinese inside a sentence
      {"节点与代理", {zh}, true},
      {"\"hello world\"", {quoted}, true},  // quotes, doubled in the phrase
      {"said \"hel", {quoted}, true},
      {"\"\"\"", {}, true},
      {"hello AND world", {}, true},  // the index's syntax is plain text
      {"wor*", {}, true},
      {"zebrafish", {}, true},
      // One or two characters: the database's LIKE.
      {"节点", {zh}, false},
      {"a", {draft, shown, quoted, snake, under, disk, guide}, false},
      {"%", {disk}, false},
      {"_", {snake}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(tv::admin::keywordMatches(recording_, c.keyword).has_value(), c.fromIndex);
    const Ids like = byLike(keyword(c.keyword));
    EXPECT_EQ(like, c.found) << "the database's LIKE";
    EXPECT_EQ(listed(keyword(c.keyword)), like);
  }
  (void)binned, (void)pending, (void)empty;

  // The list's other filters and sorts are the database's, as without the
  // index.
  ConsoleListFilter drafts = keyword("quokka");
  drafts.status = 0;
  EXPECT_EQ(listed(drafts), Ids{draft});
  ConsoleListFilter folder = keyword("the");
  folder.belowPath = "kb";
  for (std::string_view sort : {"title", "created_at", "updated_at", "status", "view_count"}) {
    for (bool asc : {true, false}) EXPECT_EQ(listed(folder, sort, asc), byLike(folder, sort, asc)) << sort;
  }
}

TEST_P(ConsoleSearch, ADocumentSavedIsListedAtOnce) {
  const int64_t page = add("Upgrading", "How to upgrade the server.");
  // Before the index's first build the texts are read: the same answer.
  EXPECT_EQ(listed(keyword("upgrade")), std::vector<int64_t>{page});
  build();
  ASSERT_EQ(listed(keyword("wombat")), std::vector<int64_t>{});

  // Saved as the console's and the writer's saves do: a new stamp, then the
  // change announced.
  exec("UPDATE " + table("documents") + " SET content = 'A wombat.', updated_at = ? WHERE id = ?",
       {tv::clock::nowUnix(), page});
  tv::docs::noteHiddenDocumentChange();
  EXPECT_EQ(listed(keyword("wombat")), std::vector<int64_t>{page});
  EXPECT_EQ(listed(keyword("upgrade")), std::vector<int64_t>{});
  // Binned, it leaves the list (the index keeps it: the list's states are
  // the database's).
  exec("UPDATE " + table("documents") + " SET status = -1, updated_at = ? WHERE id = ?", {tv::clock::nowUnix(), page});
  tv::docs::noteHiddenDocumentChange();
  EXPECT_EQ(listed(keyword("wombat")), std::vector<int64_t>{});
  // Written by another process, announced to nobody: found all the same.
  const int64_t other = add("Elsewhere", "A dingo.");
  EXPECT_EQ(listed(keyword("dingo")), std::vector<int64_t>{other});
  ASSERT_TRUE(tvtest::waitUntil("the index to hold it", [&] {
    return tv::admin::keywordMatches(recording_, "dingo") == std::vector<int64_t>{other};
  }));
  // Twice in one second, under one stamp: the second text is found too.
  const int64_t stamp = tv::clock::nowUnix() + 100;
  exec("UPDATE " + table("documents") + " SET status = 1, content = 'A koala.', updated_at = ? WHERE id = ?",
       {stamp, page});
  tv::docs::noteHiddenDocumentChange();
  build();
  exec("UPDATE " + table("documents") + " SET content = 'A numbat.', updated_at = ? WHERE id = ?", {stamp, page});
  tv::docs::noteHiddenDocumentChange();
  build();
  EXPECT_EQ(tv::admin::keywordMatches(recording_, "numbat"), std::vector<int64_t>{page});
  EXPECT_EQ(tv::admin::keywordMatches(recording_, "koala"), std::vector<int64_t>{});
}

// Once built, a keyword costs the list one statement of ids, whatever the
// number of matches, and no statement reads a text; a change costs the
// builder the changed document's text alone.
TEST_P(ConsoleSearch, AKeywordReadsNoTextOnceTheIndexIsBuilt) {
  const int64_t rare = add("Rare", "A kakapo.");
  addMany(6000, "Every configuration option of the server.");
  build();
  tv::docs::TextIndexWork before = tv::admin::consoleSearchIndex().work();
  for (const char* word : {"kakapo", "configuration"}) {
    SCOPED_TRACE(word);
    recording_->take();
    std::vector<int64_t> ids = listed(keyword(word));
    std::vector<std::string> sql = recording_->take();
    ASSERT_EQ(sql.size(), 2u) << "the newest write, then the list's ids";
    EXPECT_TRUE(has(sql[0], "MAX(id)")) << sql[0];
    for (const std::string& s : sql) {
      EXPECT_FALSE(has(s, "LIKE")) << s;
      EXPECT_FALSE(has(s, "content")) << s;
    }
    EXPECT_EQ(ids, byLike(keyword(word)));
  }
  EXPECT_EQ(listed(keyword("kakapo")), std::vector<int64_t>{rare});
  EXPECT_EQ(listed(keyword("configuration")).size(), 6000u);
  tv::docs::TextIndexWork after = tv::admin::consoleSearchIndex().work();
  EXPECT_EQ(after.textsRead, before.textsRead) << "a list reads no text, nor does it bring a build";

  exec("UPDATE " + table("documents") + " SET title = 'Kea', updated_at = ? WHERE id = ?",
       {tv::clock::nowUnix(), rare});
  tv::docs::noteHiddenDocumentChange();
  build();
  after = tv::admin::consoleSearchIndex().work();
  EXPECT_EQ(after.textsRead - before.textsRead, 1u);
  EXPECT_EQ(listed(keyword("kea")), std::vector<int64_t>{rare});
}

TOLVEX_ON_BOTH_DATABASES(ConsoleSearch);

}  // namespace
}  // namespace consolesearch
