// The rendered-HTML cache: one HTML file and one meta file per document
// under ./cache/doc_html/<id mod 256 as two hex digits>/, valid while the
// stored content hash equals the document's file_hash.
//
// Files are written through a temporary file and a rename in the same
// folder, so a reader never sees a half-written file under a matching hash;
// the HTML goes first, the meta file (which makes the pair valid) last.
//
// HTML made from the Markdown with its links to other documents rewritten
// has a third file, <id>.source.json: the SHA-256 of the rewritten text and
// of the HTML. Readers use such an entry while the rewrite gives the same
// text (nothing it links to changed), and an entry without it only while no
// rewrite is pending; the HTML digest catches an HTML file and a record of
// two different writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"

namespace tv::docs {

inline constexpr std::string_view kDocHTMLCacheRoot = "./cache/doc_html";
// Raised whenever the same Markdown renders to other HTML, so that entries
// written before are a miss and are rendered again (5: alt and title text
// kept whatever characters it holds).
inline constexpr int kDocHTMLCacheVersion = 5;

std::string docHTMLCacheDir(int64_t id, std::string_view root = kDocHTMLCacheRoot);
std::string docHTMLCacheHTMLPath(int64_t id, std::string_view root = kDocHTMLCacheRoot);
std::string docHTMLCacheMetaPath(int64_t id, std::string_view root = kDocHTMLCacheRoot);
std::string docHTMLCacheSourcePath(int64_t id, std::string_view root = kDocHTMLCacheRoot);
Error ensureDocHTMLCacheDir(int64_t id, std::string_view root = kDocHTMLCacheRoot);

// The meta file's exact bytes: {"file_hash":...,"updated_at":0,"version":5}.
std::string docHTMLCacheMetaJSON(std::string_view fileHash);

// id <= 0: nothing. Blank HTML removes the files. Otherwise writes the
// HTML (made from the stored Markdown), then the meta file; the first
// error is returned.
Error WriteDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view html,
                             std::string_view root = kDocHTMLCacheRoot);
// The same for HTML made from `source`, the Markdown after the link
// rewrite; a source equal to the stored Markdown is an ordinary entry.
Error writeDocumentHTMLCacheFrom(int64_t id, std::string_view fileHash, std::string_view html,
                                 std::string_view markdown, std::string_view source,
                                 std::string_view root = kDocHTMLCacheRoot);

struct CacheRead {
  std::string html;
  bool hit = false;
};
// A hit needs a meta file of the current version whose hash equals fileHash (any hash
// when fileHash is empty) and a non-empty HTML file.
CacheRead readDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view root = kDocHTMLCacheRoot);

// The entry for the Markdown after the link rewrite (`source`): as
// readDocumentHTMLCache, and made from that same text.
CacheRead readDocumentHTMLCacheFrom(int64_t id, std::string_view fileHash, std::string_view markdown,
                                    std::string_view source, std::string_view root = kDocHTMLCacheRoot);
// True when the entry is there for this hash (meta file and a non-empty
// HTML file), without reading the HTML.
bool documentHTMLCacheCurrent(int64_t id, std::string_view fileHash, std::string_view root = kDocHTMLCacheRoot);

// Removes the files; errors (missing files) are ignored.
void DeleteDocumentHTMLCache(int64_t id, std::string_view root = kDocHTMLCacheRoot);

// content_md when it is non-empty text, else content; neither gives "".
Result<std::string> BuildDocumentHTMLFromRow(const tv::Map& row);

// Rewrites a document's Markdown for rendering (links to other Markdown
// documents); never stored. Absent: the Markdown is used as it is.
using MarkdownRewriter = std::function<std::string(std::string_view markdown)>;

// The HTML a reader gets for a document: from the cache when the hash
// matches and the entry was made from the same rewritten text, else
// rendered (and the cache rewritten, a write error ignored); then the
// article passes. One text of a document is converted once at a time: a
// reader that asks while it is being converted waits for that result, at
// most kConversionWait (then renderError says so: isConversionWaitOver).
// Empty on a rendering error (set in renderError when given) or empty HTML.
inline constexpr std::chrono::milliseconds kConversionWait{10000};
std::string documentContentHTML(int64_t id, std::string_view fileHash, std::string_view markdown,
                                const MarkdownRewriter& rewrite = nullptr, std::string_view root = kDocHTMLCacheRoot,
                                Error* renderError = nullptr);
// The error of a reader whose wait for another reader's conversion ended
// (ErrorKind::TimedOut).
bool isConversionWaitOver(const Error& e);

}  // namespace tv::docs
