/*
 * Computes a move's destination and review outcome from its arguments alone. moveDestination joins
 * the target directory and the file name, and movedSlug then adds the old extension to get the
 * slug to store.
 */
#include "author/move_rules.h"

#include "base/strings.h"
#include "data/document_states.h"
#include "site/logical_path.h"

namespace tv::author {

std::string moveTargetDirectory(std::string_view target) { return site::normalizeLogicalPath(str::trimSpace(target)); }

// "docs/api/intro" moved to "guide" gives "guide/intro". The path is also set when the refusal is,
// so callers must test refusal first.
MoveDestination moveDestination(const std::string& directory, std::string_view currentPath) {
  MoveDestination out;
  std::string current = site::normalizeLogicalPath(currentPath);
  size_t cut = current.rfind('/');
  std::string name = cut == std::string::npos ? current : current.substr(cut + 1);
  if (current.empty() || name.empty() || name == ".") {
    out.refusal = "user_doc_slug_invalid";
    return out;
  }
  out.path = site::normalizeLogicalPath(directory + "/" + name);
  if (out.path == current) {
    out.refusal = "user_move_already_in_target";
  } else if (!site::validateLogicalFilePathDepth(out.path, false)) {
    out.refusal = "user_upload_err_depth_exceeded";
  }
  return out;
}

bool staysInOwnCategory(std::string_view top, std::string_view directory) {
  if (top.empty()) return false;
  // The added slash keeps "docs/annex" from passing as a directory inside "docs/ann".
  return directory == top || str::hasPrefix(directory, std::string(top) + "/");
}

std::string movedSlug(const std::string& path, std::string_view oldSlug) {
  return path + site::logicalPathExtension(oldSlug);
}

bool movedBackToReview(int64_t status, int64_t auditStatus, bool requiresAudit) {
  // auditOn is fixed at true so that the review state counts and not just the published status.
  return requiresAudit && data::states::isPublished(status, auditStatus, /*auditOn=*/true);
}

}  // namespace tv::author
