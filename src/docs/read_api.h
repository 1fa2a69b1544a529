// The public read-only JSON API: projects, directories, the documents of a
// project, the latest documents and one document. Every list leaves out the
// documents the document page would refuse.
#pragma once

#include "base/error.h"
#include "http/handler.h"

namespace tv::docs {

// A read that failed: its cause goes to the log with the request, the
// reader gets the plain failure text, answered busy (503 with Retry-After,
// never kept) so that no client or cache takes it for the answer.
void answerFailedRead(http::ResponseWriter& w, http::Request& r, const Error& e);

void APIProjectsHandler(http::ResponseWriter& w, http::Request& r);
void APIDirectoriesHandler(http::ResponseWriter& w, http::Request& r);
void APIProjectDocumentsHandler(http::ResponseWriter& w, http::Request& r);
void APIDocumentsLatestHandler(http::ResponseWriter& w, http::Request& r);
void APIDocumentHandler(http::ResponseWriter& w, http::Request& r);
// One level of a project's category tree (document_categories): its
// categories, then its published documents; data is null for an empty level.
void APIDocsTreeHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::docs
