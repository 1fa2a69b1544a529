// The names published documents carry, as the public resolution asks them:
// a made-up file name is turned away, a name the database would match in
// any letter case or with an extension is not, and names the index cannot
// reason about turn it off. On a SQLite file of documents.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/known_names.h"

namespace known_names {

class KnownNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-known-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tv::db::Settings s;
    s.type = "sqlite";
    s.database = dir_ + "/site.db";
    auto opened = tv::db::OpenDatabase(s);
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    db_ = opened.value;
    ASSERT_TRUE(
        db_->UpdatePrepared("CREATE TABLE tv_documents (id INTEGER PRIMARY KEY, slug TEXT, status INTEGER)").ok());
    add("guide/Getting-Started", 1);
    add("guide/setup/index", 1);
    add("guide/安装指南", 1);
    add("guide/draft-only", 0);
    add("guide/binned", -1);
  }
  void TearDown() override {
    if (db_) tv::ignoreError(db_->Close());
    std::filesystem::remove_all(dir_);
  }
  // A document row; the change is announced as every write does.
  void add(const std::string& slug, int status) {
    ASSERT_TRUE(db_->UpdatePrepared("INSERT INTO tv_documents (slug, status) VALUES (?, ?)", {slug, status}).ok());
    tv::docs::invalidateDocumentTrees();
  }
  // The index is rebuilt off the caller's road: a look waits for the build
  // that holds the last change.
  bool may(const std::string& name) {
    EXPECT_TRUE(tv::docs::awaitKnownNames(db_));
    return tv::docs::documentNameMayExist(db_, name);
  }

  std::string dir_;
  tv::db::DatabasePtr db_;
};

TEST_F(KnownNames, MadeUpNamesAreTurnedAway) {
  struct Case {
    const char* name;
    bool may;
  } cases[] = {
      {"getting-started", true},     // any letter case
      {"GETTING-STARTED.md", true},  // with an extension
      {"Getting-Started.tar.gz", true},
      {"setup", true},  // the folder of a default document
      {"index", true},  // a default document is a document too
      {"readme", false},
      {"wp-login.php", false},
      {".env", false},
      {"draft-only", false},  // not published
      {"binned", false},
      {"%E5%AE%89%E8%A3%85", true},  // not plain ASCII: looked up as before
      {"安装指南", true},
      {"a b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(may(c.name), c.may) << c.name;

  // A document published since is found once the change is announced.
  add("guide/wp-login", 1);
  EXPECT_TRUE(may("wp-login.php"));
}

TEST_F(KnownNames, NamesTheIndexCannotReasonAboutTurnItOff) {
  for (const char* stored : {"guide/Café", "guide/ｆｕｌｌ", "guide/tab\there"}) {
    SCOPED_TRACE(stored);
    add(stored, 1);
    EXPECT_TRUE(may("cafe")) << "the database may compare it equal to a plain name";
    EXPECT_TRUE(may("wp-login.php"));
    ASSERT_TRUE(db_->UpdatePrepared("DELETE FROM tv_documents WHERE slug = ?", {std::string(stored)}).ok());
    tv::docs::invalidateDocumentTrees();
    EXPECT_FALSE(may("wp-login.php"));
  }
  // A name with a slash the database reads as a path separator counts by
  // its last part.
  add("guide/安装／notes", 1);
  EXPECT_TRUE(may("notes"));
}

TEST(KnownNameKey, PlainASCIIOnly) {
  bool plain = false;
  EXPECT_EQ(tv::docs::knownNameKey("Read.Me.md", &plain), "read");
  EXPECT_TRUE(plain);
  for (const char* other : {"", "a b", "a+b", "a%20b", "é", "a/b"}) {
    EXPECT_EQ(tv::docs::knownNameKey(other, &plain), "") << other;
    EXPECT_FALSE(plain) << other;
  }
}

}  // namespace known_names
