// What readers see against the running server and the test MariaDB: one
// site with a document for every way of being hidden, asked through every
// page and API that lists or shows documents; each must answer exactly the
// visible ones. Also the addresses of documents whose folders and names
// look like public IDs, and the portal's count after an approval.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "docs/reactions_seed.h"

using tvtest::Browser;
using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class ReaderVisibility : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();  // guide (visible, default) and vault (hidden root)
    guideDir_ = count("SELECT id FROM tv_directories WHERE path_prefix = 'guide' AND parent_id = 0");
    // guide/secret is a hidden sub-directory; guide/secret/deeper is only a
    // folder of document paths, not a directory row.
    insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, status) "
        "VALUES (?, 'guide', 'secret', 'Secret', 0, 1)",
        {guideDir_});
    closed_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) "
        "VALUES ('Closed', 'closed', 1, ?, 0)",
        {guideDir_});
    // A user category still awaiting approval: its approved documents show.
    team_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status, audit_status) "
        "VALUES ('Team', 'team', 1, ?, 1, 0)",
        {guideDir_});

    const std::string md = "Zebrafish notes.";
    visible_ = {doc(guide_, "Alpha", "guide/a-alpha", 1, 1, md), doc(guide_, "Beta", "guide/b-beta", 1, 1, md),
                doc(team_, "Team notes", "guide/team/t-notes", 1, 1, md)};
    hidden_ = {
        {"hidden root", doc(vault_, "Vaulted", "vault/v", 1, 1, md)},
        {"hidden sub-directory", doc(guide_, "Secret", "guide/secret/s", 1, 1, md)},
        {"two folders below it", doc(guide_, "Deeper", "guide/secret/deeper/x", 1, 1, md)},
        {"draft", doc(guide_, "Draft", "guide/draft", 0, 1, md)},
        {"recycled", doc(guide_, "Recycled", "guide/recycled", -1, 1, md)},
        {"unapproved", doc(guide_, "Pending", "guide/pending", 1, 0, md)},
        {"inactive project", doc(closed_, "Closed", "guide/closed/c", 1, 1, md)},
    };
    restart();
  }

  // Every test document id found in a JSON value (keys "id" or
  // "document_id" of objects, at any depth).
  std::set<int64_t> idsIn(const tv::Value& v, const std::string& key = "id") {
    std::set<int64_t> out;
    std::function<void(const tv::Value&)> walk = [&](const tv::Value& x) {
      if (x.isList()) {
        for (const auto& e : x.asList()) walk(e);
      } else if (x.isMap()) {
        const tv::Value& id = x.get(key);
        if (!id.isNull() && known(tv::toInt64(id))) out.insert(tv::toInt64(id));
        for (const auto& [k, e] : x.asMap()) walk(e);
      }
    };
    walk(v);
    return out;
  }
  bool known(int64_t id) {
    if (visibleSet().count(id)) return true;
    for (const auto& h : hidden_)
      if (h.id == id) return true;
    return false;
  }
  std::set<int64_t> visibleSet() const { return {visible_.begin(), visible_.end()}; }
  Reply get(const std::string& target) { return tvtest::parseReply(srv().get(target)); }

  // The documents of the public tree API, opening every folder.
  std::set<int64_t> filesystemTree(const std::string& directory) {
    std::set<int64_t> out;
    std::vector<std::string> todo = {""};
    for (size_t i = 0; i < todo.size() && i < 50; i++) {
      Reply r = get("/api/docs/filesystem/tree?directory=" + directory + "&subpath=" + todo[i]);
      EXPECT_TRUE(r.success()) << r.http.body;
      for (const auto& item : r.json.get("data").asList()) {
        if (item.get("type").text() == "category") todo.push_back(item.get("path").text());
        int64_t id = tv::toInt64(item.get("id"));
        if (item.get("type").text() == "document" && known(id)) out.insert(id);
      }
    }
    return out;
  }

  tv::Value siteSettings() const override {
    tv::Value v = ReaderSite::siteSettings();
    if (portal_) v["app"] = tv::Value::object({{"homepage_mode", "portal"}});
    return v;
  }

  struct Hidden {
    std::string why;
    int64_t id;
  };
  bool portal_ = false;
  int64_t guideDir_ = 0, closed_ = 0, team_ = 0;
  std::vector<int64_t> visible_;
  std::vector<Hidden> hidden_;
};

TEST_F(ReaderVisibility, EveryListShowsExactlyWhatReadersMaySee) {
  const std::set<int64_t> want = visibleSet();
  int64_t reader = 0;
  Browser member = this->member("rita", &reader);
  for (int64_t id : visible_)
    exec("INSERT INTO tv_document_favorites (document_id, user_id) VALUES (?, ?)", {id, reader});
  for (const auto& h : hidden_)
    exec("INSERT INTO tv_document_favorites (document_id, user_id) VALUES (?, ?)", {h.id, reader});

  struct List {
    std::string name;
    std::function<std::set<int64_t>()> ids;
  } lists[] = {
      {"filesystem tree", [&] { return filesystemTree("guide"); }},
      {"latest", [&] { return idsIn(get("/api/documents/latest").json.get("data")); }},
      {"project list",
       [&] {
         std::set<int64_t> all;
         for (int64_t p : {guide_, vault_, closed_, team_})
           for (int64_t id : idsIn(get("/api/projects/" + std::to_string(p) + "/documents").json.get("data")))
             all.insert(id);
         return all;
       }},
      {"category tree",
       [&] {
         std::set<int64_t> all;
         for (int64_t p : {guide_, vault_, closed_, team_})
           for (int64_t id : idsIn(get("/api/docs/tree?project_id=" + std::to_string(p)).json.get("data")))
             all.insert(id);
         return all;
       }},
      {"search", [&] { return idsIn(get("/api/search?q=zebrafish").json.get("data")); }},
      {"favourites (available)",
       [&] {
         std::set<int64_t> out;
         Reply r = tvtest::parseReply(member.get("/api?mod=user&act=favorites"));
         EXPECT_TRUE(r.success()) << r.http.body;
         for (const auto& f : r.json.get("data").asList()) {
           if (f.get("available") == tv::Value(true)) {
             out.insert(tv::toInt64(f.get("document_id")));
           } else {
             EXPECT_TRUE(f.get("title").isNull()) << f.get("document_id").text();
             EXPECT_TRUE(f.get("url").isNull()) << f.get("document_id").text();
           }
         }
         return out;
       }},
      {"single document API",
       [&] {
         std::set<int64_t> out;
         for (int64_t id : want)
           if (get("/api/documents/" + pid(id)).success()) out.insert(id);
         for (const auto& h : hidden_)
           if (get("/api/documents/" + pid(h.id)).success()) out.insert(h.id);
         return out;
       }},
      {"navigation API",
       [&] {
         std::set<int64_t> out;
         auto ask = [&](int64_t id) {
           Reply r = get("/api/documents/" + pid(id) + "/navigation");
           if (!r.success()) return;
           out.insert(id);
           for (int64_t n : idsIn(r.json.get("data"))) out.insert(n);
         };
         for (int64_t id : want) ask(id);
         for (const auto& h : hidden_) ask(h.id);
         return out;
       }},
      {"document page",
       [&] {
         std::set<int64_t> out;
         auto open = [&](int64_t id, const std::string& prefix) {
           HttpResponse r = srv().get("/" + prefix + "/" + pid(id));
           if (r.status == 301 || has(r.body, "tv-doc__article")) out.insert(id);
         };
         for (int64_t id : want) open(id, "guide");
         for (const auto& h : hidden_) open(h.id, h.why == "hidden root" ? "vault" : "guide");
         return out;
       }},
      {"document page by path",
       [&] {
         std::set<int64_t> out;
         for (const auto& [id, path] :
              std::vector<std::pair<int64_t, std::string>>{{visible_[0], "/guide/a-alpha.md"},
                                                           {hidden_[1].id, "/guide/secret/s.md"},
                                                           {hidden_[2].id, "/guide/secret/deeper/x.md"},
                                                           {hidden_[0].id, "/vault/v.md"}}) {
           HttpResponse r = srv().get(path);
           if (r.status == 301 || has(r.body, "tv-doc__article")) out.insert(id);
         }
         return out;
       }},
  };
  for (auto& l : lists) {
    std::set<int64_t> got = l.ids();
    std::set<int64_t> expected = want;
    if (l.name == "document page by path") expected = {visible_[0]};
    EXPECT_EQ(got, expected) << l.name;
    for (const auto& h : hidden_) EXPECT_EQ(got.count(h.id), 0u) << l.name << ": " << h.why;
  }

  // A hidden root lists nothing, nor does a hidden folder at any depth.
  for (const char* target :
       {"/api/docs/filesystem/tree?directory=vault", "/api/docs/filesystem/tree?directory=guide&subpath=secret",
        "/api/docs/filesystem/tree?directory=guide&subpath=secret/deeper"}) {
    Reply r = get(target);
    EXPECT_TRUE(r.success()) << target;
    EXPECT_EQ(r.json.get("data").size(), 0u) << target << " " << r.http.body;
  }
  // The sitemap leads crawlers to no hidden root.
  std::string sitemap = srv().get("/sitemap.xml").body;
  EXPECT_TRUE(has(sitemap, "/guide</loc>")) << sitemap;
  EXPECT_FALSE(has(sitemap, "/vault")) << sitemap;
}

TEST_F(ReaderVisibility, ReportsOfHiddenDocumentsAnswerAsMissingOnes) {
  Browser member = this->member("rex");
  auto report = [&](int64_t id) {
    return call(member, "POST", "/api/documents/" + pid(id) + "/report", R"({"reason":"spam"})");
  };
  Reply missing = report(99999999);
  ASSERT_FALSE(missing.success());
  for (const auto& h : hidden_) {
    Reply r = report(h.id);
    EXPECT_FALSE(r.success()) << h.why;
    EXPECT_EQ(r.message(), missing.message()) << h.why;
  }
  EXPECT_TRUE(report(visible_[0]).success());
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_reports"), 1);
}

// Views of hidden documents answer as views of missing ones: no count, and
// nothing stored.
TEST_F(ReaderVisibility, ViewsOfHiddenDocumentsAnswerAsMissingOnes) {
  for (const auto& h : hidden_) exec("UPDATE tv_documents SET view_count = 5 WHERE id = ?", {h.id});
  Browser b(srv());
  auto view = [&](int64_t id) { return call(b, "POST", "/api/documents/" + pid(id) + "/view"); };
  Reply missing = view(99999999);
  ASSERT_FALSE(missing.success());
  for (const auto& h : hidden_) {
    Reply r = view(h.id);
    EXPECT_FALSE(r.success()) << h.why;
    EXPECT_EQ(r.message(), missing.message()) << h.why;
    EXPECT_FALSE(r.json.contains("view_count")) << h.why;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_document_views"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_documents WHERE view_count <> 5 AND id <> ? AND id <> ? AND id <> ?",
                  {visible_[0], visible_[1], visible_[2]}),
            0);
  Reply seen = view(visible_[0]);
  EXPECT_TRUE(seen.success()) << seen.http.body;
  EXPECT_EQ(seen.json.get("view_count"), tv::Value(1));
}

// The project list leaves out the project of a hidden root and the
// categories filed under it; a project whose documents are only partly
// hidden (below a hidden sub-directory) stays.
TEST_F(ReaderVisibility, TheProjectListLeavesOutProjectsOfHiddenRoots) {
  int64_t vaultDir = count("SELECT id FROM tv_directories WHERE path_prefix = 'vault' AND parent_id = 0");
  int64_t vaultNotes = insert(
      "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) "
      "VALUES ('Vault notes', 'vaultnotes', 1, ?, 1)",
      {vaultDir});
  Reply r = get("/api/projects");
  ASSERT_TRUE(r.success()) << r.http.body;
  std::set<int64_t> ids;
  for (const auto& p : r.json.get("data").get("list").asList()) {
    ids.insert(tv::toInt64(p.get("id")));
    EXPECT_FALSE(p.contains("directory_id")) << r.http.body;
  }
  EXPECT_TRUE(ids.count(guide_)) << r.http.body;
  EXPECT_TRUE(ids.count(team_)) << r.http.body;
  EXPECT_FALSE(ids.count(vault_)) << r.http.body;
  EXPECT_FALSE(ids.count(vaultNotes)) << r.http.body;
  EXPECT_FALSE(has(r.http.body, "\"vault")) << r.http.body;
  EXPECT_FALSE(has(r.http.body, "Vault")) << r.http.body;
}

TEST_F(ReaderVisibility, AwaitingCategoryDocumentsCarryTheirAddressInTreeAndPager) {
  int64_t team = visible_[2];
  std::string url;
  Reply root = get("/api/docs/filesystem/tree?directory=guide");
  for (const auto& item : root.json.get("data").asList())
    if (tv::toInt64(item.get("id")) == team) {
      EXPECT_EQ(item.get("short_id").text(), pid(team));
      url = item.get("url").text();
    }
  ASSERT_FALSE(url.empty()) << "the tree item has its address";
  HttpResponse page = srv().get(url);
  ASSERT_TRUE(has(page.body, "tv-doc__article")) << url << " " << page.status;
  EXPECT_FALSE(has(page.body, "href=\"\"")) << "every tree and pager link has an address";

  // In walk order the team's notes follow Beta: both pagers point at real addresses.
  Reply beta = get("/api/documents/" + pid(visible_[1]) + "/navigation");
  ASSERT_TRUE(beta.success()) << beta.http.body;
  EXPECT_EQ(beta.json.get("data").get("next").get("url").text(), url);
  EXPECT_EQ(beta.json.get("data").get("next").get("short_id").text(), pid(team));
  Reply notes = get("/api/documents/" + pid(team) + "/navigation");
  EXPECT_FALSE(notes.json.get("data").get("prev").get("url").text().empty()) << notes.http.body;
}

TEST_F(ReaderVisibility, ThePortalCountsWhatReadersSeeAfterEveryWrite) {
  portal_ = true;
  exec("UPDATE tv_documents SET audit_status = 0 WHERE project_id = ?", {guide_});
  restart();
  // Writes straight in the table announce nothing, and a repeat of the same
  // visitor request is kept for a moment: each look is a request of its own.
  int look = 0;
  auto guideCard = [&]() -> std::string {
    std::string body = srv().get("/?look=" + std::to_string(++look)).body;
    size_t card = body.find("href=\"/guide\"");
    if (card == std::string::npos) return "no card: " + body.substr(0, 300);
    return body.substr(card, body.find("</li>", card) - card);
  };
  // Only the team's notes are approved so far.
  EXPECT_TRUE(has(guideCard(), "</i>1 document</span>")) << guideCard();
  // Approving the two guide documents (as the review queue does, straight in the table).
  exec("UPDATE tv_documents SET audit_status = 1 WHERE id IN (?, ?)", {visible_[0], visible_[1]});
  EXPECT_TRUE(has(guideCard(), "</i>3 documents</span>")) << guideCard();
  // Recycled, or moved below the hidden sub-directory, it is counted no more.
  exec("UPDATE tv_documents SET status = -1 WHERE id = ?", {visible_[0]});
  exec("UPDATE tv_documents SET slug = 'guide/secret/b-beta' WHERE id = ?", {visible_[1]});
  EXPECT_TRUE(has(guideCard(), "</i>1 document</span>")) << guideCard();
}

}  // namespace
