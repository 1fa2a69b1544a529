// The list and detail helpers the user and admin attachment screens share.
#include <algorithm>
#include <ctime>

#include "attach/groups.h"
#include "attach/payload.h"
#include "attach/user_attachments.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "base/url.h"
#include "data/documents.h"
#include "db/row.h"
#include "docs/document_url.h"

namespace tv::attach {

namespace {

// SQL NULL and non-text values become "", so callers can pass the result on without checking its
// type.
std::string textOf(const db::Row& r, std::string_view col) {
  const Value& v = r.value(col);
  return v.isString() ? v.asString() : std::string();
}

bool isImageHost(const Attachment& a) { return str::toLower(str::trimSpace(a.driver)) == "brolac"; }

std::string firstValue(const http::Request& r, std::string_view key) { return r.queryValue(key); }

}  // namespace

AttachListFilter AttachListFilter::read(const http::Request& r, bool withGroupsAndSort) {
  AttachListFilter f;
  f.q = std::string(str::trimSpace(firstValue(r, "q")));
  f.documentID = parseLeadingInt(str::trimSpace(firstValue(r, "document_id")));
  f.projectID = parseLeadingInt(str::trimSpace(firstValue(r, "project_id")));
  // An absent or blank driver or kind means no restriction. Other values are kept as given and are
  // compared by the data query.
  auto orAll = [](std::string v) { return v.empty() ? std::string("all") : v; };
  f.driver = orAll(std::string(str::trimSpace(firstValue(r, "driver"))));
  f.kind = orAll(std::string(str::trimSpace(firstValue(r, "kind"))));
  f.status = std::string(str::trimSpace(firstValue(r, "status")));
  // The list shows active rows unless asked otherwise. "-1" is kept as text here and turned into
  // "any status" by query().
  if (f.status.empty()) f.status = "1";
  std::string ref(str::trimSpace(firstValue(r, "ref")));
  // An unknown value falls back to "all", so the selection code has just two special words to
  // test.
  f.ref = (ref == "referenced" || ref == "unreferenced") ? ref : "all";
  // Missing, non-numeric, zero and negative pages all become 1, which keeps the later offset from
  // going below zero.
  f.page = std::max<int64_t>(1, parseLeadingInt(firstValue(r, "page")));
  if (withGroupsAndSort) {
    f.groupID = parseLeadingInt(str::trimSpace(firstValue(r, "group_id")));
    std::string sort = str::toLower(str::trimSpace(firstValue(r, "sort")));
    std::string order = str::toLower(str::trimSpace(firstValue(r, "order"))) == "asc" ? "asc" : "desc";
    if (sort.empty()) {
      // A query string that arrived percent-encoded as a whole.
      std::string raw(str::trimSpace(r.rawQuery())), decoded;
      // Take "sort%3Dfilename%26order%3Dasc": it parses as one odd key, so sort looks empty.
      // Decoding gives "sort=filename&order=asc", which is parsed again. If decoding changes
      // nothing, the first parse already saw everything and the second is skipped. Only sort and
      // order are recovered this way.
      if (!raw.empty() && url::queryUnescape(raw, decoded) && !decoded.empty() && decoded != raw) {
        std::string s2, o2;
        url::parseQuery(decoded, [&](std::string&& k, std::string&& v) {
          // The first non-blank value wins when a key is repeated.
          if (k == "sort" && s2.empty()) s2 = str::toLower(str::trimSpace(v));
          if (k == "order" && o2.empty()) o2 = std::string(str::trimSpace(v));
        });
        // Tested on its own, so a decoded query without an order keeps the direction read above.
        if (!o2.empty()) order = str::toLower(o2) == "asc" ? "asc" : "desc";
        if (!s2.empty()) sort = s2;
      }
    }
    // File name is the one selectable sort. Any other request becomes newest id first, and its
    // order value is dropped, so "sort=id&order=asc" still gives "desc".
    if (sort == "filename") {
      f.sort = "filename";
      f.order = order;
    } else {
      f.sort = "id";
      f.order = "desc";
    }
  }
  return f;
}

// Leaves out defaults so that an unfiltered list has a plain address. The page is left out too,
// and callers add it through attachListLink. For document 7, kind "doc_image" and search "x" the
// result is "document_id=7&kind=doc_image&q=x".
std::string attachListQuerySuffix(const AttachListFilter& f, bool groups, bool withSort) {
  std::vector<std::pair<std::string, std::string>> kv;
  std::string q(str::trimSpace(f.q));
  if (!q.empty()) kv.emplace_back("q", q);
  if (f.documentID > 0) kv.emplace_back("document_id", std::to_string(f.documentID));
  if (f.projectID > 0) kv.emplace_back("project_id", std::to_string(f.projectID));
  // -1 is a group filter in its own right and must survive in links; 0 means no group filter.
  if (groups && (f.groupID == -1 || f.groupID > 0)) kv.emplace_back("group_id", std::to_string(f.groupID));
  if (!f.driver.empty() && f.driver != "all") kv.emplace_back("driver", f.driver);
  if (!f.kind.empty() && f.kind != "all") kv.emplace_back("kind", f.kind);
  if (!f.ref.empty() && f.ref != "all") kv.emplace_back("ref", f.ref);
  if (!f.status.empty() && f.status != "1") kv.emplace_back("status", f.status);
  if (withSort && str::toLower(str::trimSpace(f.sort)) == "filename") {
    kv.emplace_back("sort", "filename");
    kv.emplace_back("order", str::toLower(str::trimSpace(f.order)) == "asc" ? "asc" : "desc");
  }
  // Sorting makes the link depend on the filter values alone and not on the order of the tests
  // above.
  std::sort(kv.begin(), kv.end());
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += '&';
    out += url::queryEscape(k) + "=" + url::queryEscape(v);
  }
  return out;
}

// Only the last dot counts: "backup.tar.GZ" gives "gz". "README" and "notes." both give "".
std::string pathExt(std::string_view filename) {
  std::string name(str::trimSpace(filename));
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return str::toLower(name.substr(dot + 1));
}

// The extension arrives lowercased from pathExt, so the lists hold lowercase names only. A name
// without an extension gets the generic file icon.
std::string attachmentIconClass(std::string_view filename) {
  std::string e = pathExt(filename);
  auto in = [&](std::initializer_list<const char*> xs) {
    for (const char* x : xs)
      if (e == x) return true;
    return false;
  };
  if (e == "pdf") return "bx bxs-file-pdf text-danger";
  if (in({"doc", "docx"})) return "bx bxs-file-doc text-primary";
  if (in({"xls", "xlsx", "csv"})) return "bx bxs-spreadsheet text-success";
  if (in({"ppt", "pptx"})) return "bx bxs-file-blank text-warning";
  if (in({"zip", "rar", "7z", "tar", "gz"})) return "bx bxs-archive text-purple";
  if (in({"mp3", "wav", "flac", "aac"})) return "bx bxs-music text-danger";
  if (in({"mp4", "webm", "mov", "avi", "mkv"})) return "bx bxs-videos text-purple";
  if (in({"txt", "md", "markdown"})) return "bx bx-file-blank text-secondary";
  return "bx bx-file text-secondary";
}

std::string formatAttachTime(int64_t unix) {
  if (unix <= 0) return "";
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  // localtime_r fills the caller's own struct, unlike localtime, whose shared buffer concurrent
  // requests could overwrite.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// A missing database or a failed query gives an empty list, so callers can't tell either from
// having no files.
std::vector<DriverStat> loadAttachmentDriverStats(const db::DatabasePtr& db, int64_t userID,
                                                  const std::function<std::string(const std::string&)>& label) {
  std::vector<DriverStat> out;
  if (!db) return out;
  // COUNT and SUM run per driver in the database. COALESCE turns a NULL sum, from rows without a
  // size, into 0.
  std::string sql = "SELECT driver, COUNT(*) AS total, COALESCE(SUM(size_bytes), 0) AS bytes FROM " +
                    db->table("doc_attachments") + " WHERE status = 1";
  db::Args args;
  if (userID > 0) {
    sql += " AND user_id = ?";
    args.emplace_back(userID);
  }
  sql += " GROUP BY driver";
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) {
    db::Row r(row);
    const Value& d = r.value("driver");
    DriverStat st;
    // A row with a NULL driver is counted as local.
    st.driver = d.isString() ? str::toLower(str::trimSpace(d.asString())) : "local";
    st.label = label(st.driver);
    st.total = r.int64("total");
    st.bytes = r.int64("bytes");
    out.push_back(std::move(st));
  }
  // The gap up to 100 puts every other driver after the two known ones. Those share one rank and
  // are then ordered by name.
  auto rank = [](const std::string& d) { return d == "local" ? 0 : d == "brolac" ? 1 : 100; };
  std::stable_sort(out.begin(), out.end(), [&](const DriverStat& a, const DriverStat& b) {
    if (rank(a.driver) != rank(b.driver)) return rank(a.driver) < rank(b.driver);
    return a.driver < b.driver;
  });
  return out;
}

List driverStatsValue(const std::vector<DriverStat>& stats) {
  List out;
  for (const auto& s : stats)
    out.push_back(Value::object({{"driver", s.driver},
                                 {"label", s.label},
                                 {"total", s.total},
                                 {"bytes", s.bytes},
                                 {"bytes_human", formatBytesHuman(s.bytes)}}));
  return out;
}

bool attachmentRowHasPreview(const Attachment& a, const UploadSettings& s) {
  // The video test takes precedence: a record that passes both tests has no preview.
  return !recordIsVideo(a, s) && recordIsImage(a, s);
}

// Image-host links resolve against the service address and local links against the request base.
// If the host isn't configured there is nothing to join to, so the stored link is returned as it
// is; an empty base does the same for a local link.
std::string attachStoredLinkAbsolute(const Attachment& a, const UploadSettings& s, const std::string& base,
                                     std::string_view link) {
  std::string l(str::trimSpace(link));
  if (l.empty()) return "";
  if (isImageHost(a) && s.imageHost) return imagehost::absoluteURL(s.imageHost->baseURL, l);
  if (isImageHost(a)) return l;
  return base.empty() ? l : toAbsoluteURL(base, l);
}

std::string attachmentDisplayPreviewURL(const Attachment& a, const UploadSettings& s, const std::string& base) {
  if (!attachmentRowHasPreview(a, s)) return "";
  std::string u = recordThumbURL(a, s);
  // The thumbnail is preferred, and the full file stands in for it when there is none. Whichever
  // is chosen is then made absolute by the same rules as a stored link.
  if (u.empty()) u = recordOpenURL(a, s);
  if (u.empty()) return "";
  if (isImageHost(a) && s.imageHost) return imagehost::absoluteURL(s.imageHost->baseURL, u);
  return base.empty() ? u : toAbsoluteURL(base, u);
}

namespace {

AttachDocumentLinks documentLinksOf(const db::DatabasePtr& db, const AttachListRow& row, const std::string& base,
                                    std::string_view filterPath) {
  AttachDocumentLinks out;
  out.id = row.a.documentID;
  // A file of no document returns here with empty addresses, before any document lookup.
  if (out.id <= 0) return out;
  // The map carries the fields for the lookup and also receives its answer: the address is read
  // back from "url" below. If that key is absent or not text, the address stays empty.
  Map d{{"id", out.id}, {"slug", row.documentSlug}, {"project_id", row.docProjectID}, {"title", row.documentTitle}};
  if (db) docs::attachDocumentPublicURL(db, &d);
  std::string u = d.count("url") && d["url"].isString() ? d["url"].asString() : std::string();
  out.title = row.documentTitle;
  out.url = (!u.empty() && !base.empty()) ? toAbsoluteURL(base, u) : u;
  out.filterURL =
      base.empty() ? std::string() : base + std::string(filterPath) + "?document_id=" + std::to_string(out.id);
  return out;
}

void documentFields(const AttachDocumentLinks& doc, std::string_view filterPath, Map& out) {
  // The admin screens link back to their own list under another name.
  const std::string linkKey = str::hasPrefix(filterPath, "/admin") ? "document_admin_url" : "document_filter_url";
  out["document_id"] = doc.id;
  out["document_title"] = doc.title;
  out["document_url"] = doc.url;
  out[linkKey] = doc.filterURL;
}

}  // namespace

// Takes the row by value and moves it into the result at the end. Everything shown is worked out
// from it first.
AttachListItem attachListItem(const db::DatabasePtr& db, AttachListRow row, const UploadSettings& s,
                              const std::string& base, std::string_view filterPath) {
  AttachListItem item;
  // This refers into row, so row must not be moved until the last use of a.
  const Attachment& a = row.a;
  item.image = recordIsImage(a, s);
  item.video = recordIsVideo(a, s);
  item.hasPreview = attachmentRowHasPreview(a, s);
  item.openURL = recordOpenURL(a, s);
  if (!base.empty() && !item.openURL.empty()) item.openURL = toAbsoluteURL(base, item.openURL);
  item.thumbURL = attachStoredLinkAbsolute(a, s, base, recordThumbURL(a, s));
  // The preview has three sources in turn: the thumbnail, the display preview address, and finally
  // the open address for rows that can be previewed. A row with a stored thumbnail gets a preview
  // address even if hasPreview is false.
  item.previewURL = item.thumbURL;
  if (item.previewURL.empty()) item.previewURL = attachmentDisplayPreviewURL(a, s, base);
  if (item.previewURL.empty() && item.hasPreview) item.previewURL = item.openURL;
  item.iconClass = attachmentIconClass(a.filename);
  item.document = documentLinksOf(db, row, base, filterPath);
  // Only real groups, with ids from 1 up, get a filter link.
  if (a.groupID >= 1 && !base.empty())
    item.groupFilterURL = base + std::string(filterPath) + "?group_id=" + std::to_string(a.groupID);
  item.row = std::move(row);
  return item;
}

Value AttachListItem::toValue(std::string_view filterPath, bool withGroup) const {
  const Attachment& a = row.a;
  Map m;
  m["id"] = a.id;
  m["attach_key"] = a.attachKey;
  m["filename"] = a.filename;
  m["size_bytes"] = a.sizeBytes;
  m["size_human"] = formatBytesHuman(a.sizeBytes);
  // The key is left out for a row without a creation time, while the numeric created_at is set in
  // either case.
  if (a.createdAt > 0) m["created_at_str"] = formatAttachTime(a.createdAt);
  m["created_at"] = a.createdAt;
  m["driver"] = a.driver;
  m["kind"] = a.kind;
  m["status"] = a.status;
  m["username"] = row.username;
  m["project_id"] = a.projectID;
  m["is_image_flag"] = image;
  m["is_video_flag"] = video;
  m["has_preview_flag"] = hasPreview;
  m["open_url"] = openURL;
  m["thumb_url"] = thumbURL;
  m["preview_url"] = previewURL;
  m["icon_class"] = iconClass;
  m["is_referenced_flag"] = row.referenced;
  documentFields(document, filterPath, m);
  if (withGroup) {
    m["group_id"] = a.groupID;
    // The name is blanked for a row outside any group, so a template can test it without looking
    // at the id.
    m["group_name"] = a.groupID > 0 ? row.groupName : std::string();
    m["group_filter_url"] = groupFilterURL;
  }
  return Value(std::move(m));
}

// Builds the flat record for the detail view. Unlike the list row it carries the stored links one
// by one, along with the labels and the remote file fields. row.referenced is copied as it stands,
// so the caller must have set it beforehand.
Value formatAttachDetailRow(const db::DatabasePtr& db, const AttachListRow& row, const UploadSettings& s,
                            const std::string& base, std::string_view filterPath,
                            const std::function<std::string(std::string_view)>& T, std::string_view prefix,
                            bool withGroup) {
  const Attachment& a = row.a;
  const std::string p(prefix);
  Map m;
  m["id"] = a.id;
  m["attach_key"] = a.attachKey;
  m["filename"] = a.filename;
  // The image, video and reference flags appear under two names each, with and without "_flag".
  // Both must be kept equal.
  m["is_referenced"] = row.referenced;
  m["is_referenced_flag"] = row.referenced;
  m["size_bytes"] = a.sizeBytes;
  m["size_human"] = formatBytesHuman(a.sizeBytes);
  const bool image = recordIsImage(a, s), video = recordIsVideo(a, s);
  m["is_image"] = image;
  m["is_image_flag"] = image;
  m["is_video"] = video;
  m["is_video_flag"] = video;
  m["has_preview_flag"] = attachmentRowHasPreview(a, s);
  m["driver"] = a.driver;
  m["kind"] = a.kind;
  // The label key is the screen's prefix plus a fixed ending: "user_attachments_" gives
  // "user_attachments_kind_image". Every kind other than "doc_image" is labelled as a file.
  m["kind_label"] = T(a.kind == "doc_image" ? p + "kind_image" : p + "kind_file");
  m["status"] = a.status;
  // Any status other than 0 is labelled active.
  m["status_label"] = T(a.status != 0 ? p + "status_active" : p + "status_deleted");
  m["username"] = row.username;
  m["user_id"] = a.userID;
  documentFields(documentLinksOf(db, row, base, filterPath), filterPath, m);
  m["project_id"] = a.projectID;
  m["project_name"] = row.projectName;
  m["embed_url"] = attachStoredLinkAbsolute(a, s, base, a.embedURL);
  m["external_link"] = attachStoredLinkAbsolute(a, s, base, a.externalLink);
  m["direct_link"] = attachStoredLinkAbsolute(a, s, base, a.directLink);
  // This is the link stored in the record, whereas the list row uses the address from
  // recordThumbURL, so the two can differ.
  m["thumb_url"] = attachStoredLinkAbsolute(a, s, base, a.thumbURL);
  std::string open = recordOpenURL(a, s);
  if (!base.empty() && !open.empty()) open = toAbsoluteURL(base, open);
  m["open_url"] = open;
  std::string preview = attachmentDisplayPreviewURL(a, s, base);
  // Falls back to the open address already made absolute above, so the preview needs no second
  // conversion.
  if (preview.empty() && attachmentRowHasPreview(a, s)) preview = open;
  m["preview_url"] = preview;
  m["remote_file_id"] = a.remoteFileID;
  m["detail_slug"] = a.detailSlug;
  m["icon_class"] = attachmentIconClass(a.filename);
  m["created_at_str"] = formatAttachTime(a.createdAt);
  m["updated_at_str"] = formatAttachTime(a.updatedAt);
  if (withGroup) {
    m["group_id"] = a.groupID;
    m["group_name"] = a.groupID > 0 ? row.groupName : std::string();
  }
  return Value(std::move(m));
}

data::documents::AttachmentListFilter AttachListFilter::query(std::optional<int64_t> userID, bool withGroups) const {
  data::documents::AttachmentListFilter out;
  out.userID = userID;
  if (status == "-1") {
    // Resetting drops the status condition altogether. Other text goes through the integer parser,
    // so "0" asks for rows with status 0.
    out.status.reset();
  } else {
    out.status = parseLeadingInt(status);
  }
  // Leaving the field untouched is how "all" is expressed to the data layer; the word itself must
  // not be passed on as a driver name.
  if (driver != "all") out.driver = driver;
  if (kind != "all") out.kind = kind;
  out.documentID = documentID;
  out.projectID = projectID;
  out.groupID = groupID;
  out.withGroups = withGroups;
  out.search = q;
  // For the id sort the data layer's own default order is left in place.
  if (sort == "filename")
    out.order = order == "asc" ? data::documents::AttachmentListFilter::Order::FileNameAscending
                               : data::documents::AttachmentListFilter::Order::FileNameDescending;
  return out;
}

// References come from document texts and not from a column, so every matching row is read and
// tested here and paging can only happen afterwards, on the ids.
IDSelection selectAttachmentIDs(const db::DatabasePtr& db, const data::documents::AttachmentListFilter& f,
                                const ReferenceIndex& index, std::string_view ref) {
  IDSelection out;
  if (!db) return out;
  auto rows = data::documents::attachmentListKeys(*db, f);
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) {
    bool referenced = index.isReferenced(row.attachKey, row.filename);
    (referenced ? out.referenced : out.unreferenced)++;
    if (ref == "referenced" && !referenced) continue;
    if (ref == "unreferenced" && referenced) continue;
    if (row.id > 0) out.ids.push_back(row.id);
  }
  return out;
}

namespace {

AttachListRow listRowOf(const data::documents::AttachmentWithOwners& row, const ReferenceIndex* index) {
  AttachListRow out;
  out.a = Attachment::of(row.record);
  out.username = row.username;
  out.documentTitle = row.documentTitle;
  out.documentSlug = row.documentSlug;
  out.docProjectID = row.documentProjectID;
  out.projectName = row.projectName;
  out.groupName = row.groupName.value_or("");
  // Without an index the flag stays false, meaning "not checked" and not "unused".
  if (index) out.referenced = index->isReferenced(out.a.attachKey, out.a.filename);
  return out;
}

}  // namespace

std::vector<AttachListRow> loadAttachListRows(const db::DatabasePtr& db, const std::vector<int64_t>& ids,
                                              const ReferenceIndex& index, bool withGroup) {
  std::vector<AttachListRow> out;
  // An empty id list returns before the query is made.
  if (!db || ids.empty()) return out;
  auto rows = data::documents::attachmentsWithOwners(*db, ids, withGroup);
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) out.push_back(listRowOf(row, &index));
  return out;
}

std::optional<AttachListRow> loadAttachDetailRow(const db::DatabasePtr& db, int64_t id, int64_t userID) {
  if (!db || id <= 0) return std::nullopt;
  // Groups are joined only for a user's own view, and only once their table exists. The userID
  // test comes first, so the table isn't checked for a lookup across all users.
  const bool withGroup = userID > 0 && attachGroupTableReady(*db);
  auto row = data::documents::attachmentWithOwners(*db, id, userID, withGroup);
  // A failed query and an unknown or foreign id give the same empty result.
  if (!row.ok() || !row.value) return std::nullopt;
  // No index is passed, so a caller that shows the reference flag must set it itself.
  return listRowOf(*row.value, nullptr);
}

// The first number is the referenced rows, the second the rest. A missing database or failed query
// gives two zeros.
std::pair<int64_t, int64_t> attachRefStats(const db::DatabasePtr& db, int64_t userID, const ReferenceIndex& index) {
  std::pair<int64_t, int64_t> out{0, 0};
  if (!db) return out;
  std::string sql = "SELECT attach_key, filename FROM " + db->table("doc_attachments") + " WHERE status = 1";
  db::Args args;
  if (userID > 0) {
    sql += " AND user_id = ?";
    args.emplace_back(userID);
  }
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) {
    db::Row r(row);
    (index.isReferenced(textOf(r, "attach_key"), textOf(r, "filename")) ? out.first : out.second)++;
  }
  return out;
}

std::pair<int64_t, int64_t> attachTotals(const db::DatabasePtr& db, int64_t userID) {
  if (!db) return {0, 0};
  // SUM over no rows is NULL in SQL, so COALESCE is what gives a user without files 0 bytes.
  std::string sql = "SELECT COUNT(*) AS n, COALESCE(SUM(size_bytes), 0) AS bytes FROM " + db->table("doc_attachments") +
                    " WHERE status = 1";
  db::Args args;
  if (userID > 0) {
    sql += " AND user_id = ?";
    args.emplace_back(userID);
  }
  auto row = db->GetRowPrepared(sql, args);
  if (!row.ok() || !row.value) return {0, 0};
  db::Row r(*row.value);
  return {r.int64("n"), r.int64("bytes")};
}

// "/user/attachments" with suffix "q=x" and extra "page=2" gives "/user/attachments?q=x&page=2".
// With both parts empty the path comes back without a "?".
std::string attachListLink(std::string_view path, const std::string& suffix, const std::string& extra) {
  std::string q = suffix;
  if (!extra.empty()) q += (q.empty() ? "" : "&") + extra;
  return std::string(path) + (q.empty() ? "" : "?" + q);
}

std::vector<int64_t> attachPageOf(const std::vector<int64_t>& ids, int64_t page) {
  if (page < 1) page = 1;
  const uint64_t n = ids.size();
  // Dividing first keeps a huge page number from overflowing the multiplication below.
  if (static_cast<uint64_t>(page - 1) > n / static_cast<uint64_t>(kAttachPageSize)) return {};
  const uint64_t from = static_cast<uint64_t>(page - 1) * kAttachPageSize;
  // Catches the exact boundary the division lets through: with 60 ids, page 3 passes the first
  // test as 2 > 2 is false, but starts at 60 and is empty.
  if (from >= n) return {};
  // The last page may be short: 65 ids on page 3 give positions 60 to 64, five ids.
  const uint64_t to = std::min<uint64_t>(n, from + kAttachPageSize);
  return std::vector<int64_t>(ids.begin() + static_cast<ptrdiff_t>(from), ids.begin() + static_cast<ptrdiff_t>(to));
}

}  // namespace tv::attach
