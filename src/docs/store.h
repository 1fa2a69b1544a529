// Document-side SQL: the stored Markdown of a document, the lookups of an
// active project by slug and by id, and projects created on demand by the
// writing side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"

namespace tv::docs {

// The id of the active project (status 1) whose slug is exactly slug; none
// when there is no such project. The one spelling of this lookup.
Result<std::optional<int64_t>> activeProjectIDBySlug(db::Database& db, std::string_view slug);
// The slug of the active project with this id; none when there is none.
Result<std::optional<std::string>> activeProjectSlug(db::Database& db, int64_t id);

// The id of the active project with exactly this slug, else a new public
// project (owner 1) with that name and slug. Database errors come back as
// they are, with id 0.
Result<int64_t> EnsureProject(const db::DatabasePtr& db, std::string_view slug);

// content_md, else content, of the stored row; the row's own fields when
// the database has neither.
std::string documentOriginalMarkdown(const db::DatabasePtr& db, int64_t id, const tv::Map* row);

// The page model of a whole document row: every column under its name,
// NULL columns null, as the pages and the read API show a document.
tv::Map documentModel(const data::DocumentRow& d);

}  // namespace tv::docs
