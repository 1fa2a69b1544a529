#include "docs/answer_size.h"

#include <sys/stat.h>

#include <algorithm>

#include "docs/html_cache.h"

namespace tv::docs {

size_t storedTextBytes(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return 0;
  auto row = db->GetRowPrepared("SELECT COALESCE(LENGTH(content), 0) + COALESCE(LENGTH(content_md), 0) AS n FROM " +
                                    db::GetTableName("documents") + " WHERE id = ?",
                                {tv::Value(id)});
  if (!row.ok() || !row.value) return 0;
  auto n = row.value->find("n");
  return n == row.value->end() ? 0 : static_cast<size_t>(std::max<int64_t>(0, tv::toInt64(n->second)));
}

size_t cachedHTMLBytes(int64_t id) {
  struct stat st {};
  if (id <= 0 || ::stat(docHTMLCacheHTMLPath(id).c_str(), &st) != 0) return 0;
  return static_cast<size_t>(st.st_size);
}

size_t rowTextBytes(const tv::Map& row) {
  size_t n = 0;
  for (const auto& [k, v] : row) n += k.size() + 64 + (v.isString() ? v.asString().size() : 0);
  return n;
}

}  // namespace tv::docs
