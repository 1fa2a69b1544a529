/*
 * Decides before a write whether the volumes of the file store and of ./cache would keep their
 * reserve. diskNearlyFull estimates the bytes for each and measures both through roomOn, while
 * refuseWhenDiskNearlyFull turns a yes into a JSON reply. Builders report the room they wait for
 * through setDerivedBacklog, and that mutex-guarded sum is added to the estimate for texts.
 */
#include "pages/disk_reserve.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "http/request.h"
#include "http/tempfile.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"

namespace tv::pages {

namespace {

constexpr const char* kCacheDir = "./cache";
constexpr const char* kDefaultFileStore = "./filestore";

// One line a minute at most: a refused client must not fill the log's disk.
bool logNow() {
  static std::atomic<int64_t> last{0};
  const int64_t now = clock::nowUnix();
  int64_t prev = last.load(std::memory_order_relaxed);
  // Of several threads arriving together only the one that wins the exchange logs. Both messages
  // of diskNearlyFull share this clock, so one can silence the other for a minute.
  return now - prev >= 60 && last.compare_exchange_strong(prev, now, std::memory_order_relaxed);
}

uint64_t bodyBytes(const http::Request& r) { return r.body.size() + (r.bodyFile ? r.bodyFile->size() : 0); }

// a * b, or the largest value when it does not fit; the same for a + b.
uint64_t timesAtMost(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t plusAtMost(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct Backlog {
  std::mutex mu;
  std::map<std::string, uint64_t> bytes;
};
Backlog& backlog() {
  // Never deleted, so a thread still running at exit finds the mutex and map intact.
  static Backlog* b = new Backlog();  // outlives the builders' threads
  return *b;
}

}  // namespace

Result<VolumeRoom> roomOn(const std::string& path) {
  core::ConfigPtr cfg = core::GetConfig();
  // Without a configuration or its section the defaults of DiskReserveConfig apply; a negative
  // minimum counts as 0.
  const core::DiskReserveConfig reserve = cfg && cfg->disk_reserve ? *cfg->disk_reserve : core::DiskReserveConfig{};
  const uint64_t minBytes = reserve.min_bytes > 0 ? static_cast<uint64_t>(reserve.min_bytes) : 0;
  auto v = disk::volumeOf(path);
  if (!v.ok()) return {{}, v.err};
  return {VolumeRoom{v.value, disk::reserveBytes(v.value.size, reserve.percent, minBytes)}, {}};
}

bool diskNearlyFull(const http::Request& r, DerivedData derived) {
  core::ConfigPtr cfg = core::GetConfig();
  std::string store(cfg ? str::trimSpace(cfg->upload.save_path) : std::string_view());
  if (store.empty()) store = kDefaultFileStore;
  const uint64_t body = bodyBytes(r);
  // The derived data lives under ./cache; the file store takes the body.
  const uint64_t made =
      derived == DerivedData::Texts ? plusAtMost(timesAtMost(body, kDerivedBytesPerTextByte), derivedBacklog()) : 0;
  // A text body of 1 MiB is estimated at 14 MiB derived, so 15 MiB plus the backlog is tested
  // against ./cache. The body is included because both paths may lie on one volume.
  const uint64_t onCache = plusAtMost(body, made);
  for (const auto& [path, incoming] : {std::pair{store, body}, std::pair{std::string(kCacheDir), onCache}}) {
    auto room = roomOn(path);
    if (!room.ok()) {
      if (logNow()) log::info("disk: free space of {} unknown: {}", path, room.err.message());
      continue;
    }
    if (room.value.tooSmallFor(incoming)) {
      if (logNow()) {
        log::info("disk: write of {} bytes refused: {} bytes free on the volume of {}, reserve {} bytes", incoming,
                  room.value.volume.available, path, room.value.reserve);
      }
      return true;
    }
  }
  return false;
}

void setDerivedBacklog(const std::string& builder, uint64_t bytes) {
  Backlog& b = backlog();
  std::lock_guard lock(b.mu);
  // Replaces the builder's earlier figure instead of adding to it, and 0 removes the entry.
  if (bytes) b.bytes[builder] = bytes;
  else b.bytes.erase(builder);
}

uint64_t derivedBacklog() {
  Backlog& b = backlog();
  std::lock_guard lock(b.mu);
  uint64_t sum = 0;
  // The sum stops at the largest value, since wrapping round would make a huge backlog look small.
  for (const auto& [name, bytes] : b.bytes) sum = plusAtMost(sum, bytes);
  return sum;
}

bool refuseWhenDiskNearlyFull(http::ResponseWriter& w, http::Request& r, DerivedData derived) {
  if (!diskNearlyFull(r, derived)) return false;
  jsonResponse(w, false, T(r, "disk.nearly_full"));
  return true;
}

}  // namespace tv::pages
