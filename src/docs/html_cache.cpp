#include "docs/html_cache.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "docs/article_html.h"
#include "docs/render.h"

namespace tv::docs {

std::string docHTMLCacheDir(int64_t id, std::string_view root) {
  return fmt::format("{}/{:02x}", root, static_cast<unsigned>(static_cast<uint64_t>(id) % 256));
}

std::string docHTMLCacheHTMLPath(int64_t id, std::string_view root) {
  return fmt::format("{}/{}.html", docHTMLCacheDir(id, root), id);
}

std::string docHTMLCacheMetaPath(int64_t id, std::string_view root) {
  return fmt::format("{}/{}.meta.json", docHTMLCacheDir(id, root), id);
}

Error ensureDocHTMLCacheDir(int64_t id, std::string_view root) { return fs::mkdirAll(docHTMLCacheDir(id, root), 0755); }

std::string docHTMLCacheMetaJSON(std::string_view fileHash) {
  return "{\"file_hash\":" + nlohmann::json(std::string(fileHash)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ",\"updated_at\":0,\"version\":" + std::to_string(kDocHTMLCacheVersion) + "}";
}

Error WriteDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view html, std::string_view root) {
  if (id <= 0) return {};
  if (str::trimSpace(html).empty()) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  if (Error e = ensureDocHTMLCacheDir(id, root); !e.ok()) return e;
  if (Error e = fs::writeFileAtomic(docHTMLCacheHTMLPath(id, root), html, 0644); !e.ok()) return e;
  return fs::writeFileAtomic(docHTMLCacheMetaPath(id, root), docHTMLCacheMetaJSON(fileHash), 0644);
}

CacheRead readDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view root) {
  if (id <= 0) return {};
  std::string metaText;
  if (!fs::readFile(docHTMLCacheMetaPath(id, root), metaText).ok()) return {};
  json::ordered meta;
  if (!json::parseOrdered(metaText, meta) || !meta.is_object()) return {};
  auto version = meta.find("version");
  if (version == meta.end() || !version->is_number_integer() || version->get<int64_t>() != kDocHTMLCacheVersion)
    return {};
  std::string stored;
  if (auto h = meta.find("file_hash"); h != meta.end() && !h->is_null()) {
    if (!h->is_string()) return {};
    stored = h->get<std::string>();
  }
  if (!fileHash.empty() && stored != fileHash) return {};
  CacheRead r;
  if (!fs::readFile(docHTMLCacheHTMLPath(id, root), r.html).ok() || r.html.empty()) return {};
  r.hit = true;
  return r;
}

void DeleteDocumentHTMLCache(int64_t id, std::string_view root) {
  if (id <= 0) return;
  ::unlink(docHTMLCacheHTMLPath(id, root).c_str());
  ::unlink(docHTMLCacheMetaPath(id, root).c_str());
}

Result<std::string> BuildDocumentHTMLFromRow(const tv::Map& row) {
  auto text = [&](const char* key) -> std::string_view {
    auto it = row.find(key);
    if (it == row.end() || !it->second.isString()) return {};
    return it->second.asString();
  };
  std::string_view md = text("content_md");
  if (md.empty()) md = text("content");
  if (md.empty()) return {"", {}};
  return RenderMarkdownToHTML(md);
}

std::string documentContentHTML(int64_t id, std::string_view fileHash, std::string_view markdown,
                                const MarkdownRewriter& rewrite, std::string_view root, Error* renderError) {
  if (id < 1) return "";
  std::string source(markdown);
  bool pending = false;
  if (rewrite && !str::trimSpace(markdown).empty()) {
    source = rewrite(markdown);
    pending = source != markdown;
  }
  if (!pending) {
    CacheRead cached = readDocumentHTMLCache(id, fileHash, root);
    if (cached.hit) return finalizeArticleHTML(cached.html);
  }
  Result<std::string> html = RenderMarkdownToHTML(source);
  if (!html.ok() && renderError) *renderError = html.err;
  if (!html.ok() || html.value.empty()) return "";
  ignoreError(WriteDocumentHTMLCache(id, fileHash, html.value, root));  // the reader still gets fresh HTML
  return finalizeArticleHTML(html.value);
}

}  // namespace tv::docs
