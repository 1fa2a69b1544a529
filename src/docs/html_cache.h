// The rendered-HTML cache: one HTML file and one meta file per document
// under ./cache/doc_html/<id mod 256 as two hex digits>/, valid while the
// stored content hash equals the document's file_hash.
//
// Files are written through a temporary file and a rename in the same
// folder, so a reader never sees a half-written file under a matching hash;
// the HTML goes first, the meta file (which makes the pair valid) last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"

namespace tv::docs {

inline constexpr std::string_view kDocHTMLCacheRoot = "./cache/doc_html";
inline constexpr int kDocHTMLCacheVersion = 4;

std::string docHTMLCacheDir(int64_t id, std::string_view root = kDocHTMLCacheRoot);
std::string docHTMLCacheHTMLPath(int64_t id, std::string_view root = kDocHTMLCacheRoot);
std::string docHTMLCacheMetaPath(int64_t id, std::string_view root = kDocHTMLCacheRoot);
Error ensureDocHTMLCacheDir(int64_t id, std::string_view root = kDocHTMLCacheRoot);

// The meta file's exact bytes: {"file_hash":...,"updated_at":0,"version":4}.
std::string docHTMLCacheMetaJSON(std::string_view fileHash);

// id <= 0: nothing. Blank HTML removes both files. Otherwise writes the
// HTML, then the meta file; the first error is returned.
Error WriteDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view html,
                             std::string_view root = kDocHTMLCacheRoot);

struct CacheRead {
  std::string html;
  bool hit = false;
};
// A hit needs a version-4 meta file whose hash equals fileHash (any hash
// when fileHash is empty) and a non-empty HTML file.
CacheRead readDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view root = kDocHTMLCacheRoot);

// Removes both files; errors (missing files) are ignored.
void DeleteDocumentHTMLCache(int64_t id, std::string_view root = kDocHTMLCacheRoot);

// content_md when it is non-empty text, else content; neither gives "".
Result<std::string> BuildDocumentHTMLFromRow(const tv::Map& row);

// Rewrites a document's Markdown for rendering (links to other Markdown
// documents); never stored. Absent: the Markdown is used as it is.
using MarkdownRewriter = std::function<std::string(std::string_view markdown)>;

// The HTML a reader gets for a document: from the cache when no link
// rewrite is pending and the hash matches, else rendered (and the cache
// rewritten, a write error ignored); then the article passes. Empty on a
// rendering error (set in renderError when given) or empty HTML.
std::string documentContentHTML(int64_t id, std::string_view fileHash, std::string_view markdown,
                                const MarkdownRewriter& rewrite = nullptr,
                                std::string_view root = kDocHTMLCacheRoot, Error* renderError = nullptr);

}  // namespace tv::docs
