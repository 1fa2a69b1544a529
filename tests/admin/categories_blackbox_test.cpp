// The category editor and the directory screens against the running server
// and the test MariaDB, through a seeded admin session: create, list, save
// with moves and renames, delete, the home-page mode, the directory map and
// the logical directories. Every refused write is checked to leave the rows
// as they were.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/json.h"
#include "base/strings.h"
#include "support/admin_site_fixture.h"
#include "support/wait_for.h"

using tvtest::Browser;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Shared steps for the tests below. Writes go to the running server as JSON posts through the
// seeded admin session, while most results are read straight from the tables, so a test sees what
// was stored and not only what the reply claims. Seeding documents bypasses the server, which
// matters wherever a cached page or tree is checked afterwards.
class CategoryServer : public tvtest::AdminSiteFixture {
 protected:
  // Posts the body as JSON to the given action under /admin/, with the CSRF token in a header. The
  // reply is returned without any expectation on it, because many callers want a refusal and
  // compare its message.
  Reply call(const std::string& act, const tv::Value& body) {
    Headers h = {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}};
    return parseReply(admin().request("POST", "/admin/" + act, h, tv::json::encode(body)));
  }
  Reply get(const std::string& target) { return parseReply(admin().get(target)); }

  // Creates a category and returns its id; a parent of 0 makes a root. The display name goes out
  // empty, so the server has to derive the stored name itself. The check is an EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed create is
  // reported and the test runs on.
  int64_t create(const std::string& name, int64_t parent = 0, const std::string& prefix = "") {
    Reply r = call("category-create", tv::Value::object({{"category_name", name},
                                                         {"display_name", ""},
                                                         {"path_prefix", prefix},
                                                         {"description", ""},
                                                         {"parent_id", parent}}));
    EXPECT_TRUE(r.success()) << name << ": " << r.message();
    return tv::toInt64(r.json.get("data").get("id"));
  }
  std::string table(const char* t) { return db().table(t); }
  // Reads the row afresh on each call and does not filter on status, so a deleted directory
  // (status 0) can still be inspected. A missing row is reported as a failure and comes back as an
  // empty map, on which num gives 0 and text gives an empty string.
  tv::Map dirRow(int64_t id) {
    auto r = db().GetRowPrepared("SELECT * FROM " + table("directories") + " WHERE id = ?", {id});
    EXPECT_TRUE(r.ok() && r.value) << id;
    return r.value ? *r.value : tv::Map{};
  }
  // An absent column reads as 0, the same as a stored zero, so an expected 0 alone does not prove
  // that the column exists.
  int64_t num(const tv::Map& row, const char* col) {
    auto it = row.find(col);
    return it == row.end() ? 0 : tv::toInt64(it->second);
  }
  std::string text(const tv::Map& row, const char* col) {
    auto it = row.find(col);
    return it == row.end() ? "" : it->second.text();
  }
  // Inserts a document directly into the table, so the server is not told about it. The slug is
  // the full path, root prefix included, and doubles as the title, which later lets a test find it
  // as link text. Status 1 is the ordinary case; -1 stands for a document in the recycle bin.
  int64_t addDocument(int64_t project, const std::string& slug, int status = 1) {
    auto r = db().InsertPrepared("INSERT INTO " + table("documents") +
                                     " (project_id, title, slug, status, audit_status, created_at, updated_at) "
                                     "VALUES (?, ?, ?, ?, 1, 1, 1)",
                                 {project, slug, slug, status});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // Every document slug by id, to compare before and after a refused write.
  std::map<int64_t, std::string> slugs() {
    std::map<int64_t, std::string> out;
    auto rows = db().GetAllPrepared("SELECT id, slug FROM " + table("documents"), {});
    for (const auto& r : rows.value) out[num(r, "id")] = text(r, "slug");
    return out;
  }
  // Encodes the directory and project rows as one string, ordered by id so that equal contents
  // give equal strings. Only the selected columns are covered: a change to icon, sort_order or
  // visible would not show here, and document paths are compared through slugs() instead.
  std::string treeSnapshot() {
    auto rows = db().GetAllPrepared("SELECT id, parent_id, path_prefix, slug, name, is_default, status FROM " +
                                        table("directories") + " ORDER BY id",
                                    {});
    auto projects = db().GetAllPrepared("SELECT id, slug, status FROM " + table("projects") + " ORDER BY id", {});
    tv::List a, b;
    for (auto& r : rows.value) a.push_back(tv::Value(r));
    for (auto& r : projects.value) b.push_back(tv::Value(r));
    return tv::json::encode(tv::Value::list({tv::Value(a), tv::Value(b)}));
  }
  // Builds a complete save entry from the stored row, so an entry without overrides asks for no
  // change. The flags are turned from 0 or 1 into booleans, the form in which the entries send
  // them.
  tv::Value entry(const tv::Map& row, tv::Map over = {}) {
    tv::Map e{{"id", num(row, "id")},
              {"parent_id", num(row, "parent_id")},
              {"slug", text(row, "slug")},
              {"name", text(row, "name")},
              {"icon", text(row, "icon")},
              {"sort_order", num(row, "sort_order")},
              {"visible", num(row, "visible") == 1},
              {"is_default", num(row, "is_default") == 1}};
    // Overrides go in last and replace by key: {{"slug", "debian"}} changes the slug and leaves
    // the other seven fields as stored.
    for (auto& [k, v] : over) e[k] = v;
    return tv::Value(e);
  }
  // Sends the entries in one request and in the given order. Several tests rely on this: they put
  // a valid entry ahead of a bad one to see that the whole request is refused together.
  Reply save(std::initializer_list<tv::Value> entries) {
    return call("public-categories-save", tv::Value::object({{"directories", tv::Value::list(entries)}}));
  }
};

TEST_F(CategoryServer, FirstRootBecomesTheDefaultAndIsServedAtOnce) {
  // Checked before the create, so that the later hits on /guide can only come from the new
  // category.
  EXPECT_EQ(srv().get("/guide").status, 404);
  int64_t guide = create("Guide");
  tv::Map row = dirRow(guide);
  // The name was sent as "Guide": slug, path prefix and, as no display name was given, the name
  // too are stored in lower case.
  EXPECT_EQ(text(row, "slug"), "guide");
  EXPECT_EQ(text(row, "path_prefix"), "guide");
  EXPECT_EQ(text(row, "name"), "guide");
  EXPECT_EQ(num(row, "is_default"), 1);
  // Creating a root also creates a project with the same slug. It belongs to the user of the
  // console session and has category_type 0, unlike the user's own project seeded with 1 in
  // CreateRefusals.
  auto project = db().GetRowPrepared("SELECT * FROM " + table("projects") + " WHERE id = ?", {num(row, "project_id")});
  ASSERT_TRUE(project.ok() && project.value);
  EXPECT_EQ(text(*project.value, "slug"), "guide");
  EXPECT_EQ(num(*project.value, "category_type"), 0);
  EXPECT_EQ(text(*project.value, "user_id"), consoleSession().uid);

  int64_t kb = create("kb");
  // Only the first root becomes the default by itself; a second one leaves the flag where it is.
  EXPECT_EQ(num(dirRow(kb), "is_default"), 0);
  // The cache was refreshed with the commit: both roots route as directories
  // at once and the home page leads to the default one. (Without documents
  // the document page names the directory it was routed to.)
  EXPECT_NE(srv().get("/kb").body.find("data-doc-directory=\"kb\""), std::string::npos);
  EXPECT_NE(srv().get("/guide").body.find("data-doc-directory=\"guide\""), std::string::npos);
  EXPECT_NE(srv().get("/").body.find("data-doc-directory=\"guide\""), std::string::npos);
  EXPECT_NE(srv().readFile("cache/directories.json").find("\"kb\""), std::string::npos);
}

// The new-category form offers the one visibility switch, labelled as what
// it does (readers see neither the category nor its documents).
TEST_F(CategoryServer, CreateTakesTheVisibilitySwitch) {
  struct Case {
    std::string name;
    // A null value means that the key is left out of the request, which is how the "unsaid" case
    // tests the default of 1.
    tv::Value visible;
    int64_t stored;
  } cases[] = {{"shown", tv::Value(true), 1}, {"hidden", tv::Value(false), 0}, {"unsaid", tv::Value(), 1}};
  for (const auto& c : cases) {
    tv::Value body = tv::Value::object({{"category_name", c.name}, {"parent_id", 0}});
    if (!c.visible.isNull()) body["visible"] = c.visible;
    Reply r = call("category-create", body);
    ASSERT_TRUE(r.success()) << c.name << ": " << r.message();
    EXPECT_EQ(num(dirRow(tv::toInt64(r.json.get("data").get("id"))), "visible"), c.stored) << c.name;
  }
  HttpResponse page = admin().get("/admin/public-categories");
  EXPECT_NE(page.body.find("name=\"visible\" checked"), std::string::npos) << "the form offers it, on by default";
  EXPECT_NE(page.body.find("Visible to readers"), std::string::npos);
  EXPECT_EQ(page.body.find("Shown in navigation"), std::string::npos);
}

TEST_F(CategoryServer, CreateRefusals) {
  int64_t guide = create("guide");
  // Builds guide/a/b/c, which uses up the three sub-levels. A child of c would be the fourth, and
  // the case with parent l3 expects its refusal.
  int64_t l1 = create("a", guide), l2 = create("b", l1), l3 = create("c", l2);
  struct Case {
    const char* name;
    const char* prefix;
    int64_t parent;
    // The message is compared in full because it shows which rule refused the request. The prefix
    // is held to the same rules as the name: "docs" with prefix "admin" is reserved, and "other"
    // with prefix "guide" clashes with the existing root. The long name has 26 letters and 6
    // digits, 32 characters, one over the limit.
    const char* message;
  } cases[] = {
      {"api", "", 0, "\"api\" is reserved by the system and cannot be used as a top-level category."},
      {"docs", "admin", 0, "\"admin\" is reserved by the system and cannot be used as a top-level category."},
      {"bad name", "", 0, "Category name can only contain letters, numbers, hyphens and underscores."},
      {"-lead", "", 0, "Category name can only contain letters, numbers, hyphens and underscores."},
      {"/", "", 0, "Category name can only contain letters, numbers, hyphens and underscores."},
      {".", "", 0, "Category name can only contain letters, numbers, hyphens and underscores."},
      {"%", "", 0, "Category name can only contain letters, numbers, hyphens and underscores."},
      {"abcdefghijklmnopqrstuvwxyz123456", "", 0,
       "Category name can only contain letters, numbers, hyphens and underscores."},
      {"ok", "x/y", 0, "Path prefix can only contain letters, numbers, hyphens and underscores."},
      {"", "", 0, "Category name is required."},
      {"guide", "", 0, "Category already exists."},
      {"other", "guide", 0, "Category already exists."},
      {"a", "", guide, "Category already exists under this parent."},
      {"d", "", l3, "At most three levels of sub-categories are supported; no further level can be added."},
      {"d", "", 9999, "Parent category not found."},
  };
  // Taken after the setup and compared once after the loop, so a stray row from any of the refused
  // creates would show.
  std::string before = treeSnapshot();
  for (const auto& c : cases) {
    Reply r = call("category-create",
                   tv::Value::object({{"category_name", c.name}, {"path_prefix", c.prefix}, {"parent_id", c.parent}}));
    EXPECT_FALSE(r.success()) << c.name;
    EXPECT_EQ(r.message(), c.message) << c.name;
  }
  EXPECT_EQ(treeSnapshot(), before);
  // A sub-level may take a reserved word, and 31 characters pass.
  create("api", guide);
  create("abcdefghijklmnopqrstuvwxyz12345");
  // A root named like some user's own project is refused.
  ASSERT_TRUE(db().InsertPrepared("INSERT INTO " + table("projects") +
                                      " (user_id, name, slug, category_type, status) VALUES (5, 'n', 'notes', 1, 1)",
                                  {})
                  .ok());
  // No parent_id is sent, and the request is still treated as one for a root. The clash is with
  // the project slug alone, since no directory is called "notes".
  Reply r = call("category-create", tv::Value::object({{"category_name", "notes"}}));
  EXPECT_EQ(r.message(), "Project slug already exists: notes");
  // Without the user session the create is refused.
  Browser bare(srv());
  // Only the two admin cookies are set, and the CSRF header below is still sent, so what this
  // browser lacks compared with admin() is the user session.
  bare.setCookie("qm_admin_token", consoleSession().token);
  bare.setCookie("qm_admin_uid", consoleSession().uid);
  HttpResponse h =
      bare.request("POST", "/admin/category-create", {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}},
                   R"({"category_name":"late"})");
  EXPECT_EQ(parseReply(h).message(), "Your session has expired.");
  Headers jsonHeaders = {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}};
  EXPECT_EQ(parseReply(admin().request("POST", "/admin/category-create", jsonHeaders, "{oops")).message(),
            "Failed to parse parameters.");
  EXPECT_EQ(parseReply(admin().request("GET", "/admin/category-create")).message(), "Invalid request method.");
}

TEST_F(CategoryServer, ListGivesTheTreeInOrderWithLiveCounts) {
  int64_t guide = create("guide"), kb = create("kb");
  // The faq directory is created after setup and kb after guide, so listing by id alone would give
  // a different order from the one expected below.
  int64_t setup = create("setup", guide), linux_ = create("linux", setup), faq = create("faq", guide);
  ASSERT_TRUE(
      db().UpdatePrepared("UPDATE " + table("directories") + " SET sort_order = 1 WHERE id IN (?, ?)", {kb, faq}).ok());
  // A recycled document, to show that document_count includes it.
  addDocument(num(dirRow(guide), "project_id"), "guide/setup/intro.md", -1);
  Reply r = get("/admin/public-categories-get");
  ASSERT_TRUE(r.success()) << r.message();
  const tv::Value& data = r.json.get("data");
  std::vector<int64_t> order;
  for (const auto& d : data.get("directories").asList()) order.push_back(tv::toInt64(d.get("id")));
  // The row with sort_order 1 comes first among its siblings: kb before guide, and faq before
  // setup. A parent is listed before its children.
  EXPECT_EQ(order, (std::vector<int64_t>{kb, guide, faq, setup, linux_}));
  // Index 4 is linux in the order just checked. Levels count from 0 at the root, so guide is 0,
  // setup 1 and linux 2. Its path_prefix is that of the root, not its own slug.
  const tv::Value& lin = data.get("directories").asList()[4];
  EXPECT_EQ(lin.get("full_slug").text(), "guide/setup/linux");
  EXPECT_EQ(tv::toInt64(lin.get("level")), 2);
  EXPECT_EQ(tv::toInt64(lin.get("root_id")), guide);
  EXPECT_EQ(lin.get("is_root"), tv::Value(false));
  EXPECT_EQ(lin.get("path_prefix").text(), "guide");
  // Index 1 is guide, whose single document is the recycled one.
  EXPECT_EQ(tv::toInt64(data.get("directories").asList()[1].get("document_count")), 1);
  EXPECT_EQ(data.get("default_directory").text(), "guide");
  EXPECT_EQ(data.get("reserved_prefixes").asList().front().text(), "admin");
  EXPECT_EQ(data.get("reserved_prefixes").asList().size(), 9u);
  for (const char* key :
       {"id", "parent_id", "path_prefix", "slug", "name", "description", "icon", "sort_order", "visible", "is_default",
        "project_id", "document_count", "level", "full_slug", "root_id", "is_root"})
    EXPECT_FALSE(lin.get(key).isNull()) << key;
}

TEST_F(CategoryServer, RenameRewritesDocumentPathsAndMovesTheRoute) {
  int64_t guide = create("guide"), kb = create("kb");
  int64_t setup = create("setup", guide), linux_ = create("linux", setup);
  int64_t project = num(dirRow(guide), "project_id");
  int64_t a = addDocument(project, "guide/setup/linux/install.md");
  int64_t b = addDocument(project, "guide/setup/other.md");
  // Its folder starts with the same letters as "setup" but is a different one, so a path may only
  // be matched on whole segments.
  int64_t c = addDocument(project, "guide/setupx/keep.md");
  int64_t d = addDocument(project, "guide/faq.md");
  // The same tail under another root, which must survive the renames below guide.
  int64_t kbDoc = addDocument(num(dirRow(kb), "project_id"), "kb/setup/linux/x.md");

  // A sub-level rename rewrites the paths through it, and only those.
  Reply r = save({entry(dirRow(linux_), {{"slug", "debian"}})});
  ASSERT_TRUE(r.success()) << r.message();
  auto s = slugs();
  EXPECT_EQ(s[a], "guide/setup/debian/install.md");
  EXPECT_EQ(s[b], "guide/setup/other.md");
  EXPECT_EQ(s[kbDoc], "kb/setup/linux/x.md");

  // A root rename moves the prefix of its tree, its project and its documents.
  r = save({entry(dirRow(guide), {{"slug", "Manual"}})});
  ASSERT_TRUE(r.success()) << r.message();
  s = slugs();
  EXPECT_EQ(s[a], "manual/setup/debian/install.md");
  EXPECT_EQ(s[b], "manual/setup/other.md");
  EXPECT_EQ(s[c], "manual/setupx/keep.md");
  EXPECT_EQ(s[d], "manual/faq.md");
  // Each sub-level stores the prefix of its root, so a root rename has to update those rows as
  // well, not just its own.
  EXPECT_EQ(text(dirRow(setup), "path_prefix"), "manual");
  EXPECT_EQ(text(dirRow(linux_), "path_prefix"), "manual");
  auto p = db().GetRowPrepared("SELECT slug FROM " + table("projects") + " WHERE id = ?", {project});
  EXPECT_EQ(text(*p.value, "slug"), "manual");
  Reply list = get("/admin/public-categories-get");
  EXPECT_EQ(list.json.get("data").get("default_directory").text(), "manual");
  EXPECT_NE(srv().get("/").body.find("data-doc-directory=\"manual\""), std::string::npos);
  // The old address is dropped at once and is not kept as an alias.
  EXPECT_EQ(srv().get("/guide").status, 404);

  // Renaming a root to a reserved word or to a sibling's slug is refused.
  std::string before = treeSnapshot();
  // The slug in the table is "manual" by now, but the id in guide still finds the row. The three
  // refusals share one snapshot, so none of them may leave a trace.
  r = save({entry(dirRow(guide), {{"slug", "admin"}})});
  EXPECT_EQ(r.message(), "\"admin\" is reserved by the system and cannot be used as a top-level category.");
  r = save({entry(dirRow(guide), {{"slug", "kb"}})});
  EXPECT_EQ(r.message(), "Category already exists.");
  r = save({entry(dirRow(guide), {{"slug", "."}})});
  EXPECT_EQ(r.message(), "Category name can only contain letters, numbers, hyphens and underscores.");
  EXPECT_EQ(treeSnapshot(), before);
}

TEST_F(CategoryServer, AFailureInTheMiddleOfARenameChangesNothing) {
  int64_t guide = create("guide");
  create("kb");
  int64_t setup = create("setup", guide);
  int64_t project = num(dirRow(guide), "project_id");
  // After renaming setup to install this would become guide/install/intro.md. The existing
  // document there ends in .markdown, yet the rename is refused, so the two endings count as the
  // same path. No directory row is called install, so a check on sibling slugs alone would not
  // find the clash.
  addDocument(project, "guide/setup/intro.md");
  addDocument(project, "guide/install/intro.markdown");  // a folder only documents know
  addDocument(project, "guide/setup/more.md");
  auto before = slugs();
  std::string tree = treeSnapshot();
  // The first entry is fine and would be written first; the second clashes
  // with an existing document path once its documents are rewritten.
  Reply r = save(
      {entry(dirRow(guide), {{"name", "Renamed"}, {"is_default", true}}), entry(dirRow(setup), {{"slug", "install"}})});
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.message(), "The rename would give two documents the path guide/install/intro.md; nothing was changed.");
  EXPECT_EQ(slugs(), before);
  EXPECT_EQ(treeSnapshot(), tree);
  // A root rename that clashes rolls back the prefixes and the project slug too.
  int64_t kb =
      num(db().GetRowPrepared("SELECT id FROM " + table("directories") + " WHERE slug = 'kb'", {}).value.value(), "id");
  addDocument(num(dirRow(kb), "project_id"), "kb/x.md");
  // This path lies in kb's project but outside its prefix. Renaming kb to docs would turn kb/x.md
  // into docs/x.md, which is already taken.
  addDocument(num(dirRow(kb), "project_id"), "docs/x.md");
  before = slugs();
  tree = treeSnapshot();
  r = save({entry(dirRow(kb), {{"slug", "docs"}})});
  EXPECT_FALSE(r.success());
  EXPECT_EQ(slugs(), before);
  EXPECT_EQ(treeSnapshot(), tree);
}

TEST_F(CategoryServer, SaveRulesForMovesDefaultsAndFields) {
  int64_t guide = create("guide"), kb = create("kb");
  int64_t a = create("a", guide), b = create("b", a);
  std::string tree = treeSnapshot();
  struct Case {
    // The id names the directory to move and the parent its new place. Since b lies below a, the
    // second case would put a under its own child.
    int64_t id, parent;
    bool isDefault;
    const char* message;
  } cases[] = {
      {a, a, false, "Category cannot be its own parent."},
      {a, b, false, "Cannot move category under its own descendant."},
      {guide, 9999, false, "Parent category not found."},
      {kb, guide, true, "Only top-level categories can be set as default."},
  };
  for (const auto& c : cases) {
    // The valid entry for guide goes first with a new name and the default flag off. Both fields
    // are in the snapshot, so a partly applied request would differ from it.
    Reply r = save({entry(dirRow(guide), {{"name", "changed"}, {"is_default", false}}),
                    entry(dirRow(c.id), {{"parent_id", c.parent}, {"is_default", c.isDefault}})});
    EXPECT_EQ(r.message(), c.message) << c.id;
    EXPECT_EQ(treeSnapshot(), tree) << c.id;
  }
  // Two moves that each pass alone but together make a loop are refused.
  int64_t g1 = create("g1", guide), k0 = create("k0", kb);
  tree = treeSnapshot();
  // Here g1 would go under k0 and kb under g1. As k0 lies below kb, the chain would run kb, g1, k0
  // and back to kb. The check therefore has to look at the tree as it would be after the whole
  // request, not entry by entry against the stored one.
  Reply loop = save({entry(dirRow(g1), {{"parent_id", k0}}), entry(dirRow(kb), {{"parent_id", g1}})});
  EXPECT_EQ(loop.message(), "Cannot move category under its own descendant.");
  EXPECT_EQ(treeSnapshot(), tree);

  // A root with two levels below it moves under another root (1 + 2 = 3)
  // but not under a level-1 directory (2 + 2 = 4).
  int64_t x = create("x"), x1 = create("x1", x);
  create("x2", x1);
  int64_t k1 = create("k1", kb);
  Reply r = save({entry(dirRow(x), {{"parent_id", k1}})});
  EXPECT_EQ(r.message(), "After the move the limit of three sub-category levels would be exceeded.");
  r = save({entry(dirRow(x), {{"parent_id", kb}})});
  EXPECT_TRUE(r.success()) << r.message();
  EXPECT_EQ(num(dirRow(x), "parent_id"), kb);

  // The default moves to the marked root; an empty name keeps the stored
  // one and an empty icon gets the default icon.
  r = save({entry(dirRow(kb), {{"is_default", true}, {"name", ""}, {"icon", ""}})});
  EXPECT_TRUE(r.success()) << r.message();
  EXPECT_EQ(num(dirRow(kb), "is_default"), 1);
  EXPECT_EQ(num(dirRow(guide), "is_default"), 0);
  EXPECT_EQ(text(dirRow(kb), "name"), "kb");
  EXPECT_EQ(text(dirRow(kb), "icon"), "bx bx-book text-primary");
}

TEST_F(CategoryServer, DeleteRules) {
  int64_t guide = create("guide");
  // The only root cannot go, even without documents; once kb exists, the same delete is allowed
  // further down.
  Reply r = call("public-categories-delete", tv::Value::object({{"id", guide}}));
  EXPECT_EQ(r.message(), "The last top-level category cannot be deleted.");
  int64_t kb = create("kb");
  int64_t sub = create("sub", kb), deeper = create("deeper", sub);
  // Recycled and stored below sub, this document still counts against deleting the root kb, but
  // not against deleting sub.
  int64_t doc = addDocument(num(dirRow(kb), "project_id"), "kb/sub/old.md", -1);
  r = call("public-categories-delete", tv::Value::object({{"id", kb}}));
  EXPECT_FALSE(r.success());
  EXPECT_EQ(tv::toInt64(r.json.get("data").get("document_count")), 1);
  EXPECT_EQ(r.json.get("data").get("error_code").text(), "category_has_documents");
  EXPECT_EQ(r.message(),
            "This category still holds 1 document (drafts and the recycle bin included); move or purge it first.");
  // A sub-level goes with its subtree; its documents stay.
  r = call("public-categories-delete", tv::Value::object({{"id", sub}}));
  EXPECT_TRUE(r.success()) << r.message();
  // Deleting marks the rows with status 0 and keeps them, which is why dirRow can still read them.
  EXPECT_EQ(num(dirRow(sub), "status"), 0);
  EXPECT_EQ(num(dirRow(deeper), "status"), 0);
  EXPECT_EQ(slugs()[doc], "kb/sub/old.md");
  // Deleting the default root hands the flag to the first remaining root.
  ASSERT_TRUE(db().DeletePrepared("DELETE FROM " + table("documents"), {}).ok());
  r = call("public-categories-delete", tv::Value::object({{"id", guide}}));
  EXPECT_TRUE(r.success()) << r.message();
  EXPECT_EQ(num(dirRow(kb), "is_default"), 1);
  // The project of a deleted root is switched off along with it.
  auto p = db().GetRowPrepared("SELECT status FROM " + table("projects") + " WHERE id = ?",
                               {num(dirRow(guide), "project_id")});
  EXPECT_EQ(num(*p.value, "status"), 0);
  EXPECT_EQ(call("public-categories-delete", tv::Value::object({{"id", 0}})).message(), "Invalid category ID.");
  // The row is still in the table with status 0, but the console treats a deleted directory as
  // absent.
  EXPECT_EQ(call("public-categories-delete", tv::Value::object({{"id", guide}})).message(), "Category not found.");
}

TEST_F(CategoryServer, ConsoleWritesShowInThePublicTreeOnceRebuilt) {
  int64_t guide = create("guide");
  int64_t ref = create("ref", guide);
  int64_t project = num(dirRow(guide), "project_id");
  addDocument(project, "guide/index");
  addDocument(project, "guide/ops/deploy");
  int64_t notes = addDocument(project, "guide/notes");
  addDocument(project, "guide/ref/api");
  // Each write is made while the landing page, with its tree of the
  // directory, is kept from a view just before it.
  struct Case {
    const char* what;
    // Held as a function so that it runs inside the loop and not when the table is built. The
    // rename thus reads its row just before it is sent, and each write follows a fresh view of the
    // page.
    std::function<Reply()> write;
    const char* before;  // in the tree before the write, gone after it
    const char* after;   // in the tree after it ("" for nothing)
  } cases[] = {
      {"logical directory deleted",
       [&] {
         return call("directory-delete-from-docs", tv::Value::object({{"path", "guide/ops"}}));
       },
       ">guide/ops/deploy<", ""},
      {"document deleted",
       [&] {
         return call("document-delete", tv::Value::object({{"id", notes}}));
       },
       ">guide/notes<", ""},
      {"folder renamed",
       [&] {
         return save({entry(dirRow(ref), {{"slug", "reference"}})});
       },
       "/guide/ref/", "/guide/reference/"},
  };
  // The documents were written behind the server's back: a save of the
  // root as it is announces a change, and the trees are built on them.
  ASSERT_TRUE(save({entry(dirRow(guide))}).success());
  // The directory's address leads to its landing document.
  std::string landing = srv().get("/guide").header("Location");
  ASSERT_TRUE(tv::str::hasPrefix(landing, "/guide/")) << landing;
  // The tree is built apart from the request, so the test waits until the seeded documents are in
  // it. Without this, the first "before" check could meet an older tree.
  ASSERT_TRUE(tvtest::waitUntil("the seeded documents in the tree", [&] {
    return srv().get(landing).body.find(">guide/ops/deploy<") != std::string::npos;
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This view comes right before the write and gives the server a current page to keep. The
    // check on its text also makes sure that the later absence means something.
    HttpResponse before = srv().get(landing);
    ASSERT_EQ(before.status, 200);
    ASSERT_NE(before.body.find(c.before), std::string::npos);
    Reply r = c.write();
    ASSERT_TRUE(r.success()) << r.message();
    // The tree is rebuilt off the reader's road: the change shows once the
    // builder has taken it up.
    HttpResponse after;
    // The last page fetched stays in "after", so the new text is looked for in the very page from
    // which the old text had gone.
    EXPECT_TRUE(tvtest::waitUntil(c.what, [&] {
      after = srv().get(landing);
      return after.body.find(c.before) == std::string::npos;
    }));
    // An empty string marks a deletion, where nothing new is expected. The rename looks for paths
    // with a leading slash, as in an address; the seeded titles have none and so cannot match.
    if (*c.after) {
      EXPECT_NE(after.body.find(c.after), std::string::npos);
    }
  }
}

TEST_F(CategoryServer, HomepageModeIsNormalised) {
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {{"Portal ", "portal"}, {"redirect", "redirect"}, {"anything", "redirect"}, {"", "redirect"}};
  // "Portal " is accepted as "portal", so case and outer blanks do not count, and an unknown or
  // empty mode falls back to "redirect" without an error. Reading the mode back through the list
  // shows that it was stored and not only echoed.
  for (const auto& c : cases) {
    Reply r = call("public-categories-homepage-mode", tv::Value::object({{"homepage_mode", c.sent}}));
    EXPECT_TRUE(r.success()) << r.message();
    EXPECT_EQ(r.json.get("data").get("homepage_mode").text(), c.stored) << c.sent;
    EXPECT_EQ(get("/admin/public-categories-get").json.get("data").get("homepage_mode").text(), c.stored);
  }
}

TEST_F(CategoryServer, PageRendersInBothLanguages) {
  HttpResponse h = admin().get("/admin/public-categories");
  EXPECT_EQ(h.status, 200);
  EXPECT_NE(h.body.find("data-cat-editor"), std::string::npos);
  EXPECT_NE(h.body.find("Category tree"), std::string::npos);
  // The line that names a directory's landing document.
  EXPECT_NE(h.body.find("A document named index (or README)"), std::string::npos);
  // The language follows this cookie, so the same address is fetched again with the same session.
  admin().setCookie("lang", "zh-cn");
  h = admin().get("/admin/public-categories");
  EXPECT_NE(h.body.find("分类树"), std::string::npos);
  EXPECT_NE(h.body.find("名为 index（或 README）的文档是该目录的首页"), std::string::npos);
  // The directories page leads to the editor unless JSON is asked for.
  HttpResponse d = admin().get("/admin/directories");
  EXPECT_EQ(d.status, 302);
  EXPECT_EQ(d.header("Location"), "/admin/public-categories");
}

TEST_F(CategoryServer, DirectoryMapSavesAndRefuses) {
  struct Case {
    const char* prefix;
    const char* name;
    bool ok;
    const char* message;
  } cases[] = {
      {"docs", "guide", true, "Directory config saved successfully."},
      {"docs", "guide", true, "Directory config saved successfully."},
      {"docs", "other", false, "Path prefix 'docs' already exists"},
      {"more", "guide", false, "Directory 'guide' is already used by path prefix 'docs'"},
      {"a/b", "x", false, "Path prefix can only contain letters, numbers, hyphens and underscores."},
      {"ok", "x y", false, "Directory name can only contain letters, numbers, hyphens and underscores."},
      {"", "x", false, "Path prefix and directory name cannot be empty."},
  };
  for (const auto& c : cases) {
    Reply r = call("directory-save", tv::Value::object({{"path_prefix", c.prefix}, {"directory", c.name}}));
    EXPECT_EQ(r.success(), c.ok) << c.prefix;
    EXPECT_EQ(r.message(), c.message) << c.prefix;
  }
  Reply list = get("/admin/directories?format=json");
  // Only one entry, although the pair was saved twice: the repeat added no second one.
  ASSERT_EQ(list.json.get("data").get("directories").asList().size(), 1u);
  EXPECT_EQ(list.json.get("data").get("directories").asList()[0].get("url_pattern").text(), "/docs");
  EXPECT_NE(srv().readFile("cache/site_settings.json").find("\"docs\""), std::string::npos);
  // An entry whose project holds a recycled document stays.
  int64_t guide = create("guide");
  addDocument(num(dirRow(guide), "project_id"), "guide/a.md", -1);
  Reply r = call("directory-delete", tv::Value::object({{"path_prefix", "docs"}}));
  EXPECT_EQ(r.message(), "This directory has 1 document and cannot be deleted");
  EXPECT_EQ(call("directory-delete", tv::Value::object({{"path_prefix", "none"}})).message(),
            "Directory config not found.");
}

TEST_F(CategoryServer, LogicalDirectoriesTreeInfoAndHardDelete) {
  int64_t guide = create("guide");
  create("kb");
  int64_t project = num(dirRow(guide), "project_id");
  // This gives the folders a, b, c and d below guide, one more than the three levels the tree
  // shows.
  addDocument(project, "guide/a/b/c/d/e.md");
  addDocument(project, "guide/a/x.md");
  int64_t keep = addDocument(project, "guide/a_b/y.md");
  int64_t gone = addDocument(project, "guide/a-b/y.md");
  // The tree answers one level at a time: the directories first, then the
  // folders below a path, each saying whether it holds folders in turn,
  // down to three levels below the directory.
  Reply tree = get("/admin/directory-tree");
  ASSERT_TRUE(tree.success()) << tree.message();
  std::map<std::string, std::string> options;
  std::map<std::string, bool> opens;
  // Paths still to be opened. Only nodes that claim to have children are pushed, so a folder
  // wrongly reported as closed leaves its children out of options and fails the checks below.
  std::vector<std::string> levels;
  for (const auto& d : tree.json.get("data").get("directories").asList()) {
    options[d.get("path").text()] = d.get("option_value").text();
    if (d.get("has_children") == tv::Value(true)) levels.push_back(d.get("path").text());
  }
  EXPECT_EQ(options.count("guide/a"), 0u) << "the first answer holds no folder";
  EXPECT_EQ(options.count("guide"), 1u);
  while (!levels.empty()) {
    const std::string path = levels.back();
    levels.pop_back();
    Reply level = get("/admin/directory-tree?path=" + path);
    ASSERT_TRUE(level.success()) << level.message();
    for (const auto& d : level.json.get("data").get("directories").asList()) {
      options[d.get("path").text()] = d.get("option_value").text();
      opens[d.get("path").text()] = d.get("has_children") == tv::Value(true);
      if (opens[d.get("path").text()]) levels.push_back(d.get("path").text());
    }
  }
  EXPECT_EQ(options.count("guide/a/b/c"), 1u);
  // The folder d does exist below c, but the depth limit makes c answer that it holds nothing to
  // open.
  EXPECT_FALSE(opens["guide/a/b/c"]) << "no level below the third";
  EXPECT_EQ(options.count("guide/a/b/c/d"), 0u);
  EXPECT_TRUE(opens["guide/a"]);
  EXPECT_FALSE(opens["guide/a_b"]);
  // The option value is the id of the directory, a colon and the folder path below it, without the
  // root's slug: with an id of 7, guide/a/b gives "7:a/b".
  EXPECT_EQ(options["guide/a"], std::to_string(guide) + ":a");
  EXPECT_EQ(options["guide/a/b"], std::to_string(guide) + ":a/b");
  EXPECT_EQ(options.count("guide/a-b") + options.count("guide/a_b"), 2u);

  Reply info = get("/admin/directory-info?path=guide/a");
  // Documents are counted through the whole subtree, here e.md and x.md, but subfolders only
  // directly below: b counts, c and d do not.
  EXPECT_EQ(tv::toInt64(info.json.get("data").get("doc_count")), 2);
  EXPECT_EQ(tv::toInt64(info.json.get("data").get("subdir_count")), 1);

  struct Case {
    const char* parent;
    const char* name;
    const char* message;
  } cases[] = {
      {"guide", "a", "Directory already exists: a"},
      {"guide", "new", "Subdirectory created successfully."},
      {"guide", "bad:", "Invalid directory name. Cannot contain: < > : \" / \\ | ? *"},
      {"guide", " ", "Invalid directory name. Cannot contain: < > : \" / \\ | ? *"},
      {"guide", "..", "Invalid directory name. Cannot contain: < > : \" / \\ | ? *"},
      {"nowhere", "x", "Parent directory not found: nowhere"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("directory-create", tv::Value::object({{"parent_directory", c.parent}, {"directory_name", c.name}}))
                  .message(),
              c.message)
        << c.name;

  // "_" in the path matches only itself.
  Reply del = call("directory-delete-from-docs", tv::Value::object({{"path", "guide/a-b"}}));
  EXPECT_TRUE(del.success()) << del.message();
  EXPECT_EQ(del.message(), "Directory deleted. Removed 1 document(s) from database.");
  auto s = slugs();
  EXPECT_EQ(s.count(gone), 0u);
  EXPECT_EQ(s.count(keep), 1u);
  EXPECT_EQ(call("directory-delete-from-docs", tv::Value::object({{"path", "nothing/here"}})).message(),
            "Directory not found in database.");
}

// Every node of the tree says whether opening it lists anything, a
// sub-directory included; a sub-directory is listed once, as itself, never
// again as a folder of the directory above it.
TEST_F(CategoryServer, TheTreeListsEachDirectoryOnceAndSaysWhatOpens) {
  int64_t guide = create("guide");
  create("secret", guide);
  int64_t kb = create("kb");
  create("sub", kb);
  int64_t guideProject = num(dirRow(guide), "project_id");
  int64_t kbProject = num(dirRow(kb), "project_id");
  addDocument(guideProject, "guide/secret/inner/page.md");
  addDocument(guideProject, "guide/plain/page.md");
  // kb's only folder is its sub-directory, which holds no folder.
  addDocument(kbProject, "kb/sub/page.md");

  auto level = [&](const std::string& path) {
    Reply r = get("/admin/directory-tree" + (path.empty() ? std::string() : "?path=" + path));
    EXPECT_TRUE(r.success()) << r.message();
    std::map<std::string, bool> out;
    for (const auto& d : r.json.get("data").get("directories").asList()) {
      // Checked before the assignment, because the map would silently merge two entries with the
      // same path.
      EXPECT_EQ(out.count(d.get("path").text()), 0u) << d.get("path").text() << " listed twice";
      out[d.get("path").text()] = d.get("has_children") == tv::Value(true);
    }
    return out;
  };
  using Opens = std::map<std::string, bool>;
  // The first answer holds the roots and their sub-directories together. guide opens because of
  // the folder plain, and guide/secret because of inner. kb does not open, since its one folder is
  // already listed as kb/sub.
  EXPECT_EQ(level(""), (Opens{{"guide", true}, {"guide/secret", true}, {"kb", false}, {"kb/sub", false}}));
  // Only plain is listed: secret also appears in the document paths, but it is a sub-directory and
  // was given in the first answer.
  EXPECT_EQ(level("guide"), (Opens{{"guide/plain", false}}));
  EXPECT_EQ(level("guide/secret"), (Opens{{"guide/secret/inner", false}}));
  EXPECT_EQ(level("kb"), Opens{});
}

}  // namespace
