#include "security/permission.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/published.h"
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
using KeptGroupTable = std::map<int64_t, KeptGroup>;
constexpr size_t kKeptGroupsMax = 256;

std::atomic<uint64_t> gGroupsVersion{1};

tv::Published<KeptGroupTable>& keptGroups() {
  static tv::Published<KeptGroupTable> table;
  return table;
}

bool usable(const KeptGroup& g, uint64_t version, std::chrono::steady_clock::time_point now) {
  return g.version == version && now - g.read < std::chrono::milliseconds(kKeptGroupMillis);
}

// The kept row of gid, read now when none is usable; nothing on a query error
// (which is not kept).
std::optional<KeptGroup> keptGroup(db::Database* db, int64_t gid) {
  if (db == nullptr || gid <= 0) return std::nullopt;
  auto now = tv::clock::steadyNow();
  uint64_t version = gGroupsVersion.load(std::memory_order_acquire);
  if (auto table = keptGroups().snapshot()) {
    auto it = table->find(gid);
    if (it != table->end() && usable(it->second, version, now)) return it->second;
  }
  auto row = db->GetRowPrepared("SELECT group_name, permissions FROM " + db::GetTableName("user_groups") +
                                    " WHERE id = ? AND status = 1",
                                {tv::Value(gid)});
  if (!row.ok()) return std::nullopt;
  KeptGroup g;
  g.found = row.value.has_value();
  if (const tv::Value* v = column(row.value, "group_name")) g.name = v->text();
  if (const tv::Value* v = column(row.value, "permissions")) g.permissions = *v;
  g.version = version;
  g.read = now;
  // The entry carries the version read before the row: a drop while it was
  // read leaves it unusable.
  keptGroups().update([&](const std::shared_ptr<const KeptGroupTable>& cur) -> std::shared_ptr<const KeptGroupTable> {
    if (gGroupsVersion.load(std::memory_order_acquire) != version) return nullptr;
    auto next = std::make_shared<KeptGroupTable>();
    if (cur)
      for (const auto& [id, kept] : *cur)
        if (id != gid && usable(kept, version, now) && next->size() + 1 < kKeptGroupsMax) next->emplace(id, kept);
    next->insert_or_assign(gid, g);
    return next;
  });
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
  keptGroups().invalidate();
}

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
