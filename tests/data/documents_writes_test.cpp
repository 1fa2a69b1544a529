// The documents table as the writing side reads and writes it, and the
// writer's list of their own documents, on both databases.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "data/both_databases.h"
#include "data/documents.h"
#include "db/transaction.h"

namespace tv::data::documents {
namespace {

class DocumentWrites : public testsupport::BothDatabases {
 protected:
  // A document row with the columns the cases tell apart.
  void document(int64_t id, int64_t projectID, const std::string& slug, int64_t status, int64_t audit,
                int64_t author = 7, const std::string& title = "T") {
    exec("INSERT INTO " + table("documents") +
             " (id, project_id, title, slug, content, status, audit_status, author_id, comments_enabled) "
             "VALUES (?, ?, ?, ?, 'text', ?, ?, ?, 0)",
         {id, projectID, title, slug, status, audit, author});
  }
  int64_t count(const std::string& sql, const db::Args& args = {}) {
    auto n = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(n.ok()) << n.err.message();
    return tv::toInt64(n.value);
  }
};

// The whole-row reads find what their scope says, and their rows read the
// columns as stored (NULL texts as "").
TEST_P(DocumentWrites, WholeRowsAreTypedAndScoped) {
  document(1, 1, "docs/a.md", 1, 2, 7, "Alpha");
  document(2, 1, "docs/b.md", -1, 1);
  document(3, 2, "docs/c.md", 0, 0);
  struct Case {
    int64_t id, projectID;
    bool live, inProject;
  } cases[] = {
      {1, 1, true, true},    // published, in its project
      {2, 1, false, true},   // in the recycle bin: no live row, still the project's
      {3, 1, true, false},   // another project's draft
      {9, 1, false, false},  // missing
  };
  for (const Case& c : cases) {
    auto live = liveWholeRow(db(), c.id);
    ASSERT_TRUE(live.ok()) << live.err.message();
    EXPECT_EQ(live.value.has_value(), c.live) << c.id;
    auto inProject = wholeRowInProject(db(), c.id, c.projectID);
    ASSERT_TRUE(inProject.ok()) << inProject.err.message();
    EXPECT_EQ(inProject.value.has_value(), c.inProject) << c.id;
  }
  auto row = liveWholeRow(db(), 1);
  ASSERT_TRUE(row.ok() && row.value);
  const WriterDocument& d = *row.value;
  EXPECT_EQ(d.id, 1);
  EXPECT_EQ(d.projectID, 1);
  EXPECT_EQ(d.authorID, 7);
  EXPECT_EQ(d.title, "Alpha");
  EXPECT_EQ(d.slug, "docs/a.md");
  EXPECT_EQ(d.content, "text");
  EXPECT_EQ(d.contentMD, "");
  EXPECT_EQ(d.description, "");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.auditStatus, 2);
  EXPECT_EQ(d.commentsEnabled, 0);

  auto owners = liveOwnerRowsByIDs(db(), {1, 2, 3, 9});
  ASSERT_TRUE(owners.ok()) << owners.err.message();
  std::vector<std::tuple<int64_t, int64_t, int64_t>> got;
  for (const LiveDocumentOwner& o : owners.value) got.emplace_back(o.id, o.authorID, o.status);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{1, 7, 1}, {3, 7, 0}}));
}

// A save's insert and update write what they were given; the taken-path
// checks see every status and leave the document itself out; inside a
// transaction a taken path comes back as a duplicate and the transaction
// goes on.
TEST_P(DocumentWrites, SavesAndTakenPaths) {
  const std::string title = "Title", slug = "docs/t.md", body = "# body", hash = "h", name = "ann";
  WrittenDocument w;
  w.projectID = 1;
  w.title = title;
  w.slug = slug;
  w.content = body;
  w.fileHash = hash;
  w.status = 0;
  w.auditStatus = 1;
  w.authorID = 5;
  w.authorName = name;
  w.now = 100;
  auto id = insertWritten(db(), w);
  ASSERT_TRUE(id.ok()) << id.err.message();
  auto row = wholeRowInProject(db(), id.value, 1);
  ASSERT_TRUE(row.ok() && row.value);
  EXPECT_EQ(row.value->content, body);
  EXPECT_EQ(row.value->contentMD, body);
  EXPECT_EQ(row.value->commentsEnabled, 1);  // the column's default
  EXPECT_EQ(row.value->authorID, 5);

  exec("UPDATE " + table("documents") + " SET reject_reason = 'no', status = -1 WHERE id = ?", {id.value});
  struct Taken {
    int64_t projectID;
    std::string slug, other;
    int64_t except;
    bool taken;
  } cases[] = {
      {1, slug, "", 0, true},          // in the recycle bin, still taken
      {1, slug, "", id.value, false},  // the document itself
      {2, slug, "", 0, false},         // another project
      {1, "docs/t", slug, 0, true},    // either of two
      {1, "docs/t", "docs/t.markdown", 0, false},
  };
  for (const Taken& c : cases) {
    auto got = c.other.empty() ? slugTakenInProject(db(), c.projectID, c.slug, c.except)
                               : eitherSlugTakenInProject(db(), c.projectID, c.slug, c.other, c.except);
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.value, c.taken) << c.projectID << " " << c.slug << " " << c.other;
  }

  w.status = 1;
  w.commentsEnabled = 0;
  auto changed = updateWritten(db(), id.value, w);
  ASSERT_TRUE(changed.ok()) << changed.err.message();
  EXPECT_EQ(changed.value, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM " + table("documents") +
                      " WHERE id = ? AND reject_reason IS NULL AND status = 1 AND comments_enabled = 0",
                  {id.value}),
            1);

  auto tx = db::Transaction::Begin(handle());
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  auto twice = insertWrittenUnlessTaken(tx.value, w);
  EXPECT_TRUE(db::IsDuplicateKeyError(twice.err)) << twice.err.message();
  const std::string free = "docs/u.md";
  w.slug = free;
  auto other = insertWrittenUnlessTaken(tx.value, w);
  ASSERT_TRUE(other.ok()) << other.err.message();
  ASSERT_TRUE(assignShortID(tx.value, other.value, "u1").ok());
  ASSERT_TRUE(tx.value.Commit().ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM " + table("documents") + " WHERE slug = ? AND short_id = 'u1'", {free}), 1);
}

// The slugs an import's stem meets: the stem and "stem-..." (the stem's
// LIKE wildcards taken as text), in any status.
TEST_P(DocumentWrites, SlugsOfAStem) {
  struct Seed {
    int64_t project;
    const char* slug;
    int64_t status;
  } seeds[] = {{1, "a_b", 1},  {1, "a_b-2", -1}, {1, "a_b-x", 0}, {1, "axb-3", 0},
               {1, "a_bc", 0}, {1, "a_b/c", 0},  {2, "a_b-4", 0}};
  int64_t id = 0;
  for (const Seed& s : seeds) document(++id, s.project, s.slug, s.status, 0);
  auto rows = slugsOfStem(db(), 1, "a_b");
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  std::map<std::string, bool> got;
  for (const StemSlug& s : rows.value) got[s.slug] = s.same;
  EXPECT_EQ(got, (std::map<std::string, bool>{{"a_b", true}, {"a_b-2", false}, {"a_b-x", false}}));
}

TOLVEX_ON_BOTH_DATABASES(DocumentWrites);

class WriterList : public DocumentWrites {};

// The writer's counts by state and a page of their rows: narrowed to a
// state (as review on or off reads it), ordered, paged, with the project's
// columns and the character count of the text that is not blank.
TEST_P(WriterList, CountsAndPages) {
  exec("INSERT INTO " + table("projects") +
       " (id, user_id, name, slug, category_type, directory_id, status) VALUES (1, 1, 'Site', 'site', 0, 0, 1)");
  document(1, 1, "site/b.md", 0, 0, 7, "b");
  document(2, 1, "site/a.md", 1, 1, 7, "a");
  document(3, 1, "site/d.md", 1, 0, 7, "d");
  document(4, 0, "doc/c.md", 1, 2, 7, "c");
  document(5, 1, "site/e.md", -1, 1, 7, "e");
  document(6, 1, "site/f.md", 1, 1, 8, "f");
  exec("UPDATE " + table("documents") + " SET content_md = '  ', content = ? WHERE id = 1",
       {std::string("h\xC3\xA9llo")});

  WriterListScope scope(7);
  auto counts = countByListState(db(), scope);
  ASSERT_TRUE(counts.ok()) << counts.err.message();
  std::map<std::pair<int64_t, int64_t>, int64_t> byState;
  for (const WriterStateCount& c : counts.value) byState[{c.status, c.auditStatus}] = c.count;
  EXPECT_EQ(byState,
            (std::map<std::pair<int64_t, int64_t>, int64_t>{{{0, 0}, 1}, {{1, 0}, 1}, {{1, 1}, 1}, {{1, 2}, 1}}));

  struct Case {
    std::optional<WriterListState> state;
    bool reviewOn;
    WriterListOrder order;
    int64_t limit, offset;
    std::vector<int64_t> ids;
  } cases[] = {
      {std::nullopt, true, WriterListOrder::TitleAsc, 10, 0, {2, 1, 4, 3}},
      {std::nullopt, true, WriterListOrder::TitleDesc, 2, 1, {4, 1}},
      {WriterListState::Draft, true, WriterListOrder::TitleAsc, 10, 0, {1}},
      {WriterListState::Published, true, WriterListOrder::TitleAsc, 10, 0, {2}},
      {WriterListState::InReview, true, WriterListOrder::TitleAsc, 10, 0, {3}},
      {WriterListState::Rejected, true, WriterListOrder::TitleAsc, 10, 0, {4}},
      {WriterListState::Published, false, WriterListOrder::TitleAsc, 10, 0, {2, 4, 3}},
      {WriterListState::InReview, false, WriterListOrder::TitleAsc, 10, 0, {}},
  };
  for (const Case& c : cases) {
    auto page = writerListPage(db(), scope, c.state, c.reviewOn, c.order, c.limit, c.offset);
    ASSERT_TRUE(page.ok()) << page.err.message();
    std::vector<int64_t> ids;
    for (const WriterListRow& row : page.value) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << static_cast<int>(c.state.value_or(WriterListState::Draft)) << " " << c.reviewOn;
  }

  auto page = writerListPage(db(), scope, std::nullopt, true, WriterListOrder::TitleAsc, 10, 0);
  ASSERT_TRUE(page.ok() && page.value.size() == 4);
  const WriterListRow& draft = page.value[1];
  EXPECT_EQ(draft.charCount, 5);  // content_md is blank: the characters of content
  EXPECT_EQ(draft.projectName, std::optional<std::string>("Site"));
  EXPECT_EQ(draft.categoryType, std::optional<int64_t>(0));
  EXPECT_EQ(draft.projectStatus, 1);
  const WriterListRow& loose = page.value[2];
  EXPECT_EQ(loose.id, 4);
  EXPECT_EQ(loose.projectName, std::nullopt);  // no project
  EXPECT_EQ(loose.categoryType, std::nullopt);

  WriterListScope under(7);
  under.narrowToPath("site");
  auto narrowed = writerListPage(db(), under, std::nullopt, true, WriterListOrder::TitleAsc, 10, 0);
  ASSERT_TRUE(narrowed.ok()) << narrowed.err.message();
  std::vector<int64_t> ids;
  for (const WriterListRow& row : narrowed.value) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1, 3}));
}

// The writer's counts in one statement: states as review reads them (the
// recycle bin counted where the state says so), documents only in an
// existing project, the sums over their own documents.
TEST_P(WriterList, TheWritersSummary) {
  exec("INSERT INTO " + table("projects") +
       " (id, user_id, name, slug, category_type, status) VALUES (1, 7, 'Mine', 'mine', 1, 1), "
       "(2, 7, 'Gone', 'gone', 1, 0), (3, 8, 'Other', 'other', 1, 1)");
  document(1, 1, "doc/mine/a.md", 1, 1);
  document(2, 1, "doc/mine/b.md", 0, 0);
  document(3, 1, "doc/mine/c.md", 1, 2);
  document(4, 9, "doc/x/d.md", -1, 0);
  document(5, 3, "doc/other/e.md", 1, 1, 8);
  exec("UPDATE " + table("documents") + " SET view_count = id * 10, like_count = id, comment_count = 1");
  exec("INSERT INTO " + table("document_favorites") + " (document_id, user_id) VALUES (5, 7), (1, 8), (3, 8)");
  struct Case {
    int64_t user;
    AuthorSummary want;
  } cases[] = {
      {7, {1, 3, 1, 1, 2, 1, 1, 100, 10, 0, 4}},
      {8, {1, 1, 2, 1, 0, 0, 0, 50, 5, 0, 1}},
      {9, {}},
  };
  for (const Case& c : cases) {
    auto got = authorSummary(db(), c.user);
    ASSERT_TRUE(got.ok()) << got.err.message();
    const AuthorSummary& s = got.value;
    EXPECT_EQ(std::vector<int64_t>({s.projects, s.documents, s.favoritesGiven, s.published, s.pending, s.drafts,
                                    s.rejected, s.views, s.likes, s.favoritesReceived, s.comments}),
              std::vector<int64_t>({c.want.projects, c.want.documents, c.want.favoritesGiven, c.want.published,
                                    c.want.pending, c.want.drafts, c.want.rejected, c.want.views, c.want.likes,
                                    c.want.favoritesReceived, c.want.comments}))
        << c.user;
  }
}

TOLVEX_ON_BOTH_DATABASES(WriterList);

}  // namespace
}  // namespace tv::data::documents
