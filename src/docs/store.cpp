#include "docs/store.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "db/row.h"
#include "site/document_states.h"

namespace tv::docs {

namespace {
std::string textOf(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->second.isString()) return "";
  return it->second.asString();
}
}  // namespace

Result<std::optional<int64_t>> activeProjectIDBySlug(db::Database& db, std::string_view slug) {
  auto found = db.GetRowPrepared(
      "SELECT id FROM " + db.table("projects") + " WHERE slug = ? AND " + site::states::projectActive(""),
      {std::string(slug)});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {db::Row(*found.value).int64("id"), {}};
}

Result<std::optional<std::string>> activeProjectSlug(db::Database& db, int64_t id) {
  auto found = db.GetRowPrepared(
      "SELECT slug FROM " + db.table("projects") + " WHERE id = ? AND " + site::states::projectActive(""), {id});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {db::Row(*found.value).text("slug"), {}};
}

Result<int64_t> EnsureProject(const db::DatabasePtr& db, std::string_view slug) {
  if (!db) return {0, Error::make("database not available")};
  auto found = activeProjectIDBySlug(*db, slug);
  if (!found.ok()) return {0, found.err};
  if (found.value) return {*found.value, {}};
  const std::string table = db->table("projects");
  int64_t now = tv::clock::nowUnix();
  auto id = db->InsertPrepared("INSERT INTO " + table +
                                   " (user_id, name, slug, description, visibility, status, created_at, updated_at)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                               {tv::Value(int64_t(1)), tv::Value(std::string(slug)), tv::Value(std::string(slug)),
                                tv::Value(fmt::format("文档分类: {}", slug)), tv::Value(std::string("public")),
                                tv::Value(int64_t(1)), tv::Value(now), tv::Value(now)});
  if (!id.ok()) return {0, id.err};
  return {id.value, {}};
}

std::string documentOriginalMarkdown(const db::DatabasePtr& db, int64_t id, const tv::Map* row) {
  if (db && id > 0) {
    auto stored = db->GetRowPrepared("SELECT content_md, content FROM " + db::GetTableName("documents") + " WHERE id = ?",
                                     {tv::Value(id)});
    if (stored.ok() && stored.value) {
      std::string md = textOf(*stored.value, "content_md");
      if (md.empty()) md = textOf(*stored.value, "content");
      if (!md.empty()) return md;
    }
  }
  if (!row) return "";
  std::string md = textOf(*row, "content_md");
  return md.empty() ? textOf(*row, "content") : md;
}

Result<std::optional<tv::Map>> loadDocumentRow(const db::DatabasePtr& db, int64_t id) {
  if (!db) return {std::nullopt, Error::make("database not available")};
  auto row = db->GetRowPrepared("SELECT * FROM " + db::GetTableName("documents") + " WHERE id = ?", {tv::Value(id)});
  if (!row.ok()) return {std::nullopt, row.err};
  return {row.value, {}};
}

}  // namespace tv::docs
