// The install wizard's pure rules and the schema script splitter it runs.
#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "db/sqlscript.h"
#include "install/handlers.h"
#include "install/rules.h"
#include "install/state.h"

namespace tv::install {
namespace {

using Stmts = std::vector<std::string>;

// Quoted text, whether in single, double or back quotes, is copied byte for byte, and a semicolon
// inside it does not end a statement. Elsewhere a run of white space and comments shrinks to one
// blank. The final statement needs no semicolon.
TEST(SchemaScriptSplitter, WhiteSpaceIsNormalisedOutsideQuotedTextOnly) {
  struct Case {
    const char* name;
    std::string in;
    Stmts want;
  };
  // C++ escaping halves the backslashes: the drive path reaches the splitter with two, an escaped
  // backslash, so the quote after it closes the literal. In the backquoted name the single
  // backslash is plain text; taken as an escape, it would swallow the closing quote and the
  // semicolon, and one statement would come back instead of two.
  const Case cases[] = {
      {"a literal keeps its line breaks and double blanks",
       "INSERT INTO t VALUES ('line one\nline  two\r\nthree');",
       {"INSERT INTO t VALUES ('line one\nline  two\r\nthree')"}},
      {"outside quotes breaks and runs collapse",
       "CREATE TABLE t (\n  a  INT,\r\n\n b INT\n)",
       {"CREATE TABLE t ( a INT, b INT )"}},
      {"an escaped backslash before the quote closes the literal",
       "INSERT INTO t VALUES ('C:\\\\');SELECT 1",
       {"INSERT INTO t VALUES ('C:\\\\')", "SELECT 1"}},
      {"an escaped quote does not close",
       "INSERT INTO t VALUES ('it\\'s;x');SELECT 1",
       {"INSERT INTO t VALUES ('it\\'s;x')", "SELECT 1"}},
      {"a backslash in a backquoted name is not an escape",
       "SELECT `a\\` FROM t;SELECT 2",
       {"SELECT `a\\` FROM t", "SELECT 2"}},
      {"a comment between words leaves one blank",
       "SELECT 1 -- note\n  FROM t /* x */  WHERE a=1",
       {"SELECT 1 FROM t WHERE a=1"}},
      {"double-quoted text keeps its blanks", "SELECT \"a  b\n\"", {"SELECT \"a  b\n\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(db::splitSQLStatements(c.in), c.want) << c.name;
}

TEST(ImportErrors, ClassifiedByTheServersErrorNumber) {
  // The number is the driver's (the error's detail), as the MariaDB handle
  // makes it; the message's own digits decide nothing.
  struct Case {
    // Zero means that the server gave no number. 1050 and 1062 share one kind, while 1061 has its
    // own, although the messages of 1061 and 1062 both say Duplicate.
    uint16_t number;
    const char* message;
    db::ImportErrorKind want;
  } cases[] = {
      {1050, "Error 1050 (42S01): Table 'tv_users' already exists", db::ImportErrorKind::AlreadyExists},
      {1062, "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'", db::ImportErrorKind::AlreadyExists},
      {1061, "Error 1061 (42000): Duplicate key name 'idx_a'", db::ImportErrorKind::IndexExists},
      // The word alone decides nothing: a syntax error quoting "duplicate" stops the run.
      {1064, "Error 1064 (42000): You have an error near 'duplicate exists table'", db::ImportErrorKind::Other},
      {1452, "Error 1452 (23000): Cannot add or update a child row: a foreign key constraint fails",
       db::ImportErrorKind::ForeignKey},
      {0, "Table already exists", db::ImportErrorKind::Other},
      {0, "Error 10500: odd", db::ImportErrorKind::Other},
      // A message that names a number without the driver's code is no such error.
      {0, "Error 1050 (42S01): Table 'tv_users' already exists", db::ImportErrorKind::Other},
      {1050, "Table 'tv_users' already exists", db::ImportErrorKind::AlreadyExists},
  };
  for (const auto& c : cases) {
    Error e = Error::make(ErrorKind::Failed, c.message, c.number);
    EXPECT_EQ(db::classifyImportError(e), c.want) << c.message;
    EXPECT_EQ(db::mysqlErrorNumber(e), c.number) << c.message;
  }
  // A default-constructed Error also yields zero, so callers need not check for a number first.
  EXPECT_EQ(db::mysqlErrorNumber(Error{}), 0);
}

TEST(InstallDatabaseChoice, FieldsFallBackAndPasswordsAreKeptAsSent) {
  // Starts from stored values, so the checks below can tell a replaced field from a kept one.
  core::DatabaseConfig db;
  db.host = "old-host";
  db.password = "stored";
  db.prefix = "x_";
  InstallDBBody body;
  // A setting can arrive under several key names, in either case. A blank value does not count, so
  // DB_HOST gives way to host, which is trimmed to h2. For the password, blankness only decides
  // whether a key is used; the chosen value keeps its blanks.
  ASSERT_TRUE(decodeInstallDBBody(R"({"DB_HOST": "   ", "host": " h2 ", "db_port": "3307", "database": "site",
                                      "db_pass": "  ", "password": "  spaced "})",
                                  body)
                  .ok());
  mergeInstallDatabase(db, body);
  EXPECT_EQ(db.host, "h2");
  EXPECT_EQ(db.port, "3307");
  EXPECT_EQ(db.database, "site");
  EXPECT_EQ(db.password, "  spaced ");
  // Neither the stored settings nor the body names a user or a type, so these are defaults.
  EXPECT_EQ(db.user, "root");
  EXPECT_EQ(db.type, "mysql");
  // The body does not carry a prefix, so the merge leaves the stored one alone.
  EXPECT_EQ(db.prefix, "x_");

  // A blank password never clears the stored one.
  InstallDBBody blank;
  ASSERT_TRUE(decodeInstallDBBody(R"({"db_pass": "", "password": " "})", blank).ok());
  mergeInstallDatabase(db, blank);
  EXPECT_EQ(db.password, "  spaced ");

  InstallDBBody bad;
  // Values must be strings: a port sent as a JSON number fails the decoding instead of being
  // converted. A top-level array and cut-off text fail as well.
  EXPECT_FALSE(decodeInstallDBBody(R"({"db_port": 3306})", bad).ok());
  EXPECT_FALSE(decodeInstallDBBody("[1]", bad).ok());
  EXPECT_FALSE(decodeInstallDBBody("{", bad).ok());
}

TEST(InstallDatabaseSection, PlainJSONOnly) {
  core::DatabaseConfig db;
  // The section is found although its key is written with a capital. max_open_conns is a JSON
  // number, but port has to be a string, as the last check shows.
  ASSERT_TRUE(
      decodeDatabaseSection(R"({"Database": {"type": "mysql", "port": "3306", "max_open_conns": 5}})", db).ok());
  EXPECT_EQ(db.type, "mysql");
  EXPECT_EQ(db.max_open_conns, 5);
  core::DatabaseConfig other;
  EXPECT_FALSE(decodeDatabaseSection("{// comment\n\"database\": {}}", other).ok());
  EXPECT_FALSE(decodeDatabaseSection(R"({"database": {"port": 3306}})", other).ok());
}

TEST(InstallSiteURL, Normalisation) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" HTTPS://Example.org:8443/docs///?q=1#top ", "https://Example.org:8443/docs/"},
      {"http://user:pw@example.org", "http://example.org/"},
      {"http://example.org/a%20b/", "http://example.org/a%20b/"},
      {"ftp://example.org/", ""},
      {"http:///nohost", ""},
      {"example.org", ""},
      {"http://docs.example.org/a\nb", ""},
      {"http://docs.example.org/\x1b[2J", ""},
      {"", ""},
  };
  // An empty result means refused: another scheme, no scheme, no host, or a control character.
  // Otherwise scheme and host become lower case, user info, query and fragment are dropped, and
  // the path ends in exactly one slash, so docs with three slashes keeps one. Percent escapes stay
  // as written.
  for (const auto& c : cases) EXPECT_EQ(NormalizeInstallSiteURL(c.in), c.want) << c.in;
}

TEST(InstallSiteURL, ResolvedFromBodyThenHeaders) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::pair<const char*, const char*>> headers;
    // The direct connection's address and port. The loopback peer counts as a trusted proxy and
    // the outside one does not, which decides whether the X-Forwarded headers are read. From a
    // comma list in X-Forwarded-Host the first entry is taken, trimmed.
    const char* peer;
    const char* want;
  } cases[] = {
      {"the body wins",
       "https://docs.example.org/kb",
       {{"Origin", "http://o.example"}},
       "127.0.0.1:5000",
       "https://docs.example.org/kb/"},
      {"a body of another scheme falls back to Origin",
       "ftp://x.example/",
       {{"Origin", " http://o.example:8080 "}},
       "127.0.0.1:5000",
       "http://o.example:8080/"},
      {"Referer keeps scheme and host only",
       "",
       {{"Referer", "https://ref.example/a/b?c=1"}},
       "127.0.0.1:5000",
       "https://ref.example/"},
      {"the Host header over plain HTTP", "", {}, "127.0.0.1:5000", "http://site.test:7778/"},
      {"forwarding headers of a trusted proxy",
       "",
       {{"X-Forwarded-Proto", "HTTPS"}, {"X-Forwarded-Host", " a.example , b.example"}},
       "127.0.0.1:5000",
       "https://a.example/"},
      {"forwarding headers of anyone else are ignored",
       "",
       {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}},
       "203.0.113.5:4000",
       "http://site.test:7778/"},
  };
  for (const auto& c : cases) {
    http::Request r;
    // Set in every case, so a result with this host shows that no better source was used. Its port
    // is kept.
    r.host = "site.test:7778";
    r.remoteAddr = c.peer;
    for (const auto& [k, v] : c.headers) r.header.add(k, v);
    EXPECT_EQ(ResolveInstallSiteURL(r, c.body), c.want) << c.name;
  }
}

TEST(InstallRules, PrefixStatementCutAndSecret) {
  // The prefix becomes part of table names in SQL text, so quotes, blanks, semicolons and hyphens
  // are refused, and so is an empty prefix.
  for (const char* ok : {"tv_", "site2_", "T"}) EXPECT_TRUE(isSafeTablePrefix(ok)) << ok;
  for (const char* bad : {"", "tv`", "a b", "tv_;DROP", "x-y"}) EXPECT_FALSE(isSafeTablePrefix(bad)) << bad;

  // Exactly 100 bytes is still within the limit, so no dots are added.
  EXPECT_EQ(cutStatement(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(cutStatement(std::string(300, 'a')), std::string(100, 'a') + "...");
  // A character is never cut in half.
  std::string cjk = std::string(99, 'a') + "表表";
  // The limit counts bytes. Each of the two characters takes three, so a cut at 100 would fall
  // inside the first; the cut moves back to 99.
  EXPECT_EQ(cutStatement(cjk), std::string(99, 'a') + "...");

  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string s = newTokenSecret();
    // A prefix of 7 characters and 48 random ones.
    ASSERT_EQ(s.size(), 55u);
    ASSERT_EQ(s.rfind("tolvex_", 0), 0u);
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : s.substr(7)) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << s;
    seen.insert(s);
  }
  // Equal secrets would collapse in the set, so 20 entries mean that no value repeated.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_TRUE(isMySQLDatabase(" MySQL "));
  EXPECT_FALSE(isMySQLDatabase("sqlite"));
}

TEST(InstallSchemaPrefix, TheScriptsTablesGetTheConfiguredPrefixWhereverTheyAreNamed) {
  // Split first, because the prefix functions below work on one statement at a time.
  const Stmts script = db::splitSQLStatements(
      "CREATE TABLE `tv_users` (id INT, note VARCHAR(9) DEFAULT 'tv_users');\n"
      "CREATE TABLE IF NOT EXISTS tv_groups (id INT, KEY `idx_tv_groups` (id));\n"
      "CREATE INDEX idx_u ON `tv_users` (id);\n"
      "INSERT INTO `tv_groups` (id) VALUES (1);\n"
      "INSERT INTO tv_users (note) SELECT \"tv_groups\" FROM tv_groups;\n"
      "DROP TABLE IF EXISTS tv_other;");
  const std::vector<std::string> tables = scriptTables(script);
  // Only CREATE TABLE statements count, in script order and with backquotes removed. tv_other is
  // merely dropped, so it is not in the list.
  ASSERT_EQ(tables, (std::vector<std::string>{"tv_users", "tv_groups"}));
  const Stmts want = {
      // Quoted text and index names keep their letters; only table names change.
      "CREATE TABLE `xq_users` (id INT, note VARCHAR(9) DEFAULT 'tv_users')",
      "CREATE TABLE IF NOT EXISTS xq_groups (id INT, KEY `idx_tv_groups` (id))",
      "CREATE INDEX idx_u ON `xq_users` (id)",
      "INSERT INTO `xq_groups` (id) VALUES (1)",
      "INSERT INTO xq_users (note) SELECT \"tv_groups\" FROM xq_groups",
      // A table the script does not create is not the script's to rename.
      "DROP TABLE IF EXISTS tv_other",
  };
  // The loop indexes both lists with one counter, so a length mismatch has to stop the test here.
  ASSERT_EQ(script.size(), want.size());
  for (size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(withConfiguredPrefix(script[i], tables, "xq_"), want[i]) << script[i];
    // With the script's own prefix configured, the statement must come back unchanged, blanks and
    // quotes included.
    EXPECT_EQ(withConfiguredPrefix(script[i], tables, "tv_"), script[i]);
  }
  EXPECT_EQ(configuredTableName("tv_users", "site2_"), "site2_users");
  // A name without the tv_ prefix has nothing to replace and is returned as it is.
  EXPECT_EQ(configuredTableName("other", "site2_"), "other");
}

TEST(InstallAdminNames, ControlCharactersAreFound) {
  struct Case {
    // A std::string rather than a C string, so the case with a NUL byte can carry its full length
    // of 4.
    std::string text;
    bool control;
  } cases[] = {
      {"chief", false},
      {"管理员 Chief-1", false},
      {"a\xC2\xA0"
       "b",
       false},
      {"tab\there", true},
      {"line\nfeed", true},
      {std::string("nul\0", 4), true},
      {"del\x7f", true},
      {"csi\xC2\x9B", true},
      {"nel\xC2\x85", true},
      {"ls\xE2\x80\xA8", true},
      {"ps\xE2\x80\xA9", true},
      {"\xE2\x80\xA7", false},
  };
  // The check has to work on characters, not bytes. C2 85 and C2 9B are U+0085 and U+009B,
  // controls above ASCII, while C2 A0 just past that range is a no-break space and allowed. The
  // Chinese sample contains bytes between 80 and 9F as parts of longer characters, which a byte
  // test would wrongly report. U+2028 and U+2029 count as line breaks; U+2027 just before them
  // does not.
  for (const auto& c : cases) EXPECT_EQ(hasControlCharacters(c.text), c.control) << c.text;
}

TEST(InstallPage, MarkersReplacedOnceAndEscaped) {
  std::string page =
      "a=/*__TV_INSTALL_LANG__*/\"\"; b=/*__TV_INSTALL_LANG__*/\"\"; c=/*__TV_INSTALL_LANGS__*/[]; "
      "d=/*__TV_INSTALL_I18N__*/{}; e=/*__TV_INSTALL_I18N_EN__*/{};";
  std::string out = BuildInstallPage(page, "x</script><\"");
  EXPECT_NE(out.find("a=\"x\\u003c/script\\u003e\\u003c\\\"\";"), std::string::npos) << out;
  EXPECT_NE(out.find("b=/*__TV_INSTALL_LANG__*/\"\";"), std::string::npos) << out;
  EXPECT_EQ(out.find("/*__TV_INSTALL_LANGS__*/"), std::string::npos);
  EXPECT_EQ(out.find("</script>"), std::string::npos);
}

TEST(RestartPage, EscapesTextsAndBreaksLines) {
  // The text has to be escaped before its line breaks turn into br tags, or those tags would be
  // escaped too. Each newline gives one tag, so an empty line gives two. Double quotes are escaped
  // and single quotes stay.
  std::string page = RestartRequiredPage({"<b>Title</b>", "one\n\n\"two\" & 'three'", "OK"}, "zh-CN");
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("<title>&lt;b&gt;Title&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>one<br><br>&quot;two&quot; &amp; 'three'</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("onclick=\"location.reload()\">OK</button>"), std::string::npos);
}

}  // namespace
}  // namespace tv::install
