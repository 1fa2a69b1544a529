// The MySQL schema script and its SQLite twin define the same tables with the
// same columns and the same nullability: both are created and their
// catalogues compared.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "db/row.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

// table -> column -> nullable
using Catalogue = std::map<std::string, std::map<std::string, bool>>;

std::string describe(const Catalogue& c, const std::string& table) {
  std::string out;
  auto it = c.find(table);
  if (it == c.end()) return "(missing)";
  for (const auto& [col, nullable] : it->second) out += col + (nullable ? " NULL, " : " NOT NULL, ");
  return out;
}

TEST(SchemaTwin, MySQLScriptAndSQLiteTwinDefineTheSameTablesAndColumns) {
  TOLVEX_REQUIRE_MYSQL();
  auto mysql = tv::testsupport::MySQLTestDatabase::Create("twin");
  ASSERT_TRUE(mysql) << tv::testsupport::lastFixtureError();
  auto sqlite = tv::testsupport::OpenSQLiteTestDatabase();
  ASSERT_TRUE(sqlite) << tv::testsupport::lastFixtureError();

  Catalogue my;
  auto cols = mysql->db()->GetAllPrepared(
      "SELECT table_name AS t, column_name AS c, is_nullable AS n FROM information_schema.columns "
      // A generated column exists for an index only; SQLite indexes the
      // expression itself.
      "WHERE table_schema = DATABASE() AND table_name LIKE ? AND is_generated = 'NEVER'",
      {"tv\\_%"});
  ASSERT_TRUE(cols.ok()) << cols.err.message();
  for (const auto& m : cols.value) {
    Row r(m);
    my[r.text("t")][r.text("c")] = r.text("n") == "YES";
  }

  Catalogue lite;
  auto tables =
      sqlite->GetAllPrepared("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'tv\\_%' ESCAPE '\\'");
  ASSERT_TRUE(tables.ok()) << tables.err.message();
  for (const auto& t : tables.value) {
    std::string table = Row(t).text("name");
    auto info = sqlite->GetAllPrepared("SELECT name, \"notnull\" AS nn, pk FROM pragma_table_info(?)", {table});
    ASSERT_TRUE(info.ok()) << info.err.message();
    for (const auto& c : info.value) {
      Row r(c);
      // An INTEGER PRIMARY KEY is the row id: never NULL, whatever it declares.
      lite[table][r.text("name")] = r.int64("nn") == 0 && r.int64("pk") == 0;
    }
  }

  std::set<std::string> names;
  for (const auto& [t, c] : my) names.insert(t);
  for (const auto& [t, c] : lite) names.insert(t);
  EXPECT_GE(names.size(), 19u);
  for (const std::string& t : names) {
    EXPECT_EQ(my[t], lite[t]) << t << "\n  MySQL:  " << describe(my, t) << "\n  SQLite: " << describe(lite, t);
  }
}

}  // namespace
}  // namespace tv::db
