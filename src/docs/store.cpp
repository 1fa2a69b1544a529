#include "docs/store.h"

#include "base/clock.h"
#include "data/documents.h"
#include "data/projects.h"

namespace tv::docs {

namespace {
std::string textOf(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->second.isString()) return "";
  return it->second.asString();
}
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
  std::string md = textOf(*row, "content_md");
  return md.empty() ? textOf(*row, "content") : md;
}

Result<std::optional<tv::Map>> loadDocumentRow(const db::DatabasePtr& db, int64_t id) {
  if (!db) return {std::nullopt, Error::make("database not available")};
  return data::documents::wholeRow(*db, id);
}

}  // namespace tv::docs
