#include "docs/store.h"

#include "base/clock.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/row.h"

namespace tv::docs {

namespace {
tv::Value nullable(const std::optional<std::string>& v) { return v ? tv::Value(*v) : tv::Value(); }
tv::Value nullable(const std::optional<int64_t>& v) { return v ? tv::Value(*v) : tv::Value(); }
}  // namespace

Result<std::optional<int64_t>> activeProjectIDBySlug(db::Database& db, std::string_view slug) {
  auto found = data::projects::activeBySlug(db, slug);
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {found.value->id, {}};
}

Result<std::optional<std::string>> activeProjectSlug(db::Database& db, int64_t id) {
  auto found = data::projects::activeByID(db, id);
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {found.value->slug, {}};
}

Result<int64_t> EnsureProject(const db::DatabasePtr& db, std::string_view slug) {
  if (!db) return {0, Error::make("database not available")};
  auto found = activeProjectIDBySlug(*db, slug);
  if (!found.ok()) return {0, found.err};
  if (found.value) return {*found.value, {}};
  return data::projects::insertOnDemand(*db, slug, tv::clock::nowUnix());
}

std::string documentOriginalMarkdown(const db::DatabasePtr& db, int64_t id, const tv::Map* row) {
  if (db && id > 0) {
    auto stored = data::documents::storedMarkdown(*db, id);
    if (stored.ok() && !stored.value.empty()) return stored.value;
  }
  if (!row) return "";
  const tv::Value& md = db::Row(*row).value("content_md");
  if (md.isString() && !md.asString().empty()) return md.asString();
  const tv::Value& content = db::Row(*row).value("content");
  return content.isString() ? content.asString() : std::string();
}

tv::Map documentModel(const data::DocumentRow& d) {
  return tv::Map{{"id", d.id},
                 {"project_id", d.projectID},
                 {"category_id", nullable(d.categoryID)},
                 {"title", d.title},
                 {"slug", d.slug},
                 {"short_id", d.shortID},
                 {"content", nullable(d.content)},
                 {"content_md", nullable(d.contentMD)},
                 {"description", nullable(d.description)},
                 {"file_hash", d.fileHash},
                 {"status", d.status},
                 {"audit_status", d.auditStatus},
                 {"reject_reason", nullable(d.rejectReason)},
                 {"audited_by", d.auditedBy},
                 {"audited_at", d.auditedAt},
                 {"published_at", d.publishedAt},
                 {"author_id", d.authorID},
                 {"author_name", d.authorName},
                 {"comments_enabled", d.commentsEnabled},
                 {"view_count", d.viewCount},
                 {"like_count", d.likeCount},
                 {"favorite_count", d.favoriteCount},
                 {"comment_count", d.commentCount},
                 {"created_at", d.createdAt},
                 {"updated_at", d.updatedAt}};
}

}  // namespace tv::docs
