// The shape rules of the category tree: roots (level 0) with at most three
// sub-levels, no category under its own descendant, and the prefix
// replacement that a slug rename applies to logical paths. Pure functions
// over an id map of active directories with their place in the tree. Refusals are translation keys, translated at the
// HTTP edge.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "site/directories.h"

namespace tv::site {

// The active directories with their place in the tree, by id.
using DirectoryIDMap = std::map<int64_t, DirectoryNode>;

// The deepest level a directory may have.
inline constexpr int64_t kMaxDirectoryLevel = 3;

// The refusals, as translation keys.
inline constexpr const char* kErrParentMissing = "admin_public_categories_parent_missing";
inline constexpr const char* kErrDepthLimit = "admin_public_categories_depth_limit";
inline constexpr const char* kErrCategoryMissing = "admin_public_categories_category_missing";
inline constexpr const char* kErrMoveDepthLimit = "admin_public_categories_move_depth_limit";
inline constexpr const char* kErrMoveLoop = "admin_public_categories_under_descendant";

// The id map of directories with their tree fields.
DirectoryIDMap directoryIDMap(const std::vector<DirectoryNode>& nodes);
// The id map of the tree that directory rows make (the rows' own tree
// fields are not read: the places are worked out again from the rows).
DirectoryIDMap directoryIDMap(const std::vector<tv::Map>& rows);

// A parent below 1 is accepted; a missing parent or one at the deepest
// level is refused.
Error validatePublicCategoryParent(int64_t parentID, const DirectoryIDMap& m);
// The largest level difference between a directory and its descendants.
int64_t maxDirectoryDescendantRelativeDepth(const DirectoryIDMap& m, int64_t id);
// The directory's new level plus the depth below it must stay within the limit.
Error validatePublicCategoryMove(int64_t id, int64_t newParentID, const DirectoryIDMap& m);
// The tree as a whole after the given parent changes (id to new parent):
// no directory may end up below itself, and none deeper than the limit.
// Moves checked one by one against the stored tree can still combine into a
// loop (A under B and B under A in one save); this catches it.
Error validateTreeAfterMoves(const DirectoryIDMap& m, const std::map<int64_t, int64_t>& newParents);
// True when candidate lies below ancestor (never for the same id).
bool isDirectoryDescendant(const DirectoryIDMap& m, int64_t ancestor, int64_t candidate);
// id first, then its descendants in pre-order, over (id, parent_id) pairs
// in the given order; each id at most once, so a parent loop ends.
std::vector<int64_t> collectDescendantIDs(const std::vector<std::pair<int64_t, int64_t>>& idParent, int64_t id);
// path normalised ("\" to "/", "/" trimmed); old (or old + "/...") replaced by new.
std::string replaceLogicalPathPrefix(std::string_view path, std::string_view oldPrefix, std::string_view newPrefix);

}  // namespace tv::site
