// The console's sign-in account and its dashboard: the account a console
// sign-in names, the dashboard's counters and recent documents (those of
// the shared tables asked of the data layer). Functions take the database
// handle; table names come from the prefix helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/store.h"
#include "base/error.h"
#include "base/value.h"

namespace tv::db {
class Database;
}

namespace tv::admin {

// The row whose user name equals login, else the row whose e-mail address
// does: an e-mail address can never shadow the administrator's name.
Result<std::optional<accounts::LoginRow>> findConsoleAccount(db::Database& db, std::string_view login);

// The dashboard's counters; each is 0 when its query fails.
struct DashboardCounts {
  int64_t users = 0, documents = 0, published = 0, pending = 0, drafts = 0, rejected = 0, views = 0, likes = 0,
          categories = 0;
};
DashboardCounts loadDashboardCounts(db::Database* db);

// A recently changed document as the dashboard lists it.
struct RecentDocument {
  int64_t id = 0, projectID = 0, status = 0, auditStatus = 0, viewCount = 0, updatedAt = 0;
  std::string title;  // "Untitled" for NULL
  std::string slug;
  tv::Map row;  // the row as fetched (the public URL is built from it)
  static RecentDocument fromRow(const tv::Map& row);
};
std::vector<RecentDocument> loadRecentDocuments(db::Database* db, int limit);

}  // namespace tv::admin
