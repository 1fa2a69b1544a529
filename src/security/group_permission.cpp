#include "security/permission.h"

#include "db/database.h"

namespace tv::security {

namespace {

const tv::Value* column(const std::optional<tv::Map>& row, std::string_view name) {
  if (!row) return nullptr;
  auto it = row->find(name);
  return it == row->end() ? nullptr : &it->second;
}

}  // namespace

bool GroupHasPermission(db::Database* db, int64_t gid, std::string_view key) {
  if (db == nullptr || gid <= 0 || key.empty()) return false;
  auto row = db->GetRowPrepared(
      "SELECT permissions FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1",
      {tv::Value(gid)});
  if (!row.ok()) return false;
  const tv::Value* v = column(row.value, "permissions");
  return v != nullptr && PermissionValueHas(*v, key);
}

std::string GetGroupName(db::Database* db, int64_t gid) {
  if (db == nullptr || gid <= 0) return "";
  auto row = db->GetRowPrepared(
      "SELECT group_name FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1",
      {tv::Value(gid)});
  if (!row.ok()) return "";
  const tv::Value* v = column(row.value, "group_name");
  return v == nullptr ? "" : v->text();
}

}  // namespace tv::security
