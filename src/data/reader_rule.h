// Which documents readers may see, as one rule with two faces: a predicate
// over a document row and its project row, and the same rule as an SQL
// condition that the layer's statements apply (data/reader_sql.h, inside
// the layer alone). A document is visible when
// its project is active, it is published (and approved while content audit
// is on), and no directory on its path is hidden: not its root, not any
// sub-directory whose path its folders pass through, however deep below it
// the document lies.
//
// A document's root is the root whose path prefix its logical path begins
// with; the documents of a project that belongs to a root (the root's site
// project, or a user category under it) count as under that root whatever
// their path says. A document that no root claims belongs to the default
// directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/directories.h"
#include "data/projects.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::data {

// The hidden part of the directory tree, read in one query.
struct HiddenDirectories {
  // Lower-cased paths ("guide", "guide/secret/deeper") of the hidden
  // directories nearest to the roots (a hidden directory below a hidden one
  // is covered by it).
  std::vector<std::string> paths;
  // Hidden roots and the site projects linked to them.
  std::set<int64_t> rootIDs, projectIDs;
  // Every active root: prefixes (lower-cased), ids and linked site projects,
  // for telling which documents no root claims.
  std::vector<std::string> rootPrefixes;
  std::set<int64_t> allRootIDs, allRootProjectIDs;
  // The default directory is hidden: documents no root claims are hidden too.
  bool defaultRootHidden = false;

  bool empty() const { return paths.empty() && rootIDs.empty() && projectIDs.empty() && !defaultRootHidden; }
  // A text that differs whenever the hidden part differs.
  std::string key() const;
};
using HiddenDirectoriesPtr = std::shared_ptr<const HiddenDirectories>;

// Built from the active directories and the default prefix. Pure.
HiddenDirectories hiddenDirectoriesFromRows(const std::vector<DirectoryTreeRow>& rows, std::string_view defaultPrefix);

// The rule at this moment: the hidden directories and the audit switch
// (site::readerRule reads it afresh). The stores of this folder take it as
// an argument and apply it in their statements.
struct ReaderRule {
  HiddenDirectoriesPtr hidden;  // never nullptr
  bool auditOn = true;
};
// The audit switch alone (enable_content_audit), read without the
// directory query, for callers that need only the published part.
bool readerAuditOn();

// What the rule reads of a document: its slug (text only), status,
// audit_status and project_id.
struct ReaderDocument {
  std::string slug;
  int64_t status = 0, auditStatus = 0, projectID = 0;
  static ReaderDocument fromRow(const db::Row& row);
};
// What it reads of the document's project; status and id are none when the
// row does not hold them (the project then counts as active, its id as the
// document's project_id).
struct ReaderProject {
  std::optional<int64_t> id, status;
  int64_t directoryID = 0;
  static ReaderProject fromRow(const db::Row& row);
  // An active project as its lookup by id reads it (no status: active).
  static ReaderProject of(const Project& p) { return {p.id, std::nullopt, p.directoryID}; }
};

// May readers see the document? project is the document's project row
// (id, status, directory_id); nullptr means it has none, which hides it.
bool readerCanSee(const ReaderRule& rule, const ReaderDocument& doc, const ReaderProject* project);

// The directory part of the rule alone: the document lies below a hidden
// directory (its root, a sub-directory on its path, or the default
// directory when no root claims it).
bool underHiddenDirectory(const HiddenDirectories& hidden, const ReaderDocument& doc, const ReaderProject& project);

// The folder (a logical path such as "guide/secret/deeper") is a hidden
// directory or lies below one.
bool folderHidden(const HiddenDirectories& hidden, std::string_view folder);

// The rule without its directory part, for queries whose rows are checked
// against the directories in memory (or that reach one known document):
// the document is published, and approved while audit is on. Alias ""
// leaves the columns unqualified. No bound arguments.
std::string readerPublishedSQL(bool auditOn, std::string_view d = "d");
// The same with its project active: "p.status = 1 AND d.status = 1 ...".
std::string readerPublishedInProjectSQL(bool auditOn, std::string_view d = "d", std::string_view p = "p");
// A user category readers may list: approved while audit is on (the
// condition is "" when audit is off), over projects alias p.
std::string readerApprovedCategorySQL(bool auditOn, std::string_view p = "p");

}  // namespace tv::data
