/*
 * Finds the account row for a console sign-in and collects the dashboard's figures. The sign-in
 * lookup hands query errors to its caller, while the dashboard loaders turn failures into zeros or
 * an empty list, so the page can still be drawn without a database.
 */
#include "admin/store.h"

#include "data/directories.h"
#include "data/documents.h"
#include "db/database.h"

namespace tv::admin {

namespace {

// Three outcomes: a failed query returns its error, no match returns an empty optional without an
// error, a match returns the row. The column name is spliced into the SQL, so pass only names
// fixed in code; the value is bound.
Result<std::optional<accounts::LoginRow>> loginRowWhere(db::Database& db, std::string_view column,
                                                        std::string_view value) {
  auto found = db.GetRowPrepared("SELECT userid, username, password, email, gid, status FROM " +
                                     db::GetTableName("users") + " WHERE " + std::string(column) + " = ?",
                                 {std::string(value)});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {accounts::LoginRow::fromRow(*found.value), {}};
}

// A counter's value, or 0 when its query failed.
int64_t dashboardCount(const Result<int64_t>& n) { return n.ok() ? n.value : 0; }

}  // namespace

Result<std::optional<accounts::LoginRow>> findConsoleAccount(db::Database& db, std::string_view login) {
  auto byName = loginRowWhere(db, "username", login);
  // An error stops here too, so a failed name query is not mistaken for an unknown name and
  // retried as an e-mail address.
  if (!byName.ok() || byName.value) return byName;
  return loginRowWhere(db, "email", login);
}

DashboardCounts loadDashboardCounts(db::Database* db) {
  DashboardCounts c;
  if (!db) return c;
  auto users = db->GetOnePrepared("SELECT COUNT(*) FROM " + db::GetTableName("users"), {});
  c.users = users.ok() && !users.value.isNull() ? tv::toInt64(users.value) : 0;
  // The document counters in one statement: a failure leaves them all 0.
  if (auto tally = data::documents::dashboardTally(*db); tally.ok()) {
    c.documents = tally.value.documents;
    c.published = tally.value.published;
    c.pending = tally.value.pending;
    c.drafts = tally.value.drafts;
    c.rejected = tally.value.rejected;
    c.views = tally.value.views;
    c.likes = tally.value.likes;
  }
  auto roots = data::directories::countRoots(*db);
  // Counting every row is the fallback when the root count fails; 0 means that both queries
  // failed.
  c.categories = roots.ok() ? roots.value : dashboardCount(data::directories::countEveryRow(*db));
  return c;
}

std::vector<data::documents::RecentChange> loadRecentDocuments(db::Database* db, int limit) {
  if (!db || limit <= 0) return {};
  auto recent = data::documents::recentChanges(*db, limit);
  if (!recent.ok()) return {};
  return std::move(recent.value);
}

}  // namespace tv::admin
