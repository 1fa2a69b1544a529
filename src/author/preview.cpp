#include "author/preview.h"

#include "author/document_store.h"
#include "author/save.h"
#include "base/answer_budget.h"
#include "base/json.h"
#include "docs/article_html.h"
#include "docs/render.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"

namespace tv::author {

Result<std::string> previewHTML(std::string_view markdown) {
  auto html = docs::RenderMarkdownToHTML(markdown);
  if (!html.ok()) return {std::string(), html.err};
  if (html.value.empty()) return {std::string(), {}};
  return {docs::finalizeArticleHTML(html.value), {}};
}

void userDocumentPreviewRender(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonResponse(w, false, pages::T(r, "user_api_invalid_method"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  if (!canCreateDocument(facts) && !facts.edit && !facts.editOwn) {
    return pages::jsonResponse(w, false, pages::T(r, "user_permission_denied"));
  }
  tv::Value body;
  if (!json::parse(requestBodyText(r), body) || !body.isMap()) {
    return pages::jsonResponse(w, false, pages::T(r, "user_invalid_request"));
  }
  const tv::Value& content = body.get("content");
  std::string md = content.isString() ? content.asString() : std::string();
  // The answer holds the HTML about three times while it is made (the
  // worker's answer, the finished HTML, the reply), usually about as long
  // as the text: room for it before the conversion, else the writer is
  // asked to try again in a moment. The server covers what the reply
  // really holds once it is built.
  if (!answers::reserve(3 * md.size())) return http::busyAnswer(w, r);
  Result<std::string> html = previewHTML(md);
  if (!html.ok()) return pages::jsonResponse(w, false, pages::T(r, docs::DocRenderRefusalKey(html.err)));
  pages::jsonResponse(w, true, "", tv::Value::object({{"html", html.value}}));
}

}  // namespace tv::author
