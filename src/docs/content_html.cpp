#include "docs/content_html.h"

#include "docs/store.h"

namespace tv::docs {

namespace {
std::string textOf(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->second.isString()) return "";
  return it->second.asString();
}
int64_t intOf(const tv::Map& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? 0 : tv::toInt64(it->second);
}
}  // namespace

void attachDocumentContentHTML(const db::DatabasePtr& db, tv::Map& row, const MarkdownRewriter& rewrite,
                               std::string_view root) {
  int64_t id = intOf(row, "id");
  if (id < 1) return;
  std::string md = documentOriginalMarkdown(db, id, &row);
  std::string html = documentContentHTML(id, textOf(row, "file_hash"), md, rewrite, root);
  if (!html.empty()) row["content_html"] = tv::Value(std::move(html));
}

Error SyncDocumentHTMLCache(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite,
                            std::string_view root) {
  if (id <= 0 || !db) return {};
  auto loaded = loadDocumentRow(db, id);
  if (!loaded.ok() || !loaded.value || intOf(*loaded.value, "status") < 0) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  tv::Map& row = *loaded.value;
  if (rewrite) {
    for (const char* key : {"content_md", "content"}) {
      std::string text = textOf(row, key);
      if (!text.empty()) row[key] = tv::Value(rewrite(text));
    }
  }
  Result<std::string> html = BuildDocumentHTMLFromRow(row);
  if (!html.ok()) return html.err;
  if (html.value.empty()) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  return WriteDocumentHTMLCache(id, textOf(row, "file_hash"), html.value, root);
}

}  // namespace tv::docs
