// The document list, the editor, status changes, deletion, moves and the
// CSV export against the running server and the test MariaDB, through a
// seeded admin session. Refused writes are checked to leave the rows as
// they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents_fixture.h"

using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

// Adds what tests need when a document must sit under a real directory row: a root made through
// the server's own category screen, plus lookups of the ids it got. Tests that need just a project
// use addProject instead.
class DocumentsServer : public tvtest::DocsAdminServer {
 protected:
  // A project "guide" with the root directory of the same name.
  int64_t guideProject() { return rootProject("guide"); }
  // A root directory and its site project, both named name.
  int64_t rootProject(const std::string& name) {
    // The path prefix is sent empty, and the root is later found by path_prefix equal to its name,
    // so the server fills the prefix from category_name. A parent_id of 0 makes it a root.
    Reply r = call("category-create", tv::Value::object({{"category_name", name},
                                                         {"display_name", ""},
                                                         {"path_prefix", ""},
                                                         {"description", ""},
                                                         {"parent_id", 0}}));
    EXPECT_TRUE(r.success()) << r.message();
    // The project's id is read back by slug, because the tests attach documents to the project and
    // not to the directory. The checks here do not stop the test: a missing row is reported and 0
    // is returned.
    auto row = db().GetRowPrepared("SELECT id FROM " + table("projects") + " WHERE slug = ? AND status = 1", {name});
    EXPECT_TRUE(row.ok() && row.value);
    return row.value ? num(*row.value, "id") : 0;
  }
  int64_t directoryID(const std::string& prefix) {
    auto dir = db().GetOnePrepared("SELECT id FROM " + table("directories") + " WHERE path_prefix = ?", {prefix});
    EXPECT_TRUE(dir.ok()) << dir.err.message();
    return tv::toInt64(dir.value);
  }
};

TEST_F(DocumentsServer, ListCapsThePageSizeAndCarriesTheFiltersInItsLinks) {
  // Times rise with the index, so listed[22] is the newest. The status alternates with i % 2: the
  // 12 even ones are drafts and the 11 odd ones published, which gives the count for status 1 at
  // the end.
  int64_t p = addProject("kb");
  std::vector<int64_t> listed;
  for (int i = 0; i < 23; ++i)
    listed.push_back(
        addDoc({"Doc " + std::to_string(i), "kb/doc-" + std::to_string(i), i % 2, 1, p, 0, 1000 + i, 1000 + i}));
  // Neither a pending document nor one in the recycle bin is listed.
  int64_t pending = addDoc({"Pending", "kb/pending", 1, 0, p});
  int64_t recycled = addDoc({"Gone", "kb/gone", -1, 1, p});

  // The size of 30 is deliberately one that is not offered, and the links checked below must carry
  // the 20 put in its place, or page 2 would start at another row than page 1 ended.
  HttpResponse first = admin().get("/admin/documents?page_size=30&status=2");
  ASSERT_EQ(first.status, 200);
  std::vector<int64_t> rows = rowIDs(first.body);
  ASSERT_EQ(rows.size(), 20u) << "a page size outside 20, 50 and 100 is 20";
  // Newest first by creation, both states for a status of 2.
  EXPECT_EQ(rows.front(), listed[22]);
  // Twenty rows down from listed[22] end at listed[3], which leaves 2, 1 and 0 for the second
  // page.
  EXPECT_EQ(rows.back(), listed[3]);
  // The next link keeps the filters (status verbatim, the page size in force).
  EXPECT_TRUE(has(first.body,
                  "href=\"/admin/documents?order=desc&amp;page_size=20&amp;sort=created_at&amp;status=2&amp;page=2\""))
      << first.body.substr(first.body.find("tv-docs-pager"), 900);
  EXPECT_TRUE(has(first.body, ">23<")) << "the total of matching documents";

  HttpResponse second = admin().get("/admin/documents?page_size=30&status=2&page=2");
  EXPECT_EQ(rowIDs(second.body), (std::vector<int64_t>{listed[2], listed[1], listed[0]}));
  EXPECT_TRUE(has(second.body,
                  "href=\"/admin/documents?order=desc&amp;page_size=20&amp;sort=created_at&amp;status=2&amp;page=1\""));
  // The two pages together hold the whole list of 23, so a row missing from both bodies is not
  // listed at all.
  for (int64_t id : {pending, recycled}) {
    EXPECT_FALSE(has(first.body + second.body, "data-doc-row=\"" + std::to_string(id) + "\"")) << id;
  }
  // A page beyond the last lists nothing; an unparsable page is the first.
  EXPECT_TRUE(rowIDs(admin().get("/admin/documents?page=9").body).empty());
  // With no status given, drafts and published documents both count, so the first page is full at
  // the default size of 20.
  EXPECT_EQ(rowIDs(admin().get("/admin/documents?page=x").body).size(), 20u);
  // Only published ones for status 1.
  EXPECT_EQ(rowIDs(admin().get("/admin/documents?status=1&page_size=50").body).size(), 11u);
}

TEST_F(DocumentsServer, ListSortsByAllowedColumnsOnly) {
  // The three documents differ in the last number passed, 3000, 1000 and 2000, and this is the one
  // the creation order follows: b1, b2, a when newest comes first. Two share a title, so that
  // sorting by title has a tie to settle.
  int64_t p = addProject("kb");
  int64_t b1 = addDoc({"Beta", "kb/beta-1", 1, 1, p, 0, 1000, 3000});
  int64_t a = addDoc({"Alpha", "kb/alpha", 1, 1, p, 0, 1000, 1000});
  int64_t b2 = addDoc({"Beta", "kb/beta-2", 1, 1, p, 0, 1000, 2000});
  struct Case {
    const char* query;
    std::vector<int64_t> order;
  } cases[] = {
      // Ascending by title, ties by id descending; the direction in capitals.
      {"sort=title&order=ASC", {a, b2, b1}},
      {"sort=title&order=desc", {b2, b1, a}},
      // An unknown key (or one in another case) sorts by creation time.
      {"sort=content&order=asc", {a, b2, b1}},
      {"sort=Title", {b1, b2, a}},
      {"sort=id;DROP%20TABLE%20tv_documents&order=x", {b1, b2, a}},
  };
  // In both title cases b2 stands before b1: the tie goes by id descending and does not turn with
  // the direction. With an unknown sort key the direction still applies, so order=asc gives a, b2,
  // b1, while an unknown direction means descending.
  for (const auto& c : cases) {
    HttpResponse h = admin().get(std::string("/admin/documents?") + c.query);
    EXPECT_EQ(rowIDs(h.body), c.order) << c.query;
  }
  // Reading a row back shows that the SQL in the sort parameter was not run as a statement.
  EXPECT_TRUE(doc(a).size() > 0) << "the table is still there";
}

TEST_F(DocumentsServer, ListFiltersByDirectoryAndSubFolder) {
  int64_t g = guideProject();
  int64_t kb = addProject("kb");
  // The falling times fix the order of the default sort, so the expected lists can be compared
  // whole, order included.
  int64_t inA = addDoc({"In a", "guide/a/x", 1, 1, g, 0, 3000, 3000});
  int64_t inB = addDoc({"In b", "guide/b/y", 1, 1, g, 0, 2000, 2000});
  int64_t other = addDoc({"Other", "kb/z", 1, 1, kb, 0, 1000, 1000});
  auto dir = db().GetOnePrepared("SELECT id FROM " + table("directories") + " WHERE path_prefix = 'guide'", {});
  ASSERT_TRUE(dir.ok());
  const std::string dirID = dir.value.text();
  struct Case {
    std::string query;
    std::vector<int64_t> rows;
  } cases[] = {
      {"directory=guide/a/", {inA}},
      {"directory=guide", {inA, inB}},
      {"directory_id=" + dirID + "&subdir=/b/", {inB}},
      // An id that names no directory filters nothing.
      {"directory_id=999", {inA, inB, other}},
  };
  // The slashes around a folder do not matter: "guide/a/" and "/b/" find the same documents as
  // "guide/a" and "b" would. A filter on "guide" also takes in the folders below it.
  for (const auto& c : cases) EXPECT_EQ(rowIDs(admin().get("/admin/documents?" + c.query).body), c.rows) << c.query;
  HttpResponse h = admin().get("/admin/documents?directory=guide/a/");
  EXPECT_TRUE(has(h.body, "<option value=\"" + dirID + "\">")) << "the root is an option";
  // A row links to its folder as the id of the root plus the path below it, so "guide/a/x" gives
  // subdir=a. The ampersand is searched in its escaped form, as it stands in the page.
  EXPECT_TRUE(has(h.body, "href=\"/admin/documents?directory_id=" + dirID + "&amp;subdir=a\""))
      << "the row's folder link";
  // The filter is passed on without its trailing slash and URL-encoded, so "guide/a/" becomes
  // guide%2Fa.
  EXPECT_TRUE(has(h.body, "href=\"/admin/document-export?directory=guide%2Fa\"")) << "the export keeps the filter";
}

// A directory's path is matched as it is: the list of w_x and the export
// of w_x/sub hold none of wax's documents ("_" is no wildcard).
TEST_F(DocumentsServer, AFolderFilterMatchesItsPathLiterally) {
  // In a LIKE pattern "_" stands for any one character, so an unescaped "w_x/%" would match
  // "wax/other" as well. The two wax documents are there to be caught by such a pattern.
  int64_t wx = rootProject("w_x");
  int64_t wax = rootProject("wax");
  int64_t top = addDoc({"Top", "w_x/top", 1, 1, wx, 0, 3000, 3000});
  int64_t sub = addDoc({"Sub", "w_x/sub/page", 1, 1, wx, 0, 2000, 2000});
  addDoc({"Wax", "wax/other", 1, 1, wax, 0, 1000, 1000});
  addDoc({"Wax sub", "wax/sub/page", 1, 1, wax, 0, 900, 900});
  const std::string id = std::to_string(directoryID("w_x"));
  EXPECT_EQ(rowIDs(admin().get("/admin/documents?directory_id=" + id).body), (std::vector<int64_t>{top, sub}));
  EXPECT_EQ(rowIDs(admin().get("/admin/documents?directory=w_x/sub").body), std::vector<int64_t>{sub});
  HttpResponse exported = admin().get("/admin/document-export?directory=w_x%2Fsub");
  ASSERT_EQ(exported.status, 200);
  // Two line feeds are the header and one record, so neither "w_x/top" nor "wax/sub/page" was
  // exported.
  EXPECT_EQ(std::count(exported.body.begin(), exported.body.end(), '\n'), 2) << exported.body;
  EXPECT_TRUE(has(exported.body, "w_x/sub/page"));
}

TEST_F(DocumentsServer, SaveBuildsThePathFromTheTitleAndApproves) {
  int64_t p = guideProject();
  // The document starts as a draft still awaiting approval (status 0, audit_status 0), so the
  // values of 1 read after the save can only come from the save.
  int64_t id = addDoc({"Old", "guide/old", 0, 0, p});
  int64_t other = addDoc({"Taken", "guide/setup/taken", 1, 1, p});
  // Every save goes to the same document and sends all its fields. Only the title, the folder and,
  // if wanted, the status vary.
  auto save = [&](const std::string& title, const std::string& dir, int status = 1) {
    return call("document-save", tv::Value::object({{"id", id},
                                                    {"title", title},
                                                    {"content", "# Hello\n"},
                                                    {"description", "d"},
                                                    {"directory", dir},
                                                    {"status", status}}));
  };

  struct Refusal {
    std::string title, dir, message;
  } refusals[] = {
      {"Fine", "guide/a|b", "Invalid directory name \"a|b\"."},
      {"", "guide", "Document title cannot be empty."},
      {"Taken", "guide/setup", "Document path already in use: guide/setup/taken"},
  };
  // Counts projects in any state, so that a project left behind by a refused save would show.
  auto projects = [&] {
    return tv::toInt64(db().GetOnePrepared("SELECT COUNT(*) FROM " + table("projects"), {}).value);
  };
  const int64_t projectsBefore = projects();
  // The second case now has two faults, an empty title and a folder with "|", under a top folder
  // that has no project. The expected message is the one about the title, so the title is checked
  // before the folder, and no "handbook" project may have been made by then.
  refusals[1].dir = "handbook/a|b";
  for (const auto& c : refusals) {
    Reply r = save(c.title, c.dir);
    EXPECT_FALSE(r.success()) << c.title;
    EXPECT_EQ(r.message(), c.message) << c.title;
    // Read after each refusal, so a write made before the check that refused would be caught at
    // the case that caused it.
    EXPECT_EQ(text(doc(id), "slug"), "guide/old") << "nothing written for " << c.title;
  }
  EXPECT_EQ(projects(), projectsBefore) << "a refused save makes no project";

  // The path is the folder without its trailing slash, then the title in lower case with hyphens
  // for spaces: "guide/setup/" and "My First Guide" give guide/setup/my-first-guide. The title
  // column keeps the text as typed.
  Reply ok = save("My First Guide", "guide/setup/");
  ASSERT_TRUE(ok.success()) << ok.message();
  EXPECT_EQ(ok.message(), "Document saved.");
  EXPECT_EQ(num(ok.json.get("data").asMap(), "id"), id);
  tv::Map row = doc(id);
  EXPECT_EQ(text(row, "slug"), "guide/setup/my-first-guide");
  EXPECT_EQ(text(row, "title"), "My First Guide");
  EXPECT_EQ(num(row, "audit_status"), 1);
  EXPECT_EQ(num(row, "status"), 1);
  EXPECT_EQ(text(row, "content_md"), "# Hello\n");
  EXPECT_EQ(text(row, "file_hash"), "1edc8f6cc3d0fd3cead973db09320ca4") << "MD5 of the content";
  EXPECT_EQ(num(row, "project_id"), p) << "the project stays";

  // Saving the same path again never reports a clash; a twin at that path
  // cannot be made, since the database holds one document per path.
  auto twin = db().UpdatePrepared(
      "UPDATE " + table("documents") + " SET slug = 'guide/setup/my-first-guide' WHERE id = ?", {other});
  // The update is meant to fail: the test passes when the database itself reports the duplicate
  // key, without the server's own check being involved.
  EXPECT_TRUE(tv::db::IsDuplicateKeyError(twin.err)) << twin.err.message();
  // The path is now held by the document being saved. The check for a clash must leave that
  // document out, or no document could be saved twice under one title.
  EXPECT_TRUE(save("My First Guide", "guide/setup").success());

  // The editor loads what was saved.
  Reply loaded = get("/admin/document-get?id=" + std::to_string(id));
  ASSERT_TRUE(loaded.success()) << loaded.message();
  EXPECT_EQ(loaded.json.get("data").get("directory_path").text(), "guide/setup");
  EXPECT_EQ(loaded.json.get("data").get("project_slug"), tv::Value("guide"));
  // A document whose project is missing: its project's slug is null.
  int64_t loose = addDoc({"Loose", "loose", 1, 1, 999});
  Reply orphan = get("/admin/document-get?id=" + std::to_string(loose));
  ASSERT_TRUE(orphan.success()) << orphan.message();
  // Asked separately from the null check, so that a key left out of the reply is told apart from a
  // key present with a null value.
  EXPECT_TRUE(orphan.json.get("data").contains("project_slug"));
  EXPECT_TRUE(orphan.json.get("data").get("project_slug").isNull());
  EXPECT_EQ(get("/admin/document-get?id=x").message(), "Invalid document ID.");
  EXPECT_EQ(get("/admin/document-get?id=999").message(), "Document not found.");
  // Position 0 from rfind means the message begins with this text. What follows is the parser's
  // own wording, which the test leaves open.
  EXPECT_EQ(callRaw("document-save", "{\"id\":").message().rfind("Failed to parse parameters: ", 0), 0u);
  // An id of 0 would mean a new document, and the console does not create any: it refuses and
  // points to the user panel.
  EXPECT_EQ(call("document-save", tv::Value::object({{"id", 0}, {"title", "x"}})).message(),
            "Please create and upload documents in the user panel.");

  // A title with characters a path can't hold names the file with them
  // replaced, and keeps them itself.
  Reply odd = save("What: now?", "guide");
  ASSERT_TRUE(odd.success()) << odd.message();
  // Each of the colon, the space and the question mark becomes one hyphen and runs are not joined,
  // so "What: now?" turns into "what--now-".
  EXPECT_EQ(text(doc(id), "slug"), "guide/what--now-");
  EXPECT_EQ(text(doc(id), "title"), "What: now?");
}

// The console's editor saves what the user centre's editor saves: a body
// past the default limit from an administrator, and every size refusal as
// JSON naming the limit that applies.
TEST_F(DocumentsServer, ConsoleSaveTakesTheUserCentreSaveLimit) {
  // The content is 3 MiB and 7 bytes, above the 1 MB that applies without the administrator's
  // session and below the administrator's 16 MB.
  int64_t p = guideProject();
  int64_t id = addDoc({"Long", "guide/long", 1, 1, p});
  const std::string content = "# Long\n" + std::string(size_t{3} << 20, 'x');
  Reply ok = call("document-save", tv::Value::object({{"id", id},
                                                      {"title", "Long"},
                                                      {"content", content},
                                                      {"description", ""},
                                                      {"directory", "guide"},
                                                      {"status", 1}}));
  ASSERT_TRUE(ok.success()) << ok.http.status << " " << ok.http.body.substr(0, 200);
  // The sizes are compared instead of the texts, so a failure does not print three megabytes.
  EXPECT_EQ(text(doc(id), "content_md").size(), content.size());

  // These requests name a length and are given no body, so the refusal has to come from the
  // Content-Length header alone. The first is one byte over 16 MiB (16,777,217), the second 2 MiB
  // from a client without the admin session, twice its limit.
  struct Case {
    bool admin;
    std::string length, limit;
  } cases[] = {{true, std::to_string((size_t{16} << 20) + 1), "16 MB"}, {false, "2097152", "1 MB"}};
  for (const auto& c : cases) {
    tvtest::Headers h = {{"Content-Type", "application/json"}, {"Content-Length", c.length}, {"Accept-Language", "en"}};
    HttpResponse r =
        c.admin ? admin().request("POST", "/admin/document-save", h) : srv().request("POST", "/admin/document-save", h);
    EXPECT_EQ(r.status, 413) << c.length;
    // Just the start of the type is compared, so a charset after it does no harm.
    EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u) << c.length;
    Reply reply = parseReply(r);
    EXPECT_FALSE(reply.success());
    EXPECT_EQ(reply.message(), "The request is too large: the limit is " + c.limit + ".") << c.length;
  }
}

// One document in each state (draft, published, recycled), all approved, so that the outcome of a
// batch depends on the status alone.
TEST_F(DocumentsServer, BatchStatusRefusalsAndRealCounts) {
  int64_t p = addProject("kb");
  int64_t draft = addDoc({"A", "kb/a", 0, 1, p});
  int64_t published = addDoc({"B", "kb/b", 1, 1, p});
  int64_t recycled = addDoc({"C", "kb/c", -1, 1, p});
  struct Case {
    tv::Value body;
    bool success;
    std::string message;
  } refusals[] = {
      {tv::Value::object({{"ids", ids({})}, {"status", 5}}), false, "Select documents first."},
      {tv::Value::object({{"ids", ids({draft})}, {"status", 5}}), false,
       "Permission denied. Only the administrator can do this."},
      {tv::Value::object({{"ids", "1"}, {"status", 1}}), false,
       "Permission denied. Only the administrator can do this."},
  };
  // The first case has no ids and a bad status, and the answer is about the ids, so these are
  // checked first. A status of 5 and ids that are not a list both get the permission message,
  // although the caller is the administrator.
  for (const auto& c : refusals) {
    Reply r = call("document-batch-status", c.body);
    EXPECT_EQ(r.success(), c.success) << tv::json::encode(c.body);
    EXPECT_EQ(r.message(), c.message) << tv::json::encode(c.body);
  }
  EXPECT_EQ(num(doc(draft), "status"), 0);

  // Only the rows that changed count: the recycled one and id 0 fail.
  Reply r =
      call("document-batch-status", tv::Value::object({{"ids", ids({draft, published, recycled, 0})}, {"status", 1}}));
  ASSERT_TRUE(r.success()) << r.message();
  // The two successes are the draft, which goes from 0 to 1, and the document that already had
  // status 1: asking for the status a row already has is no failure.
  EXPECT_EQ(num(r.json.get("data").asMap(), "success_count"), 2);
  EXPECT_EQ(num(r.json.get("data").asMap(), "fail_count"), 2);
  EXPECT_EQ(r.message(), "Status changed for 2 documents, 2 failed.");
  EXPECT_EQ(num(doc(draft), "status"), 1);
  EXPECT_EQ(num(doc(recycled), "status"), -1) << "the recycle bin is never touched";

  // Toggling publishes a draft and refuses the recycle bin.
  Reply toggled = call("document-toggle-status", tv::Value::object({{"id", draft}}));
  EXPECT_TRUE(toggled.success()) << toggled.message();
  // The batch above left this document at status 1, so the toggle takes it back to 0 and reports
  // the new status.
  EXPECT_EQ(num(toggled.json.get("data").asMap(), "status"), 0);
  EXPECT_EQ(call("document-toggle-status", tv::Value::object({{"id", recycled}})).message(),
            "The document could not be loaded.");
}

TEST_F(DocumentsServer, DeleteTwiceFindsNothingTheSecondTime) {
  int64_t p = addProject("kb");
  int64_t id = addDoc({"A", "kb/a", 1, 1, p});
  Reply first = call("document-delete", tv::Value::object({{"id", id}}));
  ASSERT_TRUE(first.success()) << first.message();
  EXPECT_EQ(first.message(), "Moved to the recycle bin.");
  tv::Map row = doc(id);
  // Deleting here sets the status to -1 and keeps the row, which is why the document can still be
  // read.
  EXPECT_EQ(num(row, "status"), -1);
  // Puts a recognisable value in updated_at. If the second delete wrote to the row again, the 5
  // would be replaced by the current time.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE " + table("documents") + " SET updated_at = 5 WHERE id = ?", {id}).ok());
  Reply second = call("document-delete", tv::Value::object({{"id", id}}));
  EXPECT_FALSE(second.success());
  EXPECT_EQ(second.message(), "Document not found.");
  EXPECT_EQ(num(doc(id), "updated_at"), 5) << "the second delete changes nothing";
  // An id that cannot exist is told apart from one that finds nothing: 0 is "invalid", a document
  // already in the bin is "not found".
  EXPECT_EQ(call("document-delete", tv::Value::object({{"id", 0}})).message(), "Invalid document ID.");
  EXPECT_EQ(callRaw("document-delete", "nope").message(), "Invalid request.");

  int64_t draft = addDoc({"B", "kb/b", 0, 1, p});
  // Of the three ids just the draft can go: 0 names no document and the last one is already in the
  // bin. One success is enough for the whole batch to be answered as a success.
  Reply batch = call("document-batch-delete", tv::Value::object({{"ids", ids({0, draft, id})}}));
  ASSERT_TRUE(batch.success()) << batch.message();
  EXPECT_EQ(batch.message(), "1 document moved to the recycle bin, 2 failed.");
  EXPECT_EQ(num(batch.json.get("data").asMap(), "fail_count"), 2);
  // With no document moved at all the batch is answered as a failure, not as a success with a
  // count of 0.
  Reply none = call("document-batch-delete", tv::Value::object({{"ids", ids({id})}}));
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.message(), "The document could not be deleted.");
}

TEST_F(DocumentsServer, BatchMoveToOneNameMovesOneAndRefusesUnknownTargets) {
  int64_t kb = addProject("kb");
  int64_t guide = addProject("guide");
  // Without folder and extension, "kb/one/readme.md" and "kb/two/readme" both end in "readme", so
  // in one target folder they compete for the same path. The third is in the recycle bin and has a
  // name of its own.
  int64_t a = addDoc({"A", "kb/one/readme.md", 1, 1, kb});
  int64_t b = addDoc({"B", "kb/two/readme", 0, 1, kb});
  int64_t c = addDoc({"C", "kb/three/deep/other", -1, 1, kb});

  // The message names just the first segment, "nope": the target's top folder has to match
  // something that exists.
  Reply unknown = call("document-batch-move", tv::Value::object({{"ids", ids({a})}, {"target_directory", "nope/x"}}));
  EXPECT_FALSE(unknown.success());
  EXPECT_EQ(unknown.message(), "Target directory not found: nope");
  EXPECT_EQ(text(doc(a), "slug"), "kb/one/readme.md");

  // The order of the ids decides the clash: a comes first and takes guide/manual/readme, so b is
  // refused. The target's "manual.v2" is cut at its dot to "manual".
  Reply moved = call("document-batch-move",
                     tv::Value::object({{"ids", ids({a, b, c})}, {"target_directory", "guide/manual.v2"}}));
  ASSERT_TRUE(moved.success()) << moved.message();
  EXPECT_EQ(moved.message(), "2 documents moved, 1 failed.");
  EXPECT_EQ(num(moved.json.get("data").asMap(), "success_count"), 2);
  EXPECT_EQ(num(moved.json.get("data").asMap(), "fail_count"), 1);
  // The first one takes the name; the second would clash; the folder and the
  // dot of the target's last segment go.
  EXPECT_EQ(text(doc(a), "slug"), "guide/manual/readme");
  // The project follows the top folder of the new path. A document that was refused must keep both
  // its path and its project, as b does below.
  EXPECT_EQ(num(doc(a), "project_id"), guide);
  EXPECT_EQ(text(doc(b), "slug"), "kb/two/readme");
  EXPECT_EQ(num(doc(b), "project_id"), kb);
  EXPECT_EQ(text(doc(c), "slug"), "guide/manual/other") << "documents in the recycle bin move too";
  EXPECT_EQ(num(doc(c), "status"), -1);
  EXPECT_TRUE(has(srv().log(), "[AdminDocumentBatchMove] slug already in use: guide/manual/readme"));

  // The name is still held by a from the first batch, so the one document asked for fails and the
  // whole call is a failure.
  Reply allFail =
      call("document-batch-move", tv::Value::object({{"ids", ids({b})}, {"target_directory", "guide/manual"}}));
  EXPECT_FALSE(allFail.success());
  EXPECT_EQ(allFail.message(), "No document could be moved.");
  EXPECT_EQ(call("document-batch-move", tv::Value::object({{"ids", ids({})}, {"target_directory", "guide"}})).message(),
            "Select the documents to move first.");
  EXPECT_EQ(call("document-batch-move", tv::Value::object({{"ids", ids({a})}, {"target_directory", ""}})).message(),
            "Choose a target directory.");
}

// A move keeps the depth rule of the editor and the import (five levels,
// six in a user category), names it when it refuses, and says on the
// reloaded list what it moved where.
TEST_F(DocumentsServer, BatchMoveKeepsTheDepthRuleAndSaysWhatMoved) {
  int64_t kb = addProject("kb");
  addProject("guide");
  // The user category is written straight to the table, because the depth rule looks at
  // category_type, here 1, and the other two projects are plain ones.
  auto mine = db().InsertPrepared("INSERT INTO " + table("projects") +
                                      " (user_id, name, slug, status, category_type, directory_id, created_at, "
                                      "updated_at) VALUES (1, 'mine', 'mine', 1, 1, 0, 1, 1)",
                                  {});
  ASSERT_TRUE(mine.ok()) << mine.err.message();
  int64_t a = addDoc({"A", "kb/a", 1, 1, kb});
  int64_t b = addDoc({"B", "kb/x/b", 0, 1, kb});
  // Both documents go in every call, so a refusal can be checked to leave the whole batch where it
  // was and not just its first document.
  auto move = [&](const std::string& target) {
    return call("document-batch-move", tv::Value::object({{"ids", ids({a, b})}, {"target_directory", target}}));
  };
  const std::string rule =
      "The folder is too deep: a document's path has five levels at most (six in a user "
      "category), so no document can be moved to ";
  struct Refusal {
    // The document's name counts as a level. "guide/one/two/three/four" has five segments and the
    // name makes six, one too many, while "mine/1/2/3/4/5" would reach seven where six are
    // allowed.
    std::string target;
  } refusals[] = {{"guide/one/two/three/four"}, {"guide/one/two/three/four/five"}, {"mine/1/2/3/4/5"}};
  for (const Refusal& c : refusals) {
    Reply r = move(c.target);
    EXPECT_FALSE(r.success()) << c.target;
    EXPECT_EQ(r.message(), rule + c.target + ".");
    EXPECT_EQ(text(doc(a), "slug"), "kb/a") << "nothing moved to " << c.target;
    EXPECT_EQ(text(doc(b), "slug"), "kb/x/b");
  }
  EXPECT_FALSE(has(admin().get("/admin/documents").body, "moved to")) << "a refusal leaves no notice";

  // A user category's documents may lie one level deeper.
  Reply deeper = move("mine/1/2/3/4");
  ASSERT_TRUE(deeper.success()) << deeper.message();
  // Five folders and the name make six levels, the most a user category takes. The same depth
  // under "guide" was refused above.
  EXPECT_EQ(text(doc(a), "slug"), "mine/1/2/3/4/a");

  // Four folders and the name make exactly five levels, the deepest path allowed outside a user
  // category.
  Reply moved = move("guide/one/two/three");
  ASSERT_TRUE(moved.success()) << moved.message();
  // When nothing failed the reply carries no numbers. The count and the target appear in the
  // notice on the list.
  EXPECT_EQ(moved.message(), "Documents moved.");
  EXPECT_EQ(text(doc(b), "slug"), "guide/one/two/three/b");
  HttpResponse list = admin().get("/admin/documents");
  EXPECT_TRUE(has(list.body, "2 documents moved to guide/one/two/three.")) << list.body.substr(0, 2000);
  // The list is loaded a second time, and no text of any move may be left, including that of the
  // move to "mine", whose notice was not read in between.
  EXPECT_FALSE(has(admin().get("/admin/documents").body, "moved to")) << "the notice is shown once";

  // One of two moved: the notice counts both.
  addDoc({"Clash", "guide/two/a", 1, 1, kb});
  // The target already holds "guide/two/a", so a is refused and b moves. The document in the way
  // belongs to project kb, which shows that the path decides the clash and not the project.
  ASSERT_TRUE(move("guide/two").success());
  EXPECT_TRUE(has(admin().get("/admin/documents").body, "1 document moved to guide/two, 1 failed."));
}

TEST_F(DocumentsServer, CsvExportQuotesAndNeutralisesFormulas) {
  int64_t p = addProject("kb");
  // The falling times keep the records in the order in which they are added here, so each expected
  // line can be found by its number.
  addDoc({"Plain", "kb/plain", 1, 1, p, 0, 2000, 2000, 7});
  addDoc({"=HYPERLINK(\"http://x\")", "kb/formula", 0, 1, p, 0, 1900, 1900});
  addDoc({"a, b", "kb/comma", 1, 1, p, 0, 1800, 1800});
  addDoc({" lead", "kb/space", 1, 1, p, 0, 1700, 1700});
  addDoc({"-1+2", "-kb/minus", 1, 1, p, 0, 1600, 1600});
  addDoc({"Pending", "kb/pending", 1, 0, p});
  addDoc({"Recycled", "kb/recycled", -1, 1, p});

  HttpResponse h = admin().get("/admin/document-export");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "text/csv; charset=utf-8");
  std::string disposition = h.header("Content-Disposition");
  ASSERT_EQ(disposition.rfind("attachment; filename=documents_", 0), 0u) << disposition;
  // The time in the file name changes with every run, so only the length is compared, against a
  // pattern with as many characters.
  EXPECT_EQ(disposition.size(), std::string("attachment; filename=documents_YYYYMMDD_HHMMSS.csv").size())
      << disposition;
  // The file starts with the three bytes of the UTF-8 byte order mark, by which spreadsheet
  // programs recognise the encoding. The split into lines below therefore begins at offset 3.
  ASSERT_EQ(h.body.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines;
  // A line is taken only when a line feed ends it, so a last record without one would be missing
  // from the count.
  for (size_t at = 3, nl; (nl = h.body.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(h.body.substr(at, nl - at));
  // The header and five records: the pending document and the recycled one are not exported.
  ASSERT_EQ(lines.size(), 6u) << h.body;
  EXPECT_EQ(lines[0], "ID,Title,Directory,Slug,Status,Views,Created At,Updated At,URL");
  EXPECT_FALSE(has(h.body, "\r")) << "records end with a line feed only";
  // A field that begins with "=" or "-" gets an apostrophe in front, so a spreadsheet shows it as
  // text, and this covers the directory and slug columns too. Quotes are separate: they enclose a
  // field with a comma, a quote or a leading space, so '-1+2 stays without them.
  struct Expect {
    size_t line;
    std::string begins;  // after the id and its comma
  } expects[] = {
      {1, "Plain,kb,kb/plain,Published,7,"},   {2, "\"'=HYPERLINK(\"\"http://x\"\")\",kb,kb/formula,Draft,0,"},
      {3, "\"a, b\",kb,kb/comma,Published,"},  {4, "\" lead\",kb,kb/space,Published,"},
      {5, "'-1+2,'-kb,'-kb/minus,Published,"},
  };
  for (const auto& e : expects) {
    std::string line = lines[e.line];
    // Cuts off the id, which the database assigns, so the expected text can begin at the title.
    std::string rest = line.substr(line.find(',') + 1);
    EXPECT_EQ(rest.substr(0, e.begins.size()), e.begins) << line;
  }
  EXPECT_TRUE(has(lines[1], ",/kb/")) << "the public URL: " << lines[1];

  // The filters narrow it; an unknown status filters nothing.
  HttpResponse drafts = admin().get("/admin/document-export?status=0");
  EXPECT_EQ(std::count(drafts.body.begin(), drafts.body.end(), '\n'), 2);
  HttpResponse word = admin().get("/admin/document-export?status=draft&directory=kb&keyword=a");
  // The header and three records. Under kb the letter "a" is in the titles "Plain", "a, b" and "
  // lead"; the formula's document has it in its slug alone and is not found. "draft" is no status
  // the filter knows, so it narrows nothing.
  EXPECT_EQ(std::count(word.body.begin(), word.body.end(), '\n'), 4) << word.body;
  HttpResponse none = admin().get("/admin/document-export?directory=none");
  // An export that matches nothing is still a complete file, with the byte order mark and the
  // header.
  EXPECT_EQ(none.body, "\xEF\xBB\xBFID,Title,Directory,Slug,Status,Views,Created At,Updated At,URL\n");
}

// The export stops at 5,000 rows: a list that holds more says so beside the
// export, one that holds no more says nothing; the file keeps its form.
TEST_F(DocumentsServer, ExportLimitIsSaidOnTheList) {
  int64_t p = addProject("kb");
  // 5,001 approved documents in one statement (four digits crossed).
  const std::string digits =
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
      "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
      "SELECT 9)";
  // The digit table is joined with itself four times, giving every n from 0 to 9,999 once: the
  // digits 3, 2, 1 and 0 make 123. The limit of n < 5001 then keeps 5,001 rows, one more than the
  // export takes.
  auto seeded = db().UpdatePrepared(
      "INSERT INTO " + table("documents") +
          " (project_id, title, slug, content, content_md, status, audit_status, author_id, view_count, created_at,"
          " updated_at) SELECT ?, CONCAT('Doc ', n), CONCAT('kb/doc-', n), '# T', '# T', 1, 1, 0, 0, 1000, 1000 + n"
          " FROM (SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d AS n FROM " +
          digits + " a, " + digits + " b, " + digits + " c, " + digits + " e) seq WHERE n < 5001",
      {p});
  ASSERT_TRUE(seeded.ok()) << seeded.err.message();
  // One draft brings the list to 5,002 and also gives the status filter a list short enough to
  // need no notice.
  addDoc({"Draft", "kb/draft", 0, 1, p});

  HttpResponse all = admin().get("/admin/documents");
  ASSERT_EQ(all.status, 200);
  EXPECT_TRUE(has(all.body, "data-docs-export-limit")) << "5,002 listed";
  EXPECT_TRUE(has(all.body, "5,000 most recently updated of these 5,002 documents"));
  HttpResponse drafts = admin().get("/admin/documents?status=0");
  EXPECT_FALSE(has(drafts.body, "data-docs-export-limit")) << "one draft";

  HttpResponse file = admin().get("/admin/document-export");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(std::count(file.body.begin(), file.body.end(), '\n'), 5001) << "the header and 5,000 records";
  // The notice belongs to the page. Nothing of it may end up in the exported file, where it would
  // be read as a record.
  EXPECT_EQ(file.body.find("data-docs"), std::string::npos);
}

TEST_F(DocumentsServer, CacheSyncRebuildsAtMostThirtyPerRequest) {
  int64_t p = addProject("kb");
  // Drafts and published documents alternate and both count towards the total of 33, so the status
  // does not matter here unless a document is in the recycle bin.
  for (int i = 0; i < 33; ++i) addDoc({"D" + std::to_string(i), "kb/d" + std::to_string(i), i % 2, 1, p});
  addDoc({"Gone", "kb/gone", -1, 1, p});
  auto sync = [&](const std::string& offset, const std::string& size) {
    return tvtest::parseReply(postForm("/admin/document-cache-sync", {{"offset", offset}, {"batch_size", size}}));
  };
  // Asks for 500 and must get 30. The reply names the size really used, which a caller needs in
  // order to work out its next offset.
  Reply first = sync("0", "500");
  ASSERT_TRUE(first.success()) << first.message();
  const tv::Value& d = first.json.get("data");
  EXPECT_EQ(tv::toInt64(d.get("total")), 33) << "the recycle bin is left out";
  EXPECT_EQ(tv::toInt64(d.get("batch_size")), 30);
  EXPECT_EQ(tv::toInt64(d.get("batch_count")), 30);
  EXPECT_EQ(tv::toInt64(d.get("processed")), 30);
  // 30 of 33 are processed, so the caller has to come back with offset 30.
  EXPECT_EQ(d.get("done"), tv::Value(false));
  // A size that cannot be parsed does not fail the request. Three documents are left from offset
  // 30, and with them the run is done.
  Reply rest = sync("30", "x");
  ASSERT_TRUE(rest.success()) << rest.message();
  EXPECT_EQ(tv::toInt64(rest.json.get("data").get("batch_count")), 3);
  EXPECT_EQ(rest.json.get("data").get("done"), tv::Value(true));
  // A GET does not start the rebuild. It is answered with the permission message, even though the
  // caller is the administrator.
  EXPECT_EQ(get("/admin/document-cache-sync").message(), "Permission denied. Only the administrator can do this.");
}

TEST_F(DocumentsServer, FixedRefusalsAndTheFileTypes) {
  for (const char* method : {"GET", "POST"}) {
    // The token is valid in both calls, so the refusal comes from the upload route itself and not
    // from the CSRF check.
    Reply r = tvtest::parseReply(admin().request(method, "/admin/document-upload", {{"X-CSRF-Token", token()}}));
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), "Please upload documents in the user panel.") << method;
  }
  EXPECT_EQ(get("/admin/document-duplicate").message(), "Please create documents in the user panel.");
  Reply types = get("/admin/file-type-info");
  ASSERT_TRUE(types.success());
  EXPECT_TRUE(types.json.get("data").get("allowed").isList());
  // The same route answers GET above. With a valid token, the method is all that is left to
  // refuse.
  EXPECT_EQ(tvtest::parseReply(admin().request("POST", "/admin/file-type-info", {{"X-CSRF-Token", token()}})).message(),
            "Invalid request method.");
}

}  // namespace

namespace {

// The href of the link whose text ends just before marker ("" when none).
std::string hrefBefore(const std::string& html, const std::string& marker) {
  // Takes the first place where the marker occurs and walks back to the nearest href, so the
  // marker should hold the link's whole text and its closing tag, as in ">Linked page</a>". For
  // text that is not in a link, the href of an earlier link would be returned.
  size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  size_t href = html.rfind("href=\"", at);
  if (href == std::string::npos) return "";
  // Skips the six characters of href=" to the start of the address. The value is returned as it
  // stands in the HTML, with entities not decoded.
  href += 6;
  return html.substr(href, html.find('"', href) - href);
}

TEST_F(DocumentsServer, DashboardLinksRecentDocumentsToTheirPublicPages) {
  int64_t g = guideProject();
  addDoc({"Linked page", "guide/linked", 1, 1, g, 0, 1000, 5000});
  // This document has no project and no folder in its path, so there is nothing to build a public
  // address from.
  addDoc({"Loose page", "loose", 1, 1, 0, 0, 1000, 4000});
  HttpResponse dash = admin().get("/admin");
  ASSERT_EQ(dash.status, 200);
  const std::string href = hrefBefore(dash.body, ">Linked page</a>");
  ASSERT_FALSE(href.empty()) << dash.body.substr(dash.body.find("tv-recent-title"), 1500);
  // The address the document list builds, and it opens the document.
  EXPECT_TRUE(has(admin().get("/admin/documents").body, "href=\"" + href + "\"")) << href;
  // Fetched without the admin session, as a reader would, so a link that works just inside the
  // console would fail here.
  HttpResponse page = srv().get(href);
  EXPECT_EQ(page.status, 200) << href;
  EXPECT_TRUE(has(page.body, "Linked page"));
  // A document with no public address is listed without a link.
  EXPECT_TRUE(has(dash.body, "<td class=\"tv-break\">Loose page</td>"));
}

TEST_F(DocumentsServer, EveryConsoleListAnswersAPagePastTheEndWithNoRows) {
  // One document per state, so that the list, the recycle bin and the audit screen each have
  // exactly one row on their first page.
  int64_t p = addProject("kb");
  int64_t listed = addDoc({"Listed", "kb/listed", 1, 1, p});
  int64_t waiting = addDoc({"Waiting", "kb/waiting", 1, 0, p});
  int64_t binned = addDoc({"Binned", "kb/binned", -1, 1, p});
  auto report = db().InsertPrepared("INSERT INTO " + table("document_reports") +
                                        " (document_id, user_id, reason, detail, status, created_at, updated_at)"
                                        " VALUES (?, 0, 'spam', '', 0, 1000, 1000)",
                                    {listed});
  ASSERT_TRUE(report.ok()) << report.err.message();
  const int64_t adminUser = adminID();
  // Every address already has a query, if need be the filler x=1, so that "&page=" can be appended
  // to all of them. A row of 0 means that the first page's content is not compared.
  struct Case {
    std::string list, marker;
    int64_t row;  // listed on the first page
  } cases[] = {
      {"/admin/documents?status=2", "data-doc-row=\"", listed},
      {"/admin/document-recycle?x=1", "data-doc-row=\"", binned},
      {"/admin/audit?status=0", "name=\"ids\" value=\"", waiting},
      {"/admin/reports?status=0", "name=\"ids\" value=\"", report.value},
      {"/admin/users?x=1", "data-user-row=\"", adminUser},
      {"/admin/attachments?x=1", "data-att-row=\"", 0},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> first = rowIDs(admin().get(c.list).body, c.marker);
    if (c.row != 0) {
      EXPECT_EQ(first, std::vector<int64_t>{c.row}) << c.list;
    }
    // Offsets of these pages would not fit in 64 bits.
    for (const char* page : {"2", "922337203685477582", "9223372036854775807", "-9223372036854775808"}) {
      // With 20 rows to a page, page 922337203685477582 would start at row
      // 18,446,744,073,709,551,620, about twice what a signed 64-bit number holds. An offset that
      // wrapped round could turn negative or land on real rows.
      HttpResponse h = admin().get(c.list + "&page=" + page);
      EXPECT_EQ(h.status, 200) << c.list << " page " << page;
      std::vector<int64_t> rows = rowIDs(h.body, c.marker);
      if (std::string(page)[0] == '-') {
        // The smallest 64-bit number is used as well, since subtracting 1 from it to get an offset
        // would overflow.
        EXPECT_EQ(rows, first) << c.list << ": a page below 1 is the first";
      } else {
        EXPECT_TRUE(rows.empty()) << c.list << " page " << page;
      }
    }
  }
  // The pager names the page it shows: the one after the last.
  EXPECT_TRUE(has(admin().get("/admin/documents?page=922337203685477582").body, ">2 / 1<"));
  Reply users = get("/admin/users?format=json&page=9223372036854775807");
  // The page is brought down to one past the last: the single administrator fills one page, so the
  // reply says 2 and not the number that was asked for.
  EXPECT_EQ(users.json.get("data").get("pagination").get("current_page"), tv::Value(2));
  // A page without rows gives null for the users, not an empty list, so whoever reads this reply
  // must allow for both.
  EXPECT_TRUE(users.json.get("data").get("users").isNull());
}

}  // namespace
