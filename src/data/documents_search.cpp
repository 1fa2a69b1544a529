#include "data/documents.h"

#include <string>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

Result<std::vector<SearchStamp>> searchStamps(db::Database& db) {
  return int64Pairs<SearchStamp>(
      db.GetAllPrepared("SELECT id, updated_at FROM " + tables::documents(db) + " WHERE status = ?",
                        {tv::Value(states::kPublished)}),
      "id", "updated_at");
}

Result<std::vector<SearchText>> searchTexts(db::Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {{}, {}};
  db::Args args;
  std::string in = idIn("id", ids, args);
  args.emplace_back(states::kPublished);
  auto rows = db.GetAllPrepared("SELECT id, updated_at, title, description, content_md, content FROM " +
                                    tables::documents(db) + " WHERE " + in + " AND status = ?",
                                args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<SearchText> out;
  out.reserve(rows.value.size());
  for (const tv::Map& row : rows.value) {
    db::Row r(row);
    SearchText t{r.int64("id"), r.int64("updated_at"), r.text("title"), r.text("description"), r.text("content_md")};
    if (t.markdown.empty()) t.markdown = r.text("content");
    out.push_back(std::move(t));
  }
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
