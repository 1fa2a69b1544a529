// The document page's reader actions on one document, under
// /api/documents/{id}/...: counting a view (at most once per five minutes
// for a browser that keeps its cookie), likes by signed-in users and by
// anonymous visitors (each visitor keyed by a random id in its own cookie),
// and favourites of signed-in users. Replies carry success beside the
// counts; failures are success false with a message, status 200.
#pragma once

#include "http/handler.h"

namespace tv::docs {

// POST .../view
void APIDocumentViewHandler(http::ResponseWriter& w, http::Request& r);
// GET, POST, DELETE .../favorite
void APIDocumentFavoriteHandler(http::ResponseWriter& w, http::Request& r);
// GET, POST, DELETE .../like
void APIDocumentLikeHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
