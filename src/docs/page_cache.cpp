#include "docs/page_cache.h"

#include <any>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/published.h"
#include "base/strings.h"
#include "docs/document_page.h"
#include "session/clientip.h"
#include "site/directory_cache_internal.h"

namespace tv::docs {

namespace {

constexpr std::string_view kMarkKey = "docs.finished_page";
constexpr size_t kMaxEntries = 512;
constexpr size_t kMaxBytes = 48u << 20;

struct FinishedPage {
  PageStamp stamp;
  int status = 200;
  http::Header header;  // already clean: copied whole, not field by field
  std::shared_ptr<const std::string> body;
};
using FinishedPagePtr = std::shared_ptr<const FinishedPage>;
using FinishedTable = std::unordered_map<std::string, FinishedPagePtr>;

tv::Published<FinishedTable>& finishedPages() {
  static tv::Published<FinishedTable> table;
  return table;
}

// The key of a request whose whole answer may be kept; "" when it may not.
// A request with cookies or credentials may belong to a signed-in reader, so
// it always goes the long way. Besides the target, the key holds every
// request field the page and the layers around it read: the host, the
// languages, and the scheme and host as the page sees them (forwarded ones
// only from a trusted proxy).
std::string finishedKey(const http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  if (r.header.has("Cookie") || r.header.has("Authorization")) return "";
  std::string key;
  key.reserve(r.target.size() + r.host.size() + 64);
  for (const std::string& part : {r.target, r.host, session::requestScheme(r), r.header.get("Accept-Language"),
                                  session::requestHost(r)}) {
    key += part;
    key += '\n';
  }
  return key;
}

// Whether the stamp still holds; reads memory only (the directory list as
// held in memory: an empty memory cache holds no kept page).
bool stampHolds(const PageStamp& s, uint64_t version, const site::DirectorySnapshotPtr& directories,
                const core::ConfigPtr& config, std::chrono::steady_clock::time_point now) {
  return s.version == version && s.directories && s.directories == directories && s.config == config &&
         now - s.built < kKeptPageLifetime;
}

struct Now {
  uint64_t version = documentTreesVersion();
  site::DirectorySnapshotPtr directories = site::detail::memoryDirectoryCache();
  core::ConfigPtr config = core::GetConfig();
  std::chrono::steady_clock::time_point at = clock::steadyNow();
  bool holds(const PageStamp& s) const { return stampHolds(s, version, directories, config, at); }
};

void keep(const std::string& key, http::ResponseWriter& w, const PageStamp& stamp) {
  if (w.status() != 200 || w.hasFileBody() || w.body().empty() || !setsOnlyLanguageCookie(w)) return;
  auto page = std::make_shared<FinishedPage>();
  page->stamp = stamp;
  page->status = w.status();
  page->header = w.header();
  page->header.del("Date");
  // The writer goes on sending from the same buffer: no copy.
  page->body = w.shareBody();
  FinishedPagePtr kept = std::move(page);
  Now now;
  if (!now.holds(kept->stamp)) return;
  finishedPages().update([&](const std::shared_ptr<const FinishedTable>& cur) -> std::shared_ptr<const FinishedTable> {
    auto next = std::make_shared<FinishedTable>();
    size_t bytes = kept->body->size();
    // Only pages still valid are carried over; past the bounds the rest go.
    if (cur)
      for (const auto& [k, v] : *cur) {
        if (k == key || !now.holds(v->stamp)) continue;
        if (next->size() + 1 >= kMaxEntries || bytes + v->body->size() > kMaxBytes) break;
        bytes += v->body->size();
        next->emplace(k, v);
      }
    (*next)[key] = kept;
    return next;
  });
}

}  // namespace

bool setsOnlyLanguageCookie(http::ResponseWriter& w) {
  for (const std::string& c : w.header().values("Set-Cookie"))
    if (!str::hasPrefix(c, "lang=")) return false;
  return true;
}

void markFinishedPage(http::Request& r, const PageStamp& stamp) { r.context[std::string(kMarkKey)] = stamp; }

bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r) {
  auto table = finishedPages().snapshot();
  if (!table || table->empty()) return false;
  std::string key = finishedKey(r);
  if (key.empty()) return false;
  auto it = table->find(key);
  if (it == table->end() || !Now{}.holds(it->second->stamp)) return false;
  const FinishedPage& page = *it->second;
  w.header() = page.header;
  w.writeHeader(page.status);
  w.writeShared(page.body);
  return true;
}

http::Handler keepFinishedPages(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    // The key of the request as it arrived, before any layer rewrites it.
    std::string key = finishedKey(r);
    inner(w, r);
    if (key.empty()) return;
    auto mark = r.context.find(kMarkKey);
    if (mark == r.context.end()) return;
    if (const auto* stamp = std::any_cast<PageStamp>(&mark->second)) keep(key, w, *stamp);
  };
}

void dropFinishedPages() { finishedPages().invalidate(); }

}  // namespace tv::docs
