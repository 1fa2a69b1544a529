/*
 * Creates the announcements table when the database does not have it yet, in the MySQL or the
 * SQLite form. EnsureAnnouncementsSchema picks the dialect; the chosen function asks the
 * database's catalogue for the table and returns early if it is there, so an existing table is
 * never altered and the log line appears only after a creation. With no database it does nothing
 * and reports no error.
 */
#include "site/announcements_schema.h"

#include <charconv>

#include "base/log.h"
#include "base/strings.h"
#include "db/database.h"

namespace tv::site {

namespace {

using tv::db::Database;

// A count of any row type: integers as they are, doubles truncated, text as
// a whole decimal integer; anything unreadable is 0.
int64_t schemaTableCount(const tv::Value& v) {
  // The type of a COUNT(*) value can depend on the driver, hence the three readings: 1, 1.0 and
  // "1" all give 1. An unreadable count becomes 0 and leads to CREATE TABLE, which IF NOT EXISTS
  // makes harmless for an existing table.
  if (v.isInt()) return v.asInt();
  if (v.isDouble()) return static_cast<int64_t>(v.asDouble());
  std::string text = v.isString() ? v.asString() : v.text();
  std::string_view s = tv::str::trimSpace(text);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return n;
}

// The navigation index starts with the two columns that list compares for equality and ends with
// its sort column; the other serves the public list by status and date. utf8mb4 is needed for
// four-byte characters such as emoji.
std::string announcementsMySQL(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS `" + table +
         "` (\n"
         "  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,\n"
         "  `show_in_nav` TINYINT(1) NOT NULL DEFAULT 0,\n"
         "  `nav_text_color` VARCHAR(32) NOT NULL DEFAULT '',\n"
         "  `sort_order` INT(11) NOT NULL DEFAULT 0,\n"
         "  `status` INT(11) NOT NULL DEFAULT 0,\n"
         "  `title` VARCHAR(255) NOT NULL DEFAULT '',\n"
         "  `body` MEDIUMTEXT NULL,\n"
         "  `published_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `created_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `updated_at` INT(11) NOT NULL DEFAULT 0,\n"
         "  `created_by` BIGINT(20) NOT NULL DEFAULT 0,\n"
         "  PRIMARY KEY (`id`),\n"
         "  KEY `idx_tv_announce_nav` (`show_in_nav`, `status`, `sort_order`),\n"
         "  KEY `idx_tv_announce_pub` (`status`, `published_at`)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
}

// Column names must match the MySQL form, because the same queries run on both. AUTOINCREMENT
// keeps the id of a deleted row from being given out again. SQLite has no clause for plain indexes
// inside CREATE TABLE, so they are created separately.
std::string announcementsSQLite(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table +
         " (\n"
         "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
         "  show_in_nav INTEGER NOT NULL DEFAULT 0,\n"
         "  nav_text_color TEXT NOT NULL DEFAULT '',\n"
         "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
         "  status INTEGER NOT NULL DEFAULT 0,\n"
         "  title TEXT NOT NULL DEFAULT '',\n"
         "  body TEXT NULL,\n"
         "  published_at INTEGER NOT NULL DEFAULT 0,\n"
         "  created_at INTEGER NOT NULL DEFAULT 0,\n"
         "  updated_at INTEGER NOT NULL DEFAULT 0,\n"
         "  created_by INTEGER NOT NULL DEFAULT 0\n"
         ")";
}

Error ensureAnnouncementsMySQL(Database& db) {
  std::string table = db.table("announcements");
  auto r = db.GetOnePrepared(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
      {tv::Value(table)});
  if (!r.ok()) return r.err;
  if (schemaTableCount(r.value) > 0) return {};
  if (auto c = db.UpdatePrepared(announcementsMySQL(table)); !c.ok()) return c.err;
  tv::log::info("[db] schema patch: created {}", table);
  return {};
}

Error ensureAnnouncementsSQLite(Database& db) {
  std::string table = db.table("announcements");
  auto r =
      db.GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {tv::Value(table)});
  if (!r.ok()) return r.err;
  // Returning here also skips the indexes, so they are created only together with a new table.
  if (schemaTableCount(r.value) > 0) return {};
  if (auto c = db.UpdatePrepared(announcementsSQLite(table)); !c.ok()) return c.err;
  // The indexes only speed up reads: a failure leaves a working table.
  tv::ignoreError(db.UpdatePrepared("CREATE INDEX IF NOT EXISTS idx_tv_announce_nav ON " + table +
                                    " (show_in_nav, status, sort_order)"));
  tv::ignoreError(
      db.UpdatePrepared("CREATE INDEX IF NOT EXISTS idx_tv_announce_pub ON " + table + " (status, published_at)"));
  tv::log::info("[db] schema patch: created {} (sqlite)", table);
  return {};
}

}  // namespace

Error EnsureAnnouncementsSchema() {
  tv::db::DatabasePtr db = tv::db::GetDB();
  if (!db) return {};
  // Every dialect other than SQLite takes the MySQL path.
  if (db->dialect() == tv::db::Dialect::SQLite) return ensureAnnouncementsSQLite(*db);
  return ensureAnnouncementsMySQL(*db);
}

}  // namespace tv::site
