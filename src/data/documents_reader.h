// What readers reach of the documents table: one document by its public
// path or ID and the rows of a project's tree. Lookups that apply only the
// published part of the reader rule take the audit switch (the directories
// are checked on the row found); the others take the rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::data::documents {

// ---- one document by its path or ID ----

// Every column of the project's document with this slug while it is
// published (approved too while auditOn); none otherwise.
Result<std::optional<tv::Map>> publishedBySlugInProject(db::Database& db, int64_t projectID, std::string_view slug,
                                                        bool auditOn);
// Every column of the published document with this logical path (its
// slug) in an active project, site-wide; none otherwise.
Result<std::optional<tv::Map>> publishedByPath(db::Database& db, std::string_view slug, bool auditOn);
// Every column of the published document with this id in an active
// project; none otherwise.
Result<std::optional<tv::Map>> publishedByIDInActiveProject(db::Database& db, int64_t id, bool auditOn);
// The document (whatever its state) with its active project, for telling
// where a public ID lives: id, doc_slug, title, project_id, pid, slug,
// directory_id and category_type (the last four the project's); none when
// it is missing or its project is not active.
Result<std::optional<tv::Map>> withActiveProjectByID(db::Database& db, int64_t id);

// ---- a project's tree ----

// id, title and slug of every document of the project readers may see
// under the rule, in one statement.
Result<db::Rows> visibleTreeRows(db::Database& db, const ReaderRule& rule, int64_t projectID);

}  // namespace tv::data::documents
