// User categories: projects with category_type 1 that users keep for their
// own documents, and their owner rows in project_members. The statements
// over projects are the data layer's (data/projects.h), called directly by
// the pages; the owner row and the transactions are here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/projects.h"
#include "db/database.h"

namespace tv::author {

// The active categories the user owns or is a member of, in directory
// order, then by name; none on a failed read.
std::vector<data::projects::CategoryChoice> listUserCategories(const db::DatabasePtr& db, int64_t userID);
// How a category's directory is shown: its name, else its prefix ("" when
// it has no active directory).
std::string categoryDirectoryLabel(const data::projects::CategoryChoice& c);
// The category and its owner row in one transaction; the new id.
Result<int64_t> createCategory(const db::DatabasePtr& db, int64_t userID, const data::projects::CategoryFields& in,
                               int64_t now);
// Marks each still-active category of the user deleted, in one
// transaction; the ids that changed.
Result<std::vector<int64_t>> deleteCategories(const db::DatabasePtr& db, int64_t userID,
                                              const std::vector<int64_t>& ids, int64_t now);

}  // namespace tv::author
