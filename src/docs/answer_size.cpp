/*
 * Estimates a document's memory use without loading its text, from a length query, a file stat or
 * a row already fetched.
 */
#include "docs/answer_size.h"

#include <sys/stat.h>

#include <algorithm>

#include "data/documents.h"
#include "docs/html_cache.h"

namespace tv::docs {

Result<size_t> readStoredTextBytes(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return {0, {}};
  auto rows = data::documents::textBytesByIDs(*db, {id}, 0, 1);
  if (!rows.ok()) return {0, rows.err};
  if (rows.value.empty()) return {0, {}};
  // Clamped before the cast: a negative length would wrap to a huge size_t.
  return {static_cast<size_t>(std::max<int64_t>(0, rows.value.front().second)), {}};
}

size_t storedTextBytes(const db::DatabasePtr& db, int64_t id) { return readStoredTextBytes(db, id).value; }

size_t cachedHTMLBytes(int64_t id) {
  struct stat st {};
  if (id <= 0 || ::stat(docHTMLCacheHTMLPath(id).c_str(), &st) != 0) return 0;
  return static_cast<size_t>(st.st_size);
}

size_t rowTextBytes(const tv::Map& row) {
  size_t n = 0;
  // Non-string values add only the flat 64; key "title" with a 10-byte string gives 5 + 64 + 10 =
  // 79.
  for (const auto& [k, v] : row) n += k.size() + 64 + (v.isString() ? v.asString().size() : 0);
  return n;
}

}  // namespace tv::docs
