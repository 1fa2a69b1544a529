/*
 * Reads document texts and attachment records from the database for listing and display. A listing
 * can run in two steps: a filter becomes WHERE text plus bound arguments and yields light rows of
 * id, key and file name in display order, then chosen ids are loaded in full with uploader,
 * document, project and optionally group. Both steps build on the same joins, so the aliases a, u,
 * d, p and g mean the same in every attachment query. The withGroups flag has to agree between the
 * joins, the selected columns and the row reader, because g exists only when it is set. Database
 * errors are handed back in the result, with an empty value beside them.
 */
#include <map>

#include "data/documents.h"
#include "data/tables.h"
#include "data/typed_rows.h"
#include "db/bound_list.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// " FROM" the records (a) with their uploader (u), document (d) and project
// (p), loose files kept; with the groups, the uploader's group (g).
std::string listFrom(db::Database& db, bool withGroups) {
  std::string from = " FROM " + db.table("doc_attachments") + " a LEFT JOIN " + db.table("users") +
                     " u ON u.userid = a.user_id LEFT JOIN " + tables::documents(db) +
                     " d ON d.id = a.document_id LEFT JOIN " + tables::projects(db) + " p ON p.id = a.project_id";
  // Matching on user_id as well as id means a group belonging to another user joins as nothing, so
  // its name comes back null while the attachment row stays.
  if (withGroups)
    from += " LEFT JOIN " + db.table("attach_groups") + " g ON g.id = a.group_id AND g.user_id = a.user_id";
  return from;
}

// The document's project is renamed to doc_project_id because a.* already brings a project_id, and
// the two can differ. The aliases here are the keys withOwnersOf reads, so change both together.
std::string ownerColumns(bool withGroups) {
  return std::string(
             "SELECT a.*, u.username, d.title AS document_title, d.slug AS document_slug, d.project_id AS "
             "doc_project_id, p.name AS project_name, p.slug AS project_slug, p.category_type AS "
             "project_category_type") +
         (withGroups ? ", g.name AS group_name" : "");
}

AttachmentWithOwners withOwnersOf(const tv::Map& m, bool withGroups) {
  db::Row r(m);
  AttachmentWithOwners out;
  out.record = attachmentRecordOf(m);
  out.username = textOnly(r, "username");
  out.documentTitle = textOnly(r, "document_title");
  out.documentSlug = textOnly(r, "document_slug");
  out.documentProjectID = r.int64("doc_project_id");
  out.projectName = textOnly(r, "project_name");
  out.projectSlug = textOnly(r, "project_slug");
  out.projectCategoryType = r.int64("project_category_type");
  // The group_name column is selected only with groups; otherwise groupName keeps its default.
  if (withGroups) out.groupName = textOnly(r, "group_name");
  return out;
}

// The WHERE text (after "WHERE") and its arguments.
std::string listConditions(const AttachmentListFilter& f, db::Args& args) {
  std::string where = "1=1";
  // This one assigns instead of appending, replacing the neutral 1=1, so it has to stay ahead of
  // the other conditions.
  if (f.userID) {
    where = "a.user_id = ?";
    args.emplace_back(*f.userID);
  }
  if (f.status) {
    where += " AND a.status = ?";
    args.emplace_back(*f.status);
  }
  if (!f.driver.empty()) {
    where += " AND a.driver = ?";
    args.emplace_back(f.driver);
  }
  if (!f.kind.empty()) {
    where += " AND a.kind = ?";
    args.emplace_back(f.kind);
  }
  // With both ids given, a file tied to no document still counts if it sits in the project. For
  // document 7 and project 3, a row with document 7 matches, as does one with document 0 and
  // project 3, but one with document 8 and project 3 does not.
  if (f.documentID > 0 && f.projectID > 0) {
    where += " AND (a.document_id = ? OR (a.document_id = 0 AND a.project_id = ?))";
    args.emplace_back(f.documentID);
    args.emplace_back(f.projectID);
  } else if (f.documentID > 0) {
    where += " AND a.document_id = ?";
    args.emplace_back(f.documentID);
  } else if (f.projectID > 0) {
    where += " AND a.project_id = ?";
    args.emplace_back(f.projectID);
  }
  // Here -1 asks for ungrouped files, a positive value for that group, and 0 applies no group
  // filter. The test is on a.group_id, so it works without the group join.
  if (f.groupID == -1) {
    where += " AND a.group_id = 0";
  } else if (f.groupID > 0) {
    where += " AND a.group_id = ?";
    args.emplace_back(f.groupID);
  }
  if (!f.search.empty()) {
    // Counts the placeholders in the chosen search clause; it must equal their number, as the same
    // pattern is bound once for each.
    int parts = 3;
    // Uploader names are searched only when the list spans users. Group names are searched only
    // for a single user with the group join present, since g.name would otherwise be an unknown
    // column.
    if (!f.userID) {
      where += " AND (a.filename LIKE ? OR u.username LIKE ? OR d.title LIKE ? OR p.name LIKE ?)";
      parts = 4;
    } else if (f.withGroups) {
      where += " AND (a.filename LIKE ? OR d.title LIKE ? OR p.name LIKE ? OR g.name LIKE ?)";
      parts = 4;
    } else {
      where += " AND (a.filename LIKE ? OR d.title LIKE ? OR p.name LIKE ?)";
    }
    const std::string like = "%" + f.search + "%";
    for (int i = 0; i < parts; ++i) args.emplace_back(like);
  }
  return where;
}

// File names can repeat, so the id breaks ties and keeps the order stable between calls.
std::string listOrder(AttachmentListFilter::Order order) {
  switch (order) {
    case AttachmentListFilter::Order::FileNameAscending: return "a.filename ASC, a.id DESC";
    case AttachmentListFilter::Order::FileNameDescending: return "a.filename DESC, a.id DESC";
    case AttachmentListFilter::Order::Newest: break;
  }
  return "a.id DESC";
}

}  // namespace

// Walks the documents in id order, a batch at a time: pass the last id received as the next
// afterID. With ids 38, 41, 45 and 52, afterID 40 and limit 2 give 41 and 45, and the next call
// with 45 gives 52.
Result<std::vector<DocumentTexts>> textsAfter(db::Database& db, int64_t afterID, int64_t limit) {
  auto rows = db.GetAllPrepared("SELECT id, content_md, content FROM " + tables::documents(db) +
                                    " WHERE id > ? ORDER BY id LIMIT " + std::to_string(limit),
                                {afterID});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentTexts> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("id"), textOnly(row, "content_md"), textOnly(row, "content")});
  }
  return {std::move(out), {}};
}

// Expects the attachment's own column names, as a.* supplies them. The second argument to a reader
// is the fallback for that column.
AttachmentRecord attachmentRecordOf(const tv::Map& m) {
  db::Row r(m);
  AttachmentRecord a;
  a.id = r.int64("id");
  a.userID = r.int64("user_id");
  a.documentID = r.int64("document_id");
  a.projectID = r.int64("project_id");
  a.groupID = r.int64("group_id");
  a.driver = r.text("driver", "local");
  a.attachKey = r.text("attach_key");
  a.filename = r.text("filename", "file");
  a.sizeBytes = r.int64("size_bytes");
  a.kind = r.text("kind", "doc_attachment");
  a.isImage = r.int64("is_image");
  a.embedURL = r.text("embed_url");
  a.externalLink = r.text("external_link");
  a.directLink = r.text("direct_link");
  a.thumbURL = r.text("thumb_url");
  a.detailSlug = r.text("detail_slug");
  a.remoteFileID = r.text("remote_file_id");
  a.status = r.int64("status", 1);
  a.createdAt = r.int64("created_at");
  a.updatedAt = r.int64("updated_at");
  return a;
}

Result<std::vector<AttachmentKey>> attachmentListKeys(db::Database& db, const AttachmentListFilter& f) {
  db::Args args;
  // Has to run before the query call, as it also fills args. The same withGroups flag drives
  // listFrom below, which keeps a search on g.name valid.
  const std::string where = listConditions(f, args);
  auto rows = db.GetAllPrepared("SELECT a.id, a.attach_key, a.filename" + listFrom(db, f.withGroups) + " WHERE " +
                                    where + " ORDER BY " + listOrder(f.order),
                                args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<AttachmentKey> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row r(m);
    out.push_back({r.int64("id"), textOnly(r, "attach_key"), textOnly(r, "filename")});
  }
  return {std::move(out), {}};
}

// Results follow the order of ids, not the order the database returns. Ids with no row are
// skipped: asking for 9, 4, 7 when 4 is gone gives 9, 7, so match results by record id and not by
// position.
Result<std::vector<AttachmentWithOwners>> attachmentsWithOwners(db::Database& db, const std::vector<int64_t>& ids,
                                                                bool withGroups) {
  std::vector<AttachmentWithOwners> out;
  // Nothing to look up, so no query is sent and the result is an empty success.
  if (ids.empty()) return {std::move(out), {}};
  db::Args args;
  const std::string in = db::inList("a.id", ids, args);
  auto rows = db.GetAllPrepared(ownerColumns(withGroups) + listFrom(db, withGroups) + " WHERE " + in, args);
  if (!rows.ok()) return {{}, rows.err};
  // An IN condition promises no row order, so rows are indexed by id first and then picked out in
  // the caller's order.
  std::map<int64_t, AttachmentWithOwners> byID;
  for (const tv::Map& m : rows.value) {
    AttachmentWithOwners row = withOwnersOf(m, withGroups);
    if (row.record.id > 0) byID[row.record.id] = std::move(row);
  }
  for (int64_t id : ids)
    if (auto it = byID.find(id); it != byID.end()) out.push_back(std::move(it->second));
  return {std::move(out), {}};
}

Result<std::optional<AttachmentWithOwners>> attachmentWithOwners(db::Database& db, int64_t id, int64_t userID,
                                                                 bool withGroups) {
  std::string where = " WHERE a.id = ?";
  db::Args args{tv::Value(id)};
  // A positive userID restricts the lookup to that owner; zero or less finds the attachment
  // whoever owns it.
  if (userID > 0) {
    where += " AND a.user_id = ?";
    args.emplace_back(userID);
  }
  auto row = db.GetRowPrepared(ownerColumns(withGroups) + listFrom(db, withGroups) + where + " LIMIT 1", args);
  if (!row.ok()) return {std::nullopt, row.err};
  // No row is a success holding nullopt, distinct from the error above. An attachment owned by
  // someone else looks the same as one that does not exist.
  if (!row.value) return {std::nullopt, {}};
  return {withOwnersOf(*row.value, withGroups), {}};
}

}  // namespace tv::data::documents
