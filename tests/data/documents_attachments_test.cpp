// The attachment lists' reads over documents and projects, and the texts the
// reference checks read, on both databases: which files a filter keeps and
// in what order, the names a listed file carries (none where its uploader,
// document, project or group is missing or another user's), and the pages
// of the documents' texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/both_databases.h"
#include "data/documents.h"

namespace tv::data::documents {
namespace {

using Order = AttachmentListFilter::Order;

// Checks the attachment reads on a fixture of five files whose users, documents, projects and
// groups are partly missing or foreign. SetUp seeds it after the base class has opened the
// database, so each test starts from the same rows. The list is read in two steps:
// attachmentListKeys picks and orders the files for a filter, and attachmentsWithOwners loads
// given ids with the names around them. The single-file read and the paged document texts are
// checked on the same rows.
class DocumentsAttachments : public testsupport::BothDatabases {
 protected:
  // The base must run first because it sets the handle exec() and table() use. A skip or fatal
  // failure there only returns from the base function, so without the check below the seeding
  // would go on with no database.
  void SetUp() override {
    BothDatabases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("INSERT INTO " + table("users") +
         " (userid, username, email) VALUES (5, 'ann', 'ann@example.com'), (6, 'bob', 'bob@example.com')");
    exec("INSERT INTO " + table("projects") +
         " (id, user_id, name, slug, status, category_type) VALUES (1, 5, 'Handbook', 'handbook', 1, 2)");
    exec("INSERT INTO " + table("documents") +
         " (id, project_id, title, slug, status, content_md, content) VALUES (10, 1, 'Guide', 'guide', 1, 'md', "
         "'html')");
    exec("INSERT INTO " + table("attach_groups") + " (id, user_id, name) VALUES (3, 5, 'Specs')");
    // 1: a document's file in a group; 2: a loose file of the project on the
    // image host; 3: deleted; 4: bob's, naming ann's group; 5: an uploader
    // with no user row.
    exec("INSERT INTO " + table("doc_attachments") +
         " (id, user_id, document_id, project_id, group_id, driver, attach_key, filename, size_bytes, kind, "
         "is_image, embed_url, status, created_at, updated_at) VALUES "
         "(1, 5, 10, 1, 3, 'local', 'local_b', 'b.pdf', 10, 'doc_attachment', 0, '/attach/b.pdf', 1, 100, 101), "
         "(2, 5, 0, 1, 0, 'brolac', 'f_2', 'a.png', 20, 'doc_image', 1, '', 1, 200, 201), "
         "(3, 5, 0, 0, 0, 'local', 'local_c', 'c.zip', 30, 'doc_attachment', 0, '', 0, 300, 301), "
         "(4, 6, 0, 0, 3, 'local', 'local_d', 'annual.pdf', 40, 'doc_attachment', 0, '', 1, 400, 401), "
         "(5, 7, 0, 0, 0, 'local', 'local_e', 'z.txt', 50, 'doc_attachment', 0, '', 1, 500, 501)");
  }

  // Uses EXPECT because an ASSERT can only stand in a function returning void; a failed read is
  // reported and the list is compared all the same.
  std::vector<int64_t> keys(const AttachmentListFilter& f) {
    auto rows = attachmentListKeys(db(), f);
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    std::vector<int64_t> ids;
    for (const auto& k : rows.value) ids.push_back(k.id);
    return ids;
  }
};

// No user means everyone's files. The other fields keep their defaults, under which only files of
// status 1 are listed.
AttachmentListFilter of(std::optional<int64_t> user) {
  AttachmentListFilter f;
  f.userID = user;
  return f;
}

TEST_P(DocumentsAttachments, FiltersKeepTheirFilesInTheirOrder) {
  struct Case {
    const char* name;
    AttachmentListFilter filter;
    std::vector<int64_t> ids;
  };
  std::vector<Case> cases;
  // Each change edits a fresh filter, so no setting leaks from one case to the next.
  auto add = [&](const char* name, std::optional<int64_t> user, auto change, std::vector<int64_t> ids) {
    AttachmentListFilter f = of(user);
    change(f);
    cases.push_back({name, f, ids});
  };
  auto none = [](AttachmentListFilter&) {};
  add("one uploader's active files, newest first", 5, none, {2, 1});
  add("any status", 5, [](auto& f) { f.status.reset(); }, {3, 2, 1});
  add("deleted only", 5, [](auto& f) { f.status = 0; }, {3});
  add("everyone's", std::nullopt, none, {5, 4, 2, 1});
  add("driver", 5, [](auto& f) { f.driver = "brolac"; }, {2});
  add("kind", std::nullopt, [](auto& f) { f.kind = "doc_image"; }, {2});
  add("document", 5, [](auto& f) { f.documentID = 10; }, {1});
  add("project", 5, [](auto& f) { f.projectID = 1; }, {2, 1});
  // The two ids widen each other: file 1 matches by document 10, file 2 by project 1 with document
  // 0. Requiring both would lose file 2. File 3 stays out although any status is allowed, since
  // its project is 0.
  add("document and the project's loose files", 5,
      [](auto& f) {
        f.documentID = 10;
        f.projectID = 1;
        f.status.reset();
      },
      {2, 1});
  // A group of -1 asks for files whose group is 0, which leaves file 2 of ann's two active ones.
  add("in no group", 5, [](auto& f) { f.groupID = -1; }, {2});
  // The group filter goes by the id stored on the file, so bob's file 4 is kept although group 3
  // is ann's.
  add("in a group", std::nullopt, [](auto& f) { f.groupID = 3; }, {4, 1});
  add("search: file name", 5, [](auto& f) { f.search = ".pn"; }, {2});
  // Any part of the title matches: "uid" lies within "Guide", the document of file 1.
  add("search: document title", 5, [](auto& f) { f.search = "uid"; }, {1});
  add("search: project name", 5, [](auto& f) { f.search = "Handbook"; }, {2, 1});
  add("search: group name with the groups", 5,
      [](auto& f) {
        f.search = "Specs";
        f.withGroups = true;
      },
      {1});
  add("search: no group name without them", 5, [](auto& f) { f.search = "Specs"; }, {});
  // File 4 names group 3, but that group's owner is user 5 and the uploader is 6, so its name is
  // not searched.
  add("search: another user's group is not bob's", 6,
      [](auto& f) {
        f.search = "Specs";
        f.withGroups = true;
      },
      {});
  // User names are searched only when no single uploader is set; the next case has the same text
  // with user 6 and finds nothing.
  add("search: uploader in everyone's list", std::nullopt, [](auto& f) { f.search = "bob"; }, {4});
  add("search: not the uploader in one user's", 6, [](auto& f) { f.search = "bob"; }, {});
  // With any status allowed the names are a.png, b.pdf and c.zip, for files 2, 1 and 3.
  add("file name ascending", 5,
      [](auto& f) {
        f.status.reset();
        f.order = Order::FileNameAscending;
      },
      {2, 1, 3});
  add("file name descending", 5,
      [](auto& f) {
        f.status.reset();
        f.order = Order::FileNameDescending;
      },
      {3, 1, 2});
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(keys(c.filter), c.ids) << c.name;

  auto rows = attachmentListKeys(db(), of(5));
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[1].attachKey, "local_b");
  EXPECT_EQ(rows.value[1].filename, "b.pdf");
}

TEST_P(DocumentsAttachments, ListedFilesCarryTheirOwnersNames) {
  // The ids are deliberately out of order: the rows must follow the given list, here 5, 1, 4, so
  // that the order chosen by the key read survives.
  auto rows = attachmentsWithOwners(db(), {5, 99, 1, 4}, true);
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), 3u) << "an id without a row is left out";
  const AttachmentWithOwners &none = rows.value[0], &doc = rows.value[1], &bobs = rows.value[2];
  EXPECT_EQ(none.record.id, 5);
  EXPECT_EQ(none.username, "");
  EXPECT_EQ(none.documentTitle, "");
  // With groups requested, no matching group gives an empty text; an empty optional is kept for
  // groups not requested.
  EXPECT_EQ(none.groupName, std::optional<std::string>(""));

  EXPECT_EQ(doc.record.id, 1);
  EXPECT_EQ(doc.username, "ann");
  EXPECT_EQ(doc.documentTitle, "Guide");
  EXPECT_EQ(doc.documentSlug, "guide");
  EXPECT_EQ(doc.documentProjectID, 1);
  EXPECT_EQ(doc.projectName, "Handbook");
  EXPECT_EQ(doc.projectSlug, "handbook");
  EXPECT_EQ(doc.projectCategoryType, 2);
  EXPECT_EQ(doc.groupName, std::optional<std::string>("Specs"));
  EXPECT_EQ(doc.record.userID, 5);
  EXPECT_EQ(doc.record.documentID, 10);
  EXPECT_EQ(doc.record.groupID, 3);
  EXPECT_EQ(doc.record.attachKey, "local_b");
  EXPECT_EQ(doc.record.embedURL, "/attach/b.pdf");
  EXPECT_EQ(doc.record.sizeBytes, 10);
  EXPECT_EQ(doc.record.createdAt, 100);
  EXPECT_EQ(doc.record.updatedAt, 101);

  EXPECT_EQ(bobs.username, "bob");
  EXPECT_EQ(bobs.groupName, std::optional<std::string>("")) << "a group is its uploader's own";

  auto plain = attachmentsWithOwners(db(), {2}, false);
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain.value.size(), 1u);
  EXPECT_EQ(plain.value[0].groupName, std::nullopt) << "not read without the groups";
  EXPECT_EQ(plain.value[0].record.driver, "brolac");
  EXPECT_EQ(plain.value[0].record.kind, "doc_image");
  EXPECT_EQ(plain.value[0].record.isImage, 1);
  // File 2 has no document, so its project name can only come from the project id on the file
  // itself.
  EXPECT_EQ(plain.value[0].projectName, "Handbook");
  EXPECT_EQ(plain.value[0].documentTitle, "") << "a loose file has no document";

  // An empty id list is a success with no rows, not an error.
  auto empty = attachmentsWithOwners(db(), {}, true);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.empty());
}

TEST_P(DocumentsAttachments, OneFileOfItsUploaderInAnyStatus) {
  // A user of 0 lifts the uploader condition, so file 1 is found for 5 and for 0 but not for 6.
  // File 3 is deleted and still found.
  struct Case {
    int64_t id, user;
    bool found;
  } cases[] = {{1, 5, true}, {1, 6, false}, {1, 0, true}, {3, 5, true}, {99, 0, false}};
  for (const auto& c : cases) {
    // Groups are requested just when a user is given, which is why the group name's presence is
    // checked against the same condition below.
    auto row = attachmentWithOwners(db(), c.id, c.user, c.user > 0);
    ASSERT_TRUE(row.ok()) << row.err.message();
    EXPECT_EQ(row.value.has_value(), c.found) << c.id << " of " << c.user;
    if (row.value) {
      EXPECT_EQ(row.value->record.id, c.id);
      EXPECT_EQ(row.value->groupName.has_value(), c.user > 0);
    }
  }
  auto deleted = attachmentWithOwners(db(), 3, 5, false);
  ASSERT_TRUE(deleted.ok() && deleted.value);
  EXPECT_EQ(deleted.value->record.status, 0);
  EXPECT_EQ(deleted.value->record.filename, "c.zip");
}

TEST_P(DocumentsAttachments, TextsComeInPagesOfEveryStatus) {
  // With document 10 from SetUp the statuses are now 1, 0 and -1. Document 12 also points to a
  // project without a row, which must not drop it.
  exec("INSERT INTO " + table("documents") +
       " (id, project_id, title, slug, status, content_md, content) VALUES "
       "(11, 1, 'Draft', 'draft', 0, NULL, 'h11'), (12, 9, 'Bin', 'bin', -1, 'm12', NULL)");
  // The first number is the last id already read and is itself excluded. From 0 with limit 2 come
  // 10 and 11; from 10 with limit 5 come the two that remain; from 12 an empty page marks the end.
  struct Case {
    int64_t after, limit;
    std::vector<int64_t> ids;
  } cases[] = {{0, 2, {10, 11}}, {10, 5, {11, 12}}, {12, 5, {}}};
  for (const auto& c : cases) {
    auto texts = textsAfter(db(), c.after, c.limit);
    ASSERT_TRUE(texts.ok()) << texts.err.message();
    std::vector<int64_t> ids;
    for (const auto& t : texts.value) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << "after " << c.after;
  }
  // Documents 11 and 12 each have a NULL in a different text column, so both columns are checked.
  auto texts = textsAfter(db(), 10, 2);
  ASSERT_TRUE(texts.ok());
  ASSERT_EQ(texts.value.size(), 2u);
  EXPECT_EQ(texts.value[0].contentMD, "") << "NULL reads as empty";
  EXPECT_EQ(texts.value[0].content, "h11");
  EXPECT_EQ(texts.value[1].contentMD, "m12");
  EXPECT_EQ(texts.value[1].content, "");
}

}  // namespace

// The engine ends each test's name, as in
// Databases/DocumentsAttachments.TextsComeInPagesOfEveryStatus/SQLite, which a test filter has to
// match.
TOLVEX_ON_BOTH_DATABASES(DocumentsAttachments);

}  // namespace tv::data::documents
