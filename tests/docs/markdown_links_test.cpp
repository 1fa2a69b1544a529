// Links between Markdown files rewritten to public document URLs, against
// a SQLite database with the test schema.
#include <gtest/gtest.h>

#include "db/database.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/store.h"
#include "support/db_fixture.h"

namespace tv::docs {
namespace {

class MarkdownLinkRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_);
    tv::db::SetDB(db_);
    project_ = EnsureProject(db_, "guide").value;
    ASSERT_GT(project_, 0);
  }
  void TearDown() override { tv::db::SetDB(nullptr); }
  int64_t insertDoc(const std::string& slug) {
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_documents (project_id, slug, title, content_md, status, audit_status, file_hash)"
        " VALUES (?, ?, ?, ?, 1, 1, ?)",
        {tv::Value(project_), tv::Value(slug), tv::Value("t"), tv::Value("x"), tv::Value("h")});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  std::string rewrite(std::string_view md) {
    return RewriteMarkdownLinks(db_, project_, "guide", "guide/setup/install", md);
  }

  tv::db::DatabasePtr db_;
  int64_t project_ = 0;
};

// A file stored under its cleaned name ("what?.md" as "what-.md") is found
// by a link that names it as written, percent-encoded or not; a name that
// needs no cleaning costs no query more.
TEST_F(MarkdownLinkRewrite, LinksFindFilesStoredUnderTheirCleanedNames) {
  const std::string what = EncodeID(insertDoc("guide/setup/what-.md"));
  const std::string colon = EncodeID(insertDoc("guide/setup/a-b.md"));
  const std::string plain = EncodeID(insertDoc("guide/setup/plain.md"));
  struct Case {
    const char* md;
    std::string want;
  } cases[] = {
      {"[x](what%3F.md)", "[x](/guide/setup/" + what + "/what-)"},
      {"[x](what?.md#top)", "[x](/guide/setup/" + what + "/what-#top)"},
      {"[x](a%3Ab.md)", "[x](/guide/setup/" + colon + "/a-b)"},
      {"[x](plain.md)", "[x](/guide/setup/" + plain + "/plain)"},
      {"[x](missing%3F.md)", "[x](missing%3F.md)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.md), c.want) << c.md;

  // A missing name that cleaning changes costs one query more than one it
  // leaves alone with the same other candidates ("!" is percent-encoded
  // like "?", and kept by cleaning).
  auto queries = [&](std::string_view md) {
    uint64_t before = tv::db::statementsOnThisThread();
    EXPECT_EQ(rewrite(md), md);
    return tv::db::statementsOnThisThread() - before;
  };
  EXPECT_EQ(queries("[x](nowhere%3F.md)"), queries("[x](nowhere!.md)") + 1);
}

// The same target linked many times is looked up once per rewrite.
TEST_F(MarkdownLinkRewrite, EachDistinctTargetIsLookedUpOnce) {
  const std::string id = EncodeID(insertDoc("guide/setup/plain.md"));
  uint64_t before = tv::db::statementsOnThisThread();
  EXPECT_EQ(rewrite("[a](plain.md)"), "[a](/guide/setup/" + id + "/plain)");
  uint64_t one = tv::db::statementsOnThisThread() - before;
  std::string md, want;
  for (int i = 0; i < 200; i++) {
    md += "[a](plain.md) [b](nowhere.md)\n";
    want += "[a](/guide/setup/" + id + "/plain) [b](nowhere.md)\n";
  }
  before = tv::db::statementsOnThisThread();
  EXPECT_TRUE(rewrite(md) == want);
  uint64_t many = tv::db::statementsOnThisThread() - before;
  EXPECT_LE(many, one + 16) << "two distinct targets, however often they are linked";
}

}  // namespace
}  // namespace tv::docs
