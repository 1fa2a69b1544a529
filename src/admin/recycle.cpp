// The recycle bin: the list of deleted documents, and bringing them back as
// drafts or removing them for good, one at a time or in batches.
#include "admin/console.h"
#include "admin/documents.h"
#include "admin/documents_rules.h"
#include "admin/documents_store.h"
#include "admin/flash.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "docs/document_changes.h"
#include "docs/html_cache.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

using pages::jsonResponse;

// The messages of one of the two operations.
struct RecycleTexts {
  // Answers a batch whose id list is missing, unreadable or empty.
  const char* select;
  // Answers an operation that returned an error, and also a batch that ran but changed no
  // document.
  const char* failed;
  // Answers a single success and a batch in which nothing failed.
  const char* done;
  // Answers a batch that succeeded in part; it is formatted with the number done and the number
  // failed, in that order.
  const char* batchResult;
};
// The texts are translation keys, not messages: they are looked up for each request, so one
// constant serves every language.
constexpr RecycleTexts kRestore{"admin_recycle_select_restore", "admin_recycle_restore_failed",
                                "admin_recycle_restored_ok", "admin_recycle_batch_restore_result"};
constexpr RecycleTexts kPurge{"admin_recycle_select_purge", "admin_recycle_purge_failed", "admin_recycle_purged_ok",
                              "admin_recycle_batch_purge_result"};

using Operation = Result<BatchOutcome> (*)(const db::DatabasePtr&, const std::vector<int64_t>&);

// Adds the current time so that restoring has the same signature as purgeDocuments and both fit
// Operation.
Result<BatchOutcome> restore(const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  return restoreDocuments(db, ids, clock::nowUnix());
}

// Runs the operation and drops what the changed documents leave behind.
Result<BatchOutcome> run(Operation op, const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  // The operation must finish first, because its result names the documents that changed. After an
  // error no cache is touched.
  auto out = op(db, ids);
  if (!out.ok()) return out;
  // Only the documents reported as done lose their cached HTML; those that failed keep theirs. The
  // trees are shared, so they are dropped once after the loop, and not at all when nothing
  // changed.
  for (int64_t id : out.value.done) docs::DeleteDocumentHTMLCache(id);
  if (out.value.doneCount() > 0) docs::invalidateDocumentTrees();
  return out;
}

// Runs one id as a batch of one, so single and batch requests share the same operation and the
// same cache clearing. Each check answers the request itself and ends it, and the database is not
// fetched until the id is known to be usable.
void single(W& w, R& r, Operation op, const RecycleTexts& t) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<int64_t> id;
  // A body that is no JSON object leaves id unset, so it gets the same answer as a missing id, 0
  // or a negative one.
  if (body) id = readIntMember(*body, "id");
  if (!id || *id < 1) return jsonResponse(w, false, pages::T(r, "admin_documents_invalid_id"));
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto out = run(op, db, {*id});
  if (!out.ok()) return jsonResponse(w, false, pages::T(r, t.failed));
  // No error but nothing done means that the operation did not change this id, which is reported
  // as not found.
  if (out.value.doneCount() == 0) return jsonResponse(w, false, pages::T(r, "admin_documents_not_found"));
  jsonResponse(w, true, pages::T(r, t.done));
}

void batch(W& w, R& r, Operation op, const RecycleTexts& t) {
  if (r.method != "POST") return jsonResponse(w, false, pages::T(r, "invalid_request"));
  if (!requireAdminJSON(w, r)) return;
  auto body = decodeJSONObject(r.body);
  std::optional<std::vector<int64_t>> ids;
  if (body) ids = readIDList(*body, "ids");
  if (!ids || ids->empty()) return jsonResponse(w, false, pages::T(r, t.select));
  auto db = db::GetDB();
  if (!db) return jsonResponse(w, false, pages::T(r, "admin_failed"));
  auto out = run(op, db, *ids);
  if (!out.ok()) {
    log::info("[AdminRecycle] {}", out.err.message());
    // After an error the batch as a whole counts as failed: five ids give success_count 0 and
    // fail_count 5. The cause goes to the log only, and the client gets the general text.
    return jsonResponse(w, false, pages::T(r, t.failed),
                        tv::Value::object({{"success_count", 0}, {"fail_count", static_cast<int64_t>(ids->size())}}));
  }
  const BatchOutcome& o = out.value;
  tv::Value data = tv::Value::object({{"success_count", o.doneCount()}, {"fail_count", o.failed}});
  // The operation ran but no document changed. The reply is a failure, yet it carries the
  // operation's own counts.
  if (o.doneCount() == 0) return jsonResponse(w, false, pages::T(r, t.failed), data);
  // With 3 done and 0 failed the plain success text is used; with 3 done and 2 failed the batch
  // text is filled with 3 and 2. Both are sent as a success, so the page has to read fail_count to
  // notice a partial result.
  std::string message = o.failed == 0
                            ? pages::T(r, t.done)
                            : i18n::Sprintf(countedT(r, t.batchResult, o.doneCount()), {o.doneCount(), o.failed});
  jsonResponse(w, true, message, data);
}

// The page's own data.
struct RecyclePage {
  tv::List documents;
  std::string keyword, querySuffix, prevURL, nextURL;
  int64_t page = 1, pageSize = 20, total = 0, totalPages = 0;
  bool listFailed = false;

  // Callable only on an expiring object, because it moves the documents out. It has to be the last
  // use of the page.
  tv::Value toValue() && {
    return tv::Value::object({{"Documents", tv::Value(std::move(documents))},
                              {"ListFailed", listFailed},
                              {"Keyword", keyword},
                              {"Page", page},
                              {"PageSize", pageSize},
                              {"TotalRecords", total},
                              {"TotalPages", totalPages},
                              {"QuerySuffix", querySuffix},
                              {"PrevURL", prevURL},
                              {"NextURL", nextURL},
                              {"HeroIcon", "bx-trash"}});
  }
};

}  // namespace

// Counts first, then reads the rows, because the window of rows is worked out from the total. The
// handler collects everything in RecyclePage and turns it into template data at the end.
void adminDocumentRecycle(W& w, R& r) {
  RecyclePage page;
  page.keyword = std::string(str::trimSpace(r.queryValue("keyword")));
  page.page = documentPageNumber(r.queryValue("page"));
  page.pageSize = documentPageSize(r.queryValue("page_size"));
  Error failed;
  if (auto db = db::GetDB()) {
    auto total = data::documents::countRecycleBin(*db, page.keyword);
    failed = total.err;
    page.total = total.value;
    const pages::ListPage window = pages::listPage(page.page, page.pageSize, page.total);
    // The page number shown and the offset of the query come from the same window, so the rows
    // match the number, whatever page was asked for.
    page.page = window.page;
    page.totalPages = window.totalPages;
    // When the count failed, the rows are not queried; the empty result keeps the loop below from
    // running.
    auto rows = failed.ok() ? data::documents::recycleBinPage(*db, page.keyword, page.pageSize, window.offset())
                            : Result<std::vector<data::documents::RecycledDocument>>{};
    // Keeps the first error: a failed count is not overwritten by the empty result's lack of one.
    if (failed.ok()) failed = rows.err;
    for (const auto& d : rows.value) {
      tv::Map row{{"id", d.id},
                  {"project_id", d.projectID},
                  {"title", d.title},
                  {"slug", d.slug},
                  {"view_count", d.viewCount},
                  {"status", d.status},
                  {"audit_status", d.auditStatus},
                  {"created_at", d.createdAt},
                  {"updated_at", d.updatedAt},
                  {"author_name", d.authorName},
                  {"project_slug", d.projectSlug},
                  {"project_name", d.projectName},
                  {"directory_path",
                   site::documentDirectoryPathFromFilePath(site::normalizeLogicalPath(d.slug), d.projectSlug)}};
      // A time of 0 adds no formatted text, so the template has to cope with a missing key.
      if (d.createdAt > 0) row["created_at_str"] = localStamp(d.createdAt);
      if (d.updatedAt > 0) row["updated_at_str"] = localStamp(d.updatedAt);
      page.documents.emplace_back(std::move(row));
    }
  }
  // A list that did not finish says so, never "nothing matches".
  page.listFailed = !failed.ok();
  if (page.listFailed) log::info("[Admin] recycle bin list: {}", failed.message());
  std::vector<std::pair<std::string, std::string>> suffix;
  if (!page.keyword.empty()) suffix.emplace_back("keyword", page.keyword);
  // Added every time, so the suffix is never empty and the "&page=" below always follows another
  // parameter.
  suffix.emplace_back("page_size", std::to_string(page.pageSize));
  page.querySuffix = encodeSortedQuery(std::move(suffix));
  const std::string base = "/admin/document-recycle?" + page.querySuffix + "&page=";
  // The link never points past the last page or below 1: page 5 with 0 total pages gives min(4,
  // max(0, 1)), which is page 1.
  if (page.page > 1)
    page.prevURL = base + std::to_string(std::min(page.page - 1, std::max<int64_t>(page.totalPages, 1)));
  if (page.page < page.totalPages) page.nextURL = base + std::to_string(page.page + 1);

  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_document_recycle"), "admin-document-recycle");
  if (page.listFailed) frame.FlashError = pages::T(r, "admin.docs.list_failed");
  // The page is emptied by this call, so the links, the failure flag and the flash text must be
  // settled before it.
  if (Error e = pages::renderPage(w, 200, "admin/document_recycle.html", std::move(frame), std::move(page).toValue());
      !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// The four handlers differ only in the operation and its set of texts; the checks and replies are
// those of single and batch.
void adminDocumentRestore(W& w, R& r) { single(w, r, restore, kRestore); }
void adminDocumentBatchRestore(W& w, R& r) { batch(w, r, restore, kRestore); }
void adminDocumentPurge(W& w, R& r) { single(w, r, purgeDocuments, kPurge); }
void adminDocumentBatchPurge(W& w, R& r) { batch(w, r, purgeDocuments, kPurge); }

}  // namespace tv::admin
