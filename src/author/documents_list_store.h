// The writer's documents list over the data layer's statements, in the
// list's own terms: its state filter, its sort and its page window. The
// scope and the typed rows are the data layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "author/list_rules.h"
#include "base/error.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "pages/paging.h"

namespace tv::author {

// Which documents the list covers (the author's own, out of the recycle
// bin, optionally narrowed to a project, a path or a project's directory).
using ListScope = data::documents::WriterListScope;

// How many documents of the scope have one pair of state columns.
using StateCount = data::documents::WriterStateCount;
// Over every document of the scope, in one statement.
Result<std::vector<StateCount>> countDocumentsByState(const db::DatabasePtr& db, const ListScope& scope);

// One row of the list with the columns of its project and directory.
using DocumentListRow = data::documents::WriterListRow;
// One page of the scope's rows in the list's order, narrowed to a state.
// The page's ids are chosen on the narrow columns first, so the texts (for
// the character count) are read for its rows alone, however deep the page.
Result<std::vector<DocumentListRow>> documentListPage(const db::DatabasePtr& db, const ListScope& scope,
                                                      std::optional<DocumentListState> state, bool reviewOn,
                                                      const ListSort& sort, const pages::ListPage& window);

// The directory of each active site project with one of the slugs (the
// first by id of a slug).
Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(const db::DatabasePtr& db,
                                                                                  const std::set<std::string>& slugs);

// An active user category (a project of category type 1).
using UserCategoryRow = data::projects::UserCategoryRow;
// The active user categories in one of the directories with one of the
// slugs, by id.
Result<std::vector<UserCategoryRow>> activeUserCategories(const db::DatabasePtr& db,
                                                          const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs);

// The columns of a project a document row shows.
using ProjectMeta = data::projects::ProjectMeta;
Result<std::optional<ProjectMeta>> projectMetaByID(const db::DatabasePtr& db, int64_t projectID);

}  // namespace tv::author
