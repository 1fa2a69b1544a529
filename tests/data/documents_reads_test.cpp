// The reads of the documents table that readers reach (one document by id,
// path or slug, the read API's lists, the trees, the link targets, the
// counters) and the public site's counts and path rewrites, on SQLite and
// on MariaDB: each lookup against a small site of documents in every state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "data/both_databases.h"
#include "data/directories.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "data/reader_rule.h"

namespace tv::data {
namespace {

namespace docs = documents;

// Projects: 1 active, 2 active (a second site), 3 deleted.
// Documents (id: project, slug, status, audit_status, category):
//   1: 1 guide/a.md    published, approved       (category 7)
//   2: 1 guide/b.md    published, pending
//   3: 1 guide/c.md    draft
//   4: 1 guide/d.md    recycled
//   5: 2 other/e.md    published, approved
//   6: 3 gone/f.md     published, approved       (its project deleted)
//   7: 1 guide/sub/a.md published, approved, later updated than the rest
class DocumentsReads : public testsupport::BothDatabases {
 protected:
  // GoogleTest calls this before each test, so every test starts with the same rows. The base must
  // be set up first, and the seeding is left out when that skipped the test or failed.
  void SetUp() override {
    BothDatabases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Only the first element spells out the tuple; the braced ones after it take its deduced type.
    // The numbers are then turned into int64_t and the text into std::string for binding, with the
    // slug serving as the name too.
    for (auto [id, status, slug] : {std::tuple{1, 1, "guide"}, {2, 1, "other"}, {3, 0, "gone"}})
      exec("INSERT INTO " + table("projects") + " (id, name, slug, status) VALUES (?, ?, ?, ?)",
           {int64_t(id), std::string(slug), std::string(slug), int64_t(status)});
    struct Seed {
      int64_t id, project;
      const char* slug;
      int64_t status, audit, updated;
      std::optional<int64_t> category;
    };
    for (const Seed& s : std::vector<Seed>{{1, 1, "guide/a.md", 1, 1, 100, 7},
                                           {2, 1, "guide/b.md", 1, 0, 200, {}},
                                           {3, 1, "guide/c.md", 0, 1, 300, {}},
                                           {4, 1, "guide/d.md", -1, 1, 400, {}},
                                           {5, 2, "other/e.md", 1, 1, 500, {}},
                                           {6, 3, "gone/f.md", 1, 1, 600, {}},
                                           {7, 1, "guide/sub/a.md", 1, 1, 700, {}}}) {
      // Most columns are worked out from the id, so that tests can state them without a second
      // table. Document 3 gets the title "Title 3", author 43 and 30 views, and was created at
      // 250, fifty before its update. content_md and description are written as NULL, which leaves
      // fourteen values to bind for sixteen columns.
      exec("INSERT INTO " + table("documents") +
               " (id, project_id, category_id, title, slug, content, content_md, description, file_hash, status, "
               "audit_status, author_id, author_name, view_count, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?, ?, ?, ?, ?, ?)",
           {s.id, s.project, s.category ? tv::Value(*s.category) : tv::Value(), "Title " + std::to_string(s.id),
            std::string(s.slug), "# Body " + std::to_string(s.id), "hash" + std::to_string(s.id), s.status, s.audit,
            int64_t(40 + s.id), "writer", int64_t(10 * s.id), int64_t(s.updated - 50), s.updated});
    }
  }

  // A rule that hides no directory and no project, so what a reader sees under it depends on the
  // document's state, the project's state and the audit switch. The pointer is set even though the
  // set is empty; tests that need hidden parts replace it.
  ReaderRule rule(bool auditOn) {
    ReaderRule r;
    r.hidden = std::make_shared<const HiddenDirectories>();
    r.auditOn = auditOn;
    return r;
  }

  // Keeps the order of the rows. Where a read is compared without regard to order, the test sorts
  // the ids itself.
  template <typename Row>
  static std::vector<int64_t> ids(const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(r.id);
    return out;
  }
  // Reduces a lookup to the id it found, or none, so one comparison covers both outcomes. A failed
  // read is recorded as a test failure here but does not stop the test.
  static std::optional<int64_t> idOf(const Result<std::optional<DocumentRow>>& r) {
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value ? std::optional<int64_t>(r.value->id) : std::nullopt;
  }
};

// Every column of a whole row arrives typed, the NULL ones as none and the
// stored text as the Markdown when content_md is NULL.
TEST_P(DocumentsReads, AWholeRowIsTypedWithItsNullsKept) {
  auto row = docs::byID(db(), 1);
  ASSERT_TRUE(row.ok()) << row.err.message();
  ASSERT_TRUE(row.value);
  const DocumentRow& d = *row.value;
  EXPECT_EQ(d.projectID, 1);
  EXPECT_EQ(d.categoryID, std::optional<int64_t>(7));
  EXPECT_EQ(d.slug, "guide/a.md");
  EXPECT_EQ(d.title, "Title 1");
  EXPECT_EQ(d.content, std::optional<std::string>("# Body 1"));
  // With content_md NULL the field stays none and markdown() falls back to the content, as the
  // check on "# Body 1" shows.
  EXPECT_FALSE(d.contentMD);
  EXPECT_FALSE(d.description);
  EXPECT_FALSE(d.rejectReason);
  EXPECT_EQ(d.markdown(), "# Body 1");
  EXPECT_EQ(d.fileHash, "hash1");
  EXPECT_EQ(d.authorID, 41);
  EXPECT_EQ(d.authorName, "writer");
  EXPECT_EQ(d.viewCount, 10);
  EXPECT_EQ(d.updatedAt, 100);
  // A NULL category must arrive as none and not as 0. Document 2 was seeded without one.
  EXPECT_FALSE(docs::byID(db(), 2).value->categoryID);

  // An unknown id is a successful read with an empty value, so callers must check both the result
  // and the optional.
  auto missing = docs::byID(db(), 99);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value);

  // The last two arguments, 0 and 4, take in the whole list of four ids. The draft 3 is returned
  // like the others, and 99 is left out without an error.
  auto batch = docs::byIDs(db(), {5, 3, 99, 1}, 0, 4);
  ASSERT_TRUE(batch.ok()) << batch.err.message();
  std::vector<int64_t> got = ids(batch.value);
  // Sorted so that the test does not depend on the order in which the batch comes back.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3, 5}));

  // Both small reads work outside the published state: document 2 is pending and 3 is a draft, and
  // they still give 20 views and author 43.
  auto views = docs::viewsByID(db(), 2);
  ASSERT_TRUE(views.ok() && views.value);
  EXPECT_EQ(views.value->viewCount, 20);
  EXPECT_EQ(views.value->status, 1);
  EXPECT_EQ(views.value->auditStatus, 0);
  auto owner = docs::ownerOf(db(), 3);
  ASSERT_TRUE(owner.ok() && owner.value);
  EXPECT_EQ(owner.value->authorID, 43);
}

// The published lookups: the audit switch decides for a pending document;
// the site-wide ones also need an active project.
TEST_P(DocumentsReads, PublishedLookupsFollowTheStatesAndTheProject) {
  // The four flags tell which lookup must find the document. Only the audit switch changes the
  // answer for the pending document 2; a draft or a recycled document stays out even with the
  // switch off. Document 6 separates the lookups by their view of the project: by id and by slug
  // within the project it is found, by path or with an active project demanded it is not.
  struct Case {
    const char* what;
    int64_t id;
    bool auditOn;
    bool byID, inActiveProject, bySlug, byPath;
  };
  const Case cases[] = {
      {"approved", 1, true, true, true, true, true},
      {"pending, audit on", 2, true, false, false, false, false},
      {"pending, audit off", 2, false, true, true, true, true},
      {"draft", 3, false, false, false, false, false},
      {"recycled", 4, false, false, false, false, false},
      {"deleted project", 6, true, true, false, true, false},
      {"missing", 99, false, false, false, false, false},
  };
  // Both arrays are indexed by the document's id, so they must follow the seeded rows. Index 0 has
  // no document, and 5 is left empty because no case uses it.
  const char* slugs[] = {"", "guide/a.md", "guide/b.md", "guide/c.md", "guide/d.md", "", "gone/f.md"};
  const int64_t projects[] = {0, 1, 1, 1, 1, 0, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto expect = [&](bool found) { return found ? std::optional<int64_t>(c.id) : std::nullopt; };
    EXPECT_EQ(idOf(docs::publishedByID(db(), c.id, c.auditOn)), expect(c.byID));
    EXPECT_EQ(idOf(docs::publishedByIDInActiveProject(db(), c.id, c.auditOn)), expect(c.inActiveProject));
    // Id 99 lies past the end of both arrays, which hold the entries 0 to 6; without this line the
    // reads below would go out of bounds.
    if (c.id >= 7) continue;
    const std::string slug = slugs[c.id];
    if (slug.empty()) continue;
    EXPECT_EQ(idOf(docs::publishedBySlugInProject(db(), projects[c.id], slug, c.auditOn)), expect(c.bySlug));
    EXPECT_EQ(idOf(docs::publishedByPath(db(), slug, c.auditOn)), expect(c.byPath));
  }
  // Another project's slug is not this project's document.
  EXPECT_FALSE(idOf(docs::publishedBySlugInProject(db(), 2, "guide/a.md", true)));

  // Document 3 is a draft and is still found: this read asks only that the project be active,
  // which is why document 6 gives nothing below.
  auto place = docs::withActiveProjectByID(db(), 3);
  ASSERT_TRUE(place.ok() && place.value);
  EXPECT_EQ(place.value->slug, "guide/c.md");
  EXPECT_EQ(place.value->title, "Title 3");
  EXPECT_EQ(place.value->projectID, 1);
  EXPECT_EQ(place.value->projectSlug, "guide");
  auto gone = docs::withActiveProjectByID(db(), 6);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone.value);
}

// The read API's lists and the trees: only what readers may see, each list
// in its order, and the latest list's own columns only there.
TEST_P(DocumentsReads, VisibleListsHoldWhatReadersMaySee) {
  // Switching the audit off adds the pending document 2 to the project's list, to the documents
  // without a category and to the tree. The latest list stays {7, 5}: it holds two rows, and 2 was
  // updated at 200, well before them. Document 6, updated at 600, is missing there because its
  // project is deleted.
  struct Case {
    bool auditOn;
    std::vector<int64_t> inProject, latest, inNoCategory, inCategory7, tree;
  };
  const Case cases[] = {
      {true, {1, 7}, {7, 5}, {7}, {1}, {1, 7}},
      {false, {1, 2, 7}, {7, 5}, {2, 7}, {1}, {1, 2, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auditOn ? "audit on" : "audit off");
    const ReaderRule r = rule(c.auditOn);
    auto inProject = docs::visibleInProject(db(), r, 1);
    ASSERT_TRUE(inProject.ok()) << inProject.err.message();
    EXPECT_EQ(ids(inProject.value), c.inProject);
    for (const auto& d : inProject.value) {
      // These fields are optionals that this list leaves unset. A field of 0 would fail the check,
      // since a set optional counts as true whatever it holds.
      EXPECT_FALSE(d.projectID || d.likeCount || d.favoriteCount || d.createdAt);
      EXPECT_FALSE(d.description);
      EXPECT_EQ(d.authorName, "writer");
    }
    auto latest = docs::visibleLatest(db(), r, 2);
    ASSERT_TRUE(latest.ok()) << latest.err.message();
    EXPECT_EQ(ids(latest.value), c.latest);
    ASSERT_FALSE(latest.value.empty());
    EXPECT_EQ(latest.value[0].projectID, std::optional<int64_t>(1));
    // The newest row is document 7, updated at 700 and so created at 650.
    EXPECT_EQ(latest.value[0].createdAt, std::optional<int64_t>(650));
    EXPECT_EQ(latest.value[0].updatedAt, 700);

    // Category 0 asks for the documents whose category is NULL, here 7 and, with the audit off, 2.
    auto top = docs::visibleInCategory(db(), r, 1, 0);
    ASSERT_TRUE(top.ok()) << top.err.message();
    EXPECT_EQ(ids(top.value), c.inNoCategory);
    auto seven = docs::visibleInCategory(db(), r, 1, 7);
    ASSERT_TRUE(seven.ok()) << seven.err.message();
    EXPECT_EQ(ids(seven.value), c.inCategory7);

    auto tree = docs::visibleTree(db(), r, 1);
    ASSERT_TRUE(tree.ok()) << tree.err.message();
    std::vector<int64_t> got = ids(tree.value);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.tree);
    // Asks for several projects at once, each row carrying its project's id. Project 1 must give
    // the same number as its own tree and project 2 adds document 5: with the audit on that is 2 +
    // 1 = 3 rows.
    auto trees = docs::visibleTreesOfProjects(db(), r, {1, 2, 3});
    ASSERT_TRUE(trees.ok()) << trees.err.message();
    size_t ofProject2 = 0;
    for (const auto& t : trees.value) {
      if (t.projectID == 2) {
        ++ofProject2;
        EXPECT_EQ(t.document.slug, "other/e.md");
      }
      EXPECT_NE(t.projectID, 3) << "a deleted project lists nothing";
    }
    EXPECT_EQ(ofProject2, 1u);
    EXPECT_EQ(trees.value.size(), c.tree.size() + 1);
    // An empty list of projects must give no rows, and not be taken as a missing condition that
    // lets every project in.
    EXPECT_TRUE(docs::visibleTreesOfProjects(db(), r, {}).value.empty());
  }
}

// One document readers may or may not see, and whose it is.
TEST_P(DocumentsReads, OneVisibleDocumentAndItsOwner) {
  // The same rule must answer both questions alike: where a document is not visible, its owner is
  // not given either. Document 6 is published and approved, and the audit is off, but its project
  // is deleted.
  struct Case {
    int64_t id;
    bool auditOn, visible;
  };
  for (const Case& c : {Case{1, true, true}, Case{2, true, false}, Case{2, false, true}, Case{3, false, false},
                        Case{6, false, false}, Case{99, false, false}}) {
    SCOPED_TRACE(c.id);
    auto exists = docs::visibleExists(db(), rule(c.auditOn), c.id);
    ASSERT_TRUE(exists.ok()) << exists.err.message();
    EXPECT_EQ(exists.value, c.visible);
    auto owner = docs::visibleOwner(db(), rule(c.auditOn), c.id);
    ASSERT_TRUE(owner.ok()) << owner.err.message();
    ASSERT_EQ(owner.value.has_value(), c.visible);
    if (owner.value) {
      EXPECT_EQ(owner.value->authorID, 40 + c.id);
    }
  }
  // A hidden project hides its documents from every visible read.
  ReaderRule hidden = rule(true);
  // Filled through a pointer to a non-const set first, because the rule holds it as const.
  auto h = std::make_shared<HiddenDirectories>();
  h->projectIDs = {1};
  hidden.hidden = h;
  // Document 1 was visible under the same rule in the first case above, so only the hidden project
  // can account for the change.
  EXPECT_FALSE(docs::visibleExists(db(), hidden, 1).value);
  EXPECT_TRUE(docs::visibleInProject(db(), hidden, 1).value.empty());
}

// The directory part of the rule, its hidden tree read by the layer's own
// statement: the predicate and the condition the stores apply agree with
// each case. A prefix or slug with an underscore is matched as it is
// written, never as a wildcard.
TEST_P(DocumentsReads, HiddenDirectoriesHideWhatLiesBelowThem) {
  // Roots guide (10, visible), w_x (11, hidden) and wax (12, visible), each
  // with its site project; below guide the hidden secret and a_b.
  for (auto [id, slug, dir] : {std::tuple{4, "guide-site", 10}, {5, "w_x", 11}, {6, "wax", 12}})
    exec("INSERT INTO " + table("projects") + " (id, name, slug, status, directory_id) VALUES (?, ?, ?, 1, ?)",
         {int64_t(id), std::string(slug), std::string(slug), int64_t(dir)});
  // Directories 11, 13 and 14 have visible set to 0; the roots 10 and 12 are visible. The
  // sub-directories carry their parent's path as prefix, so "guide" and "secret" together make the
  // hidden path "guide/secret".
  exec("INSERT INTO " + table("directories") +
       " (id, parent_id, path_prefix, slug, name, visible, project_id, status) VALUES "
       "(10, 0, 'guide', 'guide', 'Guide', 1, 4, 1), (11, 0, 'w_x', 'w_x', 'W', 0, 5, 1),"
       "(12, 0, 'wax', 'wax', 'Wax', 1, 6, 1), (13, 10, 'guide', 'secret', 'Secret', 0, 0, 1),"
       "(14, 10, 'guide', 'a_b', 'AB', 0, 0, 1)");
  struct Case {
    const char* why;
    int64_t id, project;
    const char* slug;
    bool visible;
  };
  // The pairs lie close together on purpose. "guide/secretive" begins with the text of a hidden
  // path without being below it, "guide/axb" and "wax" would be caught if the underscore matched
  // any character, and "guide/Secret" must be hidden although its letters differ in case.
  const Case cases[] = {
      {"in a visible root", 20, 4, "guide/ok.md", true},
      {"in a hidden sub-directory", 21, 4, "guide/secret/s.md", false},
      {"two folders below it, in other letter case", 22, 4, "guide/Secret/deeper/x.md", false},
      {"a folder that only begins like it", 23, 4, "guide/secretive/z.md", true},
      {"in a hidden sub-directory whose slug holds an underscore", 24, 4, "guide/a_b/x.md", false},
      {"in a folder the underscore would match", 25, 4, "guide/axb/x.md", true},
      {"in a hidden root whose prefix holds an underscore", 26, 5, "w_x/d.md", false},
      {"in a visible root the underscore would match", 27, 6, "wax/d.md", true},
  };
  for (const Case& c : cases)
    exec("INSERT INTO " + table("documents") +
             " (id, project_id, title, slug, status, audit_status) VALUES (?, ?, 'T', ?, 1, 1)",
         {c.id, c.project, std::string(c.slug)});
  auto tree = directories::activeTreeRows(db());
  ASSERT_TRUE(tree.ok()) << tree.err.message();
  ReaderRule r = rule(true);
  // The hidden set is built from the rows just read rather than by hand, so the test also covers
  // how the stored tree is turned into the rule.
  r.hidden = std::make_shared<const HiddenDirectories>(hiddenDirectoriesFromRows(tree.value, ""));
  // Gives the root directory of a project by the project's id: 4 has 10, 5 has 11 and 6 has 12.
  // The entries before them only fill the gap, as the cases use no lower project.
  const int64_t rootOf[] = {0, 0, 0, 0, 10, 11, 12};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ReaderDocument doc{c.slug, 1, 1, c.project};
    const ReaderProject project{c.project, 1, rootOf[c.project]};
    // The predicate decides from values in memory, while visibleExists below puts the rule to the
    // database. Both must give the same answer for each path, so a change to how one matches has
    // to be made in the other as well.
    EXPECT_EQ(readerCanSee(r, doc, &project), c.visible);
    auto exists = docs::visibleExists(db(), r, c.id);
    ASSERT_TRUE(exists.ok()) << exists.err.message();
    EXPECT_EQ(exists.value, c.visible);
  }
}

// Link targets: the lowest published id per key, by slug or by file name
// (a wildcard in the name matching only itself), and the rows checked
// before a link is shown.
TEST_P(DocumentsReads, LinkTargetsByKeyAndTheirRows) {
  exec("INSERT INTO " + table("documents") +
       " (id, project_id, title, slug, status, audit_status) VALUES (8, 1, 'T', 'guide/x_y.md', 1, 0)");
  // The two ids expected for a key, 0 meaning that nothing was found.
  struct Case {
    const char* key;
    int64_t bySlug, byName;
  };
  // "a.md" is the file name of both 1 and 7, and the lower id wins. A key with a folder in it is
  // no file name, so "guide/a.md" is found by slug only. "guide/c.md" is a draft, and "other/e.md"
  // belongs to project 2 while project 1 is asked. The pending documents 2 and 8 are found: these
  // lookups do not look at the audit state.
  const Case cases[] = {
      {"guide/a.md", 1, 0}, {"a.md", 0, 1},       {"guide/c.md", 0, 0}, {"x_y.md", 0, 8},
      {"x%y.md", 0, 0},     {"other/e.md", 0, 0}, {"guide/b.md", 2, 0},
  };
  std::vector<std::string_view> keys;
  // The views point into string literals, which outlive both lookups.
  for (const Case& c : cases) keys.push_back(c.key);
  const docs::LinkTargetIDs slugs = docs::lowestPublishedBySlug(db(), 1, keys);
  const docs::LinkTargetIDs names = docs::lowestPublishedByFileName(db(), 1, keys);
  ASSERT_TRUE(slugs.failed.ok()) << slugs.failed.message();
  ASSERT_TRUE(names.failed.ok()) << names.failed.message();
  // The ids come back by position, one for each key and with 0 for a miss, so the sizes must match
  // before the loop below reads by index.
  ASSERT_EQ(slugs.ids.size(), keys.size());
  ASSERT_EQ(names.ids.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(slugs.ids[i], cases[i].bySlug);
    EXPECT_EQ(names.ids[i], cases[i].byName);
  }

  const std::vector<int64_t> candidates{1, 2, 3, 5, 8};
  for (bool auditOn : {true, false}) {
    SCOPED_TRACE(auditOn);
    // Starting from index 1 leaves out document 1, which is published and approved and would
    // otherwise be in both results. This read applies the audit switch that the two lookups above
    // leave aside.
    auto rows = docs::publishedLinkTargetsByIDs(db(), rule(auditOn), candidates, 1, candidates.size());
    ASSERT_TRUE(rows.ok()) << rows.err.message();
    std::vector<int64_t> got = ids(rows.value);
    std::sort(got.begin(), got.end());
    // With the audit on only 5 is left, since 2 and 8 are pending and 3 is a draft. With it off
    // the two pending ones join, while the draft stays out.
    const std::vector<int64_t> want = auditOn ? std::vector<int64_t>{5} : std::vector<int64_t>{2, 5, 8};
    EXPECT_EQ(got, want);
    for (const auto& t : rows.value) {
      // Document 5 lies in project 2, so a link's target may belong to any active project and has
      // to carry its own project's id.
      if (t.id != 5) continue;
      EXPECT_EQ(t.slug, "other/e.md");
      EXPECT_EQ(t.projectID, 2);
      EXPECT_EQ(t.auditStatus, 1);
    }
  }
}

// The reader counters rise by one and fall by n, never below 0 (the
// document's views start at 30).
TEST_P(DocumentsReads, ReaderCountersNeverFallBelowZero) {
  using C = docs::ReaderCounter;
  // The steps run one after another on document 3 and keep their effect. Views fall from 30 to 26
  // in the third step, rise to 27 in the fourth and then, lowered by 100, stop at 0. Likes go 3 -
  // 1 = 2, and favourites 1 - 5 stops at 0. The order of the two steps on views therefore matters.
  struct Step {
    C counter;
    int64_t raise, lower, expect;
  };
  for (const Step& s :
       {Step{C::Likes, 3, 1, 2}, Step{C::Favorites, 1, 5, 0}, Step{C::Views, 0, 4, 26}, Step{C::Views, 1, 100, 0}}) {
    // Each raise must report 1; an unexpected answer ends the test before the counter is lowered.
    for (int64_t i = 0; i < s.raise; ++i) ASSERT_EQ(docs::raiseReaderCounter(db(), 3, s.counter).value, 1);
    ASSERT_TRUE(docs::lowerReaderCounter(db(), 3, s.counter, s.lower).ok());
    EXPECT_EQ(docs::readerCounter(db(), 3, s.counter).value, s.expect);
  }
  // The counter of a document that does not exist reads as 0, so it cannot tell a missing document
  // from one without likes. existsInAnyState can, and it counts the recycled document 4 as
  // existing.
  EXPECT_EQ(docs::readerCounter(db(), 99, C::Likes).value, 0);
  EXPECT_TRUE(docs::existsInAnyState(db(), 4).value);
  EXPECT_FALSE(docs::existsInAnyState(db(), 99).value);
}

// The public site's counts, and a project's paths rewritten inside the
// caller's transaction.
TEST_P(DocumentsReads, SiteCountsAndPathRewrites) {
  // Makes the projects 1 and 2 user categories of directory 9, for the count by directory below.
  // Project 3 is left as it was.
  exec("UPDATE " + table("projects") + " SET directory_id = 9, category_type = 1 WHERE id IN (1, 2)");
  struct Case {
    int64_t project, all;
  };
  // Project 1 has five documents with the pending, the draft and the recycled one counted. The
  // deleted project 3 still counts its own, and an unknown project gives 0.
  for (const Case& c : {Case{1, 5}, Case{2, 1}, Case{3, 1}, Case{99, 0}}) {
    SCOPED_TRACE(c.project);
    EXPECT_EQ(docs::countAllInProject(db(), c.project).value, c.all);
  }
  // Five documents of project 1 and one of project 2. Document 6 is not among them, as its project
  // was not moved to directory 9.
  EXPECT_EQ(docs::countAllInUserCategoriesOf(db(), 9).value, 6);
  EXPECT_EQ(docs::countAllInUserCategoriesOf(db(), 8).value, 0);

  auto tx = db::Transaction::Begin(handle());
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  auto paths = docs::pathsInProject(tx.value, 2);
  ASSERT_TRUE(paths.ok()) << paths.err.message();
  ASSERT_EQ(paths.value.size(), 1u);
  EXPECT_EQ(paths.value[0].slug, "other/e.md");
  // Reports one changed row. The last argument becomes the document's updated_at, which is checked
  // after the commit.
  EXPECT_EQ(docs::setLogicalPath(tx.value, 5, "renamed/e.md", 900).value, 1);
  // The count also works on the transaction, so a caller can read and write a project's documents
  // within one unit of work.
  EXPECT_EQ(docs::countAllInProject(tx.value, 2).value, 1);
  // Must come before the read through db(), which is made outside the transaction and has to find
  // the new path.
  ASSERT_TRUE(tx.value.Commit().ok());
  auto moved = docs::byID(db(), 5);
  ASSERT_TRUE(moved.ok() && moved.value);
  EXPECT_EQ(moved.value->slug, "renamed/e.md");
  EXPECT_EQ(moved.value->updatedAt, 900);
}

// A reader's own lists: the reports they made or received (a gone
// document's columns none), one report with its document's author, their
// favourites with whether readers may still see each, and a writer's counts.
TEST_P(DocumentsReads, AReadersOwnListsComeTyped) {
  exec("INSERT INTO " + table("users") + " (userid, username, email) VALUES (50, 'reader', 'r@example.test')");
  // Reports 1 to 3 are made by user 50, the third on a document that does not exist. Report 4
  // comes from user 60, who has no row in the users table, on document 3 of author 43.
  struct Report {
    int64_t id, document, user, status, created;
  };
  for (const Report& r :
       {Report{1, 1, 50, 0, 10}, Report{2, 2, 50, 1, 20}, Report{3, 99, 50, 0, 30}, Report{4, 3, 60, 0, 40}})
    exec("INSERT INTO " + table("document_reports") +
             " (id, document_id, user_id, reason, status, created_at) VALUES (?, ?, ?, 'spam', ?, ?)",
         {r.id, r.document, r.user, r.status, r.created});
  // The filter holds the user, whether the reports are those received, and an optional status.
  // Made reports are chosen by the reporter, received ones by the author of the reported document:
  // user 43 receives report 4. Author 41 received report 1, but its status is 0, so asking for 1
  // gives nothing.
  struct Case {
    const char* what;
    docs::UserReportFilter filter;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {"mine", {50, false, std::nullopt}, {3, 2, 1}},
      {"mine, pending", {50, false, int64_t(0)}, {3, 1}},
      {"received by 43", {43, true, std::nullopt}, {4}},
      {"received by 41", {41, true, int64_t(1)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = docs::userReportList(db(), c.filter, 10, 0);
    ASSERT_TRUE(list.ok()) << list.err.message();
    EXPECT_EQ(ids(list.value), c.ids);
    EXPECT_EQ(docs::countUserReports(db(), c.filter).value, static_cast<int64_t>(c.ids.size()));
    for (const auto& r : list.value) {
      // Report 3 stays in the list although document 99 is gone, with the columns taken from the
      // document set to none.
      EXPECT_EQ(r.documentRowID.has_value(), r.documentID != 99);
      EXPECT_EQ(r.documentTitle.has_value(), r.documentID != 99);
      // Left out for the received reports, because the reporter of report 4 has no user row to
      // take a name from.
      if (!c.filter.received) {
        EXPECT_EQ(r.reporterName, std::optional<std::string>("reader"));
      }
      EXPECT_FALSE(r.detail);
    }
  }
  auto one = docs::reportAndAuthor(db(), 4);
  ASSERT_TRUE(one.ok() && one.value);
  EXPECT_EQ(one.value->authorID, 43);
  EXPECT_EQ(one.value->userID, 60);
  // Here a missing document means no result at all, unlike in the list above, where the report
  // stays with empty columns.
  EXPECT_FALSE(docs::reportAndAuthor(db(), 3).value) << "its document is gone";

  for (auto [id, document, created] : {std::tuple{1, 1, 100}, {2, 2, 200}, {3, 6, 300}})
    exec("INSERT INTO " + table("document_favorites") + " (id, document_id, user_id, created_at) VALUES (?, ?, 50, ?)",
         {int64_t(id), int64_t(document), int64_t(created)});
  auto favs = docs::favorites(db(), rule(true), 50);
  ASSERT_TRUE(favs.ok()) << favs.err.message();
  // Newest favourite first, by the dates 300, 200 and 100. Favourites that readers may no longer
  // open stay in the list and are only marked as not readable.
  ASSERT_EQ(ids(favs.value), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_FALSE(favs.value[0].readable) << "its project is deleted";
  EXPECT_FALSE(favs.value[1].readable) << "pending while audit is on";
  EXPECT_TRUE(favs.value[2].readable);
  EXPECT_EQ(favs.value[2].projectSlug, std::optional<std::string>("guide"));
  EXPECT_FALSE(favs.value[2].directoryName) << "no directory row";

  // Author 41 wrote only document 1, hence one published document and 10 views. The favourites
  // received stay at 0 although user 50's favourite of that document was inserted above, so this
  // figure is not a count of those rows.
  auto summary = docs::authorSummary(db(), 41);
  ASSERT_TRUE(summary.ok()) << summary.err.message();
  EXPECT_EQ(summary.value.published, 1);
  EXPECT_EQ(summary.value.views, 10);
  EXPECT_EQ(summary.value.favoritesReceived, 0);
  // An author without documents gets a successful result with zeros, not an empty one.
  auto nobody = docs::authorSummary(db(), 999);
  ASSERT_TRUE(nobody.ok());
  EXPECT_EQ(nobody.value.documents, 0);
}

// Without this instantiation the TEST_P cases of the suite would not run on either database.
TOLVEX_ON_BOTH_DATABASES(DocumentsReads);

}  // namespace
}  // namespace tv::data
