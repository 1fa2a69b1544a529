#include "docs/search.h"

#include <map>

#include "base/log.h"
#include "base/strings.h"
#include "db/database.h"
#include "db/row.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/reader_rules.h"
#include "docs/reader_store.h"
#include "docs/visibility.h"
#include "http/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::docs {

namespace {

void fail(http::ResponseWriter& w, std::string message) {
  pages::writeJSONReply(w, {{"success", false}, {"message", std::move(message)}});
}

std::string textOf(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->second.isString() ? it->second.asString() : std::string();
}

tv::Value hitOf(const db::DatabasePtr& db, tv::Map row) {
  attachDocumentPublicURL(db, &row);
  tv::Map hit{{"id", row["id"]},
              {"short_id", EncodeID(tv::toInt64(row["id"]))},
              {"title", row["title"]},
              {"slug", row["slug"]},
              {"description", textOf(row, "description")},
              {"project_id", row["project_id"]},
              {"project_slug", textOf(row, "project_slug")}};
  std::string url = textOf(row, "url");
  if (!url.empty()) hit["url"] = url;
  return tv::Value(std::move(hit));
}

// The rows the query returns are published already; whether one lies below
// a hidden directory depends only on its project and its folder, so the
// answer is kept per (project, folder) for the rest of the request.
class VisibilityMemo {
 public:
  explicit VisibilityMemo(const db::DatabasePtr& db) : db_(db) {}
  bool visible(const tv::Map& row) {
    std::string slug(str::trim(textOf(row, "slug"), "/"));
    size_t cut = slug.rfind('/');
    std::string key = std::to_string(db::Row(row).int64("project_id")) + "|" +
                      (cut == std::string::npos ? std::string() : slug.substr(0, cut));
    auto it = seen_.find(key);
    if (it != seen_.end()) return it->second;
    bool v = documentRowIsPubliclyAccessible(db_, &row);
    seen_.emplace(std::move(key), v);
    return v;
  }

 private:
  const db::DatabasePtr& db_;
  std::map<std::string, bool> seen_;
};

// The hits readers may see, at most limit of them. Rows below a hidden
// directory are dropped after the query, so later rows are read in a few
// further rounds until the limit is met or the matches run out.
Result<tv::List> visibleHits(const db::DatabasePtr& db, const std::string& expression, int limit) {
  constexpr int kRounds = 4;
  const int64_t chunk = std::max<int64_t>(limit * 2, 40);
  bool auditOn = contentAuditEnabled();
  VisibilityMemo memo(db);
  tv::List hits;
  for (int round = 0; round < kRounds && static_cast<int>(hits.size()) < limit; ++round) {
    auto rows = reader::searchDocuments(db, expression, chunk, round * chunk, auditOn);
    if (!rows.ok()) return {{}, rows.err};
    for (tv::Map& row : rows.value) {
      if (static_cast<int>(hits.size()) >= limit) break;
      if (!memo.visible(row)) continue;
      hits.push_back(hitOf(db, std::move(row)));
    }
    if (static_cast<int64_t>(rows.value.size()) < chunk) break;
  }
  return {std::move(hits), {}};
}

}  // namespace

void APISearchHandler(http::ResponseWriter& w, http::Request& r) {
  std::string query(str::trimSpace(r.queryValue("q")));
  if (query.empty()) return fail(w, "Search query cannot be empty");
  int limit = reader::searchLimit(r.queryValue("limit"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, "Database not initialized");
  auto hits = visibleHits(db, reader::booleanSearchExpression(query), limit);
  if (!hits.ok()) {
    log::info("[search] Search failed: {}", hits.err.message());
    return fail(w, "Search failed: " + hits.err.message());
  }
  int64_t total = static_cast<int64_t>(hits.value.size());
  pages::writeJSONReply(
      w, {{"success", true},
          {"data", tv::Value::object(
                       {{"results", tv::Value(std::move(hits.value))}, {"total", total}, {"query", query}})}});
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
