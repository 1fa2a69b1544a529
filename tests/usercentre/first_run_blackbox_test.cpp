// The administrator's where-to-begin hint against the running server: it
// counts the site's documents, not only the administrator's own.
#include <gtest/gtest.h>

#include <string>

#include "support/site_fixture.h"

namespace first_run {

using tvtest::Browser;

class FirstRunHint : public tvtest::SiteFixture {
 protected:
  // A directory with its site project, and documents of another writer in
  // the given states; the server restarts on them (the directory list is
  // read at start-up).
  void seedSite(std::initializer_list<int> statuses) {
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1, 1)");
    int64_t project = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
        "('Guide', 'guide', 0, ?, 1)",
        {dir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    int64_t writer = addUser("writer", "writer@example.com", bcrypt("Pass#word1"));
    int n = 0;
    for (int status : statuses) {
      std::string slug = "guide/page-" + std::to_string(++n);
      insert(
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, "
          "created_at, updated_at) VALUES (?, ?, ?, 'text', ?, 1, ?, 1714552200, 1714552200)",
          {project, slug, slug, status, writer});
    }
    startServer(server_, extraConfig());
  }
  bool hintShown() {
    int64_t id = addUser("founder", "founder@example.com", bcrypt("Pass#word1"), 1);
    Browser admin(srv());
    admin.signInAs(seedSession(id, "founder"));
    auto page = admin.get("/user", {{"Accept-Language", "en"}});
    EXPECT_EQ(page.status, 200);
    return page.body.find("data-first-run") != std::string::npos;
  }
};

TEST_F(FirstRunHint, GoneOnceTheSiteHasDocumentsOfAnyWriter) {
  seedSite({1, 1, 1, 0});
  EXPECT_FALSE(hintShown()) << "the site has documents, none of them the administrator's";
}

TEST_F(FirstRunHint, DocumentsInTheRecycleBinDoNotCount) {
  seedSite({-1});
  EXPECT_TRUE(hintShown());
}

}  // namespace first_run
