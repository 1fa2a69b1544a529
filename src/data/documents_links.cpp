#include "data/documents.h"

#include <algorithm>
#include <string>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/like_patterns.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// Lookups per statement: each is one branch of a UNION ALL (SQLite allows
// 500 branches and 999 bound values in older builds).
constexpr size_t kLinkMaxBranchesPerStatement = 450;
constexpr size_t kLinkMaxBoundValuesPerStatement = 900;

// The last segment of a stored slug as the file-name index over
// (project_id, that segment) holds it: MySQL's invisible generated column
// slug_base, SQLite's expression index on the same text lower-cased (its
// LIKE folds ASCII case as lower() does). The query names it exactly as
// the index does, so the lookup reads only the documents of that name.
std::string linkFileNameMatch(db::Dialect dialect) {
  if (dialect == db::Dialect::SQLite)
    return "lower(substr(slug, length(rtrim(slug, replace(slug, '/', ''))) + 1)) = lower(?)";
  return "slug_base = ?";
}

// "%/" and the name with the LIKE wildcards (and the escape) escaped: a "%"
// or "_" in a file name matches only itself.
std::string linkEndsWithNamePattern(std::string_view name) { return "%/" + likeEscaped(name); }

// The lowest id for each key, by the key's own comparison (the database's,
// so its collation decides), in as few statements as the bounds allow.
LinkTargetIDs linkLookups(db::Database& db, int64_t projectID, const std::vector<std::string_view>& keys, bool byName) {
  LinkTargetIDs out;
  out.ids.assign(keys.size(), 0);
  const int64_t max = db.maxStatementBytes();
  size_t maxBytes = max > 0 ? static_cast<size_t>(max / 2) : size_t{8} << 20;
  maxBytes = std::min(maxBytes, size_t{4} << 20);
  const size_t perBranch = byName ? 4 : 2;
  const size_t branches = std::min(kLinkMaxBranchesPerStatement, kLinkMaxBoundValuesPerStatement / perBranch);
  const std::string table = tables::documents(db);
  const std::string nameMatch = linkFileNameMatch(db.dialect());
  for (size_t from = 0; from < keys.size();) {
    std::string sql;
    db::Args args;
    size_t bytes = 0, to = from;
    while (to < keys.size() && to - from < branches && (to == from || bytes + keys[to].size() * 3 < maxBytes)) {
      std::string_view k = keys[to];
      if (to > from) sql += " UNION ALL ";
      sql += "SELECT " + std::to_string(to - from) + " AS k, MIN(id) AS id FROM " + table +
             " WHERE project_id = ? AND " + states::publishedStatus("") + " AND ";
      args.emplace_back(projectID);
      if (byName) {
        sql += nameMatch + " AND (slug = ? OR slug LIKE ? ESCAPE '!')";
        args.emplace_back(k);
        args.emplace_back(k);
        args.emplace_back(linkEndsWithNamePattern(k));
      } else {
        sql += "slug = ?";
        args.emplace_back(k);
      }
      bytes += k.size() * 3 + 160;
      ++to;
    }
    auto rows = db.GetAllPrepared(sql, args);
    if (!rows.ok()) {
      if (out.failed.ok()) out.failed = rows.err;
    } else {
      for (const tv::Map& m : rows.value) {
        db::Row row(m);
        const int64_t k = row.int64("k");
        const tv::Value& id = row.value("id");
        if (k < 0 || static_cast<size_t>(k) >= to - from || !id.isNumber()) continue;
        out.ids[from + static_cast<size_t>(k)] = tv::toInt64(id);
      }
    }
    from = to;
  }
  return out;
}

}  // namespace

LinkTargetIDs lowestPublishedBySlug(db::Database& db, int64_t projectID, const std::vector<std::string_view>& keys) {
  return linkLookups(db, projectID, keys, false);
}

LinkTargetIDs lowestPublishedByFileName(db::Database& db, int64_t projectID,
                                        const std::vector<std::string_view>& names) {
  return linkLookups(db, projectID, names, true);
}

Result<std::vector<LinkTarget>> publishedLinkTargetsByIDs(db::Database& db, const ReaderRule& rule,
                                                          const std::vector<int64_t>& ids, size_t from, size_t to) {
  db::Args args;
  std::string sql = "SELECT id, slug, project_id, status, audit_status FROM " + tables::documents(db) + " WHERE " +
                    readerPublishedSQL(rule.auditOn, "") + " AND " + idIn("id", ids, from, to, args);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<LinkTarget> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back(
        {row.int64("id"), row.text("slug"), row.int64("project_id"), row.int64("status"), row.int64("audit_status")});
  }
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
