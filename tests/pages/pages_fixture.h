// Shared fixture of the session and page tests: a fresh temporary working
// directory, a SQLite database with the full schema, configuration files
// written on demand, users with sessions, and requests built by hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fs.h"
#include "config/config.h"
#include "db/database.h"
#include "db/sqlscript.h"
#include "http/request.h"
#include "http/response.h"
#include "session/session.h"
#include "support/text_files.h"

namespace tv::pages::testing {

using tvtest::readText;
using tvtest::writeText;

inline int64_t now() { return static_cast<int64_t>(::time(nullptr)); }

// A request with the given method, target ("/path?query") and headers.
inline http::Request makeRequest(const std::string& method, const std::string& target,
                                 std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = method;
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.setRawQuery(target.substr(q + 1));
  r.proto = "HTTP/1.1";
  r.remoteAddr = "192.0.2.10:40000";
  for (const auto& [k, v] : headers) {
    r.header.add(k, v);
    if (k == "Host") r.host = v;
  }
  return r;
}

inline std::vector<std::string> setCookies(http::ResponseWriter& w) { return w.header().values("Set-Cookie"); }

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    schemaPath_ = (oldCwd_ / "tests/db/fixtures/schema.sqlite.sql").string();
    char tmpl[] = "/tmp/tolvex-pages-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    ::umask(022);
    db::SetDB(nullptr);
  }

  void TearDown() override {
    db::SetDB(nullptr);
    if (db_) tv::ignoreError(db_->Close());
    db_.reset();
    std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens a SQLite database with the whole schema and makes it current.
  void openDB() {
    core::DatabaseConfig cfg;
    cfg.type = "sqlite";
    cfg.database = dir_ + "/test.db";
    auto res = db::OpenDatabase(cfg);
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    db_ = res.value;
    // Test databases need no durability.
    (void)db_->UpdatePrepared("PRAGMA synchronous = OFF");
    std::string schema = readText(schemaPath_);
    ASSERT_FALSE(schema.empty()) << schemaPath_;
    for (const auto& stmt : db::splitSQLStatements(schema)) exec(stmt);
    db::SetDB(db_);
  }

  void exec(const std::string& sql, const db::Args& args = {}) {
    auto res = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(res.err.ok()) << sql << ": " << res.err.message();
  }

  int64_t insert(const std::string& sql, const db::Args& args = {}) {
    auto res = db_->InsertPrepared(sql, args);
    EXPECT_TRUE(res.err.ok()) << sql << ": " << res.err.message();
    return res.value;
  }

  tv::Value queryOne(const std::string& sql, const db::Args& args = {}) {
    auto res = db_->GetOnePrepared(sql, args);
    EXPECT_TRUE(res.err.ok()) << res.err.message();
    return res.value;
  }

  // A user row; returns its id.
  int64_t addUser(const std::string& username, int64_t gid = 4, const std::string& nickname = "",
                  const std::string& email = "") {
    std::string mail = email.empty() ? username + "@example.com" : email;
    return insert("INSERT INTO tv_users (username, nickname, email, gid, reg_time) VALUES (?, ?, ?, ?, ?)",
                  {username, nickname, mail, gid, int64_t{1700000000}});
  }

  // Signs the user in as a sign-in would: a new token on the row.
  std::string signIn(int64_t uid, int64_t lifetime = session::kSessionLifetimeDefault) {
    std::string token = session::generateToken();
    session::saveSessionToken(db_.get(), uid, token, lifetime);
    return token;
  }

  // Writes config.json and ./cache/site_settings.json and loads them.
  void loadConfig(const std::string& coreJSON, const std::string& siteJSON = "{}") {
    writeText("config.json", coreJSON);
    writeText("cache/site_settings.json", siteJSON);
    Error e = core::LoadConfig(dir_ + "/config.json");
    ASSERT_TRUE(e.ok()) << e.message();
  }

  const std::string& dir() const { return dir_; }
  db::DatabasePtr db_;

 private:
  std::filesystem::path oldCwd_;
  std::string schemaPath_;
  std::string dir_;
};

}  // namespace tv::pages::testing
