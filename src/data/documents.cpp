/*
 * Builds the statements over the documents table and turns their rows into the header's structs.
 * The text of a statement is joined from table names, state conditions and, for reader lists, the
 * rule's SQL, while ids, names and limits travel as bound arguments that must follow the order of
 * the "?" marks. A lookup returns a database error first, then treats an absent row as an empty
 * result without error, and only then maps columns by name. Callers therefore have to test ok()
 * before reading "none" as missing. A column renamed in a SELECT must be renamed in the mapping
 * too.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/like_patterns.h"
#include "data/reader_sql.h"
#include "data/tables.h"
#include "data/typed_rows.h"

namespace tv::data {

// Returns a reference into this row, so it is valid only while the row lives and its texts are
// unchanged. An empty content_md counts like NULL: contentMD "" with content "# A" gives "# A".
const std::string& DocumentRow::markdown() const {
  // Static, because the function returns a reference and a local string would be gone by the time
  // the caller reads it.
  static const std::string none;
  if (contentMD && !contentMD->empty()) return *contentMD;
  return content ? *content : none;
}

// Needs a row that holds every column, as SELECT * gives. The opt reads keep NULL apart from 0 and
// "", which matters for category_id and the texts markdown() chooses between.
DocumentRow DocumentRow::fromRow(const db::Row& row) {
  DocumentRow d;
  d.id = row.int64("id");
  d.projectID = row.int64("project_id");
  d.categoryID = row.optInt64("category_id");
  d.title = row.text("title");
  d.slug = row.text("slug");
  d.shortID = row.text("short_id");
  d.content = row.optText("content");
  d.contentMD = row.optText("content_md");
  d.description = row.optText("description");
  d.fileHash = row.text("file_hash");
  d.status = row.int64("status");
  d.auditStatus = row.int64("audit_status");
  d.rejectReason = row.optText("reject_reason");
  d.auditedBy = row.int64("audited_by");
  d.auditedAt = row.int64("audited_at");
  d.publishedAt = row.int64("published_at");
  d.authorID = row.int64("author_id");
  d.authorName = row.text("author_name");
  d.commentsEnabled = row.int64("comments_enabled", 1);  // the column's default
  d.viewCount = row.int64("view_count");
  d.likeCount = row.int64("like_count");
  d.favoriteCount = row.int64("favorite_count");
  d.commentCount = row.int64("comment_count");
  d.createdAt = row.int64("created_at");
  d.updatedAt = row.int64("updated_at");
  return d;
}

namespace documents {

namespace {

// Shared end of the single-document lookups. It keeps three outcomes apart: a failed statement
// carries its error, an absent row is none without error, and a found row is mapped by fromRow.
Result<std::optional<DocumentRow>> documentRow(Result<std::optional<tv::Map>> found) {
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {DocumentRow::fromRow(db::Row(*found.value)), {}};
}

}  // namespace

// Drafts are counted as well, since the condition is status >= 0: a row with status 0 and
// audit_status 0 adds one, the same row at status -1 does not.
Result<int64_t> countPendingReview(db::Database& db) {
  return countOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " +
                                   states::notRecycled("") + " AND " + states::pending("")));
}

// LIMIT 1 lets the database stop at the first match instead of counting the table.
Result<bool> anyLive(db::Database& db) {
  auto v = db.GetOnePrepared(
      fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", tables::documents(db), states::notRecycled("")));
  if (!v.ok()) return {false, v.err};
  // The statement selects the constant 1, so a null value can only mean that no row matched.
  return {!v.value.isNull(), {}};
}

// Makes the same choice as DocumentRow::markdown() but reads just the two text columns. A missing
// document and one without text both give "" and no error, so a caller that must tell them apart
// needs another lookup.
Result<std::string> storedMarkdown(db::Database& db, int64_t id) {
  auto stored =
      db.GetRowPrepared("SELECT content_md, content FROM " + tables::documents(db) + " WHERE id = ?", {tv::Value(id)});
  if (!stored.ok()) return {"", stored.err};
  if (!stored.value) return {};
  db::Row row(*stored.value);
  std::string md = textOnly(row, "content_md");
  if (md.empty()) md = textOnly(row, "content");
  return {std::move(md), {}};
}

Result<std::optional<DocumentRow>> byID(db::Database& db, int64_t id) {
  return documentRow(db.GetRowPrepared("SELECT * FROM " + tables::documents(db) + " WHERE id = ?", {tv::Value(id)}));
}

// The range is half open: with ids {7, 3, 9}, from 0 and to 2 ask for 7 and 3. There is no ORDER
// BY, so rows need not follow the order of ids; an id without a row is left out, a repeated id
// gives one row, and recycled documents are included.
Result<std::vector<DocumentRow>> byIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from, size_t to) {
  db::Args args;
  // idIn adds the ids to args while it writes its condition, so the text has to be built before
  // args is sent.
  std::string sql = "SELECT * FROM " + tables::documents(db) + " WHERE " + idIn("id", ids, from, to, args);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentRow> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(DocumentRow::fromRow(db::Row(m)));
  return {std::move(out), {}};
}

// Each length has its own COALESCE because NULL plus a number is NULL: content of 120 with a NULL
// content_md gives 120. A text stored in both columns counts twice, so 100 and 100 give 200.
Result<std::vector<std::pair<int64_t, int64_t>>> textBytesByIDs(db::Database& db, const std::vector<int64_t>& ids,
                                                                size_t from, size_t to) {
  db::Args args;
  std::string sql = "SELECT id, COALESCE(LENGTH(content), 0) + COALESCE(LENGTH(content_md), 0) AS bytes FROM " +
                    tables::documents(db) + " WHERE " + idIn("id", ids, from, to, args);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::pair<int64_t, int64_t>> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.emplace_back(row.int64("id"), row.int64("bytes"));
  }
  return {std::move(out), {}};
}

// Looks at no state, so a recycled document has an owner here too.
Result<std::optional<DocumentOwner>> ownerOf(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared("SELECT id, author_id FROM " + tables::documents(db) + " WHERE id = ?", {tv::Value(id)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  db::Row r(*row.value);
  return {DocumentOwner{r.int64("id"), r.int64("author_id")}, {}};
}

// Without an ORDER BY the database picks which slugs fill the limit when more are published.
Result<std::vector<std::string>> publishedSlugs(db::Database& db, int64_t limit) {
  auto rows = db.GetAllPrepared(
      "SELECT slug FROM " + tables::documents(db) + " WHERE " + states::publishedStatus("") + " LIMIT ?",
      {tv::Value(limit)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::string> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(textOnly(db::Row(m), "slug"));
  return {std::move(out), {}};
}

// Reaches the author's documents in every status, the recycle bin included, and does not set
// updated_at.
Result<int64_t> setAuthorName(db::Database& db, int64_t authorID, std::string_view name) {
  return db.UpdatePrepared("UPDATE " + tables::documents(db) + " SET author_name = ? WHERE author_id = ?",
                           {std::string(name), authorID});
}

// The two state columns come with the count so that a caller can apply states::isPublished without
// a second read.
Result<std::optional<DocumentViews>> viewsByID(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared(
      "SELECT view_count, status, audit_status FROM " + tables::documents(db) + " WHERE id = ?", {tv::Value(id)});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  db::Row r(*row.value);
  return {DocumentViews{r.int64("view_count"), r.int64("status"), r.int64("audit_status")}, {}};
}

// The database does the addition, so parallel calls do not overwrite each other: a count of 10
// raised by 3 and by 5 ends at 18 in either order. The state is tested in the same statement, and
// 0 rows changed covers both a missing and an unpublished document.
Result<int64_t> addViews(db::Database& db, int64_t id, int64_t n, bool auditOn) {
  return db.UpdatePrepared("UPDATE " + tables::documents(db) + " SET view_count = view_count + ? WHERE id = ? AND " +
                               states::published("", auditOn),
                           {tv::Value(n), tv::Value(id)});
}

// Missing and unpublished look alike to the caller. With auditOn false a rejected document of
// status 1 is still returned. The project and its directory are not looked at.
Result<std::optional<DocumentRow>> publishedByID(db::Database& db, int64_t id, bool auditOn) {
  return documentRow(db.GetRowPrepared(
      "SELECT * FROM " + tables::documents(db) + " WHERE id = ? AND " + states::published("", auditOn),
      {tv::Value(id)}));
}

// The ESCAPE character must be the one belowPathPattern puts before wildcards; if they differed,
// the "_" in "a_b" could match "axb/c".
Result<std::vector<std::string>> slugsBelow(db::Database& db, std::string_view path) {
  auto rows = db.GetAllPrepared(fmt::format("SELECT slug FROM {} WHERE slug LIKE ? ESCAPE '!'", tables::documents(db)),
                                {tv::Value(belowPathPattern(path))});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::string> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(textOnly(db::Row(m), "slug"));
  return {std::move(out), {}};
}

// The rule's condition is written for the aliases d and p, so both must stay. The inner join drops
// documents without a project row, and a project with nothing visible has no entry at all, which a
// caller must read as 0. Grouping by directory_id as well lets it be selected beside the count.
Result<std::vector<ProjectCount>> visibleCountsByProject(db::Database& db, const ReaderRule& rule) {
  SQLCondition visible = readerVisibleSQL(rule);
  auto rows = db.GetAllPrepared("SELECT d.project_id, p.directory_id, COUNT(*) AS n FROM " + tables::documents(db) +
                                    " d JOIN " + tables::projects(db) + " p ON p.id = d.project_id WHERE " +
                                    visible.sql + " GROUP BY d.project_id, p.directory_id",
                                visible.args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ProjectCount> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("project_id"), row.int64("directory_id"), row.int64("n")});
  }
  return {std::move(out), {}};
}

// Ordering by id keeps pages from overlapping while the set is unchanged: limit 50 with offset 100
// gives the 101st to the 150th id. Documents recycled between two pages shift the later ones
// forward.
Result<std::vector<int64_t>> liveIDsInProjects(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t offset,
                                               int64_t limit) {
  db::Args args;
  std::string sql = "SELECT id FROM " + tables::documents(db) + " WHERE " + states::notRecycled("") + " AND " +
                    idIn("project_id", projectIDs, args) + " ORDER BY id ASC";
  // A limit of 0 or less returns every id and ignores the offset.
  if (limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    // Limit and offset come after the project ids that idIn has already added, as their marks do
    // in the text.
    args.emplace_back(limit);
    args.emplace_back(offset < 0 ? int64_t(0) : offset);
  }
  auto rows = db.GetAllPrepared(sql, args);
  return int64Column(rows, "id");
}

// Uses the same conditions as liveIDsInProjects, so the total fits its pages; change the two
// together.
Result<int64_t> countLiveInProjects(db::Database& db, const std::vector<int64_t>& projectIDs) {
  db::Args args;
  std::string sql = "SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::notRecycled("") + " AND " +
                    idIn("project_id", projectIDs, args);
  return countOf(db.GetOnePrepared(sql, args));
}

// Reads documents alone, so an id may come back for which no project row exists.
Result<std::vector<int64_t>> projectsWithLiveDocuments(db::Database& db) {
  auto rows = db.GetAllPrepared("SELECT DISTINCT project_id FROM " + tables::documents(db) + " WHERE " +
                                states::notRecycled(""));
  return int64Column(rows, "project_id");
}

// The fixed id order gives the same sequence for the same documents, so a caller can compare lists
// from two reads.
Result<std::vector<DocumentFile>> liveByAuthorInProject(db::Database& db, int64_t projectID, int64_t authorID) {
  auto rows = db.GetAllPrepared("SELECT id, file_hash FROM " + tables::documents(db) +
                                    " WHERE project_id = ? AND author_id = ? AND " + states::notRecycled("") +
                                    " ORDER BY id ASC",
                                {tv::Value(projectID), tv::Value(authorID)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentFile> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("id"), row.text("file_hash")});
  }
  return {std::move(out), {}};
}

namespace {

// The aggregate has no GROUP BY, so it yields one row even for a user without documents, and
// COALESCE turns its NULL sums into 0. The states overlap: documents with status and audit_status
// (1, 1), (0, 0) and (-1, 0) give published 1, pending 2 and draft 1. document_count also requires
// a project row, which the aggregate does not, so the state counts need not add up to it.
Result<std::optional<tv::Map>> authorSummaryRow(db::Database& db, int64_t userID) {
  // One round trip: the per-author aggregate over documents, and the three
  // counts of other tables as scalar subqueries beside it.
  std::string sql = fmt::format(
      "SELECT "
      "(SELECT COUNT(*) FROM {0} WHERE user_id = ? AND {7} AND category_type = 1) AS project_count, "
      "(SELECT COUNT(*) FROM {1} d INNER JOIN {0} p ON p.id = d.project_id WHERE d.author_id = ?) AS document_count, "
      "(SELECT COUNT(*) FROM {2} WHERE user_id = ?) AS favorite_count, "
      "a.published_count, a.pending_count, a.draft_count, a.rejected_count, "
      "a.view_count, a.like_count, a.received_favorite_count, a.comment_count "
      "FROM (SELECT "
      "COALESCE(SUM(CASE WHEN {3} THEN 1 ELSE 0 END), 0) AS published_count, "
      "COALESCE(SUM(CASE WHEN {4} THEN 1 ELSE 0 END), 0) AS pending_count, "
      "COALESCE(SUM(CASE WHEN {5} THEN 1 ELSE 0 END), 0) AS draft_count, "
      "COALESCE(SUM(CASE WHEN {6} THEN 1 ELSE 0 END), 0) AS rejected_count, "
      "COALESCE(SUM(view_count), 0) AS view_count, "
      "COALESCE(SUM(like_count), 0) AS like_count, "
      "COALESCE(SUM(favorite_count), 0) AS received_favorite_count, "
      "COALESCE(SUM(comment_count), 0) AS comment_count "
      "FROM {1} WHERE author_id = ?) a",
      tables::projects(db), tables::documents(db), db.table("document_favorites"), states::published("", true),
      states::pending(""), states::draft(""), states::rejected(""), states::projectActive(""));
  // One argument for each of the four "?" marks: projects, documents, favourites given and the
  // aggregate. Another subquery on the user needs another id here.
  tv::Value id(userID);
  return db.GetRowPrepared(sql, {id, id, id, id});
}

}  // namespace

// An unknown user gets zeros and no error, so this cannot tell whether the user exists.
Result<AuthorSummary> authorSummary(db::Database& db, int64_t userID) {
  auto row = authorSummaryRow(db, userID);
  if (!row.ok()) return {{}, row.err};
  if (!row.value) return {};
  db::Row r(*row.value);
  AuthorSummary s;
  s.projects = r.int64("project_count");
  s.documents = r.int64("document_count");
  s.favoritesGiven = r.int64("favorite_count");
  s.published = r.int64("published_count");
  s.pending = r.int64("pending_count");
  s.drafts = r.int64("draft_count");
  s.rejected = r.int64("rejected_count");
  s.views = r.int64("view_count");
  s.likes = r.int64("like_count");
  s.favoritesReceived = r.int64("received_favorite_count");
  s.comments = r.int64("comment_count");
  return {s, {}};
}

namespace {

// The rule sits in the SELECT list rather than in WHERE, so a favourite whose document readers may
// not see stays in the list with readable 0. A condition that comes out NULL, as a comparison with
// a missing project's columns does, also falls to ELSE 0. The inner join leaves out favourites
// whose document row is gone.
Result<db::Rows> favoritesOf(db::Database& db, const ReaderRule& rule, int64_t userID) {
  SQLCondition visible = readerVisibleSQL(rule);
  std::string sql = fmt::format(
      "SELECT f.id, f.created_at, f.document_id, d.project_id, d.title, d.slug, d.description, d.view_count, "
      "d.like_count, d.favorite_count, p.id AS p_id, p.status AS p_status, p.name AS project_name, "
      "p.slug AS project_slug, p.category_type, p.directory_id, dir.path_prefix, dir.name AS directory_name, "
      "CASE WHEN {} THEN 1 ELSE 0 END AS readable "
      "FROM {} f INNER JOIN {} d ON d.id = f.document_id "
      "LEFT JOIN {} p ON p.id = d.project_id "
      "LEFT JOIN {} dir ON dir.id = p.directory_id "
      "WHERE f.user_id = ? ORDER BY f.created_at DESC, f.id DESC",
      visible.sql, db.table("document_favorites"), tables::documents(db), tables::projects(db),
      tables::directories(db));
  // The rule's marks stand in the SELECT list, ahead of "f.user_id = ?", so its arguments go
  // first: after two of them the user id is the third.
  db::Args args = visible.args;
  args.emplace_back(userID);
  return db.GetAllPrepared(sql, args);
}

}  // namespace

Result<std::vector<Favorite>> favorites(db::Database& db, const ReaderRule& rule, int64_t userID) {
  auto rows = favoritesOf(db, rule, userID);
  return typedRows<Favorite>(std::move(rows), [](const tv::Map& m) {
    db::Row r(m);
    Favorite f;
    f.id = r.int64("id");
    f.createdAt = r.int64("created_at");
    f.documentID = r.int64("document_id");
    f.projectID = r.int64("project_id");
    f.title = r.text("title");
    f.slug = r.text("slug");
    f.description = r.optText("description");
    f.viewCount = r.int64("view_count");
    f.likeCount = r.int64("like_count");
    f.favoriteCount = r.int64("favorite_count");
    // Comes from the joined project, while projectID is what the document stores: projectID 12
    // with no projectRowID means that project 12 has no row.
    f.projectRowID = r.optInt64("p_id");
    f.projectStatus = r.optInt64("p_status");
    f.projectName = r.optText("project_name");
    f.projectSlug = r.optText("project_slug");
    f.categoryType = r.optInt64("category_type");
    f.directoryID = r.optInt64("directory_id");
    f.directoryPath = r.optText("path_prefix");
    f.directoryName = r.optText("directory_name");
    f.readable = r.int64("readable") == 1;
    return f;
  });
}

}  // namespace documents
}  // namespace tv::data
