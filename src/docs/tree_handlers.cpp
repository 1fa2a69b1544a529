// The tree route and the navigation route: read the query, answer from the
// kept tree, reply as JSON.
#include <algorithm>
#include <cstdint>

#include "base/json.h"
#include "base/strings.h"
#include "docs/publicid.h"
#include "docs/read_api.h"
#include "docs/tree.h"
#include "docs/visibility.h"
#include "http/request.h"
#include "http/response.h"
#include "site/directories.h"

namespace tv::docs {

namespace {

void writeJSON(http::ResponseWriter& w, const tv::Value& v) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(json::encodeReply(v));
}

tv::Value failure(std::string message) {
  return tv::Value::object({{"success", false}, {"message", std::move(message)}});
}

}  // namespace

void APIDocsFilesystemTreeHandler(http::ResponseWriter& w, http::Request& r) {
  std::string directory = treeDirectoryOrDefault(r.queryValue("directory"));
  if (!site::isKnownDirectory(directory)) return writeJSON(w, failure("Directory not found: " + directory));
  db::DatabasePtr db = db::GetDB();
  if (!db) return writeJSON(w, failure("Database not initialized"));
  std::optional<TreePage> page = treePageOf(r.queryValue("offset"), r.queryValue("limit"));
  if (!page)
    return writeJSON(w, failure("Invalid offset or limit: offset is a whole number from 0, limit from 1 to " +
                                std::to_string(kTreePageMax)));
  // Every level is answered from the tree the document pages keep (built
  // off the request, once per announced change): a sub-path it does not
  // hold as written (no such folder, a hidden one, another spelling) lists
  // nothing, as a listing built for it would.
  std::string sub = r.queryValue("subpath");
  std::replace(sub.begin(), sub.end(), '\\', '/');
  size_t offset = page->paged ? page->offset : 0;
  size_t limit = page->paged ? page->limit : SIZE_MAX;
  std::optional<KeptTreeLevel> level = keptTreeListing(db, directory, std::string(str::trim(sub, "/")), offset, limit);
  if (!level) level.emplace();
  size_t total = level->total, from = level->offset;
  tv::List data;
  data.reserve(level->items.size());
  for (const TreeItem* item : level->items) data.push_back(tv::Value(item->toMap()));
  tv::Value reply = tv::Value::object({{"success", true}, {"data", tv::Value(std::move(data))}});
  // A paged answer says how many entries the level has in all.
  if (page->paged) {
    reply["total"] = static_cast<int64_t>(total);
    reply["offset"] = static_cast<int64_t>(from);
  }
  writeJSON(w, reply);
}

void APIDocumentNavigationHandler(http::ResponseWriter& w, http::Request& r) {
  std::vector<std::string> parts = str::split(str::trim(r.path, "/"), "/");
  if (parts.size() < 4 || parts[0] != "api" || parts[1] != "documents" || parts[3] != "navigation")
    return writeJSON(w, failure("Invalid request path"));
  auto id = ParseID(parts[2]);
  if (!id.ok() || id.value < 1) return writeJSON(w, failure("Invalid document ID"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return writeJSON(w, failure("Database not initialized"));
  auto pn = resolveDocumentPrevNext(db, id.value, str::trimSpace(r.queryValue("directory")));
  // A read that failed is answered busy, as the read API answers it.
  if (isDocumentUnreadable(pn.err)) return answerFailedRead(w, r, pn.err);
  if (!pn.ok()) return writeJSON(w, failure(pn.err.message()));
  writeJSON(w, tv::Value::object({{"success", true},
                                  {"data", tv::Value::object({{"prev", pn.value.prev}, {"next", pn.value.next}})}}));
}

}  // namespace tv::docs
