// A site seeded for the writing road: a public root directory "docs" with a
// child "guide" (logical path docs/guide) and their site project, writers
// of the registered group (create, edit and delete their own documents),
// and a user category owned by bob under docs. JSON posts and row reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/value.h"
#include "support/site_fixture.h"

namespace tvtest {

class WriterSite : public SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    docsDir_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'docs', 'docs', 'Docs', 1, 1, 1, 1)");
    guideDir_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (" +
        std::to_string(docsDir_) + ", 'docs', 'guide', 'Guide', 1, 1, 0, 1)");
    site_ = insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) VALUES (1, "
        "'Docs', 'docs', 0, " +
        std::to_string(docsDir_) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(site_));
    ann_ = addUser("ann", "ann@example.com", bcrypt("Ann#Pass1"));
    bob_ = addUser("bob", "bob@example.com", bcrypt("Bob#Pass1"));
    bobCategory_ =
        insert("INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) VALUES (" +
               std::to_string(bob_) + ", 'Bob notes', 'bobnotes', 1, " + std::to_string(docsDir_) + ", 1)");
    annSession_ = seedSession(ann_, "ann");
    bobSession_ = seedSession(bob_, "bob");
    // The directory cache is read at start-up: restart on the seeded rows.
    startServer(server_, extraConfig());
  }

  void setConfig(const std::string& key, const std::string& value) {
    auto r = db().UpdatePrepared(
        "INSERT INTO tv_config (config_key, config_value) VALUES (?, ?) ON DUPLICATE KEY UPDATE config_value = ?",
        {key, value, value});
    EXPECT_TRUE(r.ok()) << r.err.message();
  }
  int64_t doc(int64_t project, const std::string& slug, int status, int audit, int64_t author) {
    auto r = db().InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, created_at, "
        "updated_at) VALUES (?, ?, ?, 'seeded', ?, ?, ?, 1714552200, 1714552200)",
        {project, slug, slug, status, audit, author});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  tv::Map docRow(int64_t id) {
    auto r = db().GetRowPrepared("SELECT * FROM tv_documents WHERE id = ?", {id});
    EXPECT_TRUE(r.ok() && r.value) << id;
    return r.ok() && r.value ? *r.value : tv::Map{};
  }
  static std::string text(const tv::Map& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : it->second.text();
  }
  static int64_t num(const tv::Map& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? 0 : tv::toInt64(it->second);
  }

  // A JSON post of a signed-in browser, answered in English.
  Reply postJSON(Browser& b, const std::string& target, const tv::Value& body) {
    return parseReply(b.request("POST", target, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                                tv::json::encode(body)));
  }
  Reply save(Browser& b, tv::Map body) { return postJSON(b, "/user/document_save", tv::Value(std::move(body))); }
  Browser as(const Session& s) {
    Browser b(srv());
    b.signInAs(s);
    return b;
  }

  int64_t docsDir_ = 0, guideDir_ = 0, site_ = 0, ann_ = 0, bob_ = 0, bobCategory_ = 0;
  Session annSession_, bobSession_;
};

}  // namespace tvtest
