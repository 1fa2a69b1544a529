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
// Drops the page's kept document views and the addresses that name them;
// the announcement of a change readers see calls it (document_changes.h).
void dropKeptDocumentViews();
// The comment switches of the page: CommentsGlobalEnabled,
// CommentAuditEnabled, UserLoggedIn, UserCanComment and, when the data holds
// a Document, DocumentCommentsEnabled.
bool documentCommentsAllowed(const tv::Map* row);
void injectCommentPageFlags(http::Request& r, tv::Map* data);

// The keys of the row the page's script may read, in this order; text
// bodies (content, content_md, content_html) are never among them.
tv::Map documentSSRMeta(const tv::Map& row);

}  // namespace tv::docs
