/*
 * Reads and changes documents on behalf of their writers: whole rows, slug checks, inserts and
 * updates, recycling, moves and listings. Queries on live documents share the notRecycled
 * condition, while the slug checks leave it out, so a recycled document still holds its slug.
 * Inserts share one statement builder, and the paged list and its count share one WHERE clause.
 * Checks and changes that must hold together take the caller's transaction.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/like_patterns.h"
#include "data/reader_sql.h"
#include "data/tables.h"
#include "data/typed_rows.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// "project_id IN (?, ..) AND status >= 0 [AND author_id = ?]" with its args.
std::string writerInProjects(const std::vector<int64_t>& projectIDs, int64_t authorID, db::Args& args) {
  // Arguments are appended in the order of the placeholders, ids first and then the author:
  // projects 3 and 7 with author 5 append 3, 7, 5. A caller adding placeholders of its own after
  // this clause must append their arguments afterwards.
  std::string where = idIn("project_id", projectIDs, args) + " AND " + states::notRecycled("");
  // Zero or a negative author means no author filter, so documents of all authors in these
  // projects match.
  if (authorID > 0) {
    where += " AND author_id = ?";
    args.emplace_back(authorID);
  }
  return where;
}

// Keeps three outcomes apart: a failed read passes its error on, a missing row is an empty
// optional without an error, and a found row is converted by fromRow.
Result<std::optional<WriterDocument>> typed(Result<std::optional<tv::Map>> row) {
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {std::nullopt, {}};
  return {WriterDocument::fromRow(db::Row(*row.value)), {}};
}

}  // namespace

// Reads columns by name, and both lookups that use it here select every column. A narrower SELECT
// would have to keep all the names read below.
WriterDocument WriterDocument::fromRow(const db::Row& row) {
  WriterDocument d;
  d.id = row.int64("id");
  d.projectID = row.int64("project_id");
  d.authorID = row.int64("author_id");
  d.title = row.text("title");
  d.slug = row.text("slug");
  d.description = row.text("description");
  d.content = row.text("content");
  d.contentMD = row.text("content_md");
  d.status = row.int64("status");
  d.auditStatus = row.int64("audit_status");
  d.commentsEnabled = row.int64("comments_enabled");
  return d;
}

// A recycled document gives the same empty result as a missing one; wholeRowInProject is the
// lookup that still finds it.
Result<std::optional<WriterDocument>> liveWholeRow(db::Database& db, int64_t id) {
  return typed(db.GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND {}", tables::documents(db), states::notRecycled("")),
      {tv::Value(id)}));
}

// Has no condition on the state, so the caller must look at status itself. An id that belongs to
// another project comes back as none.
Result<std::optional<WriterDocument>> wholeRowInProject(db::Database& db, int64_t id, int64_t projectID) {
  return typed(db.GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ? AND project_id = ?", tables::documents(db)),
                                 {tv::Value(id), tv::Value(projectID)}));
}

// Recycled documents count as holders of the slug too. exceptID keeps a document from clashing
// with itself when it is saved again; an id that no row has excludes nothing.
Result<bool> slugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, int64_t exceptID) {
  return rowFound(db.GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND slug = ? AND id <> ?", tables::documents(db)),
      {tv::Value(projectID), tv::Value(slug), tv::Value(exceptID)}));
}

// Tests two candidate slugs in one statement; the answer does not tell which of them is taken.
// Passing the same text twice is harmless.
Result<bool> eitherSlugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, std::string_view path,
                                      int64_t exceptID) {
  return rowFound(
      db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE project_id = ? AND (slug = ? OR slug = ?) AND id <> ?",
                                    tables::documents(db)),
                        {tv::Value(projectID), tv::Value(slug), tv::Value(path), tv::Value(exceptID)}));
}

namespace {

// The insert of d into table and its arguments.
std::string insertStatement(const std::string& table, const WrittenDocument& d, db::Args& args) {
  // The values must stay in the order of the column names below. The text is bound twice, for
  // content and content_md, so both columns start out equal. The row's id is not known yet, so a
  // short ID made from it has to come later, through assignShortID.
  args = {d.projectID, d.title,       d.slug,   d.content,     d.content,  d.description,
          d.fileHash,  tv::Value(""), d.status, d.auditStatus, d.authorID, d.authorName};
  std::string cols =
      "project_id, title, slug, content, content_md, description, file_hash, short_id, status, audit_status, "
      "author_id, author_name";
  // When unset, the column is left out of the statement and the table's own default applies.
  // updateWritten differs: it writes 1 for an unset value.
  if (d.commentsEnabled) {
    cols += ", comments_enabled";
    args.emplace_back(*d.commentsEnabled);
  }
  cols += ", created_at, updated_at";
  args.emplace_back(d.now);
  args.emplace_back(d.now);
  std::string marks;
  // Must run after the last argument is added, since it makes one mark per argument: 14 without
  // comments_enabled, 15 with it.
  for (size_t i = 0; i < args.size(); ++i) marks += i ? ",?" : "?";
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", table, cols, marks);
}

}  // namespace

Result<int64_t> insertWritten(db::Database& db, const WrittenDocument& d) {
  db::Args args;
  std::string sql = insertStatement(tables::documents(db), d, args);
  return db.InsertPrepared(sql, args);
}

// Builds the same row as insertWritten but runs in the caller's transaction and hands the
// duplicate case to InsertUnlessDuplicate. It does no slug lookup of its own.
Result<int64_t> insertWrittenUnlessTaken(db::Transaction& tx, const WrittenDocument& d) {
  db::Args args;
  std::string sql = insertStatement(tables::documents(tx), d, args);
  return tx.InsertUnlessDuplicate(sql, args);
}

// Overwrites the row whatever its state, so d.status also decides whether a recycled document
// becomes live again. An earlier reject_reason is cleared, while short_id and created_at stay as
// they are.
Result<int64_t> updateWritten(db::Database& db, int64_t id, const WrittenDocument& d) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET project_id = ?, title = ?, slug = ?, content = ?, content_md = ?, description = ?, "
                  "file_hash = ?, status = ?, audit_status = ?, reject_reason = NULL, author_id = ?, "
                  "author_name = ?, comments_enabled = ?, updated_at = ? WHERE id = ?",
                  tables::documents(db)),
      {d.projectID, d.title, d.slug, d.content, d.content, d.description, d.fileHash, d.status, d.auditStatus,
       d.authorID, d.authorName, d.commentsEnabled.value_or(1), d.now, id});
}

// Leaves updated_at alone, so giving a document its short ID does not move its search stamp.
Result<int64_t> assignShortID(db::Executor on, int64_t id, std::string_view shortID) {
  return on.Exec(fmt::format("UPDATE {} SET short_id = ? WHERE id = ?", tables::documents(on)),
                 {tv::Value(shortID), tv::Value(id)});
}

// Marks the row instead of deleting it: its texts, project and slug stay, and the live queries
// stop returning it. The audit status is not touched.
Result<int64_t> recycleByID(db::Database& db, int64_t id, int64_t now) {
  return db.UpdatePrepared(fmt::format("UPDATE {} SET status = ?, updated_at = ? WHERE id = ?", tables::documents(db)),
                           {tv::Value(states::kRecycled), tv::Value(now), tv::Value(id)});
}

Result<std::vector<LiveDocumentOwner>> liveOwnerRowsByIDs(db::Database& db, const std::vector<int64_t>& ids) {
  db::Args args;
  // Missing and recycled ids are simply absent, so the result can be shorter than ids, and its
  // order is not set. Match the rows by id, not by position.
  std::string sql = fmt::format("SELECT id, author_id, status FROM {} WHERE {} AND {}", tables::documents(db),
                                states::notRecycled(""), idIn("id", ids, args));
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<LiveDocumentOwner> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("id"), row.int64("author_id"), row.int64("status")});
  }
  return {std::move(out), {}};
}

Result<bool> lockLive(db::Transaction& tx, int64_t id) {
  // On MySQL the row stays locked until the transaction ends, so a later setLiveState or
  // moveToProject in the same transaction acts on the state seen here. Other dialects get a plain
  // read.
  const std::string lock = tx.dialect() == db::Dialect::MySQL ? " FOR UPDATE" : "";
  auto row = tx.Query(
      fmt::format("SELECT id FROM {} WHERE id = ? AND {}{}", tables::documents(tx), states::notRecycled(""), lock),
      {tv::Value(id)});
  if (!row.ok()) return {false, row.err};
  return {!row.value.empty(), {}};
}

// Repeats the live condition in the WHERE clause, so a document recycled in the meantime is not
// brought back. The old reject_reason is dropped along with the old audit status.
Result<int64_t> setLiveState(db::Transaction& tx, int64_t id, int64_t status, int64_t auditStatus, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET status = ?, audit_status = ?, reject_reason = NULL, updated_at = ? "
                             "WHERE id = ? AND {}",
                             tables::documents(tx), states::notRecycled("")),
                 {tv::Value(status), tv::Value(auditStatus), tv::Value(now), tv::Value(id)});
}

// Moves the document only if it is still where the caller last saw it. If document 12 was read in
// project 3 and has since gone to project 4, fromProjectID 3 matches no row and nothing is
// overwritten.
Result<int64_t> moveToProject(db::Transaction& tx, const DocumentMove& m, int64_t now) {
  return tx.Exec(
      fmt::format("UPDATE {} SET project_id = ?, slug = ?, audit_status = ?, reject_reason = NULL, updated_at = ? "
                  "WHERE id = ? AND {} AND project_id = ? AND slug = ?",
                  tables::documents(tx), states::notRecycled("")),
      {tv::Value(m.toProjectID), tv::Value(m.toSlug), tv::Value(m.auditStatus), tv::Value(now), tv::Value(m.id),
       tv::Value(m.fromProjectID), tv::Value(m.fromSlug)});
}

Result<std::vector<StemSlug>> slugsOfStem(db::Database& db, int64_t projectID, std::string_view stem) {
  // The stem "intro" gives the pattern "intro-%", which finds "intro-2" and "intro-old" but not
  // "introduction". The escaping has to agree with the '!' named in the ESCAPE clause, or wildcard
  // characters in a stem would match other slugs.
  const std::string pattern = likeEscaped(stem) + "-%";
  // Equality is computed by the database, so "same" follows the column's collation just as
  // slugTakenInProject does; comparing the strings in C++ could give another answer. Recycled
  // documents are included.
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT slug, slug = ? AS same FROM {} WHERE project_id = ? AND (slug = ? OR slug LIKE ? ESCAPE '!')",
                  tables::documents(db)),
      {tv::Value(stem), tv::Value(projectID), tv::Value(stem), tv::Value(pattern)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<StemSlug> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.text("slug"), row.int64("same") != 0});
  }
  return {std::move(out), {}};
}

// The bound since is inclusive. Rows come in ascending id order, so when more than limit match,
// those with the highest ids are cut off.
Result<std::vector<AuthoredSlug>> slugsAuthoredSince(db::Database& db, int64_t projectID, int64_t authorID,
                                                     int64_t since, int64_t limit) {
  return typedRows<AuthoredSlug>(
      db.GetAllPrepared(fmt::format("SELECT id, slug FROM {} WHERE project_id = ? AND author_id = ? AND "
                                    "created_at >= ? AND {} ORDER BY id ASC LIMIT ?",
                                    tables::documents(db), states::notRecycled("")),
                        {tv::Value(projectID), tv::Value(authorID), tv::Value(since), tv::Value(limit)}),
      [](const tv::Map& m) {
        db::Row row(m);
        return AuthoredSlug{row.int64("id"), row.text("slug")};
      });
}

Result<std::vector<int64_t>> liveIDsInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs,
                                                 int64_t authorID, int64_t offset, int64_t limit) {
  db::Args args;
  std::string sql = fmt::format("SELECT id FROM {} WHERE {} ORDER BY id ASC", tables::documents(db),
                                writerInProjects(projectIDs, authorID, args));
  // A limit of zero or less returns every match and ignores offset. With limit 50 and offset 100
  // the 101st to 150th ids come back; the order by id keeps the pages from overlapping while the
  // rows stay the same.
  if (limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(limit);
    args.emplace_back(offset);
  }
  auto rows = db.GetAllPrepared(sql, args);
  return int64Column(rows, "id");
}

// Uses the same WHERE clause as liveIDsInProjectsOf, so the total fits its pages. Change the
// filter in writerInProjects, not in one of the two.
Result<int64_t> countLiveInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t authorID) {
  db::Args args;
  auto n = db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", tables::documents(db),
                                         writerInProjects(projectIDs, authorID, args)),
                             args);
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

// Lists each project once, however many live documents the author has there; recycled ones alone
// do not bring a project in.
Result<std::vector<int64_t>> liveProjectsOfAuthor(db::Database& db, int64_t authorID) {
  auto rows =
      db.GetAllPrepared(fmt::format("SELECT DISTINCT project_id FROM {} WHERE author_id = ? AND {} ORDER BY project_id",
                                    tables::documents(db), states::notRecycled("")),
                        {tv::Value(authorID)});
  return int64Column(rows, "project_id");
}

Result<std::vector<FolderSlug>> liveFolderSlugs(db::Database& db, const ReaderRule& rule) {
  SQLCondition visible = readerVisibleSQL(rule);
  // The rule's arguments go first because its condition stands in the SELECT list, ahead of the
  // LIKE placeholder.
  db::Args args = visible.args;
  // Matches slugs with a slash anywhere, so "guide/setup" is read and "setup" is not.
  args.emplace_back(std::string("%/%"));
  // The project is left-joined: a document without one is the writer's own
  // folder still, one readers never see.
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT d.slug, d.author_id, CASE WHEN {} THEN 1 ELSE 0 END AS visible FROM {} d LEFT JOIN {} p "
                  "ON p.id = d.project_id WHERE {} AND d.slug LIKE ?",
                  visible.sql, tables::documents(db), tables::projects(db), states::notRecycled("d")),
      args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<FolderSlug> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    // Text only: a slug stored as a number is no folder.
    const tv::Value& slug = row.value("slug");
    // Gives one entry per document, so a folder holding several documents appears several times.
    // Documents hidden from readers are kept and flagged rather than dropped, with the author's id
    // beside them for the caller to decide on.
    out.push_back(
        {slug.isString() ? slug.asString() : std::string(), row.int64("author_id"), row.int64("visible") != 0});
  }
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
