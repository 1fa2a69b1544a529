// The document permission keys a user group can hold, their stored form in
// user_groups.permissions, and the permission test of a group.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace tv::db {
class Database;
}

namespace tv::security {

inline constexpr std::string_view kPermissionAll = "all";

struct PermissionKeyDef {
  std::string_view key;
  std::string_view description;
};

// The closed list of keys, in display order.
inline constexpr std::array<PermissionKeyDef, 8> documentPermissionKeys = {{
    {"document:view", "read documents"},
    {"document:comment", "comment on documents"},
    {"document:create", "create documents"},
    {"document:edit:own", "edit own documents"},
    {"document:delete:own", "delete own documents"},
    {"document:edit", "edit any document"},
    {"document:delete", "delete any document"},
    {"document:skip_audit", "publish without review"},
}};

bool IsDocumentPermissionKey(std::string_view key);

// Stored text to list: trimmed; "" gives {}, "all" gives {"all"}; otherwise the
// trimmed, non-empty, distinct parts sorted ascending (unknown words kept).
std::vector<std::string> ParsePermissionCSV(std::string_view text);

// List to stored text: "all" anywhere (before the end) gives "all"; otherwise
// the known, distinct keys sorted ascending and joined with ",".
std::string JoinPermissions(const std::vector<std::string>& list);

// The test on a permissions column value: exactly "all", or one of its
// comma-separated parts equal to key after trimming. Values that are not text
// count as empty.
bool PermissionValueHas(const tv::Value& column, std::string_view key);

// True when the active group gid holds key. Never fails: no database, gid <= 0,
// an empty key, a missing or inactive group and query errors all give false.
bool GroupHasPermission(db::Database* db, int64_t gid, std::string_view key);

// The name of the active group gid; empty when there is none or on error.
std::string GetGroupName(db::Database* db, int64_t gid);

// The same two answers for what pages show (the user menu's group, the
// comment flag): the group row is read once and kept for kKeptGroupMillis,
// so a signed-in page costs no group query. Every group write and every
// change of a user's group calls dropKeptGroups(), which drops them at once.
// Gates and writes use the functions above, which always read the row.
inline constexpr int64_t kKeptGroupMillis = 2000;
std::string KeptGroupName(db::Database* db, int64_t gid);
bool KeptGroupHasPermission(db::Database* db, int64_t gid, std::string_view key);
void dropKeptGroups();
// Moves with every dropKeptGroups().
uint64_t keptGroupsVersion();

}  // namespace tv::security
