// Document search: GET /api/search?q=...&limit=... over the published
// documents (the search index of docs/search_index.h: every word a
// required prefix, Chinese words found inside sentences), with the same
// visibility as every public list, and the search page (/search) whose
// script calls it.
#pragma once

#include "http/handler.h"

namespace tv::docs {

// Reply data: results (hits by relevance: id, short_id, title, slug,
// description, project_id, project_slug and url when one can be built),
// total (the number of hits), more (true when more documents match than
// the limit let through) and query (q trimmed).
void APISearchHandler(http::ResponseWriter& w, http::Request& r);

// The search page: the box, and the hits the script lists.
void SearchPageHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
