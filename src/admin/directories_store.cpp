/*
 * Gathers the matching document ids, deletes them one by one, then the project if asked, and
 * commits once. Steps share one transaction, and the commit is the last of them. Any failure goes
 * through one helper that builds the answer.
 */
#include "admin/directories_store.h"

#include "data/documents.h"
#include "data/projects.h"
#include "db/transaction.h"

namespace tv::admin {

DirectoryDeletion deleteDirectoryDocuments(const db::DatabasePtr& db, const std::string& path, int64_t projectID,
                                           bool wholeProject) {
  using Outcome = DirectoryDeletion::Outcome;
  DirectoryDeletion out;
  // Clears the ids, since none of them was deleted, and moves out away, so callers must return at
  // once.
  auto failed = [&](Outcome step, Error e) {
    out.outcome = step;
    out.ids.clear();
    out.err = std::move(e);
    return std::move(out);
  };
  auto begun = db::Transaction::Begin(db);
  if (!begun.ok()) return failed(Outcome::DocumentsFailed, begun.err);
  auto& tx = begun.value;
  auto ids = wholeProject ? data::documents::idsInProject(tx, projectID) : data::documents::idsAtOrBelowPath(tx, path);
  if (!ids.ok()) return failed(Outcome::DocumentsFailed, ids.err);
  out.ids = std::move(ids.value);
  // Nothing to delete: the transaction ends unwritten.
  if (out.ids.empty() && projectID == 0) {
    // A nonzero projectID goes on instead, so a project without documents can still be deleted.
    out.outcome = Outcome::NoneFound;
    return out;
  }
  for (int64_t id : out.ids)
    if (auto d = data::documents::deleteByID(tx, id); !d.ok()) return failed(Outcome::DocumentsFailed, d.err);
  if (wholeProject)
    if (auto d = data::projects::deleteByID(tx, projectID); !d.ok()) return failed(Outcome::ProjectFailed, d.err);
  if (Error e = tx.Commit(); !e.ok()) return failed(Outcome::DocumentsFailed, e);
  return out;
}

}  // namespace tv::admin
