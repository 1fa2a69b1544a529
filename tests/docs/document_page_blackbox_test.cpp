// The public document page against the running server and the test MariaDB:
// canonical redirects, resolution by path and by directory, visibility for
// readers and the administrator, and the structured data in the page head.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"

#include "docs/publicid.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::HttpResponse;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class DocumentPage : public tvtest::SiteFixture {
 protected:
  // Seeds two directories, each with its own project, then the documents. Tests start from these
  // rows and add their own.
  void SetUp() override {
    SiteFixture::SetUp();
    // The base set-up can skip or fail without leaving this function, so it is checked here before
    // anything uses the database.
    if (IsSkipped() || HasFatalFailure()) return;
    // Directory and project name each other by ID. The directory goes in first without a project,
    // the project then takes the directory's ID, and the updates below close the circle.
    int64_t guideDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    // Same shape as the guide but with visible = 0, so what lies under it tests the rule for
    // hidden directories.
    int64_t hiddenDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'vault', 'vault', 'Vault', 2, 0, 0, 1)");
    guide_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', "
        "'guide', 0, " +
        std::to_string(guideDir) + ", 1)");
    int64_t vault = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
        "('Vault', 'vault', 0, " +
        std::to_string(hiddenDir) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(guide_) +
         " WHERE id = " + std::to_string(guideDir));
    exec("UPDATE tv_directories SET project_id = " + std::to_string(vault) +
         " WHERE id = " + std::to_string(hiddenDir));

    // The title holds markup to show where it gets escaped. The bold word and the second-level
    // heading serve the tests of the page description and of heading ids.
    intro_ = doc(guide_, "Intro </script> <b>B</b>", "guide/intro", 1, 1,
                 "# Intro\n\nThe **first** page.\n\n## Setup steps\n\nText.\n");
    // The two numbers are status and audit status. Draft (0, 1) and recycled (-1, 1) fail on the
    // first, pending (1, 0) only on the second, so each document is held back for a single reason.
    draft_ = doc(guide_, "Draft", "guide/draft", 0, 1, "draft");
    recycled_ = doc(guide_, "Recycled", "guide/recycled", -1, 1, "gone");
    pending_ = doc(guide_, "Pending", "guide/pending", 1, 0, "waiting");
    // The last segments index and README make these two the start pages of their folders,
    // guide/deep/sub and guide/more/other.
    folderIndex_ = doc(guide_, "Sub index", "guide/deep/sub/index", 1, 1, "sub");
    readme_ = doc(guide_, "Other readme", "guide/more/other/README", 1, 1, "readme");
    // Published and approved in itself; only its directory keeps it from readers.
    hidden_ = doc(vault, "Hidden", "vault/secret", 1, 1, "secret");
    // The directory cache is read at start-up: restart on the seeded rows.
    startServer(server_, extraConfig());
  }

  // Returns the new row's ID, which callers put into later statements. A failed insert marks the
  // test as failed but does not stop it, because the fatal assertions cannot be used in a function
  // that returns a value.
  int64_t insert(const std::string& sql) {
    auto r = db().InsertPrepared(sql, {});
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
    return r.value;
  }
  // Writes straight to the database, so the running server is not told. Tests either restart it
  // afterwards or rely on it still holding the earlier state.
  void exec(const std::string& sql) {
    auto r = db().UpdatePrepared(sql, {});
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
  }
  // Values are bound, so titles and Markdown may hold quotes and markup. Each row gets the same
  // three timestamps, which means dates cannot tell these documents apart. The slug is the full
  // logical path, directory included, as in guide/intro.
  int64_t doc(int64_t project, const std::string& title, const std::string& slug, int status, int audit,
              const std::string& md) {
    auto r = db().InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1714552200, 1714552200, 1714552200)",
        {project, title, slug, md, status, audit});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // Inserts the key or overwrites it, which is why the value is bound twice. The tests restart the
  // server after a call, before they look at the effect.
  void setConfig(const std::string& key, const std::string& value) {
    auto r = db().UpdatePrepared(
        "INSERT INTO tv_config (config_key, config_value) VALUES (?, ?) ON DUPLICATE KEY UPDATE config_value = ?",
        {key, value, value});
    EXPECT_TRUE(r.ok()) << r.err.message();
  }
  static std::string id(int64_t n) { return tv::docs::EncodeID(n); }
  // A refused document is also answered with status 200, so the status alone proves nothing; the
  // article element makes the difference.
  static bool shown(const HttpResponse& r) { return r.status == 200 && has(r.body, "tv-doc__article"); }

  int64_t guide_ = 0, intro_ = 0, draft_ = 0, recycled_ = 0, pending_ = 0, folderIndex_ = 0, readme_ = 0, hidden_ = 0;
};

TEST_F(DocumentPage, CanonicalAddressShowsTheDocumentOthersRedirect) {
  // The canonical form is the folders, the public ID, then the last part of the slug: guide/intro
  // becomes /guide/<id>/intro.
  const std::string canonical = "/guide/" + id(intro_) + "/intro";
  HttpResponse page = srv().get(canonical);
  ASSERT_TRUE(shown(page)) << page.status << page.body.substr(0, 400);
  EXPECT_TRUE(has(page.body, "<h2 id=")) << "headings carry ids for the table of contents";
  EXPECT_FALSE(has(page.body, "tv-doc__preview"));

  // A wrong last part, a missing one and a wrong directory are all corrected through the ID. The
  // other targets carry no ID and are found by path, the last two through a folder's start page.
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/guide/" + id(intro_) + "/wrong-slug", canonical},
      {"/guide/" + id(intro_), canonical},
      {"/vault/" + id(intro_) + "/intro", canonical},
      {"/guide/intro.md", canonical},
      {"/guide/deep/sub", "/guide/deep/sub/" + id(folderIndex_) + "/index"},
      {"/guide/more/other", "/guide/more/other/" + id(readme_) + "/README"},
  };
  for (const auto& c : cases) {
    HttpResponse r = srv().get(c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
  // A single word below the directory that names no document by ID is
  // read as the document's path.
  HttpResponse word = srv().get("/guide/intro");
  EXPECT_EQ(word.status, 301);
  EXPECT_EQ(word.header("Location"), canonical);
}

TEST_F(DocumentPage, HiddenAndUnpublishedDocumentsAreNotShown) {
  Browser admin(srv());
  admin.signInAs(adminSession(), true);
  // Readers get none of these. The administrator gets the pending document and the one in the
  // hidden directory, but neither the draft nor the recycled one.
  struct Case {
    std::string target;
    bool reader, administrator;
  } cases[] = {
      {"/guide/" + id(draft_) + "/draft", false, false},
      {"/guide/" + id(recycled_) + "/recycled", false, false},
      {"/guide/" + id(pending_) + "/pending", false, true},
      {"/vault/" + id(hidden_) + "/secret", false, true},
      {"/guide/nothing-here.md", false, false},
      {"/guide/" + id(999999) + "/x", false, false},
  };
  for (const auto& c : cases) {
    HttpResponse r = srv().get(c.target);
    // Refusal is not told by the status: a draft, a hidden document and an ID that names nothing
    // are all answered with 200.
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(shown(r), c.reader) << c.target;
    HttpResponse a = admin.get(c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(shown(a), c.administrator) << c.target;
    // What the administrator sees here is closed to readers, so the page has to carry the preview
    // mark that the public page lacks.
    if (c.administrator) {
      EXPECT_TRUE(has(a.body, "tv-doc__preview")) << c.target;
    }
  }

  // By path, the administrator is sent on to the preview's own address.
  EXPECT_FALSE(shown(srv().get("/guide/pending.md")));
  HttpResponse byPath = admin.get("/guide/pending.md");
  EXPECT_EQ(byPath.status, 301);
  EXPECT_EQ(byPath.header("Location"), "/guide/" + id(pending_) + "/pending");

  // With content audit off, the pending document is public.
  setConfig("enable_content_audit", "0");
  startServer(server_, extraConfig());
  EXPECT_TRUE(shown(srv().get("/guide/" + id(pending_) + "/pending")));
  // Switching the audit off lifts the audit condition alone; a draft still fails on its status.
  EXPECT_FALSE(shown(srv().get("/guide/" + id(draft_) + "/draft")));
}

TEST_F(DocumentPage, RootAndDirectoryWithoutDefaultDocument) {
  // No guide/index or guide/README: the directory shows its tree and leads
  // to its first document in tree order (folders first), never to itself.
  HttpResponse dir = srv().get("/guide");
  EXPECT_EQ(dir.status, 200);
  EXPECT_FALSE(shown(dir));
  // A link from the page to its own address would lead the reader round in a circle.
  EXPECT_FALSE(has(dir.body, "href=\"/guide\"")) << dir.body.substr(0, 400);
  EXPECT_TRUE(has(dir.body, "data-doc-tree"));
  // Of the folders deep and more, deep sorts first, and its first document is deep/sub/index. The
  // intro lies directly in the directory and comes after both folders.
  const std::string first = "/guide/deep/sub/" + id(folderIndex_) + "/index";
  EXPECT_TRUE(has(dir.body, "href=\"" + first + "\" data-doc-first")) << dir.body;
  // Below a folder without a start page, its own first document.
  HttpResponse folder = srv().get("/guide/more");
  EXPECT_TRUE(has(folder.body, "href=\"/guide/more/other/" + id(readme_) + "/README\" data-doc-first"));
  // A directory name that is no directory gets neither tree nor button.
  HttpResponse evil = srv().get("/x?mod=docs&directory=/evil.example");
  EXPECT_EQ(evil.status, 200);
  EXPECT_FALSE(has(evil.body, "//evil.example")) << "no link to the named host";
  EXPECT_FALSE(has(evil.body, "href=\"/evil.example")) << "no link to an unknown directory";
  EXPECT_FALSE(has(evil.body, "data-doc-first"));
  // A directory without documents says so and offers no button.
  exec("UPDATE tv_directories SET visible = 1 WHERE path_prefix = 'vault'");
  exec("UPDATE tv_documents SET status = 0 WHERE id = " + std::to_string(hidden_));
  startServer(server_, extraConfig());
  HttpResponse empty = srv().get("/vault");
  EXPECT_TRUE(has(empty.body, "This directory has no documents yet.")) << empty.body.substr(0, 400);
  EXPECT_FALSE(has(empty.body, "data-doc-first"));
  EXPECT_FALSE(has(empty.body, "tv-btn--primary\" href=\"/vault"));
  // The same message follows the language the request asks for.
  EXPECT_TRUE(has(srv().get("/vault", {{"Accept-Language", "zh-CN"}}).body, "该目录中还没有文档。"));

  // This start page is added without a restart, and the requests for the root and for the
  // directory must both find it.
  doc(guide_, "Welcome", "guide/index", 1, 1, "welcome");
  HttpResponse root = srv().get("/");
  // The redirect is temporary and must not be stored, so a browser asks again on the next visit
  // and can be led elsewhere when the start page changes.
  EXPECT_EQ(root.status, 302);
  EXPECT_TRUE(has(root.header("Location"), "/guide/")) << root.header("Location");
  EXPECT_EQ(root.header("Cache-Control"), "no-store, no-cache, must-revalidate");
  // The same address gave 200 with the tree at the top of this test; now that guide/index exists
  // it redirects.
  EXPECT_EQ(srv().get("/guide").status, 301);
}

// A folder named like a document's short ID ("big" is 14920 in base 36)
// is that folder; the ID itself, in a form that names nothing, still leads
// to the document.
TEST_F(DocumentPage, AFolderNamedLikeAnIDIsTheFolder) {
  // The letters of "big" stand for 11, 18 and 16, and 11 * 1296 + 18 * 36 + 16 = 14920. This
  // document makes "big" a real folder as well.
  int64_t shelf = doc(guide_, "Shelf", "guide/big/shelf", 1, 1, "shelf");
  // Written out in full because doc() leaves the ID to the database, and the clash needs exactly
  // 14920.
  exec(
      "INSERT INTO tv_documents (id, project_id, title, slug, content_md, status, audit_status, published_at, "
      "created_at, updated_at) VALUES (14920, " +
      std::to_string(guide_) + ", 'Elsewhere', 'guide/elsewhere', 'x', 1, 1, 1714552200, 1714552200, 1714552200)");
  // The trees are built at start-up.
  startServer(server_, extraConfig());
  HttpResponse folder = srv().get("/guide/big");
  // A redirect here would mean that the segment was read as an ID; the message then shows where it
  // led.
  EXPECT_EQ(folder.status, 200) << folder.header("Location");
  EXPECT_FALSE(shown(folder));
  EXPECT_TRUE(has(folder.body, "href=\"/guide/big/" + id(shelf) + "/shelf\" data-doc-first")) << folder.body;
  // The plain number is accepted too. No folder is called 14920, so nothing stands in the way of
  // the ID.
  HttpResponse byID = srv().get("/guide/14920");
  EXPECT_EQ(byID.status, 301);
  EXPECT_EQ(byID.header("Location"), "/guide/" + id(14920) + "/elsewhere");
}

// Folders and file names that look like public IDs: every document opens
// at its own canonical address, and by its logical path.
TEST_F(DocumentPage, EveryDocumentOpensAtItsOwnAddress) {
  // The segments include plain words, years, mixed letters and digits, and the real ID of another
  // document. guide/reference is both a document and the folder of guide/reference/api.
  const std::vector<std::string> slugs = {
      "guide/reference/api",           "guide/2024/01/notes", "guide/ops/deploying",    "guide/a1b2c3d4e5/setup",
      "guide/" + id(intro_) + "/page", "guide/files/2024",    "guide/files/a1b2c3d4e5", "guide/reference",
      "guide/2024/deploying",
  };
  std::vector<int64_t> ids;
  // Keeps the IDs in the order of the slugs, so that the same index finds both below.
  for (const std::string& slug : slugs) ids.push_back(doc(guide_, "Doc " + slug, slug, 1, 1, "x"));
  for (size_t i = 0; i < slugs.size(); i++) {
    tv::Value api;
    ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + id(ids[i])).body, api)) << slugs[i];
    // The address is taken from the API and not built here, so the test holds the API and the page
    // to the same answer.
    std::string canonical = api.get("data").get("url").text();
    ASSERT_FALSE(canonical.empty()) << slugs[i];
    HttpResponse page = srv().get(canonical);
    EXPECT_TRUE(shown(page)) << slugs[i] << " at " << canonical;
    // Each title contains its slug, which proves that the right document opened and not merely
    // some document.
    EXPECT_TRUE(has(page.body, "Doc " + slugs[i])) << slugs[i] << " at " << canonical;
    // By its logical path it is sent to that address (a folder named by
    // another document's ID names that document).
    if (slugs[i].find(id(intro_)) == std::string::npos) {
      HttpResponse byPath = srv().get("/" + slugs[i]);
      EXPECT_EQ(byPath.status, 301) << slugs[i];
      EXPECT_EQ(byPath.header("Location"), canonical) << slugs[i];
    }
    // The tree links to the same address.
    tv::Value nav;
    ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + id(ids[i]) + "/navigation").body, nav));
    EXPECT_EQ(nav.get("success"), tv::Value(true)) << slugs[i];
  }
  // An older address of a document (its ID without the folders) still leads there.
  EXPECT_EQ(srv().get("/guide/" + id(ids[0])).status, 301);
  EXPECT_EQ(srv().get("/guide/" + id(intro_)).header("Location"), "/guide/" + id(intro_) + "/intro");
}

TEST_F(DocumentPage, KeptPagesServeOnlyTheSameVisitorRequest) {
  const std::string target = "/guide/" + id(intro_) + "/intro";
  // This first view is not just a check: it puts the anonymous page, with the old title, into the
  // server's memory.
  ASSERT_TRUE(shown(srv().get(target)));
  // The change goes past the server, so the title now dates a page: the old one means it was kept,
  // the new one that it was built for this request.
  exec("UPDATE tv_documents SET title = 'Renamed page' WHERE id = " + std::to_string(intro_));
  // A signed-in reader and another language (asked for by the header or
  // in the query) each get a page of their own, built now. The router
  // replaces a document address's query, so any other key in it is never
  // read: such a request shares what the first one kept.
  Browser admin(srv());
  admin.signInAs(adminSession(), true);
  // The pages are fetched while the table is filled, after the rename. The field own says whether
  // the request must get a newly built page, and so the new title.
  struct Case {
    const char* name;
    HttpResponse page;
    bool own;
  } cases[] = {
      {"signed in", admin.get(target), true},
      {"other language", srv().get(target, {{"Accept-Language", "zh-CN"}}), true},
      {"language in the query", srv().get(target + "?lang=zh-cn"), true},
      {"another query", srv().get(target + "?x=1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.page.status, 200) << c.name;
    EXPECT_EQ(has(c.page.body, "Renamed page"), c.own) << c.name;
  }
}

// Repeated views without cookies are answered whole from memory: every header
// of the first answer comes again; a request that differs in what the page
// reads (the scheme it shows) gets its own, one that differs only in what it
// does not read (a forwarded host, a cookie of no use to it) shares.
TEST_F(DocumentPage, RepeatedCookielessViewsKeepTheWholeAnswerPerScheme) {
  const std::string target = "/guide/" + id(intro_) + "/intro";
  HttpResponse first = srv().get(target);
  ASSERT_TRUE(shown(first));
  // Sent exactly like the first request, so the body must match byte for byte.
  HttpResponse again = srv().get(target);
  EXPECT_EQ(again.body, first.body);
  for (const char* name : {"Content-Type", "Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
                           "Cache-Control", "Strict-Transport-Security"})
    EXPECT_EQ(again.header(name), first.header(name)) << name;
  // Only its presence is checked, as the time may have moved on between the two answers.
  EXPECT_FALSE(again.header("Date").empty());
  // As in the test above, the title separates kept pages from new ones.
  exec("UPDATE tv_documents SET title = 'Quietly renamed' WHERE id = " + std::to_string(intro_));
  struct Case {
    const char* name;
    HttpResponse page;
    // One flag covers two checks: the request over https must show both the new title and an https
    // canonical link, and the others neither.
    bool https;
  } cases[] = {
      {"forwarded over https", srv().get(target, {{"X-Forwarded-Proto", "https"}}), true},
      {"forwarded host", srv().get(target, {{"X-Forwarded-Host", "docs.example"}}), false},
      {"with a cookie", srv().get(target, {{"Cookie", "theme=dark"}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(shown(c.page)) << c.name;
    EXPECT_EQ(has(c.page.body, "Quietly renamed"), c.https) << c.name;
    EXPECT_EQ(has(c.page.body, "<link rel=\"canonical\" href=\"https://"), c.https) << c.name;
  }
  // The same request as the first is still answered from memory.
  EXPECT_EQ(srv().get(target).body, first.body);
}

TEST_F(DocumentPage, HeadCarriesThreeStructuredDataScriptsWithTheTitleEscaped) {
  // The forwarded scheme makes the page build its canonical link with https, which is checked
  // below.
  HttpResponse page = srv().get("/guide/" + id(intro_) + "/intro", {{"X-Forwarded-Proto", "https"}});
  ASSERT_TRUE(shown(page));
  for (const char* type : {"\"@type\":\"TechArticle\"", "\"@type\":\"BreadcrumbList\"", "\"@type\":\"WebPage\""})
    EXPECT_TRUE(has(page.body, type)) << type;
  EXPECT_TRUE(has(page.body, "\"headline\":\"Intro \\u003c/script\\u003e \\u003cb\\u003eB\\u003c/b\\u003e\""));
  EXPECT_FALSE(has(page.body, "Intro </script>"));
  EXPECT_TRUE(has(page.body, "<link rel=\"canonical\" href=\"https://"));
  EXPECT_TRUE(has(page.body, "\"name\":\"User Guide\"")) << "the directory crumb uses the directory's name";
  // The stored text is "The **first** page."; the marks around the bold word must be gone.
  EXPECT_TRUE(has(page.body, "The first page.")) << "the description is the stripped Markdown";
}

TEST_F(DocumentPage, TreeOrderAndPreviousNext) {
  for (const char* name : {"intro", "B-x", "10-a", "2-b", "007-a", "7-b"})
    doc(guide_, name, std::string("guide/order/") + name, 1, 1, name);
  // The rows were written behind the server's back (no change announced),
  // and the trees are built at start-up: restart on them.
  startServer(server_, extraConfig());
  // The query is passed on as written, so callers encode it themselves.
  auto listing = [&](const std::string& query) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(srv().get("/api/docs/filesystem/tree?" + query).body, v));
    return v;
  };
  tv::Value order = listing("directory=guide&subpath=order");
  ASSERT_EQ(order.get("success"), tv::Value(true)) << tv::json::encode(order);
  std::vector<std::string> names;
  for (const tv::Value& item : order.get("data").asList()) names.push_back(item.get("name").text());
  // Leading numbers are compared by value: 2 before 7 before 10, where plain text would put 10-a
  // before 2-b. 007-a and 7-b tie on 7, and the rest of the name decides. Names without a number
  // follow.
  EXPECT_EQ(names, (std::vector<std::string>{"2-b", "007-a", "7-b", "10-a", "B-x", "intro"}));

  tv::Value root = listing("directory=guide");
  names.clear();
  for (const tv::Value& item : root.get("data").asList()) names.push_back(item.get("name").text());
  // Folders before documents; the pending document is not listed.
  EXPECT_EQ(names,
            (std::vector<std::string>{"deep", "more", "order", root.get("data").asList().back().get("name").text()}));
  // The comparison above takes its last name from the answer itself, so it settles the folders and
  // the length of the list. Which document comes last is checked here.
  EXPECT_EQ(names.back(), "Intro </script> <b>B</b>");

  // %20 decodes to a space in front of the name. The name is not trimmed, hence the two spaces in
  // the message.
  tv::Value bad = listing("directory=%20guide");
  EXPECT_EQ(bad.get("message").text(), "Directory not found:  guide");

  // Walk: deep/sub/index, more/other/README, order/..., intro.
  auto nav = [&](int64_t n) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(srv().get("/api/documents/" + id(n) + "/navigation?directory=guide").body, v));
    return v;
  };
  tv::Value first = nav(folderIndex_);
  EXPECT_EQ(first.get("success"), tv::Value(true));
  // The walk starts at deep/sub/index, so nothing comes before it. The next document is in another
  // folder: the walk crosses folder borders.
  EXPECT_TRUE(first.get("data").get("prev").isNull());
  EXPECT_EQ(first.get("data").get("next").get("id").asInt(), readme_);
  tv::Value last = nav(intro_);
  EXPECT_TRUE(last.get("data").get("next").isNull());
  // This is guide/order/intro, whose title is plain "intro", the last entry of the last folder.
  // The fixture's intro has a different title and ends the walk.
  EXPECT_EQ(last.get("data").get("prev").get("title").text(), "intro");
  // Refusals.
  EXPECT_EQ(nav(draft_).get("message").text(), "document not found");
  tv::Value badID;
  // "x-y" cannot be read as an ID, which gets its own message. Below, the ID is good but an extra
  // segment stands between it and "navigation".
  ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/x-y/navigation").body, badID));
  EXPECT_EQ(badID.get("message").text(), "Invalid document ID");
  tv::Value badPath;
  ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + id(intro_) + "/x/navigation").body, badPath));
  EXPECT_EQ(badPath.get("message").text(), "Invalid request path");

  // The page carries the same neighbours and the tree with the current document marked.
  HttpResponse page = srv().get("/guide/deep/sub/" + id(folderIndex_) + "/index");
  ASSERT_TRUE(shown(page));
  EXPECT_TRUE(has(page.body, "data-doc-next")) << "next link";
  // The page shows the first document of the walk, so only the link forward may appear.
  EXPECT_FALSE(has(page.body, "data-doc-prev"));
  EXPECT_TRUE(has(page.body, "aria-current=\"page\""));
}

TEST_F(DocumentPage, ReadAPIFormsAndVisibleLists) {
  auto api = [&](const std::string& target) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(srv().get(target).body, v)) << target;
    return v;
  };
  // The ID can come from the path, with or without /view, or from doc_id, which wins over an
  // unreadable one in the path. The directory form looks the document up by its path instead.
  struct Case {
    std::string target, message;  // "" message: success with the intro document
  } cases[] = {
      {"/api/documents/" + id(intro_), ""},
      {"/api/documents/" + id(intro_) + "/view", ""},
      {"/api/documents/x?doc_id=" + id(intro_), ""},
      {"/api/documents/directory/guide/intro.md", ""},
      {"/api/documents/directory/nosuch/a/b", "Directory not found: nosuch"},
      {"/api/documents/" + id(hidden_), "Failed to fetch document: document not found"},
      {"/api/documents/" + id(draft_), "Document not found"},
      {"/api/documents/x-y", "Invalid document ID"},
  };
  for (const auto& c : cases) {
    tv::Value v = api(c.target);
    if (c.message.empty()) {
      EXPECT_EQ(v.get("success"), tv::Value(true)) << c.target << " " << tv::json::encode(v);
      EXPECT_EQ(tv::toInt64(v.get("data").get("id")), intro_) << c.target;
      EXPECT_FALSE(v.get("data").get("content_html").text().empty()) << c.target;
    } else {
      EXPECT_EQ(v.get("message").text(), c.message) << c.target;
    }
  }
  EXPECT_FALSE(api("/api/documents/directory/guide/intro.md").get("data").get("seo_description").isNull());

  // Lists leave out what the page refuses: drafts, pending and hidden documents.
  auto ids = [](const tv::Value& v) {
    std::vector<int64_t> out;
    const tv::Value& list = v.get("data").get("list");
    EXPECT_TRUE(list.isList()) << tv::json::encode(v);
    // The expectation above records a wrong shape but goes on, so this return keeps the loop from
    // reading something that is not a list.
    if (!list.isList()) return out;
    for (const tv::Value& row : list.asList()) out.push_back(tv::toInt64(row.get("id")));
    std::sort(out.begin(), out.end());
    return out;
  };
  // What is left of the fixture's seven documents once draft, recycled, pending and hidden are
  // taken out.
  std::vector<int64_t> visible = {intro_, folderIndex_, readme_};
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(ids(api("/api/documents/latest")), visible);
  EXPECT_EQ(ids(api("/api/projects/" + std::to_string(guide_) + "/documents")), visible);
  tv::Value bySlug = api("/api/projects/slug/guide/documents");
  EXPECT_EQ(ids(bySlug), visible);
  // The stored slug is guide/intro; in the list of the project guide it appears without that first
  // part.
  EXPECT_NE(tv::json::encode(bySlug).find("\"slug\":\"intro\""), std::string::npos) << "project slug stripped";
}

TEST_F(DocumentPage, ShareBarFollowsThePlatformSwitches) {
  const std::string target = "/guide/" + id(intro_) + "/intro";
  // Cuts out the text from the bar's class to the next closing div, so the checks do not match
  // links elsewhere on the page. Without a bar the result is empty, which the last check of the
  // test uses.
  auto bar = [&](const HttpResponse& page) {
    size_t at = page.body.find("class=\"tv-doc__share\"");
    if (at == std::string::npos) return std::string();
    return page.body.substr(at, page.body.find("</div>", at) - at);
  };
  // Platforms that are not named in the setting stay on, as the links expected below show.
  setConfig("share_platforms", "{\"facebook\": false, \"wechat\": true}");
  startServer(server_, extraConfig());
  // The local variable hides the fixture's shown() for the rest of this test.
  std::string shown = bar(srv().get(target, {{"X-Forwarded-Proto", "https"}}));
  ASSERT_FALSE(shown.empty());
  // The canonical address with ":" as %3A and "/" as %2F, so it fits into another address as a
  // single value.
  std::string url =
      "https%3A%2F%2F127.0.0.1%3A" + std::to_string(srv().port()) + "%2Fguide%2F" + id(intro_) + "%2Fintro";
  // In the fixed platform order, the address and title escaped for a query.
  std::vector<std::string> inOrder = {
      "data-doc-copy-link",
      "href=\"mailto:?subject=Intro%20%3C%2Fscript%3E%20%3Cb%3EB%3C%2Fb%3E&amp;body=" + url + "\"",
      "data-doc-share-native",
      "href=\"https://wa.me/?text=Intro+%3C%2Fscript%3E+%3Cb%3EB%3C%2Fb%3E+" + url + "\"",
      "https://twitter.com/intent/tweet?url=" + url + "&amp;text=Intro+%3C%2Fscript%3E",
      "https://news.ycombinator.com/submitlink?u=" + url,
      "https://service.weibo.com/share/share.php?url=" + url,
      "https://www.douban.com/share/service?href=" + url,
  };
  size_t from = 0;
  // Each search starts where the last match was found, which checks the order as well as the
  // presence. A missing part leaves the position alone, so the later ones are still looked for.
  for (const std::string& part : inOrder) {
    size_t at = shown.find(part, from);
    EXPECT_NE(at, std::string::npos) << part << "\n" << shown;
    if (at != std::string::npos) from = at;
  }
  EXPECT_FALSE(has(shown, "facebook.com")) << "switched off";
  // Switched on in the setting, yet it gets no entry in the bar.
  EXPECT_FALSE(has(shown, "wechat")) << "shares by a code to scan";
  EXPECT_FALSE(has(shown, "<script")) << "the title is escaped";

  // The main switch removes the whole bar, whatever the single platforms say.
  setConfig("share_bar_enabled", "0");
  startServer(server_, extraConfig());
  EXPECT_EQ(bar(srv().get(target)), "");
}

TEST_F(DocumentPage, CategoryTreeAPI) {
  auto api = [&](const std::string& target) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(srv().get(target).body, v)) << target;
    return v;
  };
  // The parent is passed as text so that it can be NULL for a top category or a number for a
  // nested one. The name goes into the statement as it is and must not contain a quote.
  auto category = [&](const std::string& parent, const std::string& name, int64_t project, int sort, int status) {
    return insert("INSERT INTO tv_document_categories (name, parent_id, project_id, status, sort_order) VALUES ('" +
                  name + "', " + parent + ", " + std::to_string(project) + ", " + std::to_string(status) + ", " +
                  std::to_string(sort) + ")");
  };
  // Basics is inserted first but has the higher sort number, so Advanced must come out ahead of
  // it. Retired (status 0) and Elsewhere (another project) must not appear at all.
  int64_t basics = category("NULL", "Basics", guide_, 2, 1);
  int64_t advanced = category("NULL", "Advanced", guide_, 1, 1);
  int64_t deep = category(std::to_string(basics), "Deep", guide_, 1, 1);
  category("NULL", "Retired", guide_, 0, 0);
  category("NULL", "Elsewhere", guide_ + 100, 0, 1);
  int64_t filed = doc(guide_, "Filed", "guide/basics/filed", 1, 1, "x");
  int64_t filedDraft = doc(guide_, "Filed draft", "guide/basics/draft", 0, 1, "x");
  // doc() sets no category, so both documents are moved into Basics afterwards. Only the published
  // one may show up there.
  exec("UPDATE tv_documents SET category_id = " + std::to_string(basics) + " WHERE id IN (" + std::to_string(filed) +
       ", " + std::to_string(filedDraft) + ")");

  // Turns each entry into type:id:name:slug, so that one comparison covers the order and the main
  // fields. A null or missing list gives an empty result.
  auto summary = [](const tv::Value& v) {
    std::vector<std::string> out;
    if (!v.get("data").isList()) return out;
    for (const tv::Value& item : v.get("data").asList())
      out.push_back(item.get("type").text() + ":" + item.get("id").text() + ":" + item.get("name").text() + ":" +
                    item.get("slug").text());
    return out;
  };
  // Ends in a colon because a category has no slug.
  auto c = [](int64_t id, const char* name) { return "category:" + std::to_string(id) + ":" + name + ":"; };
  auto d = [](int64_t id, const char* name, const char* slug) {
    return "document:" + std::to_string(id) + ":" + name + ":" + slug;
  };
  // The top level has categories first, then the documents that are in none. Filed belongs to
  // Basics and is therefore missing here.
  tv::Value top = api("/api/docs/tree?project_slug=guide");
  EXPECT_EQ(summary(top),
            (std::vector<std::string>{
                c(advanced, "Advanced"), c(basics, "Basics"), d(intro_, "Intro </script> <b>B</b>", "intro"),
                d(folderIndex_, "Sub index", "deep/sub/index"), d(readme_, "Other readme", "more/other/README")}))
      << tv::json::encode(top);
  // Index 2 is the first document, after the two categories.
  const tv::Value& first = top.get("data").asList().at(2);
  EXPECT_EQ(first.get("short_id").text(), id(intro_));
  EXPECT_EQ(first.get("project_slug").text(), "guide");
  // The project by number takes the slug from its row.
  tv::Value byID = api("/api/docs/tree?project_id=" + std::to_string(guide_) + "&parent_id=" + std::to_string(basics));
  EXPECT_EQ(summary(byID), (std::vector<std::string>{c(deep, "Deep"), d(filed, "Filed", "basics/filed")}));
  EXPECT_EQ(byID.get("data").asList().at(1).get("project_slug").text(), "guide");

  tv::Value empty = api("/api/docs/tree?project_slug=guide&parent_id=" + std::to_string(deep));
  EXPECT_EQ(empty.get("success"), tv::Value(true));
  // A category with nothing in it succeeds with data set to null. The next check makes sure that
  // the key is there and not simply left out.
  EXPECT_TRUE(empty.get("data").isNull());
  EXPECT_TRUE(empty.contains("data"));
  EXPECT_EQ(api("/api/docs/tree?project_slug=nope").get("message").text(), "Project not found: nope");
  // An ID that is not a number must be answered just like 0.
  EXPECT_EQ(summary(api("/api/docs/tree?project_id=x")), summary(api("/api/docs/tree?project_id=0")));
}

TEST_F(DocumentPage, PathsThroughAUserCategory) {
  // SetUp keeps the directory's ID in a local variable, so it is read back here.
  auto dir = db().GetOnePrepared("SELECT id FROM tv_directories WHERE path_prefix = 'guide'");
  ASSERT_TRUE(dir.ok());
  // A slug with "-": one segment of letters alone would read as a document ID.
  int64_t team = insert(
      "INSERT INTO tv_projects (name, slug, category_type, directory_id, status, audit_status) "
      "VALUES ('Team', 'my-team', 1, " +
      dir.value.text() + ", 1, 1)");
  // The slugs are stored in different forms: with directory and category, with neither (notes),
  // and with the category alone (my-team/a+b). Each must be reachable under guide/my-team/.
  int64_t intro = doc(team, "Team intro", "guide/my-team/intro", 1, 1, "x");
  int64_t notes = doc(team, "Notes", "notes", 1, 1, "x");
  int64_t index = doc(team, "Team index", "guide/my-team/index", 1, 1, "x");
  int64_t plus = doc(team, "Plus", "my-team/a+b", 1, 1, "x");
  doc(team, "Team draft", "guide/my-team/draft", 0, 1, "x");
  // Has the same slug as the team's draft but belongs to the site project, so it can be found only
  // if the search goes on after the category yields nothing readable.
  int64_t twin = doc(guide_, "Site twin", "guide/my-team/draft", 1, 1, "x");
  // The paths work with and without .md, and the category by itself leads to its index. In a path
  // "+" is a plain character and not a space.
  struct Case {
    std::string path;
    int64_t want;  // 0: not found
  } cases[] = {
      {"my-team/intro.md", intro},
      {"my-team/intro", intro},
      {"my-team/notes.md", notes},
      {"my-team", index},
      {"my-team/a+b.md", plus},
      {"my-team/nothing.md", 0},
      // Nothing readers may see in the category: the site project's path is tried next.
      {"my-team/draft.md", twin},
  };
  for (const Case& c : cases) {
    tv::Value v;
    ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/directory/guide/" + c.path).body, v));
    if (c.want) {
      EXPECT_EQ(tv::toInt64(v.get("data").get("id")), c.want) << c.path << " " << v.get("message").text();
    } else {
      EXPECT_EQ(v.get("success"), tv::Value(false)) << c.path;
      EXPECT_EQ(v.get("message").text(), "Failed to fetch document: document not found") << c.path;
    }
  }
}

TEST_F(DocumentPage, ReadAPIRewritesMarkdownFileLinks) {
  // The link is relative to the document's folder, so intro.md means guide/intro. No document
  // matches nope.md, so that link has to stay as written.
  int64_t linking =
      doc(guide_, "Linking", "guide/linking", 1, 1, "See [intro](intro.md#setup-steps) and [gone](nope.md).");
  tv::Value v;
  ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + id(linking)).body, v));
  ASSERT_EQ(v.get("success"), tv::Value(true)) << tv::json::encode(v);
  std::string intro = "/guide/" + id(intro_) + "/intro#setup-steps";
  // Both the Markdown and the HTML in the answer carry the rewritten link, with the part after "#"
  // kept.
  EXPECT_TRUE(has(v.get("data").get("content_md").text(), "(" + intro + ")")) << v.get("data").get("content_md").text();
  EXPECT_TRUE(has(v.get("data").get("content_html").text(), "href=\"" + intro + "\""))
      << v.get("data").get("content_html").text();
  EXPECT_TRUE(has(v.get("data").get("content_html").text(), "href=\"nope.md\""));
}

TEST_F(DocumentPage, RobotsAndSitemap) {
  HttpResponse robots =
      srv().get("/robots.txt", {{"X-Forwarded-Proto", "https, http"}, {"X-Forwarded-Host", "docs.example"}});
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.header("Content-Type"), "text/plain; charset=utf-8");
  // Rules match by prefix, so a bare /admin would also cover an address such as /administration.
  // The forms ending in "$", "/" and "?" limit the rule to the area itself.
  EXPECT_EQ(robots.body,
            "# Tolvex\nUser-agent: *\nAllow: /\nDisallow: /admin$\nDisallow: /admin/\nDisallow: /admin?\n"
            "Disallow: /user$\nDisallow: /user/\nDisallow: /user?\nDisallow: /api/\n"
            "Disallow: /install$\nDisallow: /install/\nDisallow: /install?\nDisallow: /data/\nDisallow: /cache/\n\n"
            "Sitemap: https://docs.example/sitemap.xml\n");

  HttpResponse map =
      srv().get("/sitemap.xml", {{"X-Forwarded-Proto", "https, http"}, {"X-Forwarded-Host", "docs.example"}});
  EXPECT_EQ(map.header("Content-Type"), "application/xml; charset=utf-8");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix
  // without scanning the rest.
  EXPECT_EQ(
      map.body.rfind(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
          "  <url><loc>https://docs.example/</loc></url>\n"
          "  <url><loc>https://docs.example/announcements</loc></url>\n"
          "  <url><loc>https://docs.example/guide</loc></url>\n",
          0),
      0u)
      << map.body;
  EXPECT_FALSE(has(map.body, "/vault<")) << "a hidden directory is not listed";
  // "</urlset>" and the line break make 10 characters. The size is checked first because the
  // subtraction would wrap round on a shorter body.
  EXPECT_TRUE(map.body.size() > 10 && map.body.compare(map.body.size() - 10, 10, "</urlset>\n") == 0);
  EXPECT_FALSE(has(map.body, "/" + id(intro_))) << "documents are not listed";

  HttpResponse head = srv().request("HEAD", "/robots.txt");
  EXPECT_EQ(head.status, 200);
  // HEAD is answered like GET but without a body.
  EXPECT_TRUE(head.body.empty());
}

}  // namespace

TEST_F(DocumentPage, MarkdownFileLinksPointAtPublishedDocuments) {
  const std::string intro = "/guide/" + id(intro_) + "/intro";
  // The document lies in guide/more, so "../" leads to guide. index.md does not exist in that
  // folder and has to be found elsewhere in the project.
  int64_t links = doc(guide_, "Links", "guide/more/links", 1, 1,
                      "[up](../intro.md#setup-steps) ![pic](../intro.md) [draft](../draft.md) "
                      "[pending](../pending.md) [far](index.md) [web](https://x.test/a.md) "
                      "[abs](/guide/intro.md) [txt](../intro.txt) [missing](../none.md)\n");
  HttpResponse page = srv().get("/guide/more/" + id(links) + "/links");
  ASSERT_TRUE(shown(page)) << page.status << page.body.substr(0, 400);
  // Links to published documents become canonical addresses, for images too. Drafts, pending or
  // missing documents, other hosts, absolute paths and other file types keep the link as written.
  struct Case {
    std::string attribute;
    bool present;
  } cases[] = {
      {"href=\"" + intro + "#setup-steps\"", true},
      {"src=\"" + intro + "\"", true},
      // Found through the file name in another folder of the project.
      {"href=\"/guide/deep/sub/" + id(folderIndex_) + "/index\"", true},
      {"href=\"../draft.md\"", true},
      {"href=\"../pending.md\"", true},
      {"href=\"https://x.test/a.md\"", true},
      {"href=\"/guide/intro.md\"", true},
      {"href=\"../intro.txt\"", true},
      {"href=\"../none.md\"", true},
      {id(draft_), false},
      {id(pending_), false},
  };
  // The last two cases look for the bare IDs, so a draft or pending document may not show through
  // anywhere in the page, the tree included.
  for (const auto& c : cases) EXPECT_EQ(has(page.body, c.attribute), c.present) << c.attribute;

  // The stored Markdown keeps the author's relative links.
  auto stored = db().GetOnePrepared("SELECT content_md FROM tv_documents WHERE id = ?", {links});
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(has(stored.value.asString(), "(../intro.md#setup-steps)"));
}

TEST_F(DocumentPage, TheSharedTreeMarksEachViewsOwnDocument) {
  // The mark must follow directly on the link's address, so a match ties it to that one document.
  auto current = [](const std::string& url) { return "href=\"" + url + "\" aria-current=\"page\""; };
  // Views in turn of the walk's documents, the tree built once for all of them.
  struct Case {
    std::string target;
    bool prev, next;
  } cases[] = {
      {"/guide/deep/sub/" + id(folderIndex_) + "/index", false, true},
      {"/guide/more/other/" + id(readme_) + "/README", true, true},
      {"/guide/" + id(intro_) + "/intro", true, false},
      {"/guide/deep/sub/" + id(folderIndex_) + "/index", false, true},
  };
  for (const auto& c : cases) {
    HttpResponse page = srv().get(c.target);
    ASSERT_TRUE(shown(page)) << c.target;
    // Each page is checked against all the addresses: its own must be marked and the others not.
    // Comparing targets rather than positions lets the repeated address count as its own both
    // times.
    for (const auto& other : cases)
      EXPECT_EQ(has(page.body, current(other.target)), other.target == c.target) << c.target << " " << other.target;
    EXPECT_EQ(has(page.body, "data-doc-prev"), c.prev) << c.target;
    EXPECT_EQ(has(page.body, "data-doc-next"), c.next) << c.target;
  }
}
