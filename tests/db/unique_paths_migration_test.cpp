// The upgrade that makes a project's document paths unique, on a database
// that holds documents sharing paths, on SQLite and on the test MariaDB:
// every document kept, the oldest of each path keeping it, the others
// renamed to the first free "-n" and each rename logged, then the key
// refusing a second row of a path.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "data/documents.h"
#include "db/migrations.h"
#include "db/row.h"
#include "support/db_fixture.h"

namespace tv::data::documents {
namespace {

struct Seeded {
  const char* key;  // the name the test knows the row by
  int64_t project;
  const char* slug;
  int status;
  int64_t createdAt;
};

// The rows, in the order inserted (the id order).
constexpr Seeded kRows[] = {
    {"a-newest", 1, "guide/a", 0, 300},
    {"a-oldest", 1, "guide/a", 1, 100},
    {"a-middle", 1, "guide/a", -1, 200},  // in the recycle bin: it holds its path too
    {"a-2", 1, "guide/a-2", 1, 50},       // a free name already taken
    {"a-other-project", 2, "guide/a", 1, 400},
    {"b-first", 1, "guide/b", 1, 100},
    {"b-tie", 1, "guide/b", 1, 100},  // the same time: the lower id keeps the path
    {"lone", 1, "guide/lone", 1, 100},
    {"C-upper", 1, "guide/C", 1, 100},
    {"c-lower", 1, "guide/c", 1, 200},
    {"no-path", 1, "", 1, 100},  // rows without a path hold none
    {"no-path-too", 1, "", 1, 200},
};

struct Engine {
  std::string name;
  std::function<db::DatabasePtr()> open;
  std::string dropKey;
  // MariaDB's key compares as the column's collation (case aside), SQLite
  // byte for byte.
  bool caseFolded = false;
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

class UniquePathsMigration : public ::testing::TestWithParam<Engine> {
 protected:
  void TearDown() override {
    db::SetDB(nullptr);
    db::SetMigrationsDirForTesting("migrations");
  }
  std::unique_ptr<testsupport::MySQLTestDatabase> mysql_;
};

TEST_P(UniquePathsMigration, SharedPathsAreRenamedLoggedAndThenRefused) {
  const Engine& engine = GetParam();
  db::DatabasePtr db;
  if (engine.name == "mariadb") {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = testsupport::MySQLTestDatabase::Create("uniquepaths");
    ASSERT_TRUE(mysql_) << testsupport::lastFixtureError();
    db = mysql_->db();
  } else {
    db = engine.open();
  }
  ASSERT_TRUE(db) << testsupport::lastFixtureError();
  db::SetDB(db);
  // An existing site: every shipped file but the key's is applied, and the
  // key is not there yet.
  db::SetMigrationsDirForTesting("migrations");
  ASSERT_TRUE(db::StampAllSchemaMigrations().ok());
  ASSERT_TRUE(db->UpdatePrepared("DELETE FROM tv_schema_migrations WHERE version = 6").ok());
  ASSERT_TRUE(db->UpdatePrepared(engine.dropKey).ok()) << engine.dropKey;
  std::map<std::string, int64_t> ids;
  for (const Seeded& s : kRows) {
    auto id = db->InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        {s.project, s.key, s.slug, s.status, s.createdAt, s.createdAt});
    ASSERT_TRUE(id.ok()) << id.err.message();
    ids[s.key] = id.value;
  }

  ::testing::internal::CaptureStderr();
  auto applied = db::ApplyPendingSchemaMigrations(schemaMigrationSteps());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied.ok()) << applied.err.message() << "\n" << log;
  EXPECT_EQ(applied.value, std::vector<int>{6});

  std::map<std::string, std::string> expected{
      {"a-oldest", "guide/a"},
      {"a-middle", "guide/a-3"},
      {"a-newest", "guide/a-4"},
      {"a-2", "guide/a-2"},
      {"a-other-project", "guide/a"},
      {"b-first", "guide/b"},
      {"b-tie", "guide/b-2"},
      {"lone", "guide/lone"},
      {"C-upper", "guide/C"},
      {"c-lower", engine.caseFolded ? "guide/c-2" : "guide/c"},
      {"no-path", ""},
      {"no-path-too", ""},
  };
  auto rows = db->GetAllPrepared("SELECT id, title, slug, status FROM tv_documents ORDER BY id");
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), std::size(kRows)) << "every document is kept";
  for (size_t i = 0; i < rows.value.size(); ++i) {
    db::Row row(rows.value[i]);
    const std::string key = row.text("title");
    EXPECT_EQ(row.text("slug"), expected[key]) << key;
    EXPECT_EQ(row.int64("status"), kRows[i].status) << key;
    const bool renamed = expected[key] != kRows[i].slug;
    const std::string line =
        fmt::format("document {} of project {} shared the path \"{}\"", ids[key], kRows[i].project, kRows[i].slug);
    EXPECT_EQ(log.find(line) != std::string::npos, renamed) << key << "\n" << log;
    if (renamed) {
      EXPECT_NE(log.find("now \"" + expected[key] + "\""), std::string::npos) << key;
    }
  }

  // The key: a second row of a path is refused, in another project it is not.
  auto again = db->InsertPrepared("INSERT INTO tv_documents (project_id, slug) VALUES (1, 'guide/lone')");
  EXPECT_TRUE(db::IsDuplicateKeyError(again.err)) << again.err.message();
  EXPECT_TRUE(db->InsertPrepared("INSERT INTO tv_documents (project_id, slug) VALUES (3, 'guide/lone')").ok());
  EXPECT_TRUE(db->InsertPrepared("INSERT INTO tv_documents (project_id, slug) VALUES (1, '')").ok());
  // Nothing is left to rename when the step runs again.
  auto second = renameSharedPaths(*db);
  ASSERT_TRUE(second.ok()) << second.err.message();
  EXPECT_EQ(second.value, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, UniquePathsMigration,
    ::testing::Values(Engine{"sqlite", [] { return testsupport::OpenSQLiteTestDatabase(); },
                             "DROP INDEX uk_documents_project_slug", false},
                      Engine{"mariadb", nullptr,
                             "ALTER TABLE tv_documents DROP INDEX uk_documents_project_slug, DROP COLUMN slug_key",
                             true}),
    [](const auto& info) { return info.param.name; });

TEST(NumberedSlug, TheSuffixAlwaysFitsTheColumn) {
  auto wide = [](size_t n) {  // n characters of three bytes each
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xE6\x96\x87";
    return s;
  };
  const size_t full = kSlugColumnChars;
  struct Case {
    std::string slug;
    int64_t n;
    std::string want;
  } cases[] = {
      {"guide/a", 2, "guide/a-2"},
      {std::string(full - 2, 'x'), 2, std::string(full - 2, 'x') + "-2"},
      {std::string(full, 'x'), 12, std::string(full - 3, 'x') + "-12"},
      // Cut where a character starts, counted in characters, not bytes.
      {"a" + wide(full), 3, "a" + wide(full - 3) + "-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberedSlug(c.slug, c.n), c.want) << c.slug.size();
}

}  // namespace
}  // namespace tv::data::documents
