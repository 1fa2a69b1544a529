// The displayable HTML of a document row, through the rendered-HTML cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/html_cache.h"

namespace tv::docs {

// The article HTML readers get (the document page, the read API) as the
// row's content_html, for the page to insert as it is: links to other
// Markdown documents rewritten to their public URLs, the result kept in
// memory so that a view of an unchanged document does no query, file read,
// conversion or article pass. A kept result is used while the document's
// id, content hash, database and cache root are the same, no document
// change has been announced (documentTreesVersion()), the directory list is
// the same and it is at most 30 seconds old (changes nobody announces).
// Leaves the row without content_html when it renders to nothing.
void attachReaderDocumentContentHTML(const db::DatabasePtr& db, tv::Map& row,
                                     std::string_view root = kDocHTMLCacheRoot);
// The same of a stored row, as its parts: the HTML ("" when it renders to
// nothing), or the mark that the renderer was busy (the next view tries
// again) or refused the text.
struct ReaderContentHTML {
  std::string html;
  bool busy = false, failed = false;
};
ReaderContentHTML readerDocumentContentHTML(const db::DatabasePtr& db, const data::DocumentRow& d,
                                            std::string_view root = kDocHTMLCacheRoot);
// The same, and the row's content and content_md (when they hold text)
// replaced by their text with its links rewritten, taken from the same kept
// entry: the read API rewrites a text once per change, not per request.
void attachReaderDocumentContent(const db::DatabasePtr& db, tv::Map& row, std::string_view root = kDocHTMLCacheRoot);
// Forgets every kept reader HTML.
void clearReaderDocumentContentHTML();

// Re-renders one document into the cache (links to other Markdown documents
// rewritten, by the given rewriter or else from the row), or removes its files when it is
// missing, in the recycle bin (status < 0) or renders empty. A rendering or
// write error is returned; a missing document is not an error. Announces
// the change (invalidateDocumentTrees()) unless an error is returned, so
// trees and rewritten links that name the document are built again.
Error SyncDocumentHTMLCache(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite = nullptr,
                            std::string_view root = kDocHTMLCacheRoot);
// The same without the announcement, for callers that refresh many
// documents and announce once.
Error refreshDocumentHTMLCacheFiles(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite = nullptr,
                                    std::string_view root = kDocHTMLCacheRoot);
// The same from the document's row as loaded (nullopt: no such document).
Error refreshDocumentHTMLCacheFromRow(const db::DatabasePtr& db, int64_t id, std::optional<data::DocumentRow> row,
                                      const MarkdownRewriter& rewrite = nullptr,
                                      std::string_view root = kDocHTMLCacheRoot);

}  // namespace tv::docs
