// The signed-in user's attachment manager in the user centre: the list page
// (/user/attachments, filters, paging, sort, statistics, groups) and its four
// actions (detail JSON, thumbnail, bulk deletion, deletion of what no
// published document uses). Every action works on the caller's rows only.
// The page and the actions are the attachment screen's (attachment_screen.h),
// which the console shows too; the helpers below (list filters, row
// formatting, driver statistics, icon classes, query suffixes) serve both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/references.h"
#include "attach/store.h"
#include "attach/upload_settings.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "http/handler.h"

namespace tv::attach {

// ---- user-centre actions (rows of the user-action table) ----
void userAttachmentsPage(http::ResponseWriter& w, http::Request& r);
void userAttachmentGet(http::ResponseWriter& w, http::Request& r);
void userAttachmentThumb(http::ResponseWriter& w, http::Request& r);
void userAttachmentBatchDelete(http::ResponseWriter& w, http::Request& r);
void userAttachmentDeleteUnreferenced(http::ResponseWriter& w, http::Request& r);

// ---- shared by the user and admin screens ----

inline constexpr int64_t kAttachPageSize = 30;

// The list filters as read from the query (with their defaults).
struct AttachListFilter {
  std::string q, driver = "all", kind = "all", status = "1", ref = "all", sort = "id", order = "desc";
  int64_t documentID = 0, projectID = 0, groupID = 0, page = 1;
  static AttachListFilter read(const http::Request& r, bool withGroupsAndSort);
  // The filter in the data layer's terms: the files of one uploader (every
  // uploader's without one), the groups joined when withGroups.
  data::documents::AttachmentListFilter query(std::optional<int64_t> userID, bool withGroups) const;
};

// The query string of the non-default filters (keys in byte order, no page).
// withSort adds sort and order for the file-name sort; groups adds group_id.
std::string attachListQuerySuffix(const AttachListFilter& f, bool groups, bool withSort);

// "bx ..." icon classes by extension; the extension of a name without its dot.
std::string attachmentIconClass(std::string_view filename);
std::string pathExt(std::string_view filename);
// "2024-03-05 14:07" in local time; "" for 0 or less.
std::string formatAttachTime(int64_t unix);

struct DriverStat {
  std::string driver, label;
  int64_t total = 0, bytes = 0;
};
// Active rows per driver (one user when userID > 0), local first, then the
// image host, then the others by name.
std::vector<DriverStat> loadAttachmentDriverStats(const db::DatabasePtr& db, int64_t userID,
                                                  const std::function<std::string(const std::string&)>& label);
tv::List driverStatsValue(const std::vector<DriverStat>& stats);

// A joined attachment row: the record and the names the list shows.
struct AttachListRow {
  Attachment a;
  std::string username, documentTitle, documentSlug, projectName, groupName;
  int64_t docProjectID = 0;
  bool referenced = false;
};

// The row's preview test: an image that is no video.
bool attachmentRowHasPreview(const Attachment& a, const UploadSettings& s);
// The display preview address of a row ("" without a preview).
std::string attachmentDisplayPreviewURL(const Attachment& a, const UploadSettings& s, const std::string& base);
// A stored link made absolute: against the service for an image-host record
// of a configured service, else against the request base.
std::string attachStoredLinkAbsolute(const Attachment& a, const UploadSettings& s, const std::string& base,
                                     std::string_view link);

// The document a listed file belongs to and its addresses (0 and "" for a
// file of no document).
struct AttachDocumentLinks {
  int64_t id = 0;
  std::string title, url, filterURL;  // filterURL: the list of its files
};

// A row of the list page: the joined row and what the page shows of it,
// its addresses absolute for this request.
struct AttachListItem {
  AttachListRow row;
  bool image = false, video = false, hasPreview = false;
  std::string openURL, thumbURL, previewURL, iconClass, groupFilterURL;
  AttachDocumentLinks document;
  // The template's values: the group's with withGroup, the document's list
  // link named for the screen of filterPath.
  Value toValue(std::string_view filterPath, bool withGroup) const;
};
// The list row of both screens (its filter links point at filterPath).
AttachListItem attachListItem(const db::DatabasePtr& db, AttachListRow row, const UploadSettings& s,
                              const std::string& base, std::string_view filterPath);

// Ids of the rows the filter matches, in its order, with the reference
// filter applied; the counts of all matching rows.
struct IDSelection {
  std::vector<int64_t> ids;
  int64_t referenced = 0, unreferenced = 0;
};
IDSelection selectAttachmentIDs(const db::DatabasePtr& db, const data::documents::AttachmentListFilter& f,
                                const ReferenceIndex& index, std::string_view ref);
// The rows of the ids, in the ids' order, with the reference flag.
std::vector<AttachListRow> loadAttachListRows(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                              const ReferenceIndex& index, bool withGroup);
// The joined row of one id (of one owner when userID > 0), any status.
std::optional<AttachListRow> loadAttachDetailRow(const db::DatabasePtr& db, int64_t id, int64_t userID);
// Referenced and unreferenced active rows (of one user when userID > 0).
std::pair<int64_t, int64_t> attachRefStats(const db::DatabasePtr& db, int64_t userID, const ReferenceIndex& index);
// Count and bytes of the active rows (of one user when userID > 0).
std::pair<int64_t, int64_t> attachTotals(const db::DatabasePtr& db, int64_t userID);

// The detail record of one row (labels through the translate function).
tv::Value formatAttachDetailRow(const db::DatabasePtr& db, const AttachListRow& row, const UploadSettings& s,
                                const std::string& base, std::string_view filterPath,
                                const std::function<std::string(std::string_view)>& T, std::string_view labelPrefix,
                                bool withGroup);

// path + "?" + suffix + extra pair ("" parts left out): a whole link, so
// templates write it whole.
std::string attachListLink(std::string_view path, const std::string& suffix, const std::string& extra = "");

// The page of ids: positions (page-1)*30 up to page*30.
std::vector<int64_t> attachPageOf(const std::vector<int64_t>& ids, int64_t page);

}  // namespace tv::attach
