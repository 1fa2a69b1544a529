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
#include "data/documents.h"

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

// The documents changed last, at most limit; none when the read fails.
std::vector<data::documents::RecentChange> loadRecentDocuments(db::Database* db, int limit);

}  // namespace tv::admin
