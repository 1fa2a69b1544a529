// The console list's keyword over its indexes of texts, on SQLite and on
// the test MariaDB: a table of keywords of every length whose answer from
// the indexes is the database's own LIKE over the same small site (the
// list's states, filters and sorts kept), a document saved and listed at
// once, the work a keyword costs once the indexes are built (one statement
// of ids, no text read, whatever the number of matches), a batch of status
// changes that rewrites no words, and an index behind the database (held
// back by the test) that answers from what it holds and says so, never by
// reading the texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin/documents_search.h"
#include "admin/documents_store.h"
#include "base/clock.h"
#include "data/both_databases.h"
#include "data/documents.h"
#include "docs/document_changes.h"
#include "support/recording_database.h"
#include "support/wait_for.h"

namespace consolesearch {
namespace {

using tv::admin::KeywordIndexState;
using tv::data::documents::ConsoleListFilter;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The fixture's handle: every statement written down, and the indexes'
// reads of texts held back while the gate is shut (an index behind the
// database for as long as the test wants).
class GatedDatabase : public tvtest::RecordingDatabase {
 public:
  using RecordingDatabase::RecordingDatabase;
  void shut() {
    std::lock_guard lock(mu_);
    shut_ = true;
  }
  void open() {
    std::lock_guard lock(mu_);
    shut_ = false;
    opened_.notify_all();
  }
  // Reads of texts waiting at the gate now.
  int held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  tv::Result<tv::db::Rows> GetAllPrepared(std::string_view q, const tv::db::Args& a) override {
    if (has(std::string(q), "title, content, description")) {
      std::unique_lock lock(mu_);
      ++held_;
      opened_.wait(lock, [&] { return !shut_; });
      --held_;
    }
    return RecordingDatabase::GetAllPrepared(q, a);
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool shut_ = false;
  int held_ = 0;
};

class ConsoleSearch : public tv::testsupport::BothDatabases {
 protected:
  void SetUp() override {
    BothDatabases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    recording_ = std::make_shared<GatedDatabase>(handle());
    char dir[] = "/tmp/tolvex-console-search-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    dir_ = dir;
    tv::admin::consoleSearchIndex().setPath(dir_ + "/console.sqlite3");
    tv::admin::consoleShortKeywordIndex().setPath(dir_ + "/console-short.sqlite3");
  }
  void TearDown() override {
    if (recording_) recording_->open();
    // The next test asks for its own files; these go.
    tv::admin::consoleSearchIndex().setPath(dir_ + "/unused.sqlite3");
    tv::admin::consoleShortKeywordIndex().setPath(dir_ + "/unused-short.sqlite3");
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
  void build() {
    ASSERT_TRUE(tv::admin::consoleSearchIndex().await(recording_, std::chrono::minutes(2)));
    ASSERT_TRUE(tv::admin::consoleShortKeywordIndex().await(recording_, std::chrono::minutes(2)));
  }
  // The work of both indexes' builders.
  static tv::docs::TextIndexWork work() {
    tv::docs::TextIndexWork a = tv::admin::consoleSearchIndex().work(),
                            b = tv::admin::consoleShortKeywordIndex().work();
    return {a.builds + b.builds, a.statements + b.statements, a.textsRead + b.textsRead, a.removed + b.removed,
            a.unchanged + b.unchanged};
  }

  // The list by the database's LIKE over the texts.
  std::vector<int64_t> byLike(const ConsoleListFilter& f, std::string_view sort = "id", bool asc = false) {
    auto ids = tv::data::documents::consoleListIDs(db(), f, sort, asc, std::nullopt);
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value;
  }
  // The list as the console answers it, and how its index stood.
  tv::admin::KeywordMatches answer(const ConsoleListFilter& f, std::string_view sort = "id", bool asc = false) {
    auto ids = tv::admin::keywordListIDs(recording_, f, sort, asc);
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value;
  }
  std::vector<int64_t> listed(const ConsoleListFilter& f, std::string_view sort = "id", bool asc = false) {
    return answer(f, sort, asc).ids;
  }
  // Every document holding the keyword, from its index.
  std::vector<int64_t> matched(const std::string& k) {
    auto m = tv::admin::keywordMatches(recording_, k);
    EXPECT_TRUE(m.ok()) << m.err.message();
    return m.value.ids;
  }
  static ConsoleListFilter keyword(const std::string& k) {
    ConsoleListFilter f;
    f.keyword = k;
    return f;
  }

  std::shared_ptr<GatedDatabase> recording_;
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
  // Words of two characters as a whole text, at a text's start and end.
  const int64_t slope = add("山坡", "组件的缓存", "节流");
  const int64_t ui = add("Build UI", "Vue组件 and zio", "");
  build();

  using Ids = std::vector<int64_t>;
  struct Case {
    std::string keyword;
    Ids found;  // by id, newest first
  } cases[] = {
      {"install", {guide}},        // the title
      {"before you", {guide}},     // the content, across a space
      {"first steps", {guide}},    // the description
      {"INSTALL gUIDE", {guide}},  // letter case folded
      {"stall", {guide}},          // inside a word
      {"quokka", {draft, shown}},  // a draft listed; review and the bin not
      {"50%", {disk}},             // "%" is itself
      {"5% ", {disk}},
      {"a_b", {snake}},    // "_" is itself (not "axb", not "a-b")
      {"每个节点", {zh}},  // Chinese inside a sentence
      {"节点与代理", {zh}},
      {"\"hello world\"", {quoted}},  // quotes, doubled in the phrase
      {"said \"hel", {quoted}},
      {"\"\"\"", {}},
      {"hello AND world", {}},  // the index's syntax is plain text
      {"wor*", {}},
      {"zebrafish", {}},
      // Two characters.
      {"节点", {zh}},         // inside a sentence and a description's start
      {"山坡", {slope}},      // a whole title
      {"组件", {ui, slope}},  // a text's start, and after Latin letters
      {"缓存", {slope}},      // a text's end
      {"节流", {slope}},      // a whole description
      {"理。", {zh}},         // the last two of a text
      {"e组", {ui}},          // Latin then Chinese
      {"ui", {ui, guide}},    // inside a word, and a title's end in capitals
      {"UI", {ui, guide}},
      {"uI", {ui, guide}},
      {"io", {ui}},  // a text's end
      {"zi", {ui}},
      {"kT", {}},  // a title's end and the content's start are two texts
      {"a-", {under}},
      // One character.
      {"a", {ui, draft, shown, quoted, snake, under, disk, guide}},
      {"A", {ui, draft, shown, quoted, snake, under, disk, guide}},
      {"z", {ui}},
      {"集", {zh}},     // a title's first
      {"存", {slope}},  // a text's last
      {"节", {slope, zh}},
      {"%", {disk}},
      {"_", {snake}},
      {"\"", {quoted}},
      {"。", {zh}},
      {"x", {empty, under}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    auto m = tv::admin::keywordMatches(recording_, c.keyword);
    ASSERT_TRUE(m.ok()) << m.err.message();
    EXPECT_EQ(m.value.state, KeywordIndexState::Current);
    const Ids like = byLike(keyword(c.keyword));
    EXPECT_EQ(like, c.found) << "the database's LIKE";
    recording_->take();
    const tv::admin::KeywordMatches a = answer(keyword(c.keyword));
    EXPECT_EQ(a.ids, like);
    EXPECT_EQ(a.state, KeywordIndexState::Current);
    for (const std::string& sql : recording_->take()) EXPECT_FALSE(has(sql, "LIKE")) << sql;
  }
  // A keyword no text can hold matches nothing, and reads no text either.
  for (std::string odd : {std::string("a\0b", 3), std::string("\xff\xfe"), std::string("\xe8\x8a")}) {
    auto m = tv::admin::keywordMatches(recording_, odd);
    ASSERT_TRUE(m.ok()) << m.err.message();
    EXPECT_EQ(m.value.ids, Ids{});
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
  // The first keyword waits a moment for the index's first build (a small
  // site's is done by then).
  EXPECT_EQ(listed(keyword("upgrade")), std::vector<int64_t>{page});
  EXPECT_EQ(listed(keyword("up")), std::vector<int64_t>{page});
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
  EXPECT_EQ(listed(keyword("di")), std::vector<int64_t>{other});
  ASSERT_TRUE(
      tvtest::waitUntil("the index to hold it", [&] { return matched("dingo") == std::vector<int64_t>{other}; }));
  // Twice in one second, under one stamp: the second text is found too.
  const int64_t stamp = tv::clock::nowUnix() + 100;
  exec("UPDATE " + table("documents") + " SET status = 1, content = 'A koala.', updated_at = ? WHERE id = ?",
       {stamp, page});
  tv::docs::noteHiddenDocumentChange();
  build();
  exec("UPDATE " + table("documents") + " SET content = 'A numbat.', updated_at = ? WHERE id = ?", {stamp, page});
  tv::docs::noteHiddenDocumentChange();
  build();
  EXPECT_EQ(matched("numbat"), std::vector<int64_t>{page});
  EXPECT_EQ(matched("koala"), std::vector<int64_t>{});
  EXPECT_EQ(matched("nu"), std::vector<int64_t>{page});
  EXPECT_EQ(matched("ko"), std::vector<int64_t>{});
}

// Once built, a keyword of any length costs the list one statement of
// ids, whatever the number of matches, and no statement reads a text; a
// change costs each builder the changed document's text alone.
TEST_P(ConsoleSearch, AKeywordReadsNoTextOnceTheIndexIsBuilt) {
  const int64_t rare = add("Rare", "A kakapo.");
  addMany(6000, "Every configuration option of the server.");
  build();
  tv::docs::TextIndexWork before = work();
  for (const char* word : {"kakapo", "configuration", "ka", "on", "y"}) {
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
  EXPECT_EQ(listed(keyword("ka")), std::vector<int64_t>{rare});
  EXPECT_EQ(listed(keyword("configuration")).size(), 6000u);
  EXPECT_EQ(listed(keyword("on")).size(), 6000u);
  tv::docs::TextIndexWork after = work();
  EXPECT_EQ(after.textsRead, before.textsRead) << "a list reads no text, nor does it bring a build";

  exec("UPDATE " + table("documents") + " SET title = 'Kea', updated_at = ? WHERE id = ?",
       {tv::clock::nowUnix(), rare});
  tv::docs::noteHiddenDocumentChange();
  build();
  after = work();
  EXPECT_EQ(after.textsRead - before.textsRead, 2u) << "one text for each index";
  EXPECT_EQ(listed(keyword("kea")), std::vector<int64_t>{rare});
  EXPECT_EQ(listed(keyword("ke")), std::vector<int64_t>{rare});
}

// A batch of status changes moves the documents' stamps, not their texts:
// every text the builders read again keeps its words (none is taken out
// and written again), and the list answers the new states at once.
TEST_P(ConsoleSearch, ABatchOfStatusChangesRewritesNoWords) {
  constexpr int kBatch = 300;
  addMany(kBatch, "Every configuration option of the server.");
  build();
  std::vector<int64_t> all = listed(keyword("configuration"));
  ASSERT_EQ(all.size(), static_cast<size_t>(kBatch));
  const tv::docs::TextIndexWork before = work();
  auto changed = tv::admin::setDocumentStatus(recording_, all, 0, tv::clock::nowUnix());
  ASSERT_TRUE(changed.ok()) << changed.err.message();
  ASSERT_EQ(changed.value.doneCount(), kBatch);
  tv::docs::noteHiddenDocumentChange();
  build();
  const tv::docs::TextIndexWork after = work();
  EXPECT_GE(after.textsRead - before.textsRead, 2u * kBatch) << "each index read each text again";
  EXPECT_EQ(after.unchanged - before.unchanged, after.textsRead - before.textsRead) << "and kept every word";
  EXPECT_EQ(after.removed, before.removed);

  ConsoleListFilter drafts = keyword("configuration");
  drafts.status = 0;
  for (const char* word : {"configuration", "er"}) {
    SCOPED_TRACE(word);
    drafts.keyword = word;
    const tv::admin::KeywordMatches a = answer(drafts);
    EXPECT_EQ(a.state, KeywordIndexState::Current);
    EXPECT_EQ(a.ids.size(), static_cast<size_t>(kBatch));
    EXPECT_EQ(a.ids, byLike(drafts));
  }
}

// While a builder is held back (its first build, a large import), the
// list answers from what the index holds and says so: the list's own
// conditions are the database's, so a change of state shows at once; a
// text written meanwhile is found once the index has it. An index not
// built yet matches nothing and says it is being built. No keyword reads
// a text.
TEST_P(ConsoleSearch, AnIndexBehindAnswersFromWhatItHoldsAndSaysSo) {
  const int64_t first = add("Wombat burrows", "Deep ones.");
  const int64_t second = add("Wombat diet", "Grass.");
  recording_->shut();
  for (const char* word : {"wombat", "wo"}) {
    SCOPED_TRACE(word);
    recording_->take();
    const tv::admin::KeywordMatches a = answer(keyword(word));
    EXPECT_EQ(a.state, KeywordIndexState::Building);
    EXPECT_EQ(a.ids, std::vector<int64_t>{});
    for (const std::string& sql : recording_->take()) EXPECT_FALSE(has(sql, "LIKE")) << sql;
    EXPECT_EQ(tv::admin::keywordIndexState(recording_, word), KeywordIndexState::Building);
  }
  recording_->open();
  build();

  recording_->shut();
  auto changed = tv::admin::setDocumentStatus(recording_, {first}, 0, tv::clock::nowUnix());
  ASSERT_TRUE(changed.ok()) << changed.err.message();
  tv::docs::noteHiddenDocumentChange();
  const int64_t third = add("Wombat tracks", "In the snow.");
  ASSERT_TRUE(tvtest::waitUntil("a builder held at the gate", [&] { return recording_->held() > 0; }));
  ConsoleListFilter drafts = keyword("wombat");
  drafts.status = 0;
  for (const char* word : {"wombat", "wo"}) {
    SCOPED_TRACE(word);
    recording_->take();
    const tv::admin::KeywordMatches a = answer(keyword(word));
    EXPECT_EQ(a.state, KeywordIndexState::CatchingUp);
    EXPECT_EQ(a.ids, (std::vector<int64_t>{second, first})) << "what the index holds";
    for (const std::string& sql : recording_->take()) EXPECT_FALSE(has(sql, "LIKE")) << sql;
    drafts.keyword = word;
    EXPECT_EQ(listed(drafts), std::vector<int64_t>{first}) << "the state is the database's";
    EXPECT_EQ(tv::admin::keywordIndexState(recording_, word), KeywordIndexState::CatchingUp);
  }
  recording_->open();
  build();
  for (const char* word : {"wombat", "wo"}) {
    SCOPED_TRACE(word);
    const tv::admin::KeywordMatches a = answer(keyword(word));
    EXPECT_EQ(a.state, KeywordIndexState::Current);
    EXPECT_EQ(a.ids, (std::vector<int64_t>{third, second, first}));
  }
}

// An index left whole on disk by an earlier run answers the first keyword
// after a start from the file, reading no text again.
TEST_P(ConsoleSearch, AStartWithTheIndexOnDiskAnswersFromIt) {
  const int64_t kept = add("Platypus", "Eggs, and a bill.");
  build();
  const tv::docs::TextIndexWork before = work();
  // Another file asked for, then this one again: as a restart finds it.
  tv::admin::consoleSearchIndex().setPath(dir_ + "/elsewhere.sqlite3");
  tv::admin::consoleShortKeywordIndex().setPath(dir_ + "/elsewhere-short.sqlite3");
  tv::admin::consoleSearchIndex().setPath(dir_ + "/console.sqlite3");
  tv::admin::consoleShortKeywordIndex().setPath(dir_ + "/console-short.sqlite3");
  for (const char* word : {"platypus", "pl"}) {
    SCOPED_TRACE(word);
    const tv::admin::KeywordMatches a = answer(keyword(word));
    EXPECT_EQ(a.state, KeywordIndexState::Current);
    EXPECT_EQ(a.ids, std::vector<int64_t>{kept});
  }
  EXPECT_EQ(work().textsRead, before.textsRead);
}

TOLVEX_ON_BOTH_DATABASES(ConsoleSearch);

}  // namespace
}  // namespace consolesearch
