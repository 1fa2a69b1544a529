// The write road of one document: the save from the editor (create or
// update, as a draft, for review or published) and the delete into the
// recycle bin, both JSON actions of the user centre; and the path and page
// helpers the import and the editor page share with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "author/document_store.h"
#include "author/write_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "config/config.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// The largest save body (one JSON document with its Markdown).
inline constexpr size_t kSaveMaxBodyBytes = size_t{16} << 20;

// document_save: a JSON body; replies {success, message, data{id,
// audit_status, redirect_url}} with status 200, failures without data. A
// new document's row and its short id are one transaction: the reply says
// "could not be created" only when nothing was kept.
void userDocumentSave(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
// document_delete: form values id and project_id.
void userDocumentDelete(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

// The directory is active, has a site project and the writer may put
// documents into that project.
bool validateUserSelectedPublicDirectory(const db::DatabasePtr& db, const WriterFacts& w, int64_t directoryID);

// The logical path of a saved document: below the chosen directory, at the
// wished file path inside the target project, at the document's old place
// inside the target project, or named after the title. The one error is
// "invalid document path".
Result<std::string> resolveUserDocumentSavePath(const db::DatabasePtr& db, const data::documents::WriterDocument* doc,
                                                const data::projects::ProjectRow& target, int64_t directoryID,
                                                std::string_view filePath, std::string_view title,
                                                std::string_view slugName, const core::Config* config);

// The documents page to open after a write into the project (nullptr: the
// list of all documents; a project without its id: the list of its
// directory when it has one, else of all documents).
std::string buildDocumentsManageURL(const data::projects::ProjectRow* project);

// The refusal of a document too large for the database's statement limit,
// in the request's language, with the text's size and the limit in MiB.
std::string documentTooLargeMessage(http::Request& r, const db::Database& db, const DocumentWrite& d);

// Empty when the Markdown renders; else the translation key of why not (it
// costs too much to render, or the renderers are busy with the same
// writer's other documents). Such a text is refused before it is stored,
// since readers could never be shown it. The conversion is kept for the
// request, so the cache written after the save does not render it again.
std::string documentRenderRefusal(std::string_view markdown);

// The body of a request, also when the server kept it in a file.
std::string requestBodyText(const http::Request& r);

}  // namespace tv::author
