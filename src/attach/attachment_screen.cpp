/*
 * Fills the attachment list page from the request's filters, turns it into the template's values,
 * and answers the detail and delete requests of the same screen. The AttachmentScreen passed in
 * decides whose files are touched, which message keys are used and whether the group features
 * appear. For the list, buildAttachmentListPage gathers settings, filters, rows and statistics
 * into an AttachmentListPage, which toValue then empties into a map. List and detail judge use by
 * the kept reference index, while deleting the unreferenced files asks unreferencedByAnyDocument
 * and hands the resulting ids to deleteAttachmentsAndAnswer.
 */
#include "attach/attachment_screen.h"

#include <tuple>

#include "attach/deletion.h"
#include "attach/extension_rules.h"
#include "attach/groups_api.h"
#include "attach/payload.h"
#include "attach/references.h"
#include "attach/store.h"
#include "base/log.h"
#include "base/strings.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"

namespace tv::attach {

namespace {

// Joins the screen's prefix and a label name: "user_attachments_" with "not_found" gives
// "user_attachments_not_found". A name used here therefore needs a text under the prefix of every
// screen that reaches the call.
std::string key(const AttachmentScreen& screen, std::string_view name) {
  return std::string(screen.keyPrefix) + std::string(name);
}

// Case and outer spaces are dropped before comparing, so " Local " and an empty driver both get
// the local label. A driver other than these two shows as its own lowercased name, without
// translation.
std::string driverLabel(http::Request& r, const AttachmentScreen& screen, const std::string& driverIn) {
  std::string d = str::toLower(str::trimSpace(driverIn));
  if (d == "brolac") return pages::T(r, key(screen, "driver_brolac"));
  if (d.empty() || d == "local") return pages::T(r, key(screen, "driver_local"));
  return d;
}

}  // namespace

// Works in a fixed order: settings and filters first, then the reference index, then the selection
// of ids, and last the rows of one page. The later steps depend on the earlier ones, since the
// selection needs the index and the page window needs the count of selected ids.
AttachmentListPage buildAttachmentListPage(http::Request& r, const AttachmentScreen& screen,
                                           const db::DatabasePtr& db) {
  // One reading of the settings serves the whole page, so the upload values, the extension list
  // and the rows agree even if the settings change meanwhile.
  UploadSettings s = UploadSettings::current();
  AttachmentListPage page;
  page.upload = s.templateValues();
  if (screen.groups) page.uploadConfig = s.configPayload();
  page.videoExtensions = extensionDisplayList(s.videoExtensions);
  if (s.imageHost) page.brolacBase = s.imageHost->baseURL;
  page.filter = AttachListFilter::read(r, screen.groups);
  // Settings and filters are already filled here, so a page without its table still shows them,
  // with no rows, a total of 0 and one page.
  if (!db || !recordTableReady(db)) return page;
  AttachListFilter& f = page.filter;
  // The statistics helpers take 0 for a screen without a user, whereas the filter's query below
  // takes the optional itself.
  const int64_t owner = screen.userID.value_or(0);
  page.tableReady = true;
  page.groupTableReady = screen.groups && attachGroupTableReady(*db);
  // Without the documents every file shows as unreferenced (the list's
  // empty index); a deletion checks again and removes nothing then.
  auto refs = keptReferenceIndex();
  page.referencesRead = refs.ok();
  if (!refs.ok()) log::info("{} references not read: {}", screen.logName, refs.err.message());
  // Static because the reference below may bind to it; when the index was read, the reference
  // points into refs instead, which must stay alive until the rows are built.
  static const ReferenceIndex kNoReferences;
  const ReferenceIndex& index = refs.ok() ? *refs.value : kNoReferences;
  std::tie(page.statsReferenced, page.statsUnreferenced) = attachRefStats(db, owner, index);
  // The selection returns the ids of every match, not of one page, because the total and the page
  // count come from its size. Only the ids of the shown page have their rows loaded.
  IDSelection sel = selectAttachmentIDs(db, f.query(screen.userID, page.groupTableReady), index, f.ref);
  page.total = static_cast<int64_t>(sel.ids.size());
  const pages::ListPage window = pages::listPage(f.page, kAttachPageSize, page.total);
  page.totalPages = window.totalPages;
  // Must come before the rows are cut, as attachPageOf and later the previous and next links go by
  // f.page. Without clamping, the number asked for stays.
  if (screen.clampPage) f.page = window.page;
  const std::string base = requestBaseURL(r);
  for (auto& row : loadAttachListRows(db, attachPageOf(sel.ids, f.page), index, page.groupTableReady))
    page.rows.push_back(attachListItem(db, std::move(row), s, base, screen.path));
  auto label = [&](const std::string& d) { return driverLabel(r, screen, d); };
  auto totals = [&] { std::tie(page.statsTotal, page.statsBytes) = attachTotals(db, owner); };
  // Each screen reads its driver statistics and totals in its own order.
  if (screen.groups) {
    page.driverStats = loadAttachmentDriverStats(db, owner, label);
    totals();
  } else {
    totals();
    page.driverStats = loadAttachmentDriverStats(db, owner, label);
  }
  // Set only on a screen with groups. A failed read of the groups leaves that list empty and the
  // rest of the page still shows.
  if (page.groupTableReady) {
    auto groups = listAttachGroups(*db, owner);
    if (groups.ok()) page.groups = std::move(groups.value);
    // This count follows the project filter, unlike the totals and driver statistics, which get
    // only the owner.
    page.statsUngrouped = countUngroupedAttachments(*db, owner, f.projectID);
  }
  page.querySuffix = attachListQuerySuffix(f, screen.groups, screen.groups);
  // The reference tabs append their own ref value to this suffix, so the current choice is reset
  // first; otherwise a link could carry two.
  AttachListFilter noRef = f;
  noRef.ref = "all";
  page.filterQuerySuffix = attachListQuerySuffix(noRef, screen.groups, screen.groups);
  if (screen.groups) {
    // The same for the group links: toValue appends group_id to a suffix made without the current
    // group.
    AttachListFilter noGroup = f;
    noGroup.groupID = 0;
    page.groupQuerySuffix = attachListQuerySuffix(noGroup, false, true);
    AttachListFilter byName = f;
    // The heading's link flips the order only when the list is already sorted by name ascending.
    // From filename asc it leads to desc; from filename desc, or from another sort, it leads to
    // asc.
    byName.order = f.sort == "filename" && f.order == "asc" ? "desc" : "asc";
    byName.sort = "filename";
    page.sortFilenameURL = std::string(screen.path) + "?" + attachListQuerySuffix(byName, true, true);
  }
  return page;
}

// Callable only on an expiring page, because the extension list and the upload configuration are
// moved out. The page must not be used again afterwards.
Value AttachmentListPage::toValue(const AttachmentScreen& screen) && {
  const std::string_view path = screen.path;
  Map d;
  List items;
  for (const auto& item : rows) items.push_back(item.toValue(path, screen.groups));
  d["Rows"] = std::move(items);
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
  d["StatsTotal"] = statsTotal;
  d["StatsBytes"] = statsBytes;
  d["StatsBytesHuman"] = formatBytesHuman(statsBytes);
  d["StatsReferenced"] = statsReferenced;
  d["StatsUnreferenced"] = statsUnreferenced;
  d["StatsByDriver"] = driverStatsValue(driverStats);
  d["TableReady"] = tableReady;
  d["AttachDriver"] = upload.driver;
  d["BrolacBase"] = brolacBase;
  List video;
  for (auto& e : videoExtensions) video.emplace_back(std::move(e));
  d["VideoExtensions"] = std::move(video);
  d["QuerySuffix"] = querySuffix;
  d["FilterQuerySuffix"] = filterQuerySuffix;
  // Whole links for the template: the reference tabs, the pages.
  d["RefAllURL"] = attachListLink(path, filterQuerySuffix);
  d["RefReferencedURL"] = attachListLink(path, filterQuerySuffix, "ref=referenced");
  d["RefUnreferencedURL"] = attachListLink(path, filterQuerySuffix, "ref=unreferenced");
  // A missing key means there is no such page: page 2 of 3 gets links to 1 and 3, page 1 gets no
  // PrevURL and page 3 no NextURL.
  if (filter.page > 1) d["PrevURL"] = attachListLink(path, querySuffix, "page=" + std::to_string(filter.page - 1));
  if (filter.page < totalPages)
    d["NextURL"] = attachListLink(path, querySuffix, "page=" + std::to_string(filter.page + 1));
  if (screen.groups) {
    d["QGroupID"] = filter.groupID;
    // The same -1 stands in GroupNoneURL below for files without a group; the two must stay equal.
    d["GroupIDUngrouped"] = -1;
    List list;
    for (const auto& g : groups) {
      Value v = g.toValue();
      v["url"] = attachListLink(path, groupQuerySuffix, "group_id=" + std::to_string(g.id));
      list.push_back(std::move(v));
    }
    d["Groups"] = std::move(list);
    d["GroupTableReady"] = groupTableReady;
    d["StatsUngrouped"] = statsUngrouped;
    d["AttachEnabled"] = upload.enabled;
    d["AttachMaxMB"] = upload.maxMB;
    d["AttachConfig"] = std::move(uploadConfig);
    d["Sort"] = filter.sort;
    d["Order"] = filter.order;
    d["SortFilenameURL"] = sortFilenameURL;
    // The builder returns before making this suffix when the table is not ready, so the key is
    // left out rather than set empty.
    if (tableReady) d["GroupQuerySuffix"] = groupQuerySuffix;
    d["GroupAllURL"] = attachListLink(path, groupQuerySuffix);
    d["GroupNoneURL"] = attachListLink(path, groupQuerySuffix, "group_id=-1");
  }
  // The builder leaves the notice empty; a handler that wants one sets it between building the
  // page and this call.
  if (!flash.empty()) {
    d["Flash"] = flash;
    d["FlashType"] = flashType;
  }
  return Value(std::move(d));
}

void answerAttachmentDetail(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                            const db::DatabasePtr& db, int64_t id) {
  // For a screen with a user, a file of someone else gets the same "not_found" answer as an id
  // that does not exist.
  auto row = loadAttachDetailRow(db, id, screen.userID.value_or(0));
  if (!row) return pages::jsonFailure(w, pages::T(r, key(screen, "not_found")));
  auto refs = keptReferenceIndex();
  // Unlike the list, the detail refuses when the references cannot be read, since it would
  // otherwise report a file in use as unused.
  if (!refs.ok()) {
    log::info("{} references not read: {}", screen.logName, refs.err.message());
    return pages::jsonFailure(w, pages::T(r, key(screen, "refs_unavailable")));
  }
  row->referenced = refs.value->isReferenced(row->a.attachKey, row->a.filename);
  UploadSettings s = UploadSettings::current();
  auto T = [&](std::string_view k) { return pages::T(r, k); };
  pages::jsonResponse(
      w, true, "",
      formatAttachDetailRow(db, *row, s, requestBaseURL(r), screen.path, T, screen.keyPrefix, screen.groups));
}

// A failure does not stop the loop, and the answer is a success once a single file went. With ids
// 5, 0 and 7, where 5 goes and 7 fails remotely, the counts are 1 deleted, 2 failed and 1 remote
// failure, and the partial message is followed by the remote one.
void deleteAttachmentsAndAnswer(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                                const db::DatabasePtr& db, const std::vector<int64_t>& ids, std::string_view okKey,
                                std::string_view failKey, bool forgetRemote) {
  int64_t ok = 0, failed = 0, remoteFailed = 0;
  for (int64_t id : ids) {
    // An id below 1 counts as failed without a call to the database.
    if (id <= 0) {
      ++failed;
      continue;
    }
    auto res = screen.userID ? hardDeleteRecordByID(db, *screen.userID, id, forgetRemote)
                             : hardDeleteRecordByIDAdmin(db, id, forgetRemote);
    // A call that ends without error but returns false also counts as failed, though not as a
    // remote failure.
    if (res.ok() && res.value) {
      ++ok;
    } else {
      ++failed;
      if (!res.ok() && res.err.is(ErrorKind::Remote)) ++remoteFailed;
    }
  }
  Value counts = Value::object({{"success_count", ok}, {"fail_count", failed}});
  // Remote failures are already part of fail_count; this key only tells how many of those they
  // were, and is absent when there were none.
  if (remoteFailed > 0) counts["remote_fail_count"] = remoteFailed;
  // Testing ok first gives an empty id list the failure message. okKey and failKey are whole keys
  // and get no prefix here.
  std::string msg = ok == 0       ? pages::T(r, failKey)
                    : failed == 0 ? pages::T(r, okKey)
                                  : fillCounts(pages::T(r, key(screen, "batch_deleted_partial")), ok, failed);
  if (remoteFailed > 0) msg += " " + pages::T(r, key(screen, "remote_delete_failed"));
  pages::jsonResponse(w, ok > 0, msg, counts);
}

void deleteUnreferencedAndAnswer(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                                 const db::DatabasePtr& db) {
  // Built with the prefix already, because deleteAttachmentsAndAnswer uses the key as it stands.
  const std::string failed = key(screen, "delete_failed");
  db::Args args;
  std::string where = " WHERE status = 1";
  if (screen.userID) {
    where = " WHERE user_id = ? AND status = 1";
    // The argument goes with the placeholder in the clause above; the two must change together.
    args.emplace_back(*screen.userID);
  }
  auto rows = db->GetAllPrepared(
      "SELECT id, attach_key, filename FROM " + db->table("doc_attachments") + where + " ORDER BY id DESC", args);
  if (!rows.ok()) return pages::jsonFailure(w, pages::T(r, failed));
  std::vector<RefCandidate> candidates;
  for (const auto& row : rows.value) {
    Attachment a = Attachment::fromRow(row);
    // The attach key and the file name travel with the id because documents are searched for them.
    if (a.id >= 1) candidates.push_back({a.id, a.attachKey, a.filename});
  }
  // Drafts and documents in the recycle bin keep their attachments too.
  auto ids = unreferencedByAnyDocument(db, candidates);
  // Ends here without deleting, since no file can be called unused when the documents could not be
  // checked.
  if (!ids.ok()) return pages::jsonFailure(w, pages::T(r, failed));
  if (ids.value.empty()) return pages::jsonFailure(w, pages::T(r, key(screen, "no_unreferenced")));
  deleteAttachmentsAndAnswer(w, r, screen, db, ids.value, key(screen, "deleted_unreferenced_ok"), failed, false);
}

}  // namespace tv::attach
