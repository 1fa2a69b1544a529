// Links between Markdown files rewritten to public document URLs, against
// a SQLite database with the test schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/store.h"
#include "support/db_fixture.h"
#include "support/recording_database.h"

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

// The same rewriting over SQLite and the test MariaDB, whose comparison of
// slugs (letter case, trailing blanks) the lookups must keep.
class LinkResolutionOnBothDatabases : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = tv::testsupport::MySQLTestDatabase::Create("markdownlinks");
      ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
      db_ = mysql_->db();
    } else {
      db_ = tv::testsupport::OpenSQLiteTestDatabase();
    }
    ASSERT_TRUE(db_);
    tv::db::SetDB(db_);
    project_ = EnsureProject(db_, "guide").value;
    other_ = EnsureProject(db_, "elsewhere").value;
    ASSERT_GT(project_, 0);
    ASSERT_GT(other_, 0);
  }
  void TearDown() override { tv::db::SetDB(nullptr); }
  int64_t insertDoc(const std::string& slug, int status = 1, int audit = 1, int64_t project = 0) {
    auto id = db_->InsertPrepared(
        "INSERT INTO tv_documents (project_id, slug, title, content_md, status, audit_status, file_hash)"
        " VALUES (?, ?, 't', 'x', ?, ?, 'h')",
        {tv::Value(project ? project : project_), tv::Value(slug), tv::Value(status), tv::Value(audit)});
    EXPECT_TRUE(id.ok()) << id.err.message();
    return id.value;
  }
  std::string rewrite(std::string_view md) {
    return RewriteMarkdownLinks(db_, project_, "guide", "guide/setup/install", md);
  }
  std::string url(const std::string& rest, int64_t id) {
    return "/guide/" + rest.substr(0, rest.rfind('/') + 1) + EncodeID(id) + rest.substr(rest.rfind('/'));
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  tv::db::DatabasePtr db_;
  int64_t project_ = 0, other_ = 0;
};

// Links of every kind in one text resolve exactly as each does alone: the
// lookups of many targets together never mix up which document a target
// names.
TEST_P(LinkResolutionOnBothDatabases, ManyLinksResolveAsEachAlone) {
  const int64_t plain = insertDoc("guide/setup/plain.md");
  insertDoc("guide/setup/what-.md");
  insertDoc("guide/setup/a b");
  const int64_t far = insertDoc("guide/other/faraway");
  const int64_t dupLow = insertDoc("guide/x/dup");
  insertDoc("guide/y/dup");
  insertDoc("guide/setup/draft", 0);
  insertDoc("guide/setup/pending", 1, 0);
  insertDoc("guide/setup/foreign", 1, 1, other_);
  insertDoc("guide/setup/Mixed Case");
  insertDoc("guide/setup/spaced   ");
  const std::vector<std::string> links = {"[a](plain.md)",
                                          "![p](plain.md#frag)",
                                          "[b](../setup/plain.md)",
                                          "[c](./plain.md#x)",
                                          "[d](what?.md)",
                                          "[e](what%3F.md)",
                                          "[f](a%20b.md)",
                                          "[g](faraway.md)",
                                          "[h](../../guide/other/faraway.md)",
                                          "[i](dup.md)",
                                          "[j](draft.md)",
                                          "[k](pending.md)",
                                          "[l](foreign.md)",
                                          "[m](missing.md)",
                                          "[n](PLAIN.md)",
                                          "[o](mixed case.md)",
                                          "[p](Mixed%20Case.md)",
                                          "[q](spaced.md)",
                                          "[r](spaced%20%20%20.md)",
                                          "[s](https://x.test/a.md)",
                                          "[t](/guide/plain.md)",
                                          "[u](plain.txt)",
                                          "[v](#only)",
                                          "[w]( plain.md )",
                                          "[x](sub/dir/dup.md)",
                                          "[y](a+b.md)",
                                          "[z](%zz.md)"};
  std::string all, each;
  for (const std::string& l : links) {
    all += l + "\n";
    each += rewrite(l) + "\n";
  }
  EXPECT_EQ(rewrite(all), each);
  // Some of them did resolve, the rest stayed as written.
  EXPECT_EQ(rewrite("[a](plain.md)"), "[a](" + url("setup/plain", plain) + ")");
  EXPECT_EQ(rewrite("[g](faraway.md)"), "[g](" + url("other/faraway", far) + ")");
  EXPECT_EQ(rewrite("[i](dup.md)"), "[i](" + url("x/dup", dupLow) + ")") << "the lowest id of one file name";
  for (const char* stays : {"[j](draft.md)", "[k](pending.md)", "[l](foreign.md)", "[m](missing.md)"})
    EXPECT_EQ(rewrite(stays), stays);
}

// A text of thousands of links to distinct files costs a bounded number of
// statements; past the bound of distinct targets, links stay as written.
TEST_P(LinkResolutionOnBothDatabases, ThousandsOfLinksCostAFewStatements) {
  const int64_t first = insertDoc("guide/setup/first");
  const int64_t last = insertDoc("guide/setup/last");
  std::string md = "[a](first.md)\n";
  for (int i = 0; i < 5000; i++) md += "[a](n" + std::to_string(i) + ".md)\n";
  md += "[z](last.md)\n";
  RecordProperty("bytes", std::to_string(md.size()));
  const uint64_t before = tv::db::statementsOnThisThread();
  std::string out = rewrite(md);
  const uint64_t statements = tv::db::statementsOnThisThread() - before;
  RecordProperty("statements", std::to_string(statements));
  EXPECT_LE(statements, 20u);
  EXPECT_NE(out.find("[a](" + url("setup/first", first) + ")"), std::string::npos);
  EXPECT_NE(out.find("[a](n4999.md)"), std::string::npos);
  EXPECT_NE(out.find("[z](last.md)"), std::string::npos) << "the 5,002nd distinct target is past the bound";
  EXPECT_EQ(rewrite("[z](last.md)"), "[z](" + url("setup/last", last) + ")");
  // The same target linked again and again is one target.
  std::string same;
  for (int i = 0; i < 5000; i++) same += "[z](last.md) ";
  EXPECT_EQ(rewrite(same).find("last.md"), std::string::npos);
}

// A "%", "_" or "!" in a file name matches only itself: found in another
// folder by its name, never by a name the characters would stand for in a
// LIKE pattern.
TEST_P(LinkResolutionOnBothDatabases, WildcardCharactersInFileNamesMatchOnlyThemselves) {
  // The look-alikes come first, so a wildcard match would win by its lower id.
  insertDoc("guide/a/aXb");
  insertDoc("guide/a/100%-off");
  insertDoc("guide/a/abc");
  insertDoc("guide/a/wowX");
  const int64_t underscore = insertDoc("guide/b/a_b");
  const int64_t percent = insertDoc("guide/b/100%");
  const int64_t bang = insertDoc("guide/b/wow!");
  const int64_t both = insertDoc("guide/b/%_");
  struct Case {
    std::string link, want;
  } cases[] = {
      {"[x](sub/a_b.md)", "[x](" + url("b/a_b", underscore) + ")"},
      // (the public URL carries the name percent-encoded)
      {"[x](sub/100%.md)", "[x](" + url("b/100%25", percent) + ")"},
      {"[x](sub/100%25.md)", "[x](" + url("b/100%25", percent) + ")"},
      {"[x](sub/wow!.md)", "[x](" + url("b/wow%21", bang) + ")"},
      {"[x](sub/%_.md)", "[x](" + url("b/%25_", both) + ")"},
      {"[x](sub/a%.md)", "[x](sub/a%.md)"},
      {"[x](sub/_bc.md)", "[x](sub/_bc.md)"},
      {"[x](sub/%25.md)", "[x](sub/%25.md)"},
  };
  std::string all, want;
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite(c.link), c.want) << c.link;
    all += c.link + "\n";
    want += c.want + "\n";
  }
  EXPECT_EQ(rewrite(all), want);
}

// Finding a file by its name in any folder reads the documents of that
// name, not the project: on MariaDB the rows the server reads for a text of
// a thousand missing names are the same for a project of 200 documents and
// of 4,000; on SQLite every lookup is a search through an index.
TEST_P(LinkResolutionOnBothDatabases, FileNameLookupsDoNotGrowWithTheProject) {
  std::string md;
  for (int i = 0; i < 1000; i++) md += "[a](deep/missing-" + std::to_string(i) + ".md)\n";
  // Documents in folders of 100, seeded in a few statements.
  int seeded = 0;
  auto seedTo = [&](int total) {
    for (; seeded < total; seeded += 100) {
      std::string sql = "INSERT INTO tv_documents (project_id, slug, title, status, audit_status) VALUES ";
      tv::db::Args args;
      for (int k = 0; k < 100; k++) {
        sql += k ? ", (?, ?, 't', 1, 1)" : "(?, ?, 't', 1, 1)";
        args.emplace_back(project_);
        args.emplace_back("guide/f" + std::to_string(seeded / 100) + "/page-" + std::to_string(seeded + k));
      }
      ASSERT_TRUE(db_->InsertPrepared(sql, args).ok());
    }
  };
  if (!GetParam()) {
    seedTo(200);
    auto recorder = std::make_shared<tvtest::RecordingDatabase>(db_);
    EXPECT_EQ(RewriteMarkdownLinks(recorder, project_, "guide", "guide/setup/install", md), md);
    int lookups = 0;
    for (const std::string& sql : recorder->take()) {
      if (sql.find("SELECT") != 0) continue;
      ++lookups;
      tv::db::Args nulls(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')));
      auto plan = db_->GetAllPrepared("EXPLAIN QUERY PLAN " + sql, nulls);
      ASSERT_TRUE(plan.ok()) << plan.err.message();
      for (const tv::Map& step : plan.value) {
        const std::string detail = step.count("detail") ? step.at("detail").text() : "";
        EXPECT_EQ(detail.find("SCAN tv_documents"), std::string::npos) << detail << "\nin " << sql.substr(0, 300);
      }
    }
    EXPECT_GT(lookups, 0);
    return;
  }
  // One connection, so the session's counters see every statement.
  tv::db::Settings one = tv::testsupport::MySQLTestEnv::fromEnv().config(mysql_->name());
  one.max_open_conns = 1;
  one.max_idle_conns = 1;
  auto opened = tv::db::OpenDatabase(one);
  ASSERT_TRUE(opened.ok()) << opened.err.message();
  tv::db::DatabasePtr single = opened.value;
  auto rowsRead = [&] {
    auto rows = single->GetAllPrepared("SHOW SESSION STATUS LIKE 'Handler_read%'");
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    int64_t n = 0;
    for (const tv::Map& r : rows.value) n += tv::toInt64(r.at("Value"));
    return n;
  };
  auto cost = [&] {
    const int64_t before = rowsRead();
    EXPECT_EQ(RewriteMarkdownLinks(single, project_, "guide", "guide/setup/install", md), md);
    return rowsRead() - before;
  };
  seedTo(200);
  const int64_t small = cost();
  seedTo(4000);
  const int64_t large = cost();
  RecordProperty("rows_read_200", std::to_string(small));
  RecordProperty("rows_read_4000", std::to_string(large));
  EXPECT_LE(large, small + 200) << "rows read grow with the lookups, not with the project";
}

INSTANTIATE_TEST_SUITE_P(Databases, LinkResolutionOnBothDatabases, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace tv::docs
