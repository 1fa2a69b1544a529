#include "docs/known_names.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/published.h"
#include "base/rebuilder.h"
#include "base/strings.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "site/directories.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

// After a build whose read failed, the next lookup this long after it asks
// for another; otherwise the index is built only after an announced change.
constexpr std::chrono::seconds kFailedRetry{5};

struct Index {
  uint64_t version = 0;
  std::chrono::steady_clock::time_point built;
  bool usable = false;  // false: too many documents, or a name it cannot reason about
  bool failed = false;  // its read failed
  std::unordered_set<std::string> names, defaultFolders;
};
using IndexPtr = std::shared_ptr<const Index>;

tv::Published<Index>& published() {
  static auto* index = new tv::Published<Index>();  // outlives the builder's thread
  return *index;
}

// Ideographs, kana and hangul: a name holding one never compares equal to
// a name of plain ASCII, whatever else it holds.
bool strongCJK(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3100 && cp <= 0x318F) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

// Characters the comparison may read as a slash.
bool slashLike(char32_t cp) { return cp == '/' || cp == 0xFF0F || cp == 0x2215 || cp == 0x2044 || cp == 0x29F8; }

// The segments of a stored path, split at every slash-like character.
std::vector<std::string> storedSegments(std::string_view path) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < path.size();) {
    size_t start = i;
    char32_t cp = str::decodeRune(path, i);
    if (slashLike(cp)) out.emplace_back();
    else out.back().append(path.substr(start, i - start));
  }
  return out;
}

enum class Stored { Key, NeverPlain, Unsure };

// What a stored segment can be compared with: its key when it is printable
// ASCII; never a plain ASCII name when it holds an ideograph; otherwise the
// index cannot say.
Stored storedKey(std::string_view seg, std::string& key) {
  bool ascii = true, cjk = false;
  for (size_t i = 0; i < seg.size();) {
    char32_t cp = str::decodeRune(seg, i);
    if (cp < 0x20 || cp == 0x7F) return Stored::Unsure;  // controls compare as nothing
    if (cp >= 0x80) ascii = false;
    if (strongCJK(cp)) cjk = true;
  }
  if (cjk) return Stored::NeverPlain;
  if (!ascii) return Stored::Unsure;
  key = str::asciiLower(seg.substr(0, seg.find('.')));
  while (!key.empty() && key.back() == ' ') key.pop_back();  // trailing blanks compare as nothing
  return Stored::Key;
}

IndexPtr build(const db::DatabasePtr& db, uint64_t version) {
  auto index = std::make_shared<Index>();
  index->version = version;
  index->built = clock::steadyNow();
  // Published whatever the review says: an admin previews a document in
  // review by its path, so its name must not be turned away.
  auto rows = data::documents::publishedSlugs(*db, static_cast<int64_t>(kKnownNamesMaxDocuments + 1));
  if (!rows.ok()) {
    log::info("[docs] known document names not read: {}", rows.err.message());
    index->failed = true;
    return index;  // not usable: every path is looked up
  }
  if (rows.value.size() > kKnownNamesMaxDocuments) return index;
  for (const std::string& slug : rows.value) {
    std::vector<std::string> segs = storedSegments(str::trim(slug, "/"));
    std::string key;
    Stored last = storedKey(segs.back(), key);
    if (last == Stored::Unsure) return index;
    if (last == Stored::NeverPlain) continue;
    if ((key == "index" || key == "readme") && segs.size() > 1) {
      std::string folder;
      Stored f = storedKey(segs[segs.size() - 2], folder);
      if (f == Stored::Unsure) return index;
      if (f == Stored::Key) index->defaultFolders.insert(folder);
    }
    index->names.insert(std::move(key));
  }
  index->usable = true;
  return index;
}

// Moves with every change of documents with status 1 (published, in
// review or refused).
std::atomic<uint64_t> gVersion{1};

// The database the last request asked with: the builder reads that one.
struct AskedDatabase {
  std::mutex mu;
  db::DatabasePtr db;
};
AskedDatabase& asked() {
  static AskedDatabase* a = new AskedDatabase();
  return *a;
}
db::DatabasePtr askedDatabase() {
  std::lock_guard lock(asked().mu);
  return asked().db;
}

// The one builder of the index, off the readers' road: changes coalesce,
// and nothing is built without one, so an idle site reads nothing. A change
// of names (Named or Seen) makes the kept index stale before the build.
Rebuilder& rebuilder() {
  static Rebuilder& r = rebuildOnDocumentChange(
      "known names",
      [] {
        db::DatabasePtr db = askedDatabase();
        if (!db) return;
        published().publish(build(db, gVersion.load(std::memory_order_acquire)));
      },
      [](DocumentChange reach) { return reach != DocumentChange::Unseen; },
      [] { gVersion.fetch_add(1, std::memory_order_acq_rel); });
  return r;
}

// The index for now; nullptr when none was built since the last change (the
// builder is asked for one, and every path is looked up as before meanwhile).
IndexPtr current(const db::DatabasePtr& db) {
  Rebuilder& builder = rebuilder();
  {
    std::lock_guard lock(asked().mu);
    if (asked().db != db) {
      // Another database: what was built is not its index.
      asked().db = db;
      gVersion.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  IndexPtr kept = published().snapshot();
  if (kept && kept->version == gVersion.load(std::memory_order_acquire)) {
    if (kept->failed && clock::steadyNow() - kept->built >= kFailedRetry) builder.changed();
    return kept;
  }
  builder.changed();
  return nullptr;
}

}  // namespace

std::string knownNameKey(std::string_view segment, bool* plain) {
  bool ok = !segment.empty();
  for (char c : segment) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '~' || c == '-';
    ok = ok && allowed;
  }
  if (plain) *plain = ok;
  return ok ? str::asciiLower(segment.substr(0, segment.find('.'))) : std::string();
}

bool awaitKnownNames(const db::DatabasePtr& db, std::chrono::milliseconds timeout) {
  current(db);
  return rebuilder().awaitCurrent(timeout);
}

bool documentNameMayExist(const db::DatabasePtr& db, std::string_view lastSegment) {
  bool plain = false;
  std::string key = knownNameKey(lastSegment, &plain);
  if (!plain || !db) return true;
  IndexPtr index = current(db);
  if (!index || !index->usable) return true;
  return index->names.count(key) > 0 || index->defaultFolders.count(key) > 0;
}

}  // namespace tv::docs
