#include "docs/search.h"

#include <cstdint>
#include <map>

#include "base/log.h"
#include "base/strings.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/reader_rules.h"
#include "docs/reader_store.h"
#include "docs/search_index.h"
#include "docs/visibility.h"
#include "http/reply.h"
#include "http/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/directories.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

// The hit as the reply lists it, with its public URL as
// attachDocumentPublicURL builds it from the project columns the row carries.
tv::Value hitOf(data::documents::SearchHit row) {
  const tv::Map project{{"id", row.projectID},
                        {"slug", row.projectSlug},
                        {"directory_id", row.directoryID},
                        {"category_type", row.categoryType}};
  const std::string shortID = EncodeID(row.id);
  const tv::Map doc{{"id", row.id}, {"short_id", shortID}, {"title", row.title}, {"slug", row.slug}};
  std::string url = buildDocumentPublicURLFromRow(&doc, &project);
  if (url.empty() && row.id > 0) url = buildDocumentSEOURLFromFilePathWithProject(row.id, row.slug, &project);
  tv::Map hit{{"id", row.id},
              {"short_id", shortID},
              {"title", std::move(row.title)},
              {"slug", std::move(row.slug)},
              {"description", row.description.value_or("")},
              {"project_id", row.projectID},
              {"project_slug", std::move(row.projectSlug)}};
  if (!url.empty()) hit["url"] = url;
  return tv::Value(std::move(hit));
}

// Enough for the largest limit with most candidates below hidden directories.
constexpr int64_t kCandidateIDs = 500;

// The hits readers may see, at most limit of them, in relevance order: the
// index's candidates, whose rows are read afresh in slices under the
// visibility rule (the index holds documents readers may not see, and
// lags a change by one build).
Result<tv::List> visibleHits(const db::DatabasePtr& db, std::string_view query, int limit) {
  auto candidates = searchIndexMatch(db, query, kCandidateIDs);
  if (!candidates.ok()) return {{}, candidates.err};
  const std::vector<int64_t>& ids = candidates.value;
  if (ids.empty()) return {{}, {}};
  data::ReaderRule rule = site::readerRule(db);
  const size_t slice = static_cast<size_t>(std::max(limit * 2, 40));
  data::SQLCondition visible = data::readerVisibleSQL(rule);
  tv::List hits;
  for (size_t from = 0; from < ids.size() && static_cast<int>(hits.size()) < limit; from += slice) {
    std::vector<int64_t> part(ids.begin() + from, ids.begin() + std::min(ids.size(), from + slice));
    auto rows = data::documents::visibleByIDs(*db, part, visible);
    if (!rows.ok()) return {{}, rows.err};
    std::map<int64_t, data::documents::SearchHit*> byID;
    for (data::documents::SearchHit& row : rows.value) byID[row.id] = &row;
    for (int64_t id : part) {
      if (static_cast<int>(hits.size()) >= limit) break;
      auto it = byID.find(id);
      if (it == byID.end()) continue;
      hits.push_back(hitOf(std::move(*it->second)));
    }
  }
  return {std::move(hits), {}};
}

}  // namespace

void APISearchHandler(http::ResponseWriter& w, http::Request& r) {
  std::string query(str::trimSpace(r.queryValue("q")));
  if (query.empty()) return pages::jsonFailure(w, "Search query cannot be empty");
  if (query.size() > reader::kSearchMaxQueryBytes) return pages::jsonFailure(w, "Search query is too long");
  int limit = reader::searchLimit(r.queryValue("limit"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "Database not initialized");
  // One hit past the limit tells whether more match than the answer holds.
  auto hits = visibleHits(db, query, limit + 1);
  if (!hits.ok()) {
    // A search that did not finish is never an empty list. The database's
    // words stay in the log; the reader learns only that it failed, or that
    // the index is still being built.
    // It is the server's failure, not the query's: 503, so that no cache or
    // crawler keeps it as the answer.
    log::info("[APISearchHandler] Search failed: {}", hits.err.message());
    w.header().set("Cache-Control", "no-store");
    if (hits.err.is(ErrorKind::Busy))
      return http::busyJSON(w, "Search is being prepared, please try again in a moment");
    return http::busyJSON(w, "Search failed");
  }
  const bool more = static_cast<int>(hits.value.size()) > limit;
  if (more) hits.value.pop_back();
  int64_t total = static_cast<int64_t>(hits.value.size());
  pages::writeJSONReply(
      w, {{"success", true},
          {"data",
           tv::Value::object(
               {{"results", tv::Value(std::move(hits.value))}, {"total", total}, {"more", more}, {"query", query}})}});
}

void SearchPageHandler(http::ResponseWriter& w, http::Request& r) {
  pages::TemplateData defaults;
  defaults.CurrentPage = "search";
  pages::TemplateData frame = pages::openPage(r, std::move(defaults));
  frame.Title = pages::T(r, "search.title");
  frame.Data = tv::Value::object({
      {"Query", std::string(str::trimSpace(r.queryValue("q")))},
      {"TopNavLinks", pages::topNavLinksFor("site")},
  });
  (void)pages::renderHTMLWithStatus(w, 200, "search.html", frame);
}

}  // namespace tv::docs
