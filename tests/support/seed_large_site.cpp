// Seeds a site of the large-site fixture into a new database of the test
// MariaDB, for the benchmark: the schema of install/database.sql, then the
// rows of LargeSite::seedInto. Prints the administrator's and the writer's
// Cookie headers, one a line.
//
//   tolvex_seed_large_site <small|large|huge> <database>
//
// Run from the source tree (it reads install/database.sql); needs the
// TOLVEX_TEST_MYSQL_* variables of scripts/test-mariadb.sh. An existing
// database of that name is replaced.
#include <cctype>
#include <cstdio>
#include <string>

#include "base/fs.h"
#include "db/database.h"
#include "support/db_fixture.h"
#include "support/large_site_fixture.h"

int main(int argc, char** argv) {
  using tvtest::LargeSite;
  const std::string size = argc == 3 ? argv[1] : "";
  const std::string name = argc == 3 ? argv[2] : "";
  bool plainName = !name.empty();
  for (char c : name) plainName = plainName && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if ((size != "small" && size != "large" && size != "huge") || !plainName) {
    std::fprintf(stderr, "usage: %s <small|large|huge> <database (letters, digits, _)>\n", argv[0]);
    return 2;
  }
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "seeding failed: %s\n", why.c_str());
    return 1;
  };
  tv::testsupport::MySQLTestEnv env = tv::testsupport::MySQLTestEnv::fromEnv();
  if (!env.present) return fail("TOLVEX_TEST_MYSQL_* not set");
  std::string schema;
  if (tv::Error e = tv::fs::readFile("install/database.sql", schema); !e.ok()) return fail(e.message());
  {
    auto server = tv::db::OpenDatabase(env.config(""));
    if (!server.ok()) return fail(server.err.message());
    auto raw = server.value->GetDB();
    if (!raw) return fail("no raw pool");
    tv::ignoreError(raw->Exec("DROP DATABASE IF EXISTS `" + name + "`"));
    if (auto r = raw->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"); !r.ok())
      return fail(r.err.message());
    tv::ignoreError(server.value->Close());
  }
  auto opened = tv::db::OpenDatabase(env.config(name));
  if (!opened.ok()) return fail(opened.err.message());
  if (tv::Error e = tv::testsupport::applySchemaScript(*opened.value, schema, true); !e.ok()) return fail(e.message());
  const LargeSite::Size which = size == "small"   ? LargeSite::Size::Small
                                : size == "large" ? LargeSite::Size::Large
                                                  : LargeSite::Size::Huge;
  if (!LargeSite::seedInto(opened.value, which)) return fail(tv::testsupport::lastFixtureError());
  tv::ignoreError(opened.value->Close());
  std::printf("%s\n%s\n", LargeSite::sessionOf(true).adminHeader().c_str(),
              LargeSite::sessionOf(false).header().c_str());
  return 0;
}
