#include "docs/search.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/busy.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/documents.h"
#include "data/projects.h"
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
// attachDocumentPublicURL builds it, from the project's columns the row
// carries (no lookup per hit).
tv::Value hitOf(data::documents::SearchHit row) {
  data::Project project;
  project.id = row.projectID;
  project.directoryID = row.directoryID;
  project.categoryType = row.categoryType;
  project.slug = row.projectSlug;
  const bool siteProject = row.categoryType == 0 || row.projectLinked;
  const URLProject place{site::projectDirectoryPrefix(project, row.directoryPrefix, siteProject), !siteProject,
                         row.projectSlug};
  const std::string shortID = EncodeID(row.id);
  std::string url = documentPublicURL(shortID, row.slug, row.title, place);
  if (url.empty() && row.id > 0) url = buildDocumentSEOURLFromFilePathWithProject(row.id, row.slug, nullptr);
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

// The most candidates one statement reads again.
constexpr int64_t kLargestPage = 400;

// The hits readers may see, at most want of them, in relevance order. The
// index applies the reader rule inside its match, so its first want
// candidates are normally the answer; their rows are read again under the
// rule (the index lags a change by one build), and when that drops some,
// the next candidates are read, a page twice the last each time (up to
// kLargestPage), until want hits or the index's end.
Result<tv::List> visibleHits(const db::DatabasePtr& db, std::string_view query, int want) {
  data::ReaderRule rule;
  try {
    rule = site::readerRule(db);
  } catch (const ServerBusy& e) {
    // No rule, no search: a failure of the search like any other.
    return {{}, Error::make(ErrorKind::Unavailable, e.what())};
  }
  tv::List hits;
  int64_t offset = 0, page = want;
  for (;;) {
    auto candidates = searchIndexMatch(db, query, rule, offset, page);
    if (!candidates.ok()) return {{}, candidates.err};
    const std::vector<int64_t>& ids = candidates.value;
    if (ids.empty()) break;
    auto rows = data::documents::visibleByIDs(*db, ids, rule);
    if (!rows.ok()) return {{}, rows.err};
    std::map<int64_t, data::documents::SearchHit*> byID;
    for (data::documents::SearchHit& row : rows.value) byID[row.id] = &row;
    for (int64_t id : ids) {
      if (static_cast<int>(hits.size()) >= want) break;
      auto it = byID.find(id);
      if (it != byID.end()) hits.push_back(hitOf(std::move(*it->second)));
    }
    if (static_cast<int>(hits.size()) >= want || static_cast<int64_t>(ids.size()) < page) break;
    offset += page;
    page = std::min<int64_t>(page * 2, kLargestPage);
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
  tv::Value data = tv::Value::object(
      {{"results", tv::Value(std::move(hits.value))}, {"total", total}, {"more", more}, {"query", query}});
  // The index stopped short of the disk reserve: the reader is told that
  // the latest changes may be missing.
  if (searchIndexBehindForSpace()) data.asMap()["behind"] = true;
  pages::writeJSONReply(w, {{"success", true}, {"data", std::move(data)}});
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
