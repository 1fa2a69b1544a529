// The editor's live preview: Markdown in, the HTML a reader would see out,
// through the site's renderer, its sanitiser and the article passes.
// Nothing is stored.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// document_preview_render: POST, a JSON body {content}; replies
// {success, message, data{html}}.
void userDocumentPreviewRender(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

// The preview HTML of a Markdown text ("" for blank text); a document too
// costly to render is an error (docs::IsDocTooComplexToRender).
Result<std::string> previewHTML(std::string_view markdown);

}  // namespace tv::author
