// Document-side SQL: the stored Markdown of a document, the lookups of an
// active project by slug and by id, and projects created on demand by the
// writing side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// content_md, else content, of the stored row; the row's own Markdown
// (fallback, nullptr for none) when the database has neither.
std::string documentOriginalMarkdown(const db::DatabasePtr& db, int64_t id, const std::string* fallback);
// The Markdown a row holds: its content_md when it is text and not empty,
// else its content when it is text; nullptr for neither.
const std::string* rowMarkdown(const tv::Map& row);

// The page model of a whole document row: every column under its name,
// NULL columns null, as the pages and the read API show a document.
tv::Map documentModel(const data::DocumentRow& d);

// Hands put(key, value) each column of that model but short_id and the two
// texts (content, content_md), for models that give those their own way:
// value is an int64_t, a const std::string& or nullptr (NULL).
template <typename Put>
void eachDocumentColumn(const data::DocumentRow& d, Put&& put) {
  auto nullable = [&](const char* key, const auto& v) {
    if (v) put(key, *v);
    else put(key, nullptr);
  };
  for (auto [key, value] : {std::pair{"id", d.id},
                            {"project_id", d.projectID},
                            {"status", d.status},
                            {"audit_status", d.auditStatus},
                            {"audited_by", d.auditedBy},
                            {"audited_at", d.auditedAt},
                            {"published_at", d.publishedAt},
                            {"author_id", d.authorID},
                            {"comments_enabled", d.commentsEnabled},
                            {"view_count", d.viewCount},
                            {"like_count", d.likeCount},
                            {"favorite_count", d.favoriteCount},
                            {"comment_count", d.commentCount},
                            {"created_at", d.createdAt},
                            {"updated_at", d.updatedAt}})
    put(key, value);
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"title", &d.title},
                            {"slug", &d.slug},
                            {"file_hash", &d.fileHash},
                            {"author_name", &d.authorName}})
    put(key, *value);
  nullable("category_id", d.categoryID);
  nullable("description", d.description);
  nullable("reject_reason", d.rejectReason);
}

}  // namespace tv::docs
