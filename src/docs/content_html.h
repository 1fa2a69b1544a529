// The displayable HTML of a document row, through the rendered-HTML cache.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "docs/html_cache.h"

namespace tv::docs {

// Sets content_html (HTML for the page to insert as it is) from the stored
// Markdown: cached when the hash matches and no link rewrite is pending.
// Leaves the row without it on a rendering error or empty HTML.
void attachDocumentContentHTML(const db::DatabasePtr& db, tv::Map& row, const MarkdownRewriter& rewrite = nullptr,
                               std::string_view root = kDocHTMLCacheRoot);

// Re-renders one document into the cache, or removes its files when it is
// missing, in the recycle bin (status < 0) or renders empty. A rendering or
// write error is returned; a missing document is not an error.
Error SyncDocumentHTMLCache(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite = nullptr,
                            std::string_view root = kDocHTMLCacheRoot);

}  // namespace tv::docs
