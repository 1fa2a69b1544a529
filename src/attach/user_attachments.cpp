#include "attach/user_attachments.h"

#include "attach/deletion.h"
#include "attach/groups.h"
#include "attach/groups_api.h"
#include "attach/imagehost_body.h"
#include "attach/payload.h"
#include "attach/thumbnail.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "usercentre/shell.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr std::string_view kUserListPath = "/user/attachments";

std::string userDriverLabel(R& r, const std::string& driverIn) {
  std::string d = str::toLower(str::trimSpace(driverIn));
  if (d == "brolac") return pages::T(r, "user_attachments_driver_brolac");
  if (d.empty() || d == "local") return pages::T(r, "user_attachments_driver_local");
  return d;
}

// The page's own data.
struct UserAttachmentsPage {
  AttachListFilter filter;
  bool tableReady = false, groupTableReady = false;
  List rows, groups, driverStats;
  int64_t total = 0, totalPages = 1, statsTotal = 0, statsBytes = 0, statsReferenced = 0, statsUnreferenced = 0,
          statsUngrouped = 0;
  std::string brolacBase, querySuffix, filterQuerySuffix, groupQuerySuffix, sortFilenameURL;
  UploadSettings::TemplateValues attach;
  Map attachConfig;
  List videoExtensions;

  Value toValue() && {
    Map d;
    d["Rows"] = std::move(rows);
    d["Total"] = total;
    d["Page"] = filter.page;
    d["PageSize"] = kAttachPageSize;
    d["TotalPages"] = totalPages;
    d["Q"] = filter.q;
    d["QDriver"] = filter.driver;
    d["QKind"] = filter.kind;
    d["QStatus"] = filter.status;
    d["QRef"] = filter.ref;
    d["QDocumentID"] = filter.documentID;
    d["QProjectID"] = filter.projectID;
    d["QGroupID"] = filter.groupID;
    d["GroupIDUngrouped"] = -1;
    d["Groups"] = List(std::move(groups));
    d["GroupTableReady"] = groupTableReady;
    d["StatsUngrouped"] = statsUngrouped;
    d["StatsTotal"] = statsTotal;
    d["StatsBytes"] = statsBytes;
    d["StatsBytesHuman"] = formatBytesHuman(statsBytes);
    d["StatsReferenced"] = statsReferenced;
    d["StatsUnreferenced"] = statsUnreferenced;
    d["StatsByDriver"] = std::move(driverStats);
    d["TableReady"] = tableReady;
    d["AttachEnabled"] = attach.enabled;
    d["AttachDriver"] = attach.driver;
    d["AttachMaxMB"] = attach.maxMB;
    d["AttachConfig"] = std::move(attachConfig);
    d["BrolacBase"] = brolacBase;
    d["VideoExtensions"] = std::move(videoExtensions);
    d["Sort"] = filter.sort;
    d["Order"] = filter.order;
    d["SortFilenameURL"] = sortFilenameURL;
    d["QuerySuffix"] = querySuffix;
    d["FilterQuerySuffix"] = filterQuerySuffix;
    if (tableReady) d["GroupQuerySuffix"] = groupQuerySuffix;
    // Whole links for the template: the reference tabs and the group list.
    d["RefAllURL"] = attachListLink(kUserListPath, filterQuerySuffix);
    d["RefReferencedURL"] = attachListLink(kUserListPath, filterQuerySuffix, "ref=referenced");
    d["RefUnreferencedURL"] = attachListLink(kUserListPath, filterQuerySuffix, "ref=unreferenced");
    d["GroupAllURL"] = attachListLink(kUserListPath, groupQuerySuffix);
    d["GroupNoneURL"] = attachListLink(kUserListPath, groupQuerySuffix, "group_id=-1");
    for (auto& g : d["Groups"].asList())
      g["url"] = attachListLink(kUserListPath, groupQuerySuffix, "group_id=" + std::to_string(toInt64(g.get("id"))));
    // Links of the page: previous and next page with the current filters.
    if (filter.page > 1)
      d["PrevURL"] = attachListLink(kUserListPath, querySuffix, "page=" + std::to_string(filter.page - 1));
    if (filter.page < totalPages)
      d["NextURL"] = attachListLink(kUserListPath, querySuffix, "page=" + std::to_string(filter.page + 1));
    return Value(std::move(d));
  }
};

// Deletes the ids one by one and answers with the counts; a failed remote
// delete keeps its record and is named in the message.
void deleteIDs(W& w, R& r, const db::DatabasePtr& db, int64_t userID, const std::vector<int64_t>& ids,
               std::string_view okKey, bool forgetRemote) {
  int64_t ok = 0, failed = 0, remoteFailed = 0;
  for (int64_t id : ids) {
    if (id <= 0) {
      ++failed;
      continue;
    }
    auto res = hardDeleteRecordByID(db, userID, id, forgetRemote);
    if (res.ok() && res.value) {
      ++ok;
    } else {
      ++failed;
      if (!res.ok() && res.err.is(ErrorKind::Remote)) ++remoteFailed;
    }
  }
  Value counts = Value::object({{"success_count", ok}, {"fail_count", failed}});
  if (remoteFailed > 0) counts["remote_fail_count"] = remoteFailed;
  std::string msg;
  if (ok == 0) {
    msg = pages::T(r, "user_attachments_delete_failed");
  } else {
    msg = failed == 0 ? pages::T(r, okKey)
                      : fillCounts(pages::T(r, "user_attachments_batch_deleted_partial"), ok, failed);
  }
  if (remoteFailed > 0) msg += " " + pages::T(r, "user_attachments_remote_delete_failed");
  pages::jsonResponse(w, ok > 0, msg, counts);
}

}  // namespace

void userAttachmentsPage(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().set("Content-Type", "application/json");
    return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  }
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  UploadSettings s = UploadSettings::current();
  UserAttachmentsPage page;
  page.attach = s.templateValues();
  page.attachConfig = s.configPayload();
  for (const auto& e : extensionDisplayList(s.videoExtensions)) page.videoExtensions.emplace_back(e);
  page.filter = AttachListFilter::read(r, true);
  if (db && user && recordTableReady(db)) {
    const AttachListFilter& f = page.filter;
    page.tableReady = true;
    page.groupTableReady = attachGroupTableReady(*db);
    // Without the documents every file shows as unreferenced (the list's
    // empty index); a deletion checks again and removes nothing then.
    auto refs = keptReferenceIndex();
    if (!refs.ok()) log::info("[UserAttachments] references not read: {}", refs.err.message());
    static const ReferenceIndex kNoReferences;
    const ReferenceIndex& index = refs.ok() ? *refs.value : kNoReferences;
    auto [refd, unref] = attachRefStats(db, user->UserID, index);
    page.statsReferenced = refd;
    page.statsUnreferenced = unref;
    IDSelection sel = selectAttachmentIDs(db, f.query(user->UserID, page.groupTableReady), index, f.ref);
    page.total = static_cast<int64_t>(sel.ids.size());
    page.totalPages = std::max<int64_t>(1, (page.total + kAttachPageSize - 1) / kAttachPageSize);
    const std::string base = requestBaseURL(r);
    for (const auto& row : loadAttachListRows(db, attachPageOf(sel.ids, f.page), index, page.groupTableReady))
      page.rows.push_back(formatAttachListRow(db, row, s, base, kUserListPath, true));
    page.driverStats = driverStatsValue(
        loadAttachmentDriverStats(db, user->UserID, [&](const std::string& d) { return userDriverLabel(r, d); }));
    auto [n, bytes] = attachTotals(db, user->UserID);
    page.statsTotal = n;
    page.statsBytes = bytes;
    if (s.imageHost) page.brolacBase = s.imageHost->baseURL;
    if (page.groupTableReady) {
      auto groups = listAttachGroups(*db, user->UserID);
      if (groups.ok())
        for (const auto& g : groups.value) page.groups.push_back(g.toValue());
      page.statsUngrouped = countUngroupedAttachments(*db, user->UserID, f.projectID);
    }
    page.querySuffix = attachListQuerySuffix(f, true, true);
    AttachListFilter noRef = f;
    noRef.ref = "all";
    page.filterQuerySuffix = attachListQuerySuffix(noRef, true, true);
    AttachListFilter noGroup = f;
    noGroup.groupID = 0;
    page.groupQuerySuffix = attachListQuerySuffix(noGroup, false, true);
    AttachListFilter byName = f;
    byName.order = f.sort == "filename" && f.order == "asc" ? "desc" : "asc";
    byName.sort = "filename";
    page.sortFilenameURL = std::string(kUserListPath) + "?" + attachListQuerySuffix(byName, true, true);
  }
  auto frame = usercentre::userBaseData(r, pages::T(r, "user_page_attachments"), "user-attachments");
  if (Error e = usercentre::renderUserPage(w, std::move(frame), "user/attachments.html", std::move(page).toValue());
      !e.ok())
    log::info("[UserAttachments] render: {}", e.message());
}

void userAttachmentGet(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "GET") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  if (id < 1 || !user) return pages::jsonFailure(w, pages::T(r, "user_attachments_not_found"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  auto row = loadAttachDetailRow(db, id, user->UserID);
  if (!row) return pages::jsonFailure(w, pages::T(r, "user_attachments_not_found"));
  auto refs = keptReferenceIndex();
  if (!refs.ok()) {
    log::info("[UserAttachments] references not read: {}", refs.err.message());
    return pages::jsonFailure(w, pages::T(r, "user_attachments_refs_unavailable"));
  }
  row->referenced = refs.value->isReferenced(row->a.attachKey, row->a.filename);
  UploadSettings s = UploadSettings::current();
  auto T = [&](std::string_view k) { return pages::T(r, k); };
  pages::jsonResponse(
      w, true, "", formatAttachDetailRow(db, *row, s, requestBaseURL(r), kUserListPath, T, "user_attachments_", true));
}

void userAttachmentThumb(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "Method Not Allowed", 405);
  auto user = usercentre::gatedUser(r);
  const int64_t id = parseLeadingInt(str::trimSpace(r.queryValue("id")));
  auto db = db::GetDB();
  if (id <= 0 || !user || !db || !recordTableReady(db)) return http::error(w, "404 page not found", 404);
  auto row = loadAttachDetailRow(db, id, user->UserID);
  if (!row) return http::error(w, "404 page not found", 404);
  int64_t size = parseLeadingInt(r.queryValue("size"));
  writeThumbnail(w, resolveThumbSource(row->a, UploadSettings::current(), size), 502);
}

void userAttachmentBatchDelete(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto body = readJSONObject(r, 1 << 20);
  std::vector<int64_t> ids;
  bool forget = false;
  if (!user || !body || !intListField(*body, "ids", ids))
    return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  if (const Value& f = body->get("forget_remote"); f.isBool()) forget = f.asBool();
  if (ids.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_selection"));
  auto db = db::GetDB();
  if (!db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  deleteIDs(w, r, db, user->UserID, ids, "user_attachments_deleted_ok", forget);
}

void userAttachmentDeleteUnreferenced(W& w, R& r) {
  w.header().set("Content-Type", "application/json");
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  auto user = usercentre::gatedUser(r);
  auto db = db::GetDB();
  if (!user || !db || !recordTableReady(db)) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  auto rows = db->GetAllPrepared("SELECT id, attach_key, filename FROM " + db->table("doc_attachments") +
                                     " WHERE user_id = ? AND status = 1 ORDER BY id DESC",
                                 {Value(user->UserID)});
  if (!rows.ok()) return pages::jsonFailure(w, pages::T(r, "user_attachments_delete_failed"));
  std::vector<RefCandidate> candidates;
  for (const auto& row : rows.value) {
    Attachment a = Attachment::fromRow(row);
    if (a.id >= 1) candidates.push_back({a.id, a.attachKey, a.filename});
  }
  // An attachment any document names stays, whoever's project holds it and
  // whatever its status; without the documents nothing counts as unreferenced.
  auto ids = unreferencedByAnyDocument(db, candidates);
  if (!ids.ok()) return pages::jsonFailure(w, pages::T(r, "user_attachments_delete_failed"));
  if (ids.value.empty()) return pages::jsonFailure(w, pages::T(r, "user_attachments_no_unreferenced"));
  deleteIDs(w, r, db, user->UserID, ids.value, "user_attachments_deleted_unreferenced_ok", false);
}

}  // namespace tv::attach
