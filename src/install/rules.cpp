/*
 * Holds the wizard's rules as functions over text and structs, with no state shared between calls.
 * A request body goes through parseObject and decodeText into a body struct, and
 * mergeInstallDatabase then lays the database fields over existing settings and fills the gaps.
 * For the schema import, scriptTables must first collect the table names from the whole script,
 * because withConfiguredPrefix renames just the names in that list. The rest checks or builds
 * single values such as the site address, the token secret and the log excerpt of a statement.
 */
#include "install/rules.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "db/sqlscript.h"

namespace tv::install {

namespace {

// The member of obj whose key equals name, else the first that equals it
// without regard to ASCII case.
const Value* findFold(const Value& obj, std::string_view name) {
  if (const Value* v = obj.find(name)) return v;
  for (const auto& [k, v] : obj.asMap()) {
    if (str::asciiLower(k) == str::asciiLower(name)) return &v;
  }
  return nullptr;
}

// A missing or null member leaves out as it was, so defaults set beforehand survive. Numbers are
// not converted: a port has to arrive as "3306", and a bare 3306 is an error.
Error decodeText(const Value& obj, std::string_view key, std::string& out) {
  const Value* v = findFold(obj, key);
  if (!v || v->isNull()) return {};
  if (!v->isString())
    return errorf("json: cannot decode {} into the text field {}", v->isNumber() ? "number" : "value", key);
  out = v->asString();
  return {};
}

// The reverse of decodeText: "100" in quotes is an error, while missing and null again keep the
// old value.
Error decodeInt(const Value& obj, std::string_view key, int& out) {
  const Value* v = findFold(obj, key);
  if (!v || v->isNull()) return {};
  if (!v->isInt())
    return errorf("json: cannot decode {} into the number field {}", v->isString() ? "string" : "value", key);
  out = static_cast<int>(v->asInt());
  return {};
}

// Arrays and bare values are refused here, so callers can look up members without checking the
// type again.
Error parseObject(std::string_view text, Value& out) {
  std::string err;
  if (!json::parse(text, out, &err)) return Error::make(err.empty() ? "invalid JSON" : err);
  if (!out.isMap()) return Error::make("json: the body is not an object");
  return {};
}

}  // namespace

core::Config defaultInstallConfig() {
  core::Config c;
  c.server.host = "0.0.0.0";
  c.server.port = 8080;
  c.database.type = "mysql";
  c.database.host = "127.0.0.1";
  c.database.port = "3306";
  c.database.user = "root";
  // Follows the product code, whereas the two fill functions below fall back to a fixed name.
  c.database.database = core::GetProductCode();
  c.database.charset = "utf8mb4";
  c.database.prefix = "tv_";
  c.database.max_open_conns = 100;
  c.database.max_idle_conns = 10;
  core::EnsureIPGeoDefaults(c);
  return c;
}

// Fills empty fields and keeps the rest. The user is the one field where blanks count as empty. An
// empty password stays, since an account may have none.
void normalizeInstallDatabase(core::DatabaseConfig& db) {
  if (db.type.empty()) db.type = "mysql";
  if (db.database.empty()) db.database = "tolvex";
  if (db.host.empty()) db.host = "127.0.0.1";
  if (db.port.empty()) db.port = "3306";
  if (str::trimSpace(db.user).empty()) db.user = "root";
  if (db.charset.empty()) db.charset = "utf8mb4";
  if (db.prefix.empty()) db.prefix = "tv_";
}

// Unlike normalizeInstallDatabase, leaves an empty type or user empty.
void fillImportDefaults(core::DatabaseConfig& db) {
  if (db.database.empty()) db.database = "tolvex";
  if (db.host.empty()) db.host = "127.0.0.1";
  if (db.port.empty()) db.port = "3306";
  if (db.charset.empty()) db.charset = "utf8mb4";
  if (db.prefix.empty()) db.prefix = "tv_";
}

// " MySQL " matches, but an empty type does not, so defaults have to be filled in first.
bool isMySQLDatabase(std::string_view type) { return str::asciiLower(str::trimSpace(type)) == "mysql"; }

// Accepts 1 to 32 ASCII letters, digits or underscores. The prefix ends up inside SQL names
// without escaping, where a backquote or a space would end the name early.
bool isSafeTablePrefix(std::string_view prefix) {
  if (prefix.empty() || prefix.size() > 32) return false;
  for (char c : prefix) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Error decodeInstallDBBody(std::string_view text, InstallDBBody& out) {
  Value obj;
  if (Error e = parseObject(text, obj); !e.ok()) return e;
  // Both spellings of a field are kept apart here; installDBField later picks between them. On an
  // error, the fields before the bad one have already been written.
  const std::pair<const char*, std::string*> fields[] = {
      {"db_host", &out.db_host}, {"host", &out.host},        {"db_port", &out.db_port}, {"port", &out.port},
      {"db_user", &out.db_user}, {"user", &out.user},        {"db_pass", &out.db_pass}, {"password", &out.password},
      {"db_name", &out.db_name}, {"database", &out.database}};
  for (const auto& [key, field] : fields) {
    if (Error e = decodeText(obj, key, *field); !e.ok()) return e;
  }
  return {};
}

// A blank first value counts as missing: "  " and " shop " give "shop".
std::string installDBField(std::string_view first, std::string_view second) {
  if (auto a = str::trimSpace(first); !a.empty()) return std::string(a);
  return std::string(str::trimSpace(second));
}

// Blank fields keep what db already holds, so a form may send just its changes.
void mergeInstallDatabase(core::DatabaseConfig& db, const InstallDBBody& b) {
  if (auto v = installDBField(b.db_host, b.host); !v.empty()) db.host = v;
  if (auto v = installDBField(b.db_port, b.port); !v.empty()) db.port = v;
  if (auto v = installDBField(b.db_user, b.user); !v.empty()) db.user = v;
  if (auto v = installDBField(b.db_name, b.database); !v.empty()) db.database = v;
  // The password is copied untrimmed, because spaces at its ends may belong to it. One made of
  // blanks alone counts as not given, so a saved password cannot be cleared this way.
  const std::string& pass = str::trimSpace(b.db_pass).empty() ? b.password : b.db_pass;
  if (!str::trimSpace(pass).empty()) db.password = pass;
  normalizeInstallDatabase(db);
}

Error decodeInstallAdminBody(std::string_view text, InstallAdminBody& out) {
  Value obj;
  if (Error e = parseObject(text, obj); !e.ok()) return e;
  const std::pair<const char*, std::string*> fields[] = {{"admin_username", &out.admin_username},
                                                         {"admin_password", &out.admin_password},
                                                         {"admin_email", &out.admin_email},
                                                         {"site_url", &out.site_url}};
  for (const auto& [key, field] : fields) {
    if (Error e = decodeText(obj, key, *field); !e.ok()) return e;
  }
  return {};
}

Error decodeDatabaseSection(std::string_view configText, core::DatabaseConfig& out) {
  Value root;
  if (Error e = parseObject(configText, root); !e.ok()) return e;
  const Value* db = findFold(root, "database");
  // A config without a database section is no error; out then keeps its values.
  if (!db || db->isNull()) return {};
  if (!db->isMap()) return Error::make("json: the database member is not an object");
  const std::pair<const char*, std::string*> texts[] = {
      {"type", &out.type}, {"database", &out.database}, {"host", &out.host},     {"port", &out.port},
      {"user", &out.user}, {"password", &out.password}, {"prefix", &out.prefix}, {"charset", &out.charset}};
  for (const auto& [key, field] : texts) {
    if (Error e = decodeText(*db, key, *field); !e.ok()) return e;
  }
  if (Error e = decodeInt(*db, "max_open_conns", out.max_open_conns); !e.ok()) return e;
  return decodeInt(*db, "max_idle_conns", out.max_idle_conns);
}

// Works on UTF-8 bytes, where some control characters take more than one byte. The index checks
// keep a sequence cut off at the end from being read past.
bool hasControlCharacters(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C2 80 to C2 9F encode U+0080 to U+009F. C2 A0, the no-break space, is let through.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
    // E2 80 A8 and E2 80 A9 are the line and paragraph separators, which some readers take for
    // line breaks.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

// Names come in order of first appearance, without duplicates.
std::vector<std::string> scriptTables(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const auto& stmt : statements) {
    if (db::classifyStatement(stmt) != db::StatementGroup::CreateTable) continue;
    std::string name = db::extractTableNameFromCreateTable(stmt);
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// With the prefix "shop_", the script prefix followed by "users" becomes "shop_users"; a name
// without the script prefix stays as it is.
std::string configuredTableName(std::string_view scriptName, std::string_view prefix) {
  if (!str::hasPrefix(scriptName, kScriptTablePrefix)) return std::string(scriptName);
  return std::string(prefix) + std::string(scriptName.substr(kScriptTablePrefix.size()));
}

// Copies the statement in one pass, split into quoted text, backquoted names, bare names and
// single other bytes. A name changes just when it equals a listed table as a whole, so columns or
// indexes that merely start with the script prefix keep their names, as does a table name inside
// quoted text.
std::string withConfiguredPrefix(std::string_view stmt, const std::vector<std::string>& tables,
                                 std::string_view prefix) {
  if (prefix == kScriptTablePrefix) return std::string(stmt);
  auto rename = [&](std::string_view name) -> std::string {
    for (const auto& t : tables) {
      if (t == name) return configuredTableName(name, prefix);
    }
    return std::string(name);
  };
  // The dollar sign and bytes from 0x80 up can be part of an unquoted MySQL name. If they split
  // it, a piece of a longer name could match a table.
  auto isNameByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  out.reserve(stmt.size() + 64);
  size_t i = 0;
  while (i < stmt.size()) {
    const char c = stmt[i];
    if (c == '\'' || c == '"') {
      // Quoted text, copied as it is; a backslash escapes the next byte.
      size_t j = i + 1;
      while (j < stmt.size() && stmt[j] != c) j += stmt[j] == '\\' ? 2 : 1;
      // Takes in the closing quote. The limit matters when the quote is never closed or a
      // backslash is the last byte, as j may then lie past the end. A doubled quote needs no case
      // of its own: 'it''s' is copied as two quoted pieces in a row.
      j = std::min(j + 1, stmt.size());
      out.append(stmt.substr(i, j - i));
      i = j;
    } else if (c == '`') {
      size_t end = stmt.find('`', i + 1);
      // Without a closing backquote there is no name to compare, so the rest is copied unchanged.
      if (end == std::string_view::npos) {
        out.append(stmt.substr(i));
        break;
      }
      out += '`';
      out += rename(stmt.substr(i + 1, end - i - 1));
      out += '`';
      i = end + 1;
    } else if (isNameByte(c)) {
      size_t j = i;
      while (j < stmt.size() && isNameByte(stmt[j])) ++j;
      out += rename(stmt.substr(i, j - i));
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string NormalizeInstallSiteURL(std::string_view text) {
  url::URL u;
  const std::string_view trimmed = str::trimSpace(text);
  // The address is written into config.json and the log as it stands.
  if (hasControlCharacters(trimmed)) return "";
  if (!url::parse(trimmed, u)) return "";
  std::string scheme = str::asciiLower(str::trimSpace(u.scheme));
  if (scheme != "http" && scheme != "https") return "";
  if (str::trimSpace(u.host).empty()) return "";
  // The escaped form keeps percent signs encoded, so the result is still a valid address.
  std::string path = u.escapedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return scheme + "://" + u.host + path + "/";
}

std::string installLockBody() { return core::GetProductName() + " (" + core::GetProductCode() + ") installed!\n"; }

std::string generateRandomString(size_t n) {
  // Base64 turns 3 bytes into 4 characters, and the extra byte keeps padding out of the part
  // returned: for n = 48, 37 bytes give 50 characters plus "==", of which the first 48 are used.
  std::string b64 = crypto::base64Encode(crypto::randomBytes(n * 3 / 4 + 1));
  // Swaps the two characters that have a meaning of their own in URLs.
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b64.substr(0, n);
}

std::string newTokenSecret() { return "tolvex_" + generateRandomString(48); }

// Counts bytes, not characters, and the dots come on top, so the result has at most 103 bytes.
std::string cutStatement(std::string_view stmt) {
  constexpr size_t kMax = 100;
  if (stmt.size() <= kMax) return std::string(stmt);
  // Moves back to the start of a UTF-8 character so none is split: if a three-byte character
  // starts at byte 99, byte 100 is a continuation byte and the cut falls at 99.
  size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(stmt[end]) & 0xC0) == 0x80) --end;
  return std::string(stmt.substr(0, end)) + "...";
}

// Gives the message in Chinese and English at once, with the username in both, so either half is
// enough to repair the config by hand.
std::string adminConfigFailureText(std::string_view username) {
  std::string u(username);
  return "写入 config.json 的 admin.username 失败，安装未完成。请手动将 config.json 中 admin.username 改为「" + u +
         "」后，方可登录后台。" +
         " Failed to write admin.username; install aborted. Manually set config.json "
         "admin.username to \"" +
         u + "\" before admin login.";
}

}  // namespace tv::install
