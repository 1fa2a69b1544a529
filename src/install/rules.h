// Pure rules of the install wizard: database defaults, request fields, the
// site address, the lock text, the record-line texts and the secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "config/config.h"

namespace tv::install {

// A configuration that is empty except for the install defaults (server
// 0.0.0.0:8080, MySQL on 127.0.0.1:3306 as root, database "tolvex",
// utf8mb4, prefix tv_, 100/10 connections, IP-database paths).
core::Config defaultInstallConfig();
// Fills the empty database fields (type, database, host, port, user, charset,
// prefix); the password and the connection limits stay as they are.
void normalizeInstallDatabase(core::DatabaseConfig& db);
// The schema import's and the completion's view of the database section:
// empty database, host, port, charset and prefix take their defaults.
void fillImportDefaults(core::DatabaseConfig& db);
// True when type, trimmed and lower-cased, is "mysql".
bool isMySQLDatabase(std::string_view type);
// A table prefix that may stand in SQL unquoted: letters, digits and "_".
bool isSafeTablePrefix(std::string_view prefix);

// The database choice of the wizard's database step; each setting may come
// under either of two keys.
struct InstallDBBody {
  std::string db_host, host, db_port, port, db_user, user, db_pass, password, db_name, database;
};
// Decodes a JSON object: keys match without regard to case, unknown keys are
// ignored, null leaves a field empty, any other non-text value fails.
Error decodeInstallDBBody(std::string_view text, InstallDBBody& out);
// The first of the two texts that is not blank, trimmed; "" when both are.
std::string installDBField(std::string_view first, std::string_view second);
// Merges a choice into the database section (blank values keep the stored
// ones; a password is stored exactly as sent) and fills the empty fields.
void mergeInstallDatabase(core::DatabaseConfig& db, const InstallDBBody& body);

// The administrator of the completion step.
struct InstallAdminBody {
  std::string admin_username, admin_password, admin_email, site_url;
};
Error decodeInstallAdminBody(std::string_view text, InstallAdminBody& out);

// The database member of config.json read as plain JSON (no comments);
// the error is the decoder's message.
Error decodeDatabaseSection(std::string_view configText, core::DatabaseConfig& out);

// True when the text holds a control character: a C0 byte, DEL, a C1
// control (U+0080..U+009F) or the line or paragraph separator. Names and
// addresses with one are refused: they end up in the database, in
// config.json and in log lines.
bool hasControlCharacters(std::string_view text);

// The table prefix the schema script is written with.
inline constexpr std::string_view kScriptTablePrefix = "tv_";
// The tables the script's CREATE TABLE statements create, as written, in
// file order, each once.
std::vector<std::string> scriptTables(const std::vector<std::string>& statements);
// The name a table of the script gets under the configured prefix: the
// script's prefix replaced; a name without it stays as it is.
std::string configuredTableName(std::string_view scriptName, std::string_view prefix);
// The statement with every name of a script table (bare or between
// backquotes, never inside quoted text) given the configured prefix.
std::string withConfiguredPrefix(std::string_view statement, const std::vector<std::string>& tables,
                                 std::string_view prefix);

// scheme://host/path/ from an http(s) address with a host; query, fragment
// and user information dropped, trailing slashes folded into one. "" when
// the text is not such an address.
std::string NormalizeInstallSiteURL(std::string_view text);

// "<product name> (<product code>) installed!\n".
std::string installLockBody();
// n characters of URL-safe Base64 from n*3/4+1 random bytes.
std::string generateRandomString(size_t n);
// The new token secret: "tolvex_" and 48 random URL-safe characters.
std::string newTokenSecret();

// A statement as record lines show it: at most 100 bytes (cut on a character
// boundary) followed by "..." when it was longer.
std::string cutStatement(std::string_view stmt);
// The two-language reply when admin.username could not be written.
std::string adminConfigFailureText(std::string_view username);

}  // namespace tv::install
