// System settings (table "config") with their cache, the conditions and
// limits built from them, and the share bar settings.
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "base/json.h"
#include "base/strings.h"
#include "db/database.h"
#include "db/internal.h"

namespace tv::db {

namespace {

// One fill time for the whole map: entries are served while some fill
// happened within the last 60 seconds.
struct SettingsCache {
  // Guards both values and filledAt: lookups take it shared, fills and invalidation take it
  // exclusively.
  std::shared_mutex mu;
  // The transparent comparator lets find take a string_view without building a std::string for
  // each lookup.
  std::map<std::string, std::string, std::less<>> values;
  // Unix seconds of the latest fill. 0 makes the age far larger than 60, so nothing is served from
  // the cache.
  int64_t filledAt = 0;
};

SettingsCache& cache() {
  static SettingsCache c;
  return c;
}

constexpr int64_t kCacheSeconds = 60;

int64_t nowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

// The alias goes into the SQL text as it is, so it must be a fixed identifier from code, not user
// input. "d" gives "d.", and an empty alias gives bare column names.
std::string columnPrefix(std::string_view alias) {
  if (alias.empty()) return "";
  std::string p(alias);
  p += '.';
  return p;
}

// With alias "d" and auditing on, the result is "d.status = 1 AND d.audit_status = 1". Auditing
// counts as on when the setting is absent, because the default passed is "1"; any stored value
// other than "1" drops the second condition.
std::string publishedWhere(std::string_view alias, bool withAudit) {
  std::string p = columnPrefix(alias);
  std::string out = p + "status = 1";
  if (withAudit && GetSystemConfig("enable_content_audit", "1") == "1") {
    out += " AND ";
    out += p;
    out += "audit_status = 1";
  }
  return out;
}

}  // namespace

// Tries the cache first, then the table. A missing database, a failed query or an absent row gives
// def and stores nothing, so the next call asks the table again.
std::string GetSystemConfig(std::string_view key, std::string_view def) {
  SettingsCache& c = cache();
  {
    // The shared lock ends with this block, before the query. Threads that miss together may each
    // run the query, and the last to finish sets the entry.
    std::shared_lock lk(c.mu);
    if (nowUnix() - c.filledAt < kCacheSeconds && !c.values.empty()) {
      auto it = c.values.find(key);
      if (it != c.values.end()) return it->second;
    }
  }
  DatabasePtr db = GetDB();
  if (!db) return std::string(def);
  auto r = db->GetRowPrepared("SELECT config_value FROM " + GetTableName("config") + " WHERE config_key = ?",
                              {tv::Value(key)});
  if (!r.ok() || !r.value) return std::string(def);
  const tv::Value& v = detail::field(*r.value, "config_value");
  std::string value = v.isString() ? v.asString() : std::string(def);
  {
    std::unique_lock lk(c.mu);
    c.values.insert_or_assign(std::string(key), value);
    c.filledAt = nowUnix();
  }
  return value;
}

void InvalidateSystemConfigCache() {
  SettingsCache& c = cache();
  std::unique_lock lk(c.mu);
  c.values.clear();
  c.filledAt = 0;
}

// Writes only the table. Cached readers see the new value after InvalidateSystemConfigCache or
// once the cache has aged out.
Error SetSystemConfig(std::string_view key, std::string_view value, std::string_view type,
                      std::string_view description) {
  DatabasePtr db = GetDB();
  if (!db) return Error::make("database not initialized");
  std::string table = GetTableName("config");
  std::string sql;
  // Both forms insert or overwrite in one statement and rely on a unique key on config_key. They
  // differ only in syntax: SQLite names the new row "excluded", MySQL uses VALUES().
  if (db->dialect() == Dialect::SQLite) {
    sql = "INSERT INTO " + table +
          " (config_key, config_value, config_type, description, updated_at) VALUES (?, ?, ?, ?, ?)"
          " ON CONFLICT(config_key) DO UPDATE SET config_value = excluded.config_value,"
          " config_type = excluded.config_type, description = excluded.description,"
          " updated_at = excluded.updated_at";
  } else {
    sql = "INSERT INTO " + table +
          " (config_key, config_value, config_type, description, updated_at) VALUES (?, ?, ?, ?, ?)"
          " ON DUPLICATE KEY UPDATE config_value = VALUES(config_value),"
          " config_type = VALUES(config_type), description = VALUES(description),"
          " updated_at = VALUES(updated_at)";
  }
  auto r = db->UpdatePrepared(sql, {tv::Value(key), tv::Value(value), tv::Value(type),
                                    tv::Value(description), tv::Value(nowUnix())});
  return r.err;
}

// Asks with an empty default, so a missing setting and a blank one both end in def. " 25 " gives
// 25, while "3000000000" is above INT32_MAX and gives def.
int GetSystemConfigInt(std::string_view key, int def) {
  std::string raw = GetSystemConfig(key, "");
  std::string_view s = str::trimSpace(raw);
  if (s.empty()) return def;
  int64_t n = tv::toInt64(tv::Value(s));
  if (n < INT32_MIN || n > INT32_MAX) return def;
  return static_cast<int>(n);
}

std::string publishedDocumentWhere(std::string_view alias) { return publishedWhere(alias, true); }
std::string publishedOnlyDocumentWhere(std::string_view alias) { return publishedWhere(alias, false); }
std::string publishedProjectWhere(std::string_view alias) { return publishedWhere(alias, true); }

int GetDefaultProjectLimit() {
  std::string s = GetSystemConfig("default_project_limit", "10");
  // At most nine digits keeps n at or below 999999999, so the loop below can't overflow an int.
  if (s.empty() || s.size() > 9) return 10;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 10;
    // Builds the number digit by digit: "25" gives 2, then 2 * 10 + 5 = 25. Signs and spaces were
    // refused above, so "-5" gives 10, and so does "0" at the end.
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : 10;
}

// An empty slug counts as a site directory. Otherwise an active directory is looked for first,
// then an active project with category_type 0; a failed directory query moves on to the project
// query, and a failed project query gives false.
bool isSiteDirectoryProject(std::string_view slug) {
  std::string_view s = str::trimSpace(slug);
  if (s.empty()) return true;
  DatabasePtr db = GetDB();
  if (!db) return false;
  auto dir = db->GetRowPrepared(
      "SELECT id FROM " + GetTableName("directories") + " WHERE (slug = ? OR path_prefix = ?) AND status = 1 LIMIT 1",
      {tv::Value(s), tv::Value(s)});
  if (dir.ok() && dir.value) return true;
  auto proj = db->GetRowPrepared("SELECT id FROM " + GetTableName("projects") +
                                     " WHERE slug = ? AND category_type = 0 AND status = 1 LIMIT 1",
                                 {tv::Value(s)});
  return proj.ok() && proj.value.has_value();
}

const std::array<SharePlatformDef, 20>& SharePlatformDefs() {
  // The array size must follow the list: a 21st row would not compile, and a missing one would
  // leave a blank entry that allPlatformsOn picks up.
  static const std::array<SharePlatformDef, 20> defs = {{
      {"link", "general"},      {"qrcode", "general"},    {"email", "general"},
      {"native", "general"},    {"whatsapp", "messaging"}, {"telegram", "messaging"},
      {"facebook", "global"},   {"x", "global"},          {"linkedin", "global"},
      {"pinterest", "global"},  {"reddit", "global"},     {"threads", "global"},
      {"bluesky", "global"},    {"hackernews", "global"}, {"wechat", "chinese"},
      {"qq", "chinese"},        {"qzone", "chinese"},     {"weibo", "chinese"},
      {"tieba", "chinese"},     {"douban", "chinese"},
  }};
  return defs;
}

namespace {

std::map<std::string, bool> allPlatformsOn() {
  std::map<std::string, bool> out;
  for (const auto& d : SharePlatformDefs()) out.emplace(std::string(d.key), true);
  return out;
}

}  // namespace

// Starts with every platform on and applies the stored JSON over it, so a platform missing from
// the JSON stays on.
std::map<std::string, bool> GetSharePlatforms() {
  std::map<std::string, bool> out = allPlatformsOn();
  std::string raw = GetSystemConfig("share_platforms", "");
  std::string_view s = str::trimSpace(raw);
  if (s.empty()) return out;
  tv::Value v;
  if (!tv::json::parse(s, v) || !v.isMap()) return out;
  // Checks all values before applying one, so a bad entry can't leave half the switches changed.
  // {"x": false, "qq": 1} turns everything on.
  for (const auto& [k, b] : v.asMap()) {
    if (!b.isBool()) return allPlatformsOn();  // not an object of booleans
  }
  for (const auto& [k, b] : v.asMap()) {
    // Unknown keys are dropped: {"x": false, "foo": false} switches off only x.
    auto it = out.find(k);
    if (it != out.end()) it->second = b.asBool();
  }
  return out;
}

void injectSharePageFlags(tv::Map* data) {
  if (!data) return;
  (*data)["ShareBarEnabled"] = tv::Value(GetSystemConfig("share_bar_enabled", "1") == "1");
  tv::Map platforms;
  for (const auto& [k, on] : GetSharePlatforms()) platforms.emplace(k, tv::Value(on));
  (*data)["SharePlatforms"] = tv::Value(std::move(platforms));
}

// Stores the full list, not just the given entries: {"x": false} is saved as 20 switches with 19
// on. Unknown names are left out.
Error saveSharePlatformsConfig(const std::map<std::string, bool>& platforms) {
  std::map<std::string, bool> all = allPlatformsOn();
  for (const auto& [k, on] : platforms) {
    auto it = all.find(k);
    if (it != all.end()) it->second = on;
  }
  tv::Map m;
  for (const auto& [k, on] : all) m.emplace(k, tv::Value(on));
  return SetSystemConfig("share_platforms", tv::json::encode(tv::Value(std::move(m))), "json",
                         "文档分享平台开关");
}

}  // namespace tv::db
