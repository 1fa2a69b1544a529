// System settings (table "config") and their cache.
//
// The cache is one published snapshot of the whole table, filled by one query
// and fresh for 60 seconds after its fill. A fill takes a ticket before it
// queries, so a fill that read the table before a write and its invalidation
// can never publish the older rows afterwards. Each thread keeps the snapshot
// it read last and takes a new one only when the generation moves: the warm
// path is an atomic load, a map lookup and a copy of the value.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>

#include "base/clock.h"
#include "base/log.h"
#include "base/published.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::db {

namespace {

// How long a fill stays fresh. A test build (TOLVEX_TEST_HOOKS) takes
// another length from the environment, TOLVEX_TEST_SETTINGS_SECONDS, so
// that a black-box test of a change made in the database sees a refresh
// without waiting a minute.
int64_t cacheSeconds() {
  constexpr int64_t kCacheSeconds = 60;
#ifdef TOLVEX_TEST_HOOKS
  static const int64_t seconds = [] {
    const char* v = std::getenv("TOLVEX_TEST_SETTINGS_SECONDS");
    long long n = v ? std::strtoll(v, nullptr, 10) : 0;
    if (n <= 0) return kCacheSeconds;
    tv::log::info("[test] the system settings are read again after {} s", n);
    return static_cast<int64_t>(n);
  }();
  return seconds;
#else
  return kCacheSeconds;
#endif
}

// tv::clock::nowUnix() in whole seconds through time(), which costs a few
// nanoseconds where a full clock reading costs several times more: the warm
// path asks on every call. The test clock's shift and pin still apply.
int64_t nowSeconds() {
  int64_t fixed = tv::clock::detail::fixedSeconds().load(std::memory_order_relaxed);
  if (fixed) return fixed;
  return static_cast<int64_t>(std::time(nullptr)) + tv::clock::detail::offsetSeconds().load(std::memory_order_relaxed);
}

struct SettingsSnapshot {
  std::map<std::string, std::string, std::less<>> values;  // rows with a text value
  int64_t filledAt = 0;
};

struct SettingsCache {
  tv::Published<SettingsSnapshot> published;
  // Moves after every publication; threads compare it with the one they saw.
  std::atomic<uint64_t> generation{1};
  // Set while a thread refills an expired snapshot; the others keep serving it.
  std::atomic<bool> refilling{false};
  // Moves with every invalidation (a write of the settings) and with every
  // fill that reads values other than the ones it replaces (a change made
  // in the database, not through the server).
  std::atomic<uint64_t> invalidations{1};
};

SettingsCache& cache() {
  static SettingsCache c;
  return c;
}

struct ThreadView {
  uint64_t generation = 0;
  tv::Published<SettingsSnapshot>::Ptr snap;
};

// The snapshot of the cache as this thread last saw it, renewed when the
// generation has moved.
const tv::Published<SettingsSnapshot>::Ptr& threadSnapshot(SettingsCache& c) {
  thread_local ThreadView view;
  uint64_t gen = c.generation.load(std::memory_order_acquire);
  if (view.generation != gen) {
    view.snap = c.published.snapshot();
    view.generation = gen;
  }
  return view.snap;
}

// Reads the whole table and publishes it unless an invalidation (or a newer
// fill) came after this fill began. Returns the snapshot read (nullptr on a
// query error, which is never cached).
tv::Published<SettingsSnapshot>::Ptr fill(SettingsCache& c, const DatabasePtr& db) {
  uint64_t ticket = c.published.begin();
  auto r = db->GetAllPrepared("SELECT config_key, config_value FROM " + db->table("config"));
  if (!r.ok()) return nullptr;
  auto snap = std::make_shared<SettingsSnapshot>();
  for (const tv::Map& m : r.value) {
    Row row(m);
    const tv::Value& v = row.value("config_value");
    if (!v.isString()) continue;  // NULL reads as no value
    snap->values.insert_or_assign(row.text("config_key"), v.asString());
  }
  snap->filledAt = nowSeconds();
  tv::Published<SettingsSnapshot>::Ptr replaced = c.published.snapshot();
  if (c.published.publish(snap, ticket)) {
    // What was kept on the earlier values (a document page's view) is
    // told as by a write; before any fill nothing was kept on values read.
    if (replaced && replaced->values != snap->values) c.invalidations.fetch_add(1, std::memory_order_acq_rel);
    c.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  return snap;
}

// The snapshot refilled when snap has expired and no other thread refills
// it; nullptr otherwise, and when the refill failed (the old one serves on).
tv::Published<SettingsSnapshot>::Ptr refillExpired(SettingsCache& c, const SettingsSnapshot* snap) {
  if (!snap || nowSeconds() - snap->filledAt < cacheSeconds() || c.refilling.exchange(true, std::memory_order_acq_rel))
    return nullptr;
  DatabasePtr db = GetDB();
  tv::Published<SettingsSnapshot>::Ptr filled = db ? fill(c, db) : nullptr;
  c.refilling.store(false, std::memory_order_release);
  return filled;
}

}  // namespace

std::string GetSystemConfig(std::string_view key, std::string_view def) {
  SettingsCache& c = cache();
  // The warm path reads the thread's own reference: no shared counter moves.
  const tv::Published<SettingsSnapshot>::Ptr& seen = threadSnapshot(c);
  tv::Published<SettingsSnapshot>::Ptr filled;
  const SettingsSnapshot* snap = seen.get();
  if (snap) {
    // Expired: this thread refills; the others keep serving the old snapshot,
    // and so does this one when the refill fails.
    filled = refillExpired(c, snap);
    if (filled) snap = filled.get();
  } else {
    DatabasePtr db = GetDB();
    if (!db) return std::string(def);
    filled = fill(c, db);
    if (!filled) return std::string(def);
    snap = filled.get();
  }
  auto it = snap->values.find(key);
  return it == snap->values.end() ? std::string(def) : it->second;
}

void InvalidateSystemConfigCache() {
  SettingsCache& c = cache();
  c.invalidations.fetch_add(1, std::memory_order_acq_rel);
  c.published.invalidate();
  c.generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t systemConfigGeneration() {
  SettingsCache& c = cache();
  // An expired snapshot is refilled first, so that what was kept on values
  // the database no longer holds is not taken as current.
  refillExpired(c, threadSnapshot(c).get());
  return c.invalidations.load(std::memory_order_acquire);
}

Error SetSystemConfig(std::string_view key, std::string_view value, std::string_view type,
                      std::string_view description) {
  DatabasePtr db = GetDB();
  if (!db) return Error::make("database not initialized");
  std::string table = db->table("config");
  std::string sql;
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
  auto r = db->UpdatePrepared(sql, {tv::Value(key), tv::Value(value), tv::Value(type), tv::Value(description),
                                    tv::Value(tv::clock::nowUnix())});
  return r.err;
}

}  // namespace tv::db
