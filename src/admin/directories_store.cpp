#include "admin/directories_store.h"

#include <fmt/format.h>

#include "admin/directories_rules.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::admin {

namespace {

constexpr std::string_view kAtOrBelow = "slug = ? OR slug LIKE ? ESCAPE '!'";

}  // namespace

Result<int64_t> countDocumentsOfProjectSlug(db::Database& db, const std::string& slug) {
  auto p = db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE slug = ?", db.table("projects")), {slug});
  if (!p.ok()) return {0, p.err};
  if (!p.value) return {0, {}};
  auto n = db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = ?", db.table("documents")),
                             {db::Row(*p.value).int64("id")});
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

Result<int64_t> countDocumentsAtOrBelow(db::Database& db, const std::string& path) {
  auto n = db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", db.table("documents"), kAtOrBelow),
                             {path, belowPathPattern(path)});
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

DirectoryDeletion deleteDirectoryDocuments(const db::DatabasePtr& db, const std::string& path, int64_t projectID,
                                           bool wholeProject) {
  using Outcome = DirectoryDeletion::Outcome;
  DirectoryDeletion out;
  auto failed = [&](Outcome step, Error e) {
    out.outcome = step;
    out.ids.clear();
    out.err = std::move(e);
    return std::move(out);
  };
  auto begun = db::Transaction::Begin(db);
  if (!begun.ok()) return failed(Outcome::DocumentsFailed, begun.err);
  auto& tx = begun.value;
  const std::string docs = tx.table("documents");
  auto rows = wholeProject ? tx.Query(fmt::format("SELECT id FROM {} WHERE project_id = ?", docs), {projectID})
                           : tx.Query(fmt::format("SELECT id FROM {} WHERE {}", docs, kAtOrBelow),
                                      {path, belowPathPattern(path)});
  if (!rows.ok()) return failed(Outcome::DocumentsFailed, rows.err);
  for (const auto& row : rows.value) out.ids.push_back(db::Row(row).int64("id"));
  // Nothing to delete: the transaction ends unwritten.
  if (out.ids.empty() && projectID == 0) {
    out.outcome = Outcome::NoneFound;
    return out;
  }
  for (int64_t id : out.ids)
    if (auto d = tx.Exec(fmt::format("DELETE FROM {} WHERE id = ?", docs), {id}); !d.ok())
      return failed(Outcome::DocumentsFailed, d.err);
  if (wholeProject)
    if (auto d = tx.Exec(fmt::format("DELETE FROM {} WHERE id = ?", tx.table("projects")), {projectID}); !d.ok())
      return failed(Outcome::ProjectFailed, d.err);
  if (Error e = tx.Commit(); !e.ok()) return failed(Outcome::DocumentsFailed, e);
  return out;
}

}  // namespace tv::admin
