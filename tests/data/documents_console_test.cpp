// The console's questions over the documents table, on both databases: the
// document list and its export, the editor's load, the recycle bin, the
// review queue and its document, the reports list, the dashboard's recent
// changes, the count of a project's documents by its slug and the slugs a
// move reads. Each case seeds a small site and compares the typed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "both_databases.h"
#include "data/documents.h"
#include "db/executor.h"
#include "db/transaction.h"

namespace {

namespace docs = tv::data::documents;

// Checks the console's reads of the documents layer by comparing the ids and fields they return
// with what a fixed set of rows must give. Each test first calls seed(), which fills users,
// directories, projects and documents, and then returns if that left a fatal failure, because a
// fatal assertion inside a helper ends only the helper. Most tests then walk a table of cases,
// asking the count and the page with the same filter so that the two are held to the same answer.
// The expected ids and their order follow from the dates, states and texts in seed(), so a changed
// seed row can alter the expectations of several tests at once.
class DocumentsConsole : public tv::testsupport::BothDatabases {
 protected:
  // Two projects: "guide" (site project, directory 1 active) and "mine" (a
  // deleted user category whose directory 2 is inactive); documents
  // published, draft, pending, rejected and in the recycle bin, two without
  // a project; users 1 (alice) and 2 (bob).
  void seed() {
    exec("INSERT INTO " + table("users") + " (userid, username, email) VALUES (1, 'alice', 'a@x'), (2, 'bob', 'b@x')");
    exec("INSERT INTO " + table("directories") +
         " (id, parent_id, path_prefix, slug, name, status) VALUES (1, 0, 'guide', 'guide', 'Guide', 1), "
         "(2, 0, 'mine', 'mine', 'Mine', 0)");
    // Project 20 has status 0, yet its document 3 is expected in the console's lists and counts:
    // these reads do not drop a document because its project is deleted.
    exec("INSERT INTO " + table("projects") +
         " (id, user_id, name, slug, status, category_type, directory_id) VALUES (10, 1, 'Guide', 'guide', 1, 0, 1), "
         "(20, 2, 'Mine', 'mine', 0, 1, 2)");
    // id, project, title, slug, status, audit, views, created, updated,
    // content, content_md, description, author.
    addDocument(1, 10, "Install", "guide/install.md", 1, 1, 7, 100, 500, "# Install", "# Install now", "", 1);
    // content_md is NULL and content is "four", so the length read for this row must be 4. It is
    // also the only approved draft outside the recycle bin.
    addDocument(2, 10, "Setup", "guide/setup.md", 0, 1, 3, 200, 400, "four", nullptr, "About setup", 1);
    // All three texts are NULL, which the reads below must turn into empty strings and a length of
    // 0.
    addDocument(3, 20, "Notes", "mine/notes.md", 1, 1, 9, 300, 300, nullptr, nullptr, nullptr, 2);
    addDocument(4, 10, "Waiting", "guide/waiting.md", 1, 0, 0, 400, 200, "w", nullptr, nullptr, 2);
    // Updated at 600, later than the other seeded rows, so it would come first in the export or
    // the review queue if the recycle bin were not left out there.
    addDocument(5, 10, "Binned", "guide/binned.md", -1, 1, 1, 500, 600, "b", nullptr, "old setup", 1);
    // Project 0 has no row in the projects table, and the two texts are empty rather than NULL.
    // The document must still be listed, with empty project fields.
    addDocument(6, 0, "Loose", "loose.md", 1, 1, 0, 600, 100, "", "", nullptr, 0);
    // Id 7 is left free here; the recycle bin test adds its own document under it.
    addDocument(8, 0, "Rejected", "rejected.md", 0, 2, 0, 800, 150, nullptr, nullptr, nullptr, 0);
    exec("UPDATE " + table("documents") + " SET reject_reason = 'thin', short_id = 'S8' WHERE id = 8");
  }

  // Passing nullptr for a text stores NULL and passing "" stores an empty text. The author's name
  // is made from the id, "author1" for author 1, and so differs from the username "alice"; that
  // lets the tests tell the name stored with the document from the one read from the users table.
  void addDocument(int64_t id, int64_t project, const char* title, const char* slug, int64_t status, int64_t audit,
                   int64_t views, int64_t created, int64_t updated, const char* content, const char* contentMD,
                   const char* description, int64_t author) {
    auto text = [](const char* s) { return s ? tv::Value(std::string(s)) : tv::Value(); };
    // The values are bound by position: fourteen columns, fourteen marks and fourteen values,
    // which must stay in the same order when a column is added.
    exec("INSERT INTO " + table("documents") +
             " (id, project_id, title, slug, status, audit_status, view_count, created_at, updated_at, content, "
             "content_md, description, author_id, author_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {id, project, std::string(title), std::string(slug), status, audit, views, created, updated, text(content),
          text(contentMD), text(description), author, author == 0 ? std::string() : "author" + std::to_string(author)});
  }

  // Keeps the rows' order, so comparing the result with a list of ids checks the sorting as well
  // as the selection. It works for any row type with an id.
  template <class Row>
  static std::vector<int64_t> idsOf(const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(r.id);
    return out;
  }
};

// The console list is read in two steps: consoleListPage gives the ids of one page in the sorted
// order, and consoleListEntries then reads the full rows for given ids. The cases cover the first
// step with its count, and the rows after the loop cover the second.
TEST_P(DocumentsConsole, TheListFiltersSortsAndReadsItsRows) {
  seed();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    // Filled by position in the table below: the second text is the folder, the third the
    // project's slug and the fourth the status. An empty text or a missing status leaves that
    // condition out, so {} lists drafts and published documents alike.
    docs::ConsoleListFilter filter;
    const char* sort;
    bool ascending;
    std::vector<int64_t> ids;  // approved, outside the recycle bin
  } cases[] = {
      {"all by creation", {}, "created_at", false, {6, 3, 2, 1}},
      {"all by title", {}, "title", true, {1, 6, 3, 2}},
      {"by views, ties newest first", {}, "view_count", false, {3, 1, 2, 6}},
      {"published", {"", "", "", 1, {}}, "id", true, {1, 3, 6}},
      {"drafts", {"", "", "", 0, {}}, "id", true, {2}},
      {"a folder", {"", "guide", "", std::nullopt, {}}, "id", true, {1, 2}},
      {"a project", {"", "", "mine", std::nullopt, {}}, "id", true, {3}},
      {"a project wins over the folder", {"", "guide", "mine", std::nullopt, {}}, "id", true, {3}},
      {"nothing", {"", "none", "", std::nullopt, {}}, "id", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count takes the filter alone, while the page also takes the sort, a limit and an offset.
    // The limit of 10 is above the four documents that can match, so both must agree with the size
    // of the expected list.
    auto count = docs::countConsoleList(db(), c.filter);
    ASSERT_TRUE(count.ok()) << count.err.message();
    EXPECT_EQ(count.value, static_cast<int64_t>(c.ids.size()));
    auto page = docs::consoleListPage(db(), c.filter, c.sort, c.ascending, 10, 0);
    ASSERT_TRUE(page.ok()) << page.err.message();
    EXPECT_EQ(idsOf(page.value), c.ids);
    // A window of the same order.
    if (c.ids.size() > 2) {
      // Limit 2 from offset 1 must give the second and third ids: {6, 3, 2, 1} by creation gives
      // {3, 2}. The check on the size above keeps begin() + 3 inside the expected list.
      auto second = docs::consoleListPage(db(), c.filter, c.sort, c.ascending, 2, 1);
      ASSERT_TRUE(second.ok()) << second.err.message();
      EXPECT_EQ(idsOf(second.value), std::vector<int64_t>(c.ids.begin() + 1, c.ids.begin() + 3));
    }
  }

  // The rows come back in the order asked, a missing id left out, with
  // their project, the project's active directory and their length.
  auto rows = docs::consoleListEntries(db(), {3, 99, 1, 6, 2});
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  // Fatal, because the lines below reach into the rows by index. Document 3 is at 0, 1 at 1, 6 at
  // 2 and 2 at 3, the order of the request without 99.
  ASSERT_EQ(idsOf(rows.value), (std::vector<int64_t>{3, 1, 6, 2}));
  const docs::ConsoleListRow& notes = rows.value[0];
  EXPECT_EQ(notes.projectSlug, "mine");
  EXPECT_EQ(notes.projectName, "Mine");
  EXPECT_EQ(notes.categoryType, 1);
  // The project still names its directory by id although that directory is inactive; only the path
  // is left empty.
  EXPECT_EQ(notes.projectDirectoryID, 2);
  EXPECT_EQ(notes.projectDirectory, "") << "an inactive directory gives no path";
  EXPECT_EQ(notes.charCount, 0) << "no text";
  const docs::ConsoleListRow& install = rows.value[1];
  EXPECT_EQ(install.title, "Install");
  EXPECT_EQ(install.slug, "guide/install.md");
  EXPECT_EQ(install.projectID, 10);
  EXPECT_EQ(install.projectDirectory, "guide");
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.auditStatus, 1);
  EXPECT_EQ(install.viewCount, 7);
  EXPECT_EQ(install.createdAt, 100);
  EXPECT_EQ(install.updatedAt, 500);
  // "# Install now" has 13 characters and the content "# Install" has 9, so 13 shows which of the
  // two columns was measured.
  EXPECT_EQ(install.charCount, 13) << "content_md first";
  const docs::ConsoleListRow& loose = rows.value[2];
  EXPECT_EQ(loose.projectSlug, "") << "no project";
  EXPECT_EQ(loose.categoryType, 0);
  EXPECT_EQ(rows.value[3].charCount, 4) << "content when content_md is NULL";
}

// A folder is matched as the path it is: "_", "%" and "!" in it match
// only themselves, in the list, the export and the directory screens.
TEST_P(DocumentsConsole, AFolderIsMatchedLiterally) {
  seed();
  if (HasFatalFailure()) return;
  // Raised before each insert, so the slugs get the ids 31 to 40 in the order written: 31 is
  // "w_x/a.md", 35 is the bare "w_x" and 40 is "a!!b/i.md". These lie above the seeded ids.
  int64_t id = 30;
  for (const char* slug : {"w_x/a.md", "w_x/sub/b.md", "wax/c.md", "wax/sub/d.md", "w_x", "50%/e.md", "50x/f.md",
                           "a!b/g.md", "ab/h.md", "a!!b/i.md"}) {
    ++id;
    addDocument(id, 10, slug, slug, 1, 1, 0, id, id, "", nullptr, nullptr, 1);
  }
  if (HasFatalFailure()) return;
  // Takes its own copy, so the caller's rows keep their order. It is needed where a read is not in
  // id order: the export puts the newest update first, and so gives 32 before 31 for "w_x".
  auto sorted = [](std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Document 35, whose slug is exactly "w_x", separates the two lists: it is at the path but not
  // below it. Read as a pattern, "w_x" would also bring in 33 and 34 under "wax", "50%" would
  // bring in 37, and "w%" would match where nothing is expected.
  struct Case {
    const char* path;
    std::vector<int64_t> below;      // the list's and the export's folder
    std::vector<int64_t> atOrBelow;  // the directory screens'
    // The names of the direct child folders, without the path above them: "sub", not "w_x/sub". A
    // folder that holds only files, such as "w_x/sub" itself, gives none.
    std::vector<std::string> folders;
  } cases[] = {
      {"w_x", {31, 32}, {31, 32, 35}, {"sub"}},
      {"w_x/sub", {32}, {32}, {}},
      {"50%", {36}, {36}, {}},
      {"a!b", {38}, {38}, {}},
      {"w%", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    docs::ConsoleListFilter f;
    // Only the folder is set, so any difference between the cases comes from how the path is
    // matched.
    f.belowPath = c.path;
    auto count = docs::countConsoleList(db(), f);
    ASSERT_TRUE(count.ok()) << count.err.message();
    EXPECT_EQ(count.value, static_cast<int64_t>(c.below.size()));
    auto page = docs::consoleListPage(db(), f, "id", true, 20, 0);
    ASSERT_TRUE(page.ok()) << page.err.message();
    EXPECT_EQ(idsOf(page.value), c.below);
    auto exported = docs::consoleExportRows(db(), f, 20);
    ASSERT_TRUE(exported.ok()) << exported.err.message();
    EXPECT_EQ(sorted(idsOf(exported.value)), c.below);

    auto n = docs::countAtOrBelowPath(db(), c.path);
    ASSERT_TRUE(n.ok()) << n.err.message();
    EXPECT_EQ(n.value, static_cast<int64_t>(c.atOrBelow.size()));
    // idsAtOrBelowPath is asked here through a transaction, unlike the reads around it. Each case
    // opens its own and rolls it back, as nothing was written.
    auto tx = tv::db::Transaction::Begin(handle());
    ASSERT_TRUE(tx.ok()) << tx.err.message();
    auto ids = docs::idsAtOrBelowPath(tx.value, c.path);
    ASSERT_TRUE(ids.ok()) << ids.err.message();
    EXPECT_EQ(sorted(ids.value), c.atOrBelow);
    tx.value.Rollback();

    auto slugs = docs::slugsBelow(db(), c.path);
    ASSERT_TRUE(slugs.ok()) << slugs.err.message();
    // Only the number of slugs is compared, and it must equal the list's count: a document at the
    // path itself is not below it.
    EXPECT_EQ(slugs.value.size(), c.below.size());
    auto folders = docs::foldersBelow(db(), c.path);
    ASSERT_TRUE(folders.ok()) << folders.err.message();
    std::vector<std::string> names;
    for (const docs::ChildFolder& child : folders.value) names.push_back(child.name);
    EXPECT_EQ(names, c.folders);
    auto any = docs::anyFolderBelow(db(), c.path);
    ASSERT_TRUE(any.ok()) << any.err.message();
    // The yes-or-no question must agree with the list of folders for the same path, including the
    // paths that hold documents but no folder.
    EXPECT_EQ(any.value, !c.folders.empty());
  }
}

// The order comes from updated_at, 500, 400, 300 and 100 for the documents 1, 2, 3 and 6. The
// export takes a limit but no offset, so a limit of 2 keeps the two latest updates, 1 and 2.
TEST_P(DocumentsConsole, TheExportNewestUpdateFirst) {
  seed();
  if (HasFatalFailure()) return;
  struct Case {
    docs::ConsoleListFilter filter;
    int64_t limit;
    std::vector<int64_t> ids;
  } cases[] = {
      {{}, 10, {1, 2, 3, 6}},
      {{}, 2, {1, 2}},
      {{"", "", "guide", std::nullopt, {}}, 10, {1, 2}},
      {{"", "", "", 0, {}}, 10, {2}},
  };
  for (const Case& c : cases) {
    auto rows = docs::consoleExportRows(db(), c.filter, c.limit);
    ASSERT_TRUE(rows.ok()) << rows.err.message();
    EXPECT_EQ(idsOf(rows.value), c.ids) << c.filter.projectSlug << " " << c.limit;
  }
  auto rows = docs::consoleExportRows(db(), {}, 10);
  // Checks the size together with the success, since rows 0 and 3 are read below.
  ASSERT_TRUE(rows.ok() && rows.value.size() == 4u);
  const docs::ConsoleExportRow& install = rows.value[0];
  EXPECT_EQ(install.title, "Install");
  EXPECT_EQ(install.slug, "guide/install.md");
  EXPECT_EQ(install.projectSlug, "guide");
  EXPECT_EQ(install.projectID, 10);
  EXPECT_EQ(install.viewCount, 7);
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.createdAt, 100);
  EXPECT_EQ(install.updatedAt, 500);
  // The last row is document 6, which has no project: it stays in the export with an empty slug
  // instead of being dropped.
  EXPECT_EQ(rows.value[3].projectSlug, "");
}

// The editor's read looks at no state, so the draft 2 and the recycled 5 are found. An id that
// does not exist is a successful read holding nothing, not an error.
TEST_P(DocumentsConsole, TheEditorLoadsAnyDocument) {
  seed();
  if (HasFatalFailure()) return;
  struct Case {
    int64_t id;
    bool found;
    // NULL texts are expected as empty strings: document 2 has no content_md and so gives "" here,
    // without its content being put in its place.
    std::string title, content, contentMD, description;
    std::optional<std::string> projectSlug;  // none without a project
    int64_t status, projectID;
  } cases[] = {
      {1, true, "Install", "# Install", "# Install now", "", "guide", 1, 10},
      {2, true, "Setup", "four", "", "About setup", "guide", 0, 10},
      {5, true, "Binned", "b", "", "old setup", "guide", -1, 10},
      {6, true, "Loose", "", "", "", std::nullopt, 1, 0},
      {99, false, "", "", "", "", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = docs::forConsoleEditor(db(), c.id);
    ASSERT_TRUE(d.ok()) << d.err.message();
    ASSERT_EQ(d.value.has_value(), c.found);
    // Without this the lines below would read through an empty optional for id 99.
    if (!c.found) continue;
    EXPECT_EQ(d.value->id, c.id);
    EXPECT_EQ(d.value->title, c.title);
    EXPECT_EQ(d.value->content, c.content);
    EXPECT_EQ(d.value->contentMD, c.contentMD);
    EXPECT_EQ(d.value->description, c.description);
    // Compared as optionals, so a document without a project must give none; an empty slug would
    // fail for document 6.
    EXPECT_EQ(d.value->projectSlug, c.projectSlug);
    EXPECT_EQ(d.value->status, c.status);
    EXPECT_EQ(d.value->projectID, c.projectID);
  }
}

// A document's stored slug and whether another document holds a slug: the
// same answers on their own and inside a transaction, any status counted.
TEST_P(DocumentsConsole, TheStoredSlugAndAnotherHolderOfIt) {
  seed();
  if (HasFatalFailure()) return;
  struct Slug {
    int64_t id;
    std::optional<std::string> slug;
  } slugs[] = {{1, "guide/install.md"}, {5, "guide/binned.md"}, {6, "loose.md"}, {99, std::nullopt}};
  // The except id is the document that may keep the slug. "guide/install.md" belongs to document
  // 1, so it is held by another for document 2 but not for 1 itself. The recycled document 5 still
  // holds its slug, and "guide/%" must not match as a pattern.
  struct Held {
    const char* slug;
    int64_t except;
    bool held;
  } held[] = {{"guide/install.md", 2, true},
              {"guide/install.md", 1, false},
              {"guide/binned.md", 1, true},
              {"guide/%", 0, false},
              {"nowhere.md", 0, false}};
  // Takes an Executor so that the same checks run on the plain database and on a transaction. A
  // failed ASSERT in here leaves only the lambda.
  auto check = [&](tv::db::Executor on) {
    for (const Slug& c : slugs) {
      SCOPED_TRACE(c.id);
      auto got = docs::slugByID(on, c.id);
      ASSERT_TRUE(got.ok()) << got.err.message();
      EXPECT_EQ(got.value, c.slug);
    }
    for (const Held& c : held) {
      SCOPED_TRACE(c.slug);
      auto got = docs::slugHeldByOther(on, c.slug, c.except);
      ASSERT_TRUE(got.ok()) << got.err.message();
      EXPECT_EQ(got.value, c.held);
    }
  };
  {
    // The braces end this trace before the next one starts, so a failure names just the way it was
    // run.
    SCOPED_TRACE("on its own");
    check(db());
  }
  SCOPED_TRACE("inside a transaction");
  auto tx = tv::db::Transaction::Begin(handle());
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  check(tx.value);
}

TEST_P(DocumentsConsole, TheRecycleBinAndTheRecentChanges) {
  seed();
  if (HasFatalFailure()) return;
  // Has the same updated_at as document 5, so the two can only be ordered by id, and is pending,
  // which must not keep it out of the recycle bin.
  addDocument(7, 20, "Gone too", "mine/gone.md", -1, 0, 2, 700, 600, "", nullptr, nullptr, 2);
  if (HasFatalFailure()) return;
  // The keyword is sought in more than the title: "setup" finds document 5 through its description
  // "old setup", and "mine/" finds 7 through its slug. "Install" names a document that exists but
  // is not in the bin.
  struct Case {
    const char* keyword;
    std::vector<int64_t> ids;  // updated last first, ties newest id first
  } cases[] = {{"", {7, 5}}, {"setup", {5}}, {"mine/", {7}}, {"Install", {}}};
  for (const Case& c : cases) {
    auto count = docs::countRecycleBin(db(), c.keyword);
    ASSERT_TRUE(count.ok()) << count.err.message();
    EXPECT_EQ(count.value, static_cast<int64_t>(c.ids.size())) << c.keyword;
    auto page = docs::recycleBinPage(db(), c.keyword, 10, 0);
    ASSERT_TRUE(page.ok()) << page.err.message();
    EXPECT_EQ(idsOf(page.value), c.ids) << c.keyword;
  }
  // One row from offset 1 of {7, 5} is document 5.
  auto page = docs::recycleBinPage(db(), "", 1, 1);
  ASSERT_TRUE(page.ok() && page.value.size() == 1u);
  const docs::RecycledDocument& binned = page.value[0];
  EXPECT_EQ(binned.id, 5);
  EXPECT_EQ(binned.title, "Binned");
  EXPECT_EQ(binned.slug, "guide/binned.md");
  EXPECT_EQ(binned.status, -1);
  EXPECT_EQ(binned.auditStatus, 1);
  EXPECT_EQ(binned.viewCount, 1);
  EXPECT_EQ(binned.createdAt, 500);
  EXPECT_EQ(binned.updatedAt, 600);
  // This is the name stored with the document, not the username "alice" of user 1.
  EXPECT_EQ(binned.authorName, "author1");
  EXPECT_EQ(binned.projectSlug, "guide");
  EXPECT_EQ(binned.projectName, "Guide");

  // Every document, the recycle bin included, updated last first.
  auto recent = docs::recentChanges(db(), 3);
  ASSERT_TRUE(recent.ok()) << recent.err.message();
  ASSERT_EQ(recent.value.size(), 3u);
  // The first two rows tie at 600, so only their date is checked. The third is surely document 1,
  // updated at 500.
  EXPECT_EQ(recent.value[0].updatedAt, 600);
  EXPECT_EQ(recent.value[2].id, 1);
  EXPECT_EQ(recent.value[2].title, std::optional<std::string>("Install"));
  EXPECT_EQ(recent.value[2].slug, "guide/install.md");
  EXPECT_EQ(recent.value[2].projectID, 10);
  EXPECT_EQ(recent.value[2].status, 1);
  EXPECT_EQ(recent.value[2].auditStatus, 1);
  EXPECT_EQ(recent.value[2].viewCount, 7);
}

// The queue without a filter takes in every audit state. Its order follows the updates 500, 400,
// 300, 200, 150 and 100 of the documents 1, 2, 3, 4, 8 and 6; the recycled 5, at 600, is left out.
TEST_P(DocumentsConsole, TheReviewQueueAndItsDocument) {
  seed();
  if (HasFatalFailure()) return;
  // The filter's fields, the filter made per row: a table of the filters
  // themselves (their text a std::string) makes g++ 12 at -O3 warn, falsely,
  // that the table's clean-up reads uninitialised strings.
  struct Case {
    struct {
      std::optional<int64_t> auditStatus;
      const char* q;
    } filter;
    std::vector<int64_t> ids;  // outside the recycle bin, updated last first
  } cases[] = {
      {{std::nullopt, ""}, {1, 2, 3, 4, 8, 6}},
      {{0, ""}, {4}},
      {{1, ""}, {1, 2, 3, 6}},
      {{2, ""}, {8}},
      {{1, "set"}, {2}},
      {{std::nullopt, "nothing"}, {}},
  };
  for (const Case& c : cases) {
    const docs::ReviewFilter filter{c.filter.auditStatus, c.filter.q};
    // A missing audit state is shown as -1 in a failure's trace, which none of the cases uses as a
    // real state.
    SCOPED_TRACE(filter.q + " " + std::to_string(filter.auditStatus.value_or(-1)));
    auto count = docs::countReviewQueue(db(), filter);
    ASSERT_TRUE(count.ok()) << count.err.message();
    EXPECT_EQ(count.value, static_cast<int64_t>(c.ids.size()));
    auto page = docs::reviewQueuePage(db(), filter, 10, 0);
    ASSERT_TRUE(page.ok()) << page.err.message();
    EXPECT_EQ(idsOf(page.value), c.ids);
  }
  auto page = docs::reviewQueuePage(db(), {2, ""}, 10, 0);
  ASSERT_TRUE(page.ok() && page.value.size() == 1u);
  const docs::ReviewQueueRow& rejected = page.value[0];
  EXPECT_EQ(rejected.shortID, "S8");
  EXPECT_EQ(rejected.rejectReason, "thin");
  EXPECT_EQ(rejected.status, 0);
  EXPECT_EQ(rejected.auditStatus, 2);
  EXPECT_EQ(rejected.createdAt, 800);
  EXPECT_EQ(rejected.updatedAt, 150);
  EXPECT_EQ(rejected.projectName, "") << "no project";
  EXPECT_EQ(rejected.submitter, "") << "no user";

  // Unlike the queue, the single read also finds a document in the recycle bin, here 5. The
  // submitter comes from the users table, so document 3 gives "bob" and not the stored "author2".
  struct Detail {
    int64_t id;
    bool found;
    std::string submitter, projectName, projectSlug, content, contentMD, description;
  } details[] = {
      {3, true, "bob", "Mine", "mine", "", "", ""},
      {1, true, "alice", "Guide", "guide", "# Install", "# Install now", ""},
      {5, true, "alice", "Guide", "guide", "b", "", "old setup"},
      {99, false, "", "", "", "", "", ""},
  };
  for (const Detail& c : details) {
    SCOPED_TRACE(c.id);
    auto d = docs::forReview(db(), c.id);
    ASSERT_TRUE(d.ok()) << d.err.message();
    ASSERT_EQ(d.value.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(d.value->id, c.id);
    EXPECT_EQ(d.value->submitter, c.submitter);
    EXPECT_EQ(d.value->projectName, c.projectName);
    EXPECT_EQ(d.value->projectSlug, c.projectSlug);
    EXPECT_EQ(d.value->content, c.content);
    EXPECT_EQ(d.value->contentMD, c.contentMD);
    EXPECT_EQ(d.value->description, c.description);
  }
}

TEST_P(DocumentsConsole, TheReportsList) {
  seed();
  if (HasFatalFailure()) return;
  // One open report, one handled by user 1 and one on document 99, which does not exist. A
  // handled_by of 0 stands for nobody.
  exec("INSERT INTO " + table("document_reports") +
       " (id, document_id, user_id, reason, detail, status, admin_note, handled_by, handled_at, created_at) VALUES "
       "(1, 1, 2, 'spam', 'ads everywhere', 0, NULL, 0, 0, 10), "
       "(2, 3, 1, 'wrong', NULL, 1, 'fixed', 1, 50, 20), "
       "(3, 99, 2, 'other', 'gone', 2, NULL, 0, 0, 30)");
  if (HasFatalFailure()) return;
  // The filter's fields, as in the review queue's table.
  struct Case {
    struct {
      std::optional<int64_t> status;
      const char* q;
    } filter;
    std::vector<int64_t> ids;  // newest first
  } cases[] = {
      {{std::nullopt, ""}, {3, 2, 1}},
      {{0, ""}, {1}},
      {{1, ""}, {2}},
      {{std::nullopt, "ads"}, {1}},
      {{std::nullopt, "Notes"}, {2}},
      {{std::nullopt, "bob"}, {3, 1}},
      {{2, "alice"}, {}},
  };
  for (const Case& c : cases) {
    const docs::ReportListFilter filter{c.filter.status, c.filter.q};
    SCOPED_TRACE(filter.q + " " + std::to_string(filter.status.value_or(-1)));
    auto count = docs::countReports(db(), filter);
    ASSERT_TRUE(count.ok()) << count.err.message();
    EXPECT_EQ(count.value, static_cast<int64_t>(c.ids.size()));
    auto page = docs::reportsPage(db(), filter, 10, 0);
    ASSERT_TRUE(page.ok()) << page.err.message();
    EXPECT_EQ(idsOf(page.value), c.ids);
  }
  auto page = docs::reportsPage(db(), {std::nullopt, ""}, 10, 0);
  // Report 3 is at index 0 and report 2 at index 1, as the list starts with the newest.
  ASSERT_TRUE(page.ok() && page.value.size() == 3u);
  const docs::ReportRow& gone = page.value[0];
  EXPECT_EQ(gone.documentID, 99);
  EXPECT_EQ(gone.documentTitle, "") << "the document is gone";
  EXPECT_EQ(gone.username, "bob");
  EXPECT_EQ(gone.handledByName, "");
  const docs::ReportRow& handled = page.value[1];
  EXPECT_EQ(handled.documentTitle, "Notes");
  EXPECT_EQ(handled.slug, "mine/notes.md");
  EXPECT_EQ(handled.reason, "wrong");
  EXPECT_EQ(handled.detail, "") << "NULL";
  EXPECT_EQ(handled.adminNote, "fixed");
  EXPECT_EQ(handled.status, 1);
  EXPECT_EQ(handled.userID, 1);
  EXPECT_EQ(handled.username, "alice");
  EXPECT_EQ(handled.handledBy, 1);
  // User 1 both made and handled report 2, so the two names are equal here although they are read
  // from different columns of the report.
  EXPECT_EQ(handled.handledByName, "alice");
  EXPECT_EQ(handled.handledAt, 50);
  EXPECT_EQ(handled.createdAt, 20);
}

TEST_P(DocumentsConsole, TheDocumentsOfAProjectBySlug) {
  seed();
  if (HasFatalFailure()) return;
  struct Case {
    const char* slug;
    // "guide" counts the documents 1, 2, 4 and 5: published, draft, pending and recycled. The
    // empty slug gives 0, so the documents without a project are not counted under it.
    int64_t count;  // any status, the project's status too
  } cases[] = {{"guide", 4}, {"mine", 1}, {"none", 0}, {"", 0}};
  for (const Case& c : cases) {
    auto n = docs::countInProjectWithSlug(db(), c.slug);
    ASSERT_TRUE(n.ok()) << n.err.message();
    EXPECT_EQ(n.value, c.count) << c.slug;
  }
}

// The TEST_P cases above run only once their suite is instantiated, with the database as the
// parameter.
TOLVEX_ON_BOTH_DATABASES(DocumentsConsole);

}  // namespace
