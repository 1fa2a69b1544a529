// The documents a link between Markdown files may point at: the lowest id
// of a published document of one project by slug or by file name, and the
// rows those links are checked against before they are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::data::documents {

// What a run of link-target lookups found: for each key, in the keys'
// order, the lowest id of a published document of the project (0 for none),
// and the error of the first statement that failed (its keys found nothing;
// the other statements still ran).
struct LinkTargetIDs {
  std::vector<int64_t> ids;
  Error failed;
};

// By exact slug ("slug = ?", the database's collation deciding as it would
// for one key at a time). Many keys per statement, one UNION ALL branch
// each: at most 450 branches and 900 bound values, their text under half
// the server's statement limit (and 4 MiB).
LinkTargetIDs lowestPublishedBySlug(db::Database& db, int64_t projectID, const std::vector<std::string_view>& keys);
// By file name: a slug that is the name or ends in "/" and the name, found
// through the file-name index over (project_id, the slug's last segment);
// the comparison itself stays the exact one, the index only narrows the
// rows it reads. A "%" or "_" in a name matches only itself. Batched as
// lowestPublishedBySlug.
LinkTargetIDs lowestPublishedByFileName(db::Database& db, int64_t projectID,
                                        const std::vector<std::string_view>& names);

// id, slug, project_id, status and audit_status of those of the documents
// ids[from, to) that are published (approved too while the rule's audit is
// on), in one statement; the caller checks the rest of the rule against
// their project.
Result<db::Rows> publishedLinkRowsByIDs(db::Database& db, const ReaderRule& rule, const std::vector<int64_t>& ids,
                                        size_t from, size_t to);

}  // namespace tv::data::documents
