/*
 * Pins down the text-only handling of SQL scripts: cutting a script into statements, grouping a
 * statement by its leading keywords, and reading the table name from CREATE TABLE and CREATE
 * INDEX. The two splitters follow different rules: splitSQLStatements tracks quotes and comments
 * and folds blanks, while splitMigrationStatements drops whole comment lines and cuts at every
 * semicolon. The tests compare strings and enum values without opening a database, so they can run
 * in any order.
 */
#include "db/sqlscript.h"

#include <gtest/gtest.h>

namespace tv::db {
namespace {

using Stmts = std::vector<std::string>;

TEST(SplitSQLStatements, Cases) {
  struct Case {
    const char* name;
    std::string in;
    Stmts want;
  };
  // The inputs are C++ literals, so \\' reaches the splitter as one backslash and a quote. A
  // removed comment and the blanks around it fold to one blank: "SELECT 1 -- comment; not a
  // statement\n, 2;" gives "SELECT 1 , 2". Empty pieces, as from ";;", are not returned.
  const Case cases[] = {
      {"semicolon inside quotes does not split",
       "INSERT INTO t VALUES ('a;b');SELECT 2",
       {"INSERT INTO t VALUES ('a;b')", "SELECT 2"}},
      {"escaped quote does not close",
       "INSERT INTO t VALUES ('it\\'s;x');SELECT 1",
       {"INSERT INTO t VALUES ('it\\'s;x')", "SELECT 1"}},
      {"double and back quotes",
       "SELECT \"a;b\", `c;d` FROM t; SELECT 1",
       {"SELECT \"a;b\", `c;d` FROM t", "SELECT 1"}},
      {"line comment to end of line", "SELECT 1 -- comment; not a statement\n, 2;", {"SELECT 1 , 2"}},
      {"block comment mid statement", "SELECT /* x; y */ 1;", {"SELECT 1"}},
      {"comment marks inside quotes are text", "SELECT '--x', '/*y*/'", {"SELECT '--x', '/*y*/'"}},
      {"line breaks and runs of blanks collapse",
       "CREATE TABLE t (\r\n  a INT,\n\n  b INT\r)",
       {"CREATE TABLE t ( a INT, b INT )"}},
      {"only comments and blanks", "-- a\n/* b */\n  \n;;", {}},
      {"last statement without semicolon", "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"dash at the last byte is kept", "SELECT 1 -", {"SELECT 1 -"}},
      {"unterminated block comment drops the rest", "SELECT 1; /* open", {"SELECT 1"}},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the later ones.
    EXPECT_EQ(splitSQLStatements(c.in), c.want) << c.name;
  }
}

TEST(SplitMigrationStatements, DropsCommentLinesAndSplitsEverySemicolon) {
  EXPECT_EQ(splitMigrationStatements("  -- only a comment\n   -- another\n"), Stmts{});
  // The indented note line goes, and the line break after the last semicolon adds no empty
  // statement.
  EXPECT_EQ(splitMigrationStatements("ALTER TABLE a ADD x INT;\n  -- note\nUPDATE a SET x = 1;\n"),
            (Stmts{"ALTER TABLE a ADD x INT", "UPDATE a SET x = 1"}));
  // A ";" inside quotes splits too: migration files must not contain one.
  EXPECT_EQ(splitMigrationStatements("INSERT INTO a VALUES ('x;y')"), (Stmts{"INSERT INTO a VALUES ('x", "y')"}));
  // A trailing "--" after code is not a comment line.
  EXPECT_EQ(splitMigrationStatements("SELECT 1 -- tail"), Stmts{"SELECT 1 -- tail"});
}

TEST(ClassifyStatement, Groups) {
  EXPECT_EQ(classifyStatement("create table x (a int)"), StatementGroup::CreateTable);
  EXPECT_EQ(classifyStatement("CREATE TABLE IF NOT EXISTS x (a int)"), StatementGroup::CreateTable);
  EXPECT_EQ(classifyStatement("CREATE INDEX i ON x (a)"), StatementGroup::CreateIndex);
  // UNIQUE between the two keywords must not push an index into Other, whatever the letter case.
  EXPECT_EQ(classifyStatement("Create Unique Index i ON x (a)"), StatementGroup::CreateIndex);
  EXPECT_EQ(classifyStatement("INSERT INTO x VALUES (1)"), StatementGroup::Insert);
  EXPECT_EQ(classifyStatement("DROP TABLE x"), StatementGroup::Other);
  EXPECT_EQ(classifyStatement("ALTER TABLE x ADD b INT"), StatementGroup::Other);
}

TEST(ExtractTableName, CreateTableAndIndex) {
  // An unquoted name ends at the parenthesis even without a blank. Empty or unclosed quotes give
  // an empty string, never a partial name.
  struct Case {
    const char* stmt;
    const char* want;
  } tables[] = {
      {"CREATE TABLE `tv_users` (id INT)", "tv_users"},
      {"create table if not exists `tv_x` (id INT)", "tv_x"},
      {"CREATE TABLE tv_plain(id INT)", "tv_plain"},
      {"CREATE TABLE 'tv_q' (id INT)", "tv_q"},
      {"CREATE TABLE `` (id INT)", ""},
      {"CREATE TABLE `open (id INT)", ""},
      {"SELECT 1", ""},
  };
  for (const auto& c : tables) EXPECT_EQ(extractTableNameFromCreateTable(c.stmt), c.want) << c.stmt;
  EXPECT_EQ(extractTableNameFromIndex("CREATE INDEX i ON `tv_docs` (a)"), "tv_docs");
  EXPECT_EQ(extractTableNameFromIndex("create unique index i on tv_docs (a, b)"), "tv_docs");
  // Without an ON clause there is no table to name, so the result is empty.
  EXPECT_EQ(extractTableNameFromIndex("CREATE INDEX i"), "");
}

}  // namespace
}  // namespace tv::db
