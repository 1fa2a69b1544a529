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

namespace {

// The length of the successful reply carrying html, as jsonResponse writes
// it: the reply around an empty text plus the escaped text's length.
size_t replyLength(std::string_view html) {
  static const size_t frame =
      json::encodeReply(
          tv::Value::object({{"success", true}, {"message", ""}, {"data", tv::Value::object({{"html", ""}})}}))
          .size() -
      json::escapedLength("");
  return frame + json::escapedLength(html);
}

}  // namespace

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
  // The conversion holds the text and its HTML a few times over (the
  // worker's answer, the finished HTML): room for it first, else the writer
  // is asked to try again in a moment.
  if (!answers::reserve(3 * md.size())) return http::busyAnswer(w, r);
  Result<std::string> html = previewHTML(md);
  if (!html.ok()) return pages::jsonResponse(w, false, pages::T(r, docs::DocRenderRefusalKey(html.err)));
  // The reply escapes the HTML for JSON, which can make it nine times as
  // long ("&gt;" is written "\u0026gt;"): its exact length is reserved,
  // with the HTML it is made from and the copy the reply's value holds,
  // before it is written.
  tv::Map data;
  const size_t htmlBytes = html.value.size();
  const size_t replyBytes = replyLength(html.value);
  if (!answers::reserve(2 * htmlBytes + replyBytes)) return http::busyAnswer(w, r);
  data.emplace("html", std::move(html.value));
  pages::jsonResponse(w, true, "", tv::Value(std::move(data)));
}

}  // namespace tv::author
