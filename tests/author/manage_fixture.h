// A running site with two public directories and two users for the tests of
// the documents list, moves, batches and user categories.
//
//   guide (root, site project guide_) with the sub-directory guide/setup
//   notes (root, site project notes_)
//   ann and bob, registered users (group 4) with seeded sessions
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "support/site_fixture.h"

namespace tvtest {

class AuthorManage : public SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t guideDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    setupDir_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (" +
        std::to_string(guideDir) + ", 'guide', 'setup', 'Setup', 1, 1, 0, 1)");
    int64_t notesDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'notes', 'notes', 'Notes', 2, 1, 0, 1)");
    guideDir_ = guideDir;
    notesDir_ = notesDir;
    guide_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', "
        "'guide', 0, " +
        std::to_string(guideDir) + ", 1)");
    notes_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Notes', "
        "'notes', 0, " +
        std::to_string(notesDir) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(guide_) +
         " WHERE id = " + std::to_string(guideDir));
    exec("UPDATE tv_directories SET project_id = " + std::to_string(notes_) +
         " WHERE id = " + std::to_string(notesDir));
    ann_ = addUser("ann", "ann@example.com", "x");
    bob_ = addUser("bob", "bob@example.com", "x");
    beforeStart();
    // The directory cache is read at start-up: restart on the seeded rows.
    startServer(server_, extraConfig());
    annSession_ = seedSession(ann_, "ann");
    bobSession_ = seedSession(bob_, "bob");
  }
  // Seeds more rows before the server starts.
  virtual void beforeStart() {}

  tv::Map one(const std::string& sql, const tv::db::Args& args) {
    auto r = db().GetRowPrepared(sql, args);
    EXPECT_TRUE(r.ok() && r.value) << sql;
    return r.ok() && r.value ? *r.value : tv::Map{};
  }
  int64_t num(const std::string& sql, const tv::db::Args& args) {
    auto r = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(r.ok()) << sql;
    return tv::toInt64(r.value);
  }
  // A document of the author; the new id.
  int64_t doc(int64_t author, int64_t project, const std::string& title, const std::string& slug, int status, int audit,
              int64_t updated, const std::string& md = "text") {
    return insert(
        "INSERT INTO tv_documents (project_id, author_id, title, slug, content_md, status, audit_status, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {project, author, title, slug, md, status, audit, updated, updated});
  }
  // A user category of the owner (status 1 active, 0 deleted); the new id.
  int64_t category(int64_t owner, const std::string& name, const std::string& slug, int status = 1) {
    int64_t id = insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, visibility, status, directory_id, created_at, "
        "updated_at) VALUES (?, ?, ?, 1, 'private', ?, 0, 1, 1)",
        {owner, name, slug, status});
    insert("INSERT INTO tv_project_members (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', 1)",
           {id, owner});
    return id;
  }

  // A JSON post as the page's script sends it.
  Reply postJSON(Browser& b, const std::string& target, const tv::Value& body) {
    return parseReply(b.request("POST", target, {{"Content-Type", "application/json"}}, tv::json::encode(body)));
  }
  static tv::Value ids(std::initializer_list<int64_t> list) {
    tv::List l;
    for (int64_t v : list) l.emplace_back(v);
    return tv::Value(std::move(l));
  }
  static int64_t count(const Reply& r, const char* key) { return tv::toInt64(r.json.get("data").get(key)); }

  int64_t guideDir_ = 0, setupDir_ = 0, notesDir_ = 0, guide_ = 0, notes_ = 0, ann_ = 0, bob_ = 0;
  Session annSession_, bobSession_;
};

}  // namespace tvtest
