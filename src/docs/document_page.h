// The public page of one document (index.html): by public ID, by path below
// a directory, a directory's default document, and the site root in
// documentation mode. Always status 200 unless the canonical redirect answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"

namespace tv::docs {

void DocumentHandler(http::ResponseWriter& w, http::Request& r);
// Announces a change of documents that readers can see: the kept pages and
// document views go, and the builder off the readers' road rebuilds the
// directory trees (tree_builder.h) and the other site-wide indexes; readers
// are served the last built trees until then. A change no reader sees is
// noteHiddenDocumentChange() (document_changes.h).
void invalidateDocumentTrees();
// Goes up with every invalidateDocumentTrees(): results that depend on other
// documents (rewritten links) are kept under it.
uint64_t documentTreesVersion();
// The comment switches of the page: CommentsGlobalEnabled,
// CommentAuditEnabled, UserLoggedIn, UserCanComment and, when the data holds
// a Document, DocumentCommentsEnabled.
bool documentCommentsAllowed(const tv::Map* row);
void injectCommentPageFlags(http::Request& r, tv::Map* data);

// The keys of the row the page's script may read, in this order; text
// bodies (content, content_md, content_html) are never among them.
tv::Map documentSSRMeta(const tv::Map& row);

}  // namespace tv::docs
