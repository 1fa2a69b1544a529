/*
 * Wraps the project and document lookups of the data layer for the document code. The two project
 * lookups keep three outcomes apart: a failed read carries its error, a missing project is an
 * empty optional with no error, and a hit holds the value.
 */
#include "docs/store.h"

#include "base/clock.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/row.h"

namespace tv::docs {

namespace {
tv::Value nullable(const std::optional<std::string>& v) { return v ? tv::Value(*v) : tv::Value(); }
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
  // Checked before the insert, so that a failed lookup is not taken for a missing project.
  if (!found.ok()) return {0, found.err};
  if (found.value) return {*found.value, {}};
  return data::projects::insertOnDemand(*db, slug, tv::clock::nowUnix());
}

std::string documentOriginalMarkdown(const db::DatabasePtr& db, int64_t id, const std::string* fallback) {
  if (db && id > 0) {
    auto stored = data::documents::storedMarkdown(*db, id);
    // A failed read counts like an empty text here: the caller gets the fallback and no error.
    if (stored.ok() && !stored.value.empty()) return stored.value;
  }
  return fallback ? *fallback : std::string();
}

const std::string* rowMarkdown(const tv::Map& row) {
  const tv::Value& md = db::Row(row).value("content_md");
  if (md.isString() && !md.asString().empty()) return &md.asString();
  // An empty content_md falls through to here, but an empty content is returned as a pointer to
  // "", not nullptr. The pointer is no copy: use it only while row lives unchanged.
  const tv::Value& content = db::Row(row).value("content");
  return content.isString() ? &content.asString() : nullptr;
}

tv::Map documentModel(const data::DocumentRow& d) {
  tv::Map m;
  // The generic lambda takes numbers, strings and nullptr alike.
  eachDocumentColumn(d, [&](const char* key, const auto& value) { m.emplace(key, tv::Value(value)); });
  m.emplace("short_id", d.shortID);
  m.emplace("content", nullable(d.content));
  m.emplace("content_md", nullable(d.contentMD));
  return m;
}

}  // namespace tv::docs
