#include "data/documents.h"

#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

Result<std::vector<DocumentTexts>> textsAfter(db::Database& db, int64_t afterID, int64_t limit) {
  auto rows = db.GetAllPrepared("SELECT id, content_md, content FROM " + tables::documents(db) +
                                    " WHERE id > ? ORDER BY id LIMIT " + std::to_string(limit),
                                {afterID});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentTexts> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    auto text = [&](std::string_view col) {
      const tv::Value& v = row.value(col);
      return v.isString() ? v.asString() : std::string();
    };
    out.push_back({row.int64("id"), text("content_md"), text("content")});
  }
  return {std::move(out), {}};
}

std::string attachmentOwnerJoins(const db::Database& db) {
  return " LEFT JOIN " + tables::documents(db) + " d ON d.id = a.document_id LEFT JOIN " + tables::projects(db) +
         " p ON p.id = a.project_id";
}

}  // namespace tv::data::documents
