// Seeding shared by the reader-action suites: a visible directory with its
// site project, a hidden one, documents, users and settings, straight into
// the suite's MariaDB database.
#pragma once

#include <string>

#include "base/value.h"
#include "docs/publicid.h"
#include "support/site_fixture.h"

namespace tvtest {

// Base fixture that writes rows straight into the database, bypassing the server, and offers
// signed-in browsers and JSON calls to test against it. A derived SetUp calls seedSite(), adds its
// documents and then calls restart().
class ReaderSite : public SiteFixture {
 protected:
  // Seeds the two directories and their projects, then restarts the server
  // (the directory cache is read at start-up).
  void seedSite() {
    int64_t guideDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    int64_t hiddenDir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'vault', 'vault', 'Vault', 2, 0, 0, 1)");
    // Directory and project refer to each other, so the directory is inserted first, the project
    // takes its ID, and the updates below close the loop.
    guide_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', "
        "'guide', 0, " +
        std::to_string(guideDir) + ", 1)");
    vault_ = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
        "('Vault', 'vault', 0, " +
        std::to_string(hiddenDir) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(guide_) +
         " WHERE id = " + std::to_string(guideDir));
    exec("UPDATE tv_directories SET project_id = " + std::to_string(vault_) +
         " WHERE id = " + std::to_string(hiddenDir));
  }
  // Needed after seeding by SQL, because a running server keeps the directories it read at
  // start-up. seedSite() only writes rows, so the caller decides when to restart.
  void restart() { startServer(server_, extraConfig()); }

  int64_t insert(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db().InsertPrepared(sql, args);
    // EXPECT and not ASSERT, since gtest allows ASSERT only in functions returning void. The test
    // therefore runs on after a failed insert, with whatever value the result holds.
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
    return r.value;
  }
  void exec(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db().UpdatePrepared(sql, args);
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
  }
  int64_t count(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
    // Reads a single number, so it serves for a counter column as well as for COUNT(*).
    return tv::toInt64(r.value);
  }
  int64_t doc(int64_t project, const std::string& title, const std::string& slug, int status, int audit,
              const std::string& md, int64_t author = 0) {
    // All three times get the same fixed value, so rows do not depend on the clock. Readers see a
    // document with status and audit both 1; status 0 makes a draft.
    return insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, "
        "published_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1714552200, 1714552200, 1714552200)",
        {project, title, slug, md, status, audit, author});
  }
  void setConfig(const std::string& key, const std::string& value) {
    // The value is bound twice, once for the insert and once for the update of an existing key.
    exec("INSERT INTO tv_config (config_key, config_value) VALUES (?, ?) ON DUPLICATE KEY UPDATE config_value = ?",
         {key, value, value});
  }
  // A signed-in browser of a new user.
  Browser member(const std::string& name, int64_t* id = nullptr) {
    int64_t uid = addUser(name, name + "@example.com", bcrypt("Pass#word1"));
    if (id) *id = uid;
    Browser b(srv());
    // The session is seeded directly, so no login request is made.
    b.signInAs(seedSession(uid, name));
    return b;
  }
  static std::string pid(int64_t n) { return tv::docs::EncodeID(n); }
  static Reply call(Browser& b, const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& type = "application/json") {
    Headers h;
    // A Content-Type is sent only along with a body.
    if (!body.empty()) h.emplace_back("Content-Type", type);
    return parseReply(b.request(method, target, h, body));
  }

  // IDs of the projects, not of their directories; 0 until seedSite() has run.
  int64_t guide_ = 0, vault_ = 0;
};

}  // namespace tvtest
