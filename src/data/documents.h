// The documents table: counts, lookups and lists every subsystem reads.
// States come from data/document_states.h; the reader rule is an argument
// (data/reader_rule.h), never text pasted into a caller's statement. Each
// lookup hands out a row type holding exactly the columns it selects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/reader_rule.h"
#include "db/database.h"
#include "db/executor.h"
#include "db/migrations.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::data {

// Every column of a document row (SELECT *); the nullable ones are none for
// NULL.
struct DocumentRow {
  int64_t id = 0, projectID = 0;
  std::optional<int64_t> categoryID;
  std::string title, slug, shortID;
  std::optional<std::string> content, contentMD, description;
  std::string fileHash;
  int64_t status = 0, auditStatus = 0;
  std::optional<std::string> rejectReason;
  int64_t auditedBy = 0, auditedAt = 0, publishedAt = 0, authorID = 0;
  std::string authorName;
  int64_t commentsEnabled = 0, viewCount = 0, likeCount = 0, favoriteCount = 0, commentCount = 0;
  int64_t createdAt = 0, updatedAt = 0;
  // content_md, else content ("" when both are empty or NULL).
  const std::string& markdown() const;
  static DocumentRow fromRow(const db::Row& row);
};

// id and file_hash of a document, as the author's cache check reads them.
struct DocumentFile {
  int64_t id = 0;
  std::string fileHash;
};

namespace documents {

// Documents waiting for review, the recycle bin left out.
Result<int64_t> countPendingReview(db::Database& db);
// Whether the site holds any document outside the recycle bin.
Result<bool> anyLive(db::Database& db);

// The stored Markdown of a document: content_md, else content; "" when the
// row holds neither or is missing.
Result<std::string> storedMarkdown(db::Database& db, int64_t id);
// Every column of a document row; none when missing.
Result<std::optional<DocumentRow>> byID(db::Database& db, int64_t id);
// Every column of the documents with the ids ids[from, to), in one statement.
Result<std::vector<DocumentRow>> byIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from, size_t to);
// (id, bytes of content and content_md) of the documents ids[from, to).
Result<std::vector<std::pair<int64_t, int64_t>>> textBytesByIDs(db::Database& db, const std::vector<int64_t>& ids,
                                                                size_t from, size_t to);

// The id and author_id of a document; none when missing.
struct DocumentOwner {
  int64_t id = 0, authorID = 0;
};
Result<std::optional<DocumentOwner>> ownerOf(db::Database& db, int64_t id);
// The slugs of published documents (whatever their review), at most limit.
Result<std::vector<std::string>> publishedSlugs(db::Database& db, int64_t limit);
// Writes the author's display name into every document of theirs.
Result<int64_t> setAuthorName(db::Database& db, int64_t authorID, std::string_view name);

// view_count, status and audit_status of a document; none when missing.
struct DocumentViews {
  int64_t viewCount = 0, status = 0, auditStatus = 0;
};
Result<std::optional<DocumentViews>> viewsByID(db::Database& db, int64_t id);
// Adds n views to the document while it is published (approved too while
// auditOn); the number of rows changed.
Result<int64_t> addViews(db::Database& db, int64_t id, int64_t n, bool auditOn);
// Every column of the document while it is published (approved too while
// auditOn); none otherwise.
Result<std::optional<DocumentRow>> publishedByID(db::Database& db, int64_t id, bool auditOn);
// The slugs of the documents (any status) below the logical path (the
// path, "/", and anything after it; every character of the path matches
// only itself).
Result<std::vector<std::string>> slugsBelow(db::Database& db, std::string_view path);

// ---- what readers may see under a rule ----

// A document of the read API's lists: the project's list reads the first
// columns, the latest list all of them.
struct ListedDocument {
  int64_t id = 0;
  std::string title, slug;
  std::optional<std::string> description;
  std::string authorName;
  int64_t viewCount = 0, updatedAt = 0;
  // The latest list's alone.
  std::optional<int64_t> projectID, favoriteCount, likeCount, createdAt;
};
// The project's visible documents, by id.
Result<std::vector<ListedDocument>> visibleInProject(db::Database& db, const ReaderRule& rule, int64_t projectID);
// The limit visible documents updated last (newest first, ties by id),
// read from the documents first so that an index stops at the limit.
Result<std::vector<ListedDocument>> visibleLatest(db::Database& db, const ReaderRule& rule, int64_t limit);

// A document as a tree lists it.
struct TreeDocument {
  int64_t id = 0;
  std::string title, slug;
};
// The visible documents of one level of a project's category tree
// (categoryID 0: those in no category), by id.
Result<std::vector<TreeDocument>> visibleInCategory(db::Database& db, const ReaderRule& rule, int64_t projectID,
                                                    int64_t categoryID);

// Whether readers may see the document (one statement).
Result<bool> visibleExists(db::Database& db, const ReaderRule& rule, int64_t id);
// The document's id and author when readers may see it; none otherwise.
Result<std::optional<DocumentOwner>> visibleOwner(db::Database& db, const ReaderRule& rule, int64_t id);
// The visible documents counted per project (project_id, directory_id, n).
struct ProjectCount {
  int64_t projectID = 0, directoryID = 0, count = 0;
};
Result<std::vector<ProjectCount>> visibleCountsByProject(db::Database& db, const ReaderRule& rule);

// ---- outside the recycle bin ----

// The ids of the documents of these projects, in id order; limit > 0 pages
// them (offset below 0 counts as 0).
Result<std::vector<int64_t>> liveIDsInProjects(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t offset,
                                               int64_t limit);
Result<int64_t> countLiveInProjects(db::Database& db, const std::vector<int64_t>& projectIDs);
// The projects that hold at least one document (project_id as stored).
Result<std::vector<int64_t>> projectsWithLiveDocuments(db::Database& db);
// The author's documents of one project, in id order.
Result<std::vector<DocumentFile>> liveByAuthorInProject(db::Database& db, int64_t projectID, int64_t authorID);

// ---- a writer's own view ----

// The writer's counts in one row: project_count, document_count,
// favorite_count (favourites the writer gave), published_count,
// pending_count, draft_count, rejected_count, view_count, like_count,
// received_favorite_count, comment_count.
struct AuthorSummary {
  int64_t projects = 0, documents = 0, favoritesGiven = 0, published = 0, pending = 0, drafts = 0, rejected = 0;
  int64_t views = 0, likes = 0, favoritesReceived = 0, comments = 0;
};
Result<AuthorSummary> authorSummary(db::Database& db, int64_t userID);
// The user's favourites, newest first, with their document, project and
// directory columns and readable (true when readers may see the document
// under rule); the project's and the directory's columns are none when the
// document has no such row (a left join).
struct Favorite {
  int64_t id = 0, createdAt = 0, documentID = 0;
  int64_t projectID = 0;
  std::string title, slug;
  std::optional<std::string> description;
  int64_t viewCount = 0, likeCount = 0, favoriteCount = 0;
  std::optional<int64_t> projectRowID, projectStatus;
  std::optional<std::string> projectName, projectSlug;
  std::optional<int64_t> categoryType, directoryID;
  std::optional<std::string> directoryPath, directoryName;
  bool readable = false;
};
Result<std::vector<Favorite>> favorites(db::Database& db, const ReaderRule& rule, int64_t userID);

}  // namespace documents
}  // namespace tv::data

// ----------------------------------------------------------------------
// What readers reach of the documents table: one document by its public
// path or ID, the rows of a project's tree, the search, the counters of the
// reader actions and the reports on documents. Lookups that apply only the
// published part of the reader rule take the audit switch (the directories
// are checked on the row found); the others take the rule.
namespace tv::data::documents {

// ---- one document by its path or ID ----

// Every column of the project's document with this slug while it is
// published (approved too while auditOn); none otherwise.
Result<std::optional<DocumentRow>> publishedBySlugInProject(db::Database& db, int64_t projectID, std::string_view slug,
                                                            bool auditOn);
// Every column of the published document with this logical path (its
// slug) in an active project, site-wide; none otherwise.
Result<std::optional<DocumentRow>> publishedByPath(db::Database& db, std::string_view slug, bool auditOn);
// Every column of the published document with this id in an active
// project; none otherwise.
Result<std::optional<DocumentRow>> publishedByIDInActiveProject(db::Database& db, int64_t id, bool auditOn);
// The document (whatever its state) with its active project, for telling
// where a public ID lives; none when it is missing or its project is not
// active.
struct DocumentPlace {
  int64_t id = 0;
  std::string slug, title;
  int64_t projectID = 0;
  // The project's.
  std::string projectSlug;
  int64_t directoryID = 0, categoryType = 0;
};
Result<std::optional<DocumentPlace>> withActiveProjectByID(db::Database& db, int64_t id);

// ---- a project's tree ----

// Every document of these projects readers may see under the rule, with
// its project, in one statement (none for no projects).
struct ProjectTreeDocument {
  int64_t projectID = 0;
  TreeDocument document;
};
Result<std::vector<ProjectTreeDocument>> visibleTreesOfProjects(db::Database& db, const ReaderRule& rule,
                                                                const std::vector<int64_t>& projectIDs);

// ---- search ----
//
// The search index's candidates are read again under the rule: the rows of
// those ids that are still visible (in no particular order), with what
// their public URLs need of their projects, in one statement. No statement
// for no ids.
struct SearchHit {
  int64_t id = 0;
  std::string title, slug;
  std::optional<std::string> description;
  int64_t projectID = 0, status = 0, auditStatus = 0;
  // The project's.
  std::string projectSlug;
  int64_t directoryID = 0, categoryType = 0;
  // The path prefix of the project's directory when that directory is
  // active (none otherwise), and whether an active directory links the
  // project (what makes a category a site project).
  std::optional<std::string> directoryPrefix;
  bool projectLinked = false;
};
Result<std::vector<SearchHit>> visibleByIDs(db::Database& db, const std::vector<int64_t>& ids, const ReaderRule& rule);

// ---- the counters of the reader actions ----

enum class ReaderCounter { Views, Likes, Favorites };
// The counter of the document; 0 for a missing row.
Result<int64_t> readerCounter(db::Database& db, int64_t id, ReaderCounter c);
// Raises the counter by one; the rows changed.
Result<int64_t> raiseReaderCounter(db::Database& db, int64_t id, ReaderCounter c);
// Lowers the counter by n, never below 0; the rows changed.
Result<int64_t> lowerReaderCounter(db::Database& db, int64_t id, ReaderCounter c, int64_t n);

// ---- reports on documents (with their document's row) ----

// A user's reports ("mine") or the reports on the user's documents
// ("received"), optionally of one status.
struct UserReportFilter {
  int64_t userID = 0;
  bool received = false;
  std::optional<int64_t> status;
};
Result<int64_t> countUserReports(db::Database& db, const UserReportFilter& f);
// Newest first: the report's columns, doc_row_id (none when the document is
// gone), document_title, slug, author_id, project_id and reporter_name; the
// document's columns are none when it is gone.
struct UserReport {
  int64_t id = 0, documentID = 0, userID = 0;
  std::string reason;
  std::optional<std::string> detail;
  int64_t status = 0;
  std::optional<std::string> adminNote;
  int64_t createdAt = 0, handledAt = 0, handledBy = 0;
  std::optional<int64_t> documentRowID;
  std::optional<std::string> documentTitle, slug;
  std::optional<int64_t> authorID, projectID;
  std::optional<std::string> reporterName;
};
Result<std::vector<UserReport>> userReportList(db::Database& db, const UserReportFilter& f, int64_t limit,
                                               int64_t offset);
// One report with its document's author (inner join): id, status,
// document_id, user_id, author_id.
struct ReportWithAuthor {
  int64_t id = 0, status = 0, documentID = 0, userID = 0, authorID = 0;
};
Result<std::optional<ReportWithAuthor>> reportAndAuthor(db::Database& db, int64_t reportID);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// The documents table as the public categories' screens and writes read it:
// the counts of a public category (its site project's documents and its
// user categories', on their own or inside the delete's transaction), and
// the logical paths the category renames rewrite (inside the caller's
// transaction).
namespace tv::data::documents {

// The documents of a project, in every state.
Result<int64_t> countAllInProject(db::Executor on, int64_t projectID);
// The documents, in every state, of the active user categories of a root.
Result<int64_t> countAllInUserCategoriesOf(db::Executor on, int64_t rootID);

// A document's id and its logical path (slug, "" unless text).
struct DocumentPath {
  int64_t id = 0;
  std::string slug;
};
// Every document of a project, in every state.
Result<std::vector<DocumentPath>> pathsInProject(db::Transaction& tx, int64_t projectID);
// Moves the document to another logical path.
Result<int64_t> setLogicalPath(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// The documents a link between Markdown files may point at: the lowest id
// of a published document of one project by slug or by file name, and the
// rows those links are checked against before they are shown.
namespace tv::data::documents {

// What a run of link-target lookups found: for each key, in the keys'
// order, the lowest id of a published document of the project (0 for none),
// and the error of the first statement that failed (its keys found nothing;
// the other statements still ran).
struct LinkTargetIDs {
  std::vector<int64_t> ids;
  Error failed;
};

// By exact slug ("slug = ?", the database's collation deciding as it would
// for one key at a time). Many keys per statement, one UNION ALL branch
// each: at most 450 branches and 900 bound values, their text under half
// the server's statement limit (and 4 MiB).
LinkTargetIDs lowestPublishedBySlug(db::Database& db, int64_t projectID, const std::vector<std::string_view>& keys);
// By file name: a slug that is the name or ends in "/" and the name, found
// through the file-name index over (project_id, the slug's last segment);
// the comparison itself stays the exact one, the index only narrows the
// rows it reads. A "%" or "_" in a name matches only itself. Batched as
// lowestPublishedBySlug.
LinkTargetIDs lowestPublishedByFileName(db::Database& db, int64_t projectID,
                                        const std::vector<std::string_view>& names);

// Those of the documents ids[from, to) that are published (approved too
// while the rule's audit is on), in one statement; the caller checks the
// rest of the rule against their project.
struct LinkTarget {
  int64_t id = 0;
  std::string slug;
  int64_t projectID = 0, status = 0, auditStatus = 0;
};
Result<std::vector<LinkTarget>> publishedLinkTargetsByIDs(db::Database& db, const ReaderRule& rule,
                                                          const std::vector<int64_t>& ids, size_t from, size_t to);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// What the search index over published documents reads: the stamp of every
// document with status 1, and the texts of a run of them with what the
// reader rule needs of them (kept beside their words, so that a search
// applies the rule inside the match). A stamp is the later of the
// document's and its project's updated_at, so that a change of the project
// (its state, its directory) reaches its documents' attributes; who may see
// a hit is still decided again when it is answered.
namespace tv::data::documents {

struct SearchStamp {
  int64_t id = 0;
  int64_t updatedAt = 0;
};

// Every document with status 1 (two index-only reads on MariaDB: the
// documents' stamps by idx_documents_status_audit, their projects' by
// idx_documents_project_status).
Result<std::vector<SearchStamp>> searchStamps(db::Database& db);

struct SearchText {
  int64_t id = 0;
  int64_t updatedAt = 0;                     // the stamp, as searchStamps gives it
  std::string title, description, markdown;  // markdown: content_md, else content
  // What the reader rule reads: the document's review, project and
  // logical path (text only), its project's directory, and whether that
  // project exists and is active.
  int64_t auditStatus = 0, projectID = 0, directoryID = 0;
  std::string slug;
  bool projectActive = false;
};

// The texts of those of ids that still have status 1 (at most a few
// hundred ids a call).
Result<std::vector<SearchText>> searchTexts(db::Database& db, const std::vector<int64_t>& ids);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// The documents table as the writing side changes it: the rows a save, a
// delete, a move and a batch read and write, the taken paths of a project,
// an import's paths of one name, and the selections of the writer's cache
// rebuild and folder list. The rules (who may write, which path) stay with
// the callers; these functions only send the statements.
namespace tv::data::documents {

// The columns of a document row the writing side reads, from a read of
// every column.
struct WriterDocument {
  int64_t id = 0, projectID = 0, authorID = 0;
  std::string title, slug, description;
  std::string content, contentMD;  // "" for NULL
  int64_t status = 0, auditStatus = 0;
  int64_t commentsEnabled = 0;  // 0 for NULL
  static WriterDocument fromRow(const db::Row& row);
};
// Every column of a document outside the recycle bin; none when missing.
Result<std::optional<WriterDocument>> liveWholeRow(db::Database& db, int64_t id);
// Every column of a document of that project, any status.
Result<std::optional<WriterDocument>> wholeRowInProject(db::Database& db, int64_t id, int64_t projectID);

// Whether a document of the project other than exceptID, in any status (the
// recycle bin too), holds the slug.
Result<bool> slugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, int64_t exceptID);
// The same for either of two slugs (a path with and without its extension).
Result<bool> eitherSlugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, std::string_view path,
                                      int64_t exceptID);

// The columns a save or an import writes; the texts are read during the call.
struct WrittenDocument {
  int64_t projectID = 0;
  std::string_view title, slug, content, description, fileHash;
  int64_t status = 0, auditStatus = 0;
  int64_t authorID = 0;
  std::string_view authorName;
  // nullopt leaves comments_enabled to the column's default on insert, and
  // writes 1 on update.
  std::optional<int> commentsEnabled;
  int64_t now = 0;
};
// Inserts the row with its text as content and content_md, short_id empty,
// created_at = updated_at = now; the new id.
Result<int64_t> insertWritten(db::Database& db, const WrittenDocument& d);
// Updates the row's columns and clears reject_reason; short_id and
// created_at stay. The rows changed.
Result<int64_t> updateWritten(db::Database& db, int64_t id, const WrittenDocument& d);
// The insert inside the caller's transaction (an import's files are stored
// together). A path the project holds already (the unique key over
// project_id and slug) comes back as ErrorKind::Duplicate with the
// transaction still usable.
Result<int64_t> insertWrittenUnlessTaken(db::Transaction& tx, const WrittenDocument& d);
// Gives the document its short id (on its own after a save, inside the
// import's transaction after its insert).
Result<int64_t> assignShortID(db::Executor on, int64_t id, std::string_view shortID);
// Puts the document into the recycle bin, whatever its status.
Result<int64_t> recycleByID(db::Database& db, int64_t id, int64_t now);

// ---- batches and moves; the writes run inside the caller's transaction ----

// A document's owner and status.
struct LiveDocumentOwner {
  int64_t id = 0, authorID = 0, status = 0;
};
// Those of the documents ids that are outside the recycle bin, in one
// statement.
Result<std::vector<LiveDocumentOwner>> liveOwnerRowsByIDs(db::Database& db, const std::vector<int64_t>& ids);
// Locks the document's row while it is outside the recycle bin (FOR UPDATE
// on MySQL); whether it was there.
Result<bool> lockLive(db::Transaction& tx, int64_t id);
// Sets status and review state and clears reject_reason while the document
// is outside the recycle bin; the rows changed.
Result<int64_t> setLiveState(db::Transaction& tx, int64_t id, int64_t status, int64_t auditStatus, int64_t now);

// A document's move, written only while it is still where it was planned.
struct DocumentMove {
  int64_t id = 0;
  int64_t fromProjectID = 0;
  std::string_view fromSlug;
  int64_t toProjectID = 0;
  std::string_view toSlug;
  int64_t auditStatus = 0;
};
// Moves the document outside the recycle bin (review state set,
// reject_reason cleared, updated_at now); the rows changed, 0 when it is no
// longer in fromProjectID at fromSlug.
Result<int64_t> moveToProject(db::Transaction& tx, const DocumentMove& m, int64_t now);

// ---- an import's paths ----

// A slug an import's stem meets: the stem itself (same) or one below it.
struct StemSlug {
  std::string slug;
  bool same = false;
};
// The slugs of the project's documents, in any status, that are the stem or
// begin with "stem-" (the stem's LIKE wildcards escaped), compared as the
// database compares slugs.
Result<std::vector<StemSlug>> slugsOfStem(db::Database& db, int64_t projectID, std::string_view stem);
// The ids and slugs of the author's documents of the project created at or
// after since, outside the recycle bin, in id order, at most limit: what
// an import of that author may have stored since then.
struct AuthoredSlug {
  int64_t id = 0;
  std::string slug;
};
Result<std::vector<AuthoredSlug>> slugsAuthoredSince(db::Database& db, int64_t projectID, int64_t authorID,
                                                     int64_t since, int64_t limit);

// ---- the writer's own selections, outside the recycle bin ----

// The ids of the documents of these projects (ids above 0, at least one),
// in id order; authorID above 0 keeps only that author's; limit above 0
// pages them.
Result<std::vector<int64_t>> liveIDsInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs,
                                                 int64_t authorID, int64_t offset, int64_t limit);
Result<int64_t> countLiveInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t authorID);
// The distinct projects of the author's documents, in order.
Result<std::vector<int64_t>> liveProjectsOfAuthor(db::Database& db, int64_t authorID);
// Every document outside the recycle bin whose slug holds a folder: its
// slug, its author and whether readers may see it under rule (the rows of
// the writers' folder suggestions, read by their builder, not a request).
struct FolderSlug {
  std::string slug;
  int64_t authorID = 0;
  bool visible = false;
};
Result<std::vector<FolderSlug>> liveFolderSlugs(db::Database& db, const ReaderRule& rule);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// The documents table as a writer's list of their own documents: which
// documents the list covers, their counts by state and one page of rows with
// the columns of their project and directory.
namespace tv::data::documents {

// Which documents the list covers: the author's own, out of the recycle
// bin, optionally narrowed to a project, a directory's path or a project's
// directory. Its condition is read by the list's statements alone.
class WriterListScope {
 public:
  explicit WriterListScope(int64_t authorID);
  void narrowToProject(int64_t projectID);
  // The document at the path or below it (the path as text, not a pattern).
  void narrowToPath(const std::string& path);
  void narrowToProjectDirectory(int64_t directoryID);

 private:
  friend struct WriterListStatements;
  // Over documents d and their projects p (left-joined).
  std::string where_;
  db::Args args_;
};

// How many documents of the scope have one pair of state columns.
struct WriterStateCount {
  int64_t status = 0, auditStatus = 0, count = 0;
  static WriterStateCount fromRow(const tv::Map& row);
};
// Over every document of the scope, in one statement.
Result<std::vector<WriterStateCount>> countByListState(db::Database& db, const WriterListScope& scope);

// The state a row of the list shows. Draft: not published. Published:
// published, and approved while review is on. In review: published, neither
// approved nor rejected, while review is on. Rejected: published and
// rejected, while review is on. With review off the last two hold nothing.
enum class WriterListState { Draft, Published, InReview, Rejected };
// The list's order; ties by id, newest first.
enum class WriterListOrder { UpdatedDesc, TitleAsc, TitleDesc };

// One row of the list with the columns of its project and directory.
struct WriterListRow {
  int64_t id = 0, projectID = 0;
  std::string title, slug, shortID;
  int64_t status = 0, auditStatus = 0;
  std::optional<std::string> rejectReason;
  int64_t viewCount = 0, updatedAt = 0;
  int64_t charCount = 0;                   // of the first of content_md and content that is not blank
  std::optional<std::string> projectName;  // none without a project
  std::string projectSlug;
  std::optional<int64_t> categoryType;  // none without a project
  int64_t projectDirectoryID = 0, projectStatus = 0;
  std::string projectDirectory, directoryName;  // the bound directory's path prefix and name
  static WriterListRow fromRow(const tv::Map& row);
};
// limit rows of the scope from offset in the list's order, narrowed to a
// state. The page's ids are chosen on the narrow columns first, so the texts
// (for the character count) are read for its rows alone, however deep the
// page.
Result<std::vector<WriterListRow>> writerListPage(db::Database& db, const WriterListScope& scope,
                                                  std::optional<WriterListState> state, bool reviewOn,
                                                  WriterListOrder order, int64_t limit, int64_t offset);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// The console's questions over the documents table: the dashboard's counters
// and recent changes, the documents of the directory screens, the document
// list and its export, the editor, status changes, moves and deletions, the
// recycle bin, the review queue and the reports list. The console decides
// what a failure shows; these return it. A function taking a
// db::Transaction& sends one statement inside the caller's transaction (a
// write: for one document, the rows it changed); one taking a db::Executor
// runs on its own or inside one.
namespace tv::data::documents {

// ---- the dashboard ----

// Pending review, the recycle bin included.
Result<int64_t> countPendingWithRecycled(db::Database& db);
// The dashboard's document counters: every document, those published and
// approved, pending review and rejected (the recycle bin included), drafts,
// and the views and likes of all, in one pass over an index that holds the
// states and both counts (zeros when the database returns no row).
struct DashboardTally {
  int64_t documents = 0, published = 0, pending = 0, drafts = 0, rejected = 0, views = 0, likes = 0;
};
Result<DashboardTally> dashboardTally(db::Database& db);
// The limit documents updated last.
struct RecentChange {
  int64_t id = 0, projectID = 0, status = 0, auditStatus = 0, viewCount = 0, updatedAt = 0;
  std::optional<std::string> title;  // none for NULL
  std::string slug;
};
Result<std::vector<RecentChange>> recentChanges(db::Database& db, int64_t limit);

// ---- the directory screens ----

// The documents (any status) whose slug is path or lies below it (every
// character of the path matches only itself), counted or their ids.
Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path);
// The documents (any status) of the project (any status) whose slug is
// projectSlug; 0 when there is no such project.
Result<int64_t> countInProjectWithSlug(db::Database& db, const std::string& projectSlug);
Result<std::vector<int64_t>> idsAtOrBelowPath(db::Transaction& tx, const std::string& path);
Result<std::vector<int64_t>> idsInProject(db::Transaction& tx, int64_t projectID);
// The folders directly below path (a logical path, no slash at either end)
// that the slugs of documents (any status) hold, by name, each with
// whether a folder lies below it in turn; read from the index of the slugs
// in one statement, so the answer holds one level, never the documents.
struct ChildFolder {
  std::string name;
  bool hasFolders = false;
};
Result<std::vector<ChildFolder>> foldersBelow(db::Database& db, std::string_view path);
// Whether any document's slug holds a folder below path (the first such
// slug ends the read).
Result<bool> anyFolderBelow(db::Database& db, std::string_view path);
// Deletes the document, whatever its state.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id);

// ---- the document list and its export ----

// Approved documents outside the recycle bin, narrowed by keyword (title,
// content or description holding it as it is, "%" and "_" included), the
// project's slug or else a folder, a status and a list of ids.
struct ConsoleListFilter {
  std::string keyword;
  std::string belowPath;    // slugs below this logical path, matched literally; "" for none
  std::string projectSlug;  // the project's slug equal to it; "" for none
  std::optional<int64_t> status;
  std::vector<int64_t> among;  // only these ids; empty for any
};
Result<int64_t> countConsoleList(db::Database& db, const ConsoleListFilter& f);
// The ids of the list in its order: one page of them (read from the index
// of the sort column, never over whole rows) or, without a window, all of
// them (a keyword's matches, whose texts are read once for the count and
// the page). sortKey is a column of the console's fixed table of sorts
// (consoleSortKey); the id breaks ties, newest first.
struct ConsoleWindow {
  int64_t limit = 0, offset = 0;
};
// The key of the sort in force: key when the table has it (matched case
// for case), else "created_at".
std::string_view consoleSortKey(std::string_view key);
Result<std::vector<int64_t>> consoleListIDs(db::Database& db, const ConsoleListFilter& f, std::string_view sortKey,
                                            bool ascending, std::optional<ConsoleWindow> window);
// A row of the list: the document with its project, the path prefix of
// the project's active directory and its length in characters (counted
// for these rows only). The project's columns are "" and 0 without one.
struct ConsoleListRow {
  int64_t id = 0, projectID = 0, viewCount = 0, status = 0, auditStatus = 0, createdAt = 0, updatedAt = 0;
  std::string title, slug;
  std::string projectSlug, projectName;
  int64_t categoryType = 0, projectDirectoryID = 0;
  std::string projectDirectory;  // "" when the directory is missing or inactive
  int64_t charCount = 0;
};
// The rows of those ids, in their order (a row deleted meanwhile left out).
Result<std::vector<ConsoleListRow>> consoleListEntries(db::Database& db, const std::vector<int64_t>& ids);
// One page of the list: its ids, then their rows.
Result<std::vector<ConsoleListRow>> consoleListPage(db::Database& db, const ConsoleListFilter& f,
                                                    std::string_view sortKey, bool ascending, int64_t limit,
                                                    int64_t offset);
// The list's totals: all of it, the published ones and the drafts (zeros
// when the database returns no row).
struct ConsoleTotals {
  int64_t total = 0, published = 0, draft = 0;
};
Result<ConsoleTotals> consoleTotals(db::Database& db);
// At most limit rows of the export, newest update first.
struct ConsoleExportRow {
  int64_t id = 0, projectID = 0, viewCount = 0, status = 0, createdAt = 0, updatedAt = 0;
  std::string title, slug, projectSlug;
};
Result<std::vector<ConsoleExportRow>> consoleExportRows(db::Database& db, const ConsoleListFilter& f, int64_t limit);

// ---- the editor ----

// What the editor loads of any document ("" for NULL texts; projectSlug
// none without a project).
struct ConsoleEditorDocument {
  int64_t id = 0, status = 0, projectID = 0;
  std::string title, slug, content, contentMD, description;
  std::optional<std::string> projectSlug;
};
Result<std::optional<ConsoleEditorDocument>> forConsoleEditor(db::Database& db, int64_t id);
// The stored slug of any document; none for no row.
Result<std::optional<std::string>> slugByID(db::Executor on, int64_t id);
// Another document (any status) has exactly this slug (the first such row
// ends the read).
Result<bool> slugHeldByOther(db::Executor on, std::string_view slug, int64_t exceptID);
// The edited fields of a document.
struct ConsoleEdit {
  int64_t id = 0;
  std::string title, slug, content, description, fileHash;
  int64_t status = 0;
};
// Writes the edited fields (content also as content_md) and approves the
// document, in one transaction; false when no row has that id.
Result<bool> saveConsoleEdit(const db::DatabasePtr& db, const ConsoleEdit& e, int64_t now);

// ---- status, moves and deletions ----

// The status of a document outside the recycle bin; none for no such row.
Result<std::optional<int64_t>> statusOutsideRecycleBin(db::Database& db, int64_t id);
// Sets the status of the document while it is outside the recycle bin.
Result<int64_t> setStatusOutsideRecycleBin(db::Transaction& tx, int64_t id, int64_t status, int64_t now);
// Puts the document into the recycle bin unless it is there already.
Result<int64_t> moveToRecycleBin(db::Transaction& tx, int64_t id, int64_t now);
// Gives the document (any status) a new project and slug.
Result<int64_t> rehome(db::Transaction& tx, int64_t id, int64_t projectID, std::string_view slug, int64_t now);

// ---- the recycle bin ----

// Documents in the recycle bin, narrowed by keyword (title, slug or
// description); a page of them with their project, updated last first.
struct RecycledDocument {
  int64_t id = 0, projectID = 0, viewCount = 0, status = 0, auditStatus = 0, createdAt = 0, updatedAt = 0;
  std::string title, slug, authorName, projectSlug, projectName;
};
Result<int64_t> countRecycleBin(db::Database& db, std::string_view keyword);
Result<std::vector<RecycledDocument>> recycleBinPage(db::Database& db, std::string_view keyword, int64_t limit,
                                                     int64_t offset);
// Back as a draft / removed for good; only a document in the recycle bin.
Result<int64_t> restoreFromRecycleBin(db::Transaction& tx, int64_t id, int64_t now);
Result<int64_t> purgeFromRecycleBin(db::Transaction& tx, int64_t id);

// ---- the review queue ----

// Documents outside the recycle bin, of one audit status (none: any) and
// with the text in the title ("" for any).
struct ReviewFilter {
  std::optional<int64_t> auditStatus;
  std::string q;
};
Result<int64_t> countReviewQueue(db::Database& db, const ReviewFilter& f);
// A page of the queue with project and submitter, updated last first.
// Texts are "" for NULL, times 0.
struct ReviewQueueRow {
  int64_t id = 0, projectID = 0, status = 0, auditStatus = 0, authorID = 0;
  int64_t createdAt = 0, updatedAt = 0, publishedAt = 0;
  std::string shortID, title, slug, rejectReason, authorName, projectName, projectSlug, submitter;
};
Result<std::vector<ReviewQueueRow>> reviewQueuePage(db::Database& db, const ReviewFilter& f, int64_t limit,
                                                    int64_t offset);
// The document with its project's name and slug and its submitter,
// whatever its state: the queue's columns, its texts and its review time.
struct ReviewDocument : ReviewQueueRow {
  std::string content, contentMD, description;
  int64_t auditedAt = 0;
};
Result<std::optional<ReviewDocument>> forReview(db::Database& db, int64_t id);
// Decides the document while it is pending and outside the recycle bin:
// approval publishes it, rejection records the reason.
Result<int64_t> approvePending(db::Transaction& tx, int64_t id, int64_t actingUser, int64_t now);
Result<int64_t> rejectPending(db::Transaction& tx, int64_t id, std::string_view reason, int64_t actingUser,
                              int64_t now);
// The directory of the document's project (0 when it has none); none when
// the document is missing.
Result<std::optional<int64_t>> directoryOfProjectOf(db::Database& db, int64_t id);
// author_id of the document; none when it is missing or NULL.
Result<std::optional<int64_t>> authorOf(db::Database& db, int64_t id);

// ---- reports ----

// Reports of one status (none: any) whose detail, reason, document title or
// reporter's name holds the text ("" for any).
struct ReportListFilter {
  std::optional<int64_t> status;
  std::string q;
};
Result<int64_t> countReports(db::Database& db, const ReportListFilter& f);
// A page of the reports with their document, reporter and handler, newest
// first. Texts are "" for NULL (documentTitle "" when the document is
// gone), ids and times 0.
struct ReportRow {
  int64_t id = 0, documentID = 0, userID = 0, status = 0, handledBy = 0, handledAt = 0, createdAt = 0;
  std::string reason, detail, adminNote, documentTitle, shortID, slug, username, handledByName;
};
Result<std::vector<ReportRow>> reportsPage(db::Database& db, const ReportListFilter& f, int64_t limit, int64_t offset);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// Which documents refer to or own attachments: the stored texts of every
// document, read a few at a time for the reference checks, and the
// attachment lists that show each file beside its uploader, its document
// and its project (the user centre's list of one uploader's files and the
// console's list of everyone's).
namespace tv::data::documents {

// The two stored texts of a document ("" for NULL).
struct DocumentTexts {
  int64_t id = 0;
  std::string contentMD, content;
};
// The texts of the documents with an id above afterID, in id order, at most
// limit of them; every project and every status (drafts and the recycle bin
// included).
Result<std::vector<DocumentTexts>> textsAfter(db::Database& db, int64_t afterID, int64_t limit);

// An attachment record as its table holds it, a NULL column read as the
// default below. The attachment store makes its own rows with it too.
struct AttachmentRecord {
  int64_t id = 0;
  int64_t userID = 0;
  int64_t documentID = 0;
  int64_t projectID = 0;
  int64_t groupID = 0;
  std::string driver = "local";  // "local" when the column is null
  std::string attachKey;
  std::string filename = "file";  // "file" when the column is null
  int64_t sizeBytes = 0;
  std::string kind = "doc_attachment";
  int64_t isImage = 0;
  std::string embedURL, externalLink, directLink, thumbURL, detailSlug, remoteFileID;
  int64_t status = 1;
  int64_t createdAt = 0, updatedAt = 0;
};
// The record of a row of the attachment table (every column selected).
AttachmentRecord attachmentRecordOf(const tv::Map& row);

// What an attachment list shows: filter values, none of them SQL.
struct AttachmentListFilter {
  std::optional<int64_t> userID;      // one uploader's files; no value: everyone's
  std::optional<int64_t> status = 1;  // no value: any status
  std::string driver, kind;           // "": any
  // Both set: the document's own files and the project's loose ones.
  int64_t documentID = 0, projectID = 0;
  int64_t groupID = 0;  // -1: files in no group; 0: any
  // The uploader's groups joined (their names shown and searched); only
  // where the groups' table exists.
  bool withGroups = false;
  // A part of the file name, the document's title or the project's name (the
  // group's name with the groups, the uploader's name in everyone's list).
  std::string search;
  enum class Order { Newest, FileNameAscending, FileNameDescending } order = Order::Newest;
};

// The fields the reference check needs of a listed file ("" for NULL).
struct AttachmentKey {
  int64_t id = 0;
  std::string attachKey, filename;
};
// Every file the filter matches, in the filter's order (the newest first
// among equal names).
Result<std::vector<AttachmentKey>> attachmentListKeys(db::Database& db, const AttachmentListFilter& f);

// A listed file with the names of its uploader, document and project ("" or
// 0 without one).
struct AttachmentWithOwners {
  AttachmentRecord record;
  std::string username, documentTitle, documentSlug, projectName, projectSlug;
  int64_t documentProjectID = 0, projectCategoryType = 0;
  std::optional<std::string> groupName;  // read with the groups only ("" without a group)
};
// The files of the ids (one page of a list), in the ids' order; an id no
// row has is left out.
Result<std::vector<AttachmentWithOwners>> attachmentsWithOwners(db::Database& db, const std::vector<int64_t>& ids,
                                                                bool withGroups);
// One file of any status (of one uploader when userID > 0); no value when
// there is none.
Result<std::optional<AttachmentWithOwners>> attachmentWithOwners(db::Database& db, int64_t id, int64_t userID,
                                                                 bool withGroups);

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// One path, one document: the database holds a unique key over a project's
// document paths (project_id, slug), whatever the status (the recycle bin
// too); a row without a path (an empty slug, which no save or import
// writes) holds none. Before that key can be added, the documents that
// share a path on an existing site are given paths of their own; the
// schema upgrade runs that step (schemaMigrationSteps) before the
// statement that adds the key.
namespace tv::data::documents {

// The longest path the slug column holds, in characters.
inline constexpr size_t kSlugColumnChars = 512;

// The path with "-n" behind it, the path's end cut (at a character's start)
// when both would not fit the column.
std::string numberedSlug(std::string_view slug, int64_t n);

// Every document that shares its project's path with an older one (by
// created_at, then id; the oldest keeps the path) gets the first free
// "<path>-n", n from 2, compared as the database compares paths; each rename
// is logged. The documents renamed.
Result<int64_t> renameSharedPaths(db::Database& db);

// The steps of C++ the schema upgrade runs before some migration files.
db::MigrationSteps schemaMigrationSteps();

}  // namespace tv::data::documents

// ----------------------------------------------------------------------
// What the console's index of texts reads, and the document list narrowed
// to the documents it matched: the stamp of every document and the title,
// content and description of a run of them, whatever their state (so that
// a publish, a withdrawal or the recycle bin changes no text the index
// holds); the list's state, folder and status stay the database's to
// decide.
namespace tv::data::documents {

// Every document (an index-only read of idx_documents_updated on MariaDB).
Result<std::vector<SearchStamp>> consoleSearchStamps(db::Database& db);

struct ConsoleSearchText {
  int64_t id = 0;
  int64_t updatedAt = 0;
  std::string title, content, description;  // "" for NULL
};

// The largest id and the latest updated_at of all documents (two index
// lookups): a document written since the index read its stamps, announced
// or not, shows in one of them.
Result<SearchStamp> consoleSearchNewest(db::Database& db);

// The texts of those of ids that still exist (at most a few hundred ids a
// call).
Result<std::vector<ConsoleSearchText>> consoleSearchTexts(db::Database& db, const std::vector<int64_t>& ids);

// The ids of the document list (f's folder, project and status; its
// keyword is not read) that are among matches, in the list's order. A few
// matches are named in the statement; past that many (a common word) the
// list's ids are read in its order and kept when they matched, one
// statement whatever the number.
Result<std::vector<int64_t>> consoleListIDsAmong(db::Database& db, const ConsoleListFilter& f, std::string_view sortKey,
                                                 bool ascending, const std::vector<int64_t>& matches);

}  // namespace tv::data::documents
