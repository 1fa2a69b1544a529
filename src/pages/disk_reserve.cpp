#include "pages/disk_reserve.h"

#include <atomic>
#include <string>

#include "base/clock.h"
#include "base/disk_space.h"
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
  return now - prev >= 60 && last.compare_exchange_strong(prev, now, std::memory_order_relaxed);
}

uint64_t bodyBytes(const http::Request& r) { return r.body.size() + (r.bodyFile ? r.bodyFile->size() : 0); }

}  // namespace

bool diskNearlyFull(const http::Request& r) {
  core::ConfigPtr cfg = core::GetConfig();
  const core::DiskReserveConfig reserve = cfg && cfg->disk_reserve ? *cfg->disk_reserve : core::DiskReserveConfig{};
  std::string store(cfg ? str::trimSpace(cfg->upload.save_path) : std::string_view());
  if (store.empty()) store = kDefaultFileStore;
  const uint64_t incoming = bodyBytes(r);
  const uint64_t minBytes = reserve.min_bytes > 0 ? static_cast<uint64_t>(reserve.min_bytes) : 0;
  for (const std::string& path : {store, std::string(kCacheDir)}) {
    auto v = disk::volumeOf(path);
    if (!v.ok()) {
      if (logNow()) log::info("disk: free space of {} unknown: {}", path, v.err.message());
      continue;
    }
    if (disk::wouldPassReserve(v.value, incoming, reserve.percent, minBytes)) {
      if (logNow()) {
        log::info("disk: write of {} bytes refused: {} bytes free on the volume of {}, reserve {} bytes", incoming,
                  v.value.available, path, disk::reserveBytes(v.value.size, reserve.percent, minBytes));
      }
      return true;
    }
  }
  return false;
}

bool refuseWhenDiskNearlyFull(http::ResponseWriter& w, http::Request& r) {
  if (!diskNearlyFull(r)) return false;
  jsonResponse(w, false, T(r, "disk.nearly_full"));
  return true;
}

}  // namespace tv::pages
