// Rewriting of links between Markdown files into public document URLs.
//
// Authors link documents by relative file paths ("../setup/install.md#linux");
// before a document is rendered each inline link or image naming a Markdown
// file is pointed at the public URL of the published document of the same
// project that the path designates. Anything that does not resolve stays as
// written. The stored Markdown is never changed. A path is looked for as
// written (percent-decoded), then with its file name cleaned as saves and
// imports clean the names they store, then by its last segment alone.
// One rewrite looks up all its distinct paths together, each stage in a few
// statements (many lookups per statement), and resolves at most 1,000
// distinct paths (of at most 8 KiB each): links to further paths stay as
// written, so no text costs more than a bounded amount of database work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"
#include "db/database.h"

namespace tv::docs {

// The path a link's path part designates, relative to the linking
// document's logical path (percent-decoded, lexically cleaned).
std::string ResolveRelativePath(std::string_view documentPath, std::string_view linkPath);

// The Markdown with its Markdown-file links rewritten; unchanged when there
// is nothing to do or no database.
std::string RewriteMarkdownLinks(const db::DatabasePtr& db, int64_t projectID, std::string_view projectPrefix,
                                 std::string_view documentPath, std::string_view markdown);

// The project prefix and document path that rewriting a row's Markdown
// uses; false when the row cannot be rewritten (no project, no path, no
// usable prefix).
struct LinkContext {
  int64_t projectID = 0;
  std::string prefix, documentPath;
};
bool markdownLinkContext(const db::DatabasePtr& db, const tv::Map& row, LinkContext* out);
// The same from the document's project and stored slug.
bool markdownLinkContext(const db::DatabasePtr& db, int64_t projectID, std::string_view slug, LinkContext* out);
// The project prefix alone (its public directory's prefix, else the
// project's slug); false for an inactive project or one without either.
bool markdownLinkPrefix(const db::DatabasePtr& db, int64_t projectID, std::string* out);

// Rewrites the row's content and content_md in place when they hold text.
void rewriteDocumentMarkdownLinks(const db::DatabasePtr& db, tv::Map* row);

}  // namespace tv::docs
