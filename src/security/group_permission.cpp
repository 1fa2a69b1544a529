#include "security/permission.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/kept_shards.h"
#include "db/database.h"

namespace tv::security {

namespace {

const tv::Value* column(const std::optional<tv::Map>& row, std::string_view name) {
  if (!row) return nullptr;
  auto it = row->find(name);
  return it == row->end() ? nullptr : &it->second;
}

// An active group's row as pages show it; found is false for a group that
// is missing or inactive.
struct KeptGroup {
  bool found = false;
  std::string name;
  tv::Value permissions;
  uint64_t version = 0;
  std::chrono::steady_clock::time_point read;
};
using KeptGroupPtr = std::shared_ptr<const KeptGroup>;
constexpr size_t kKeptGroupsMax = 256;

std::atomic<uint64_t> gGroupsVersion{1};

tv::KeptShards<KeptGroupPtr>& keptGroups() {
  // Entries are small: the byte bound never binds before the count.
  static tv::KeptShards<KeptGroupPtr> table(kKeptGroupsMax, kKeptGroupsMax);
  return table;
}

bool usable(const KeptGroup& g, uint64_t version, std::chrono::steady_clock::time_point now) {
  return g.version == version && now - g.read < std::chrono::milliseconds(kKeptGroupMillis);
}

// The kept row of gid, read now when none is usable; nothing on a query error
// (which is not kept).
KeptGroupPtr keptGroup(db::Database* db, int64_t gid) {
  if (db == nullptr || gid <= 0) return nullptr;
  auto now = tv::clock::steadyNow();
  uint64_t version = gGroupsVersion.load(std::memory_order_acquire);
  std::string key = std::to_string(gid);
  if (KeptGroupPtr kept = keptGroups().find(key); kept && usable(*kept, version, now)) return kept;
  auto row = db->GetRowPrepared(
      "SELECT group_name, permissions FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1",
      {tv::Value(gid)});
  if (!row.ok()) return nullptr;
  auto g = std::make_shared<KeptGroup>();
  g->found = row.value.has_value();
  if (const tv::Value* v = column(row.value, "group_name")) g->name = v->text();
  if (const tv::Value* v = column(row.value, "permissions")) g->permissions = *v;
  g->version = version;
  g->read = now;
  // The entry carries the version read before the row: a drop while it was
  // read leaves it unusable.
  keptGroups().put(
      key, g,
      [&](const KeptGroupPtr& k) {
        return gGroupsVersion.load(std::memory_order_acquire) == version && usable(*k, version, now);
      },
      [](const KeptGroupPtr&) { return size_t{1}; });
  return g;
}

}  // namespace

std::string KeptGroupName(db::Database* db, int64_t gid) {
  auto g = keptGroup(db, gid);
  return g && g->found ? g->name : "";
}

bool KeptGroupHasPermission(db::Database* db, int64_t gid, std::string_view key) {
  if (key.empty()) return false;
  auto g = keptGroup(db, gid);
  return g && g->found && PermissionValueHas(g->permissions, key);
}

uint64_t keptGroupsVersion() { return gGroupsVersion.load(std::memory_order_acquire); }

void dropKeptGroups() {
  gGroupsVersion.fetch_add(1, std::memory_order_acq_rel);
  keptGroups().clear();
}

bool GroupHasPermission(db::Database* db, int64_t gid, std::string_view key) {
  if (db == nullptr || gid <= 0 || key.empty()) return false;
  auto row = db->GetRowPrepared(
      "SELECT permissions FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1", {tv::Value(gid)});
  if (!row.ok()) return false;
  const tv::Value* v = column(row.value, "permissions");
  return v != nullptr && PermissionValueHas(*v, key);
}

std::string GetGroupName(db::Database* db, int64_t gid) {
  if (db == nullptr || gid <= 0) return "";
  auto row = db->GetRowPrepared(
      "SELECT group_name FROM " + db::GetTableName("user_groups") + " WHERE id = ? AND status = 1", {tv::Value(gid)});
  if (!row.ok()) return "";
  const tv::Value* v = column(row.value, "group_name");
  return v == nullptr ? "" : v->text();
}

}  // namespace tv::security
