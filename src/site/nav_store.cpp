/*
 * Reads and replaces the rows of top_nav_links. A row is current while its status is 1; a save
 * sets the current rows to 0 and inserts the new list beside them, so the reads filter on status
 * and no row is deleted here. Surface reads turn rows into links through fromRow, while the editor
 * gets the raw rows. Saves take turns on one mutex, which the reads do not take.
 */
#include "site/nav_store.h"
#include "site/kept_pages.h"

#include <mutex>

#include "base/clock.h"
#include "base/strings.h"
#include "db/database.h"

namespace tv::site {

namespace {

// Returns a reference, either into the row or to one static null, so the row must outlive its use.
const tv::Value& col(const tv::Map& row, std::string_view key) {
  static const tv::Value kNull;
  auto it = row.find(key);
  return it == row.end() ? kNull : it->second;
}

// A value of another type, such as null or a number, gives an empty string and is not converted.
std::string textCol(const tv::Map& row, std::string_view key) {
  const tv::Value& v = col(row, key);
  return v.isString() ? v.asString() : std::string();
}

// Just 1 counts as set: a stored 2 reads as false.
bool flag(const tv::Map& row, std::string_view key) { return tv::toInt64(col(row, key)) == 1; }

std::string table() { return db::GetTableName("top_nav_links"); }

// Shared by both reads. fromRow looks the columns up by name and the INSERT in saveTopNavLinks has
// its own list, so a new column has to be added in all three places.
const char* kColumns = "label, url, sort_order, visible, show_in_user_top, show_in_user_panel, open_in";

std::mutex gSaveMu;  // one replacement at a time

}  // namespace

TopNavLink TopNavLink::fromRow(const tv::Map& row) {
  TopNavLink l;
  l.Text = textCol(row, "label");
  l.URL = textCol(row, "url");
  l.Order = tv::toInt64(col(row, "sort_order"));
  l.Visible = flag(row, "visible");
  l.ShowInUserTop = flag(row, "show_in_user_top");
  l.ShowInUserPanel = flag(row, "show_in_user_panel");
  // The reverse of the save, which writes new_tab for _blank and same_window for any other target.
  // An unknown stored value therefore opens in the same window.
  l.Target = textCol(row, "open_in") == "new_tab" ? "_blank" : "_self";
  return l;
}

tv::Value TopNavLink::toValue() const {
  return tv::Value::object({{"Text", Text},
                            {"URL", URL},
                            {"Order", Order},
                            {"Visible", Visible},
                            {"ShowInUserTop", ShowInUserTop},
                            {"ShowInUserPanel", ShowInUserPanel},
                            {"Target", Target}});
}

tv::Value TopNavLink::toJSON() const {
  return tv::Value::object({{"text", Text},
                            {"url", URL},
                            {"order", Order},
                            {"visible", Visible},
                            {"show_in_user_top", ShowInUserTop},
                            {"show_in_user_panel", ShowInUserPanel},
                            {"target", Target}});
}

std::vector<TopNavLink> loadTopNavLinksFromDB(std::string_view surface) {
  std::vector<TopNavLink> out;
  auto db = db::GetDB();
  if (!db) return out;
  // The surface only picks one of three fixed conditions and never enters the SQL text. "site",
  // for one, falls through to visible = 1.
  std::string where = surface == "user_top"     ? "status = 1 AND show_in_user_top = 1"
                      : surface == "user_panel" ? "status = 1 AND show_in_user_panel = 1"
                                                : "status = 1 AND visible = 1";
  auto rows = db->GetAllPrepared(
      std::string("SELECT ") + kColumns + " FROM " + table() + " WHERE " + where + " ORDER BY sort_order ASC, id ASC",
      {});
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) out.push_back(TopNavLink::fromRow(row));
  return out;
}

std::vector<tv::Map> loadAllTopNavLinksForAdmin() {
  auto db = db::GetDB();
  if (!db) return {};
  // Links with all three flags off come back too, and open_in stays as stored, without the mapping
  // fromRow does.
  auto rows = db->GetAllPrepared(
      std::string("SELECT id, ") + kColumns + " FROM " + table() + " WHERE status = 1 ORDER BY sort_order ASC, id ASC",
      {});
  if (!rows.ok()) return {};
  return rows.value;
}

Error saveTopNavLinks(const std::vector<TopNavLink>& links) {
  // Declared first, so it is destroyed last on every return, after the connection lease and the
  // lock are released.
  DropKeptPagesAfter dropKept;  // public pages show it
  auto db = db::GetDB();
  if (!db) return Error::make("database not initialized");
  std::lock_guard lk(gSaveMu);
  const int64_t now = clock::nowUnix();
  auto raw = db->GetDB();
  if (!raw) return Error::make("database not initialized");
  // A transaction belongs to one connection, so each statement of the save has to go through this
  // lease.
  auto lease = raw->Acquire();
  if (!lease.ok()) return lease.err;
  db::RawConnection& conn = *lease.value;
  const bool mysql = db->dialect() == db::Dialect::MySQL;
  // If the start fails, the statements below still run, each on its own, and no COMMIT is sent.
  bool inTx = conn.Exec(mysql ? "START TRANSACTION" : "BEGIN").ok();
  // A failure to retire the old rows does not stop the save.
  ignoreError(conn.ExecPrepared("UPDATE " + table() + " SET status = 0, updated_at = ? WHERE status = 1", {now}).err);
  // The inserts must follow the update above: new rows carry status 1, so a later update would
  // retire them as well.
  for (const auto& l : links) {
    auto ins = conn.ExecPrepared(
        "INSERT INTO " + table() +
            " (label, url, sort_order, visible, show_in_user_top, show_in_user_panel, open_in, status, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {std::string(str::trimSpace(l.Text)), std::string(str::trimSpace(l.URL)), l.Order, l.Visible ? 1 : 0,
         l.ShowInUserTop ? 1 : 0, l.ShowInUserPanel ? 1 : 0, l.Target == "_blank" ? "new_tab" : "same_window", now,
         now});
    if (!ins.ok()) {
      // What was written so far stays, as without a transaction.
      if (inTx) ignoreError(conn.Exec("COMMIT").err);
      return ins.err;
    }
  }
  if (inTx) {
    if (auto c = conn.Exec("COMMIT"); !c.ok()) return c.err;
  }
  return {};
}

tv::Value topNavLinksValue(std::string_view surface) {
  tv::List l;
  for (const auto& link : loadTopNavLinksFromDB(surface)) l.push_back(link.toValue());
  return tv::Value(std::move(l));
}

}  // namespace tv::site
