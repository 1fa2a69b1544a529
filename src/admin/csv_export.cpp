// The CSV export of the approved documents for spreadsheets.
#include "admin/console.h"
#include "admin/documents.h"
#include "admin/documents_rules.h"
#include "admin/documents_search.h"
#include "admin/documents_store.h"
#include "base/clock.h"
#include "base/localtime.h"
#include "data/documents.h"
#include "docs/document_url.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

std::string documentURL(const db::DatabasePtr& db, const data::documents::ConsoleExportRow& row) {
  std::string url = docs::buildDocumentSEOURLFromFilePathWithProject(row.id, row.slug, nullptr);
  if (!url.empty()) return url;
  tv::Map lookup{{"id", row.id}, {"slug", row.slug}, {"project_id", row.projectID}, {"short_id", ""}};
  docs::attachDocumentPublicURL(db, &lookup);
  auto found = lookup.find("url");
  return found == lookup.end() ? std::string() : found->second.text();
}

void appendRecord(std::string& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out += ',';
    out += f;
    first = false;
  }
  out += '\n';
}

}  // namespace

void adminDocumentExport(W& w, R& r) {
  if (!requireAdminJSON(w, r)) return;
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database not initialized.");
  data::documents::ConsoleListFilter f;
  f.keyword = r.queryValue("keyword");
  if (std::string dir = r.queryValue("directory"); !dir.empty()) {
    if (dir.find('/') == std::string::npos) f.projectSlug = dir;
    else f.belowPath = dir;
  }
  if (std::string status = r.queryValue("status"); status == "0" || status == "1") f.status = leadingInteger(status);
  // A keyword is matched in the console's index of texts, never over the
  // texts; the newest matches, at most the file's rows, are then exported.
  const bool byKeyword = !f.keyword.empty();
  KeywordIndexState keywordIndex = KeywordIndexState::Current;
  if (byKeyword) {
    auto matches = keywordMatches(db, f.keyword);
    if (!matches.ok()) return pages::jsonResponse(w, false, "Failed to export: " + matches.err.message());
    keywordIndex = matches.value.state;
    if (keywordIndex == KeywordIndexState::Building)
      return pages::jsonResponse(w, false, pages::T(r, "admin.docs.keyword_index_building"));
    auto newest = data::documents::consoleListIDsAmong(*db, f, "updated_at", false, matches.value.ids);
    if (!newest.ok()) return pages::jsonResponse(w, false, "Failed to export: " + newest.err.message());
    if (static_cast<int64_t>(newest.value.size()) > kExportRowLimit) newest.value.resize(kExportRowLimit);
    f.keyword.clear();
    f.among = std::move(newest.value);
  }
  Result<std::vector<data::documents::ConsoleExportRow>> rows;
  // No match is no row (an empty list of ids would narrow nothing).
  if (!byKeyword || !f.among.empty()) rows = data::documents::consoleExportRows(*db, f, kExportRowLimit);
  if (!rows.ok()) return pages::jsonResponse(w, false, "Failed to export: " + rows.err.message());

  std::string body = "\xEF\xBB\xBF";
  appendRecord(body, {"ID", "Title", "Directory", "Slug", "Status", "Views", "Created At", "Updated At", "URL"});
  for (const data::documents::ConsoleExportRow& row : rows.value) {
    std::string directory = site::documentPublicCategoryPath(site::normalizeLogicalPath(row.slug));
    if (directory.empty()) directory = row.projectSlug;
    // Titles and paths come from authors: a leading formula character is
    // neutralised so a spreadsheet shows the text instead of running it.
    appendRecord(body, {std::to_string(row.id), csvField(row.title, true), csvField(directory, true),
                        csvField(row.slug, true), row.status == 1 ? "Published" : "Draft",
                        std::to_string(row.viewCount), csvField(localStamp(row.createdAt)),
                        csvField(localStamp(row.updatedAt)), csvField(documentURL(db, row))});
  }
  const std::string name = "documents_" + formatLocalTime(clock::nowUnix(), "%Y%m%d_%H%M%S") + ".csv";
  w.header().set("Content-Type", "text/csv; charset=utf-8");
  w.header().set("Content-Disposition", "attachment; filename=" + name);
  // Matched by an index still taking in the latest changes.
  if (keywordIndex == KeywordIndexState::CatchingUp) w.header().set("X-Keyword-Index", "catching-up");
  w.writeHeader(200);
  w.write(body);
}

}  // namespace tv::admin
