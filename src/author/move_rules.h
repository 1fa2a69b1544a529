// The rules of a document move as pure functions (no HTTP, no SQL): where
// the document lands, whether it stays in its user category, and whether
// it goes back to review. A refusal is a text key of the language packs;
// "" passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::author {

// What one move writes, worked out before anything is written.
struct MovePlan {
  int64_t id = 0;
  int64_t fromProjectID = 0;
  std::string fromSlug;
  int64_t toProjectID = 0;
  std::string toSlug;
  int64_t auditStatus = 0;
  bool reaudit = false;
};

// The target directory as typed, trimmed and normalised; "" refuses it.
std::string moveTargetDirectory(std::string_view target);

// The logical path (without extension) the document gets in the directory,
// its file name kept, from its current logical path.
struct MoveDestination {
  std::string path;
  std::string_view refusal;
};
MoveDestination moveDestination(const std::string& directory, std::string_view currentPath);

// A document of a user category moved within its category's top directory
// (top: the directory's path prefix) stays in its category.
bool staysInOwnCategory(std::string_view top, std::string_view directory);

// The stored slug: the new logical path with the old slug's extension.
std::string movedSlug(const std::string& path, std::string_view oldSlug);

// A published, approved document goes back to review when the mover's
// saves need it.
bool movedBackToReview(int64_t status, int64_t auditStatus, bool requiresAudit);

}  // namespace tv::author
