#include "docs/document_page_model.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "docs/store.h"

namespace tv::docs {

namespace {

// Hands put(key, value) every value the page shows of the model, moved out
// of a model passed as an rvalue and read in place from a const one. A
// value is an int64_t, a bool, a std::string or nullptr (NULL).
template <typename Model, typename Put>
void eachValue(Model&& m, bool busy, Put&& put) {
  constexpr bool kMove = !std::is_lvalue_reference_v<Model>;
  auto give = [](auto& field) -> decltype(auto) {
    if constexpr (kMove) return std::move(field);
    else return std::as_const(field);
  };
  auto present = [&](const char* key, auto& field) {
    if (field) put(key, give(*field));
  };
  eachDocumentColumn(m.stored, put);
  put("short_id", give(m.shortID));
  present("url", m.url);
  present("public_directory", m.publicDirectory);
  present("project_slug", m.projectSlug);
  present("category_type", m.categoryType);
  if (!busy) present("content_html", m.contentHTML);
  if (busy || m.renderBusy) put("content_render_busy", true);
  if (m.renderFailed) put("content_render_failed", true);
  present("nav_category_path", m.navCategoryPath);
  present("seo_description", m.seoDescription);
}

template <typename Model>
tv::Map pageValues(Model&& m, bool busy) {
  tv::Map out;
  eachValue(std::forward<Model>(m), busy,
            [&](const char* key, auto&& v) { out.emplace(key, tv::Value(std::forward<decltype(v)>(v))); });
  return out;
}

size_t textBytes(const std::optional<std::string>& s) { return s ? 64 + s->size() : 0; }

}  // namespace

tv::Map DocumentPageModel::toMap(bool busy) const& { return pageValues(*this, busy); }

tv::Map DocumentPageModel::toMap(bool busy) && { return pageValues(std::move(*this), busy); }

size_t DocumentPageModel::bytes() const {
  size_t n = textBytes(stored.content) + textBytes(stored.contentMD);
  eachValue(*this, false, [&](const char* key, const auto& v) {
    n += std::strlen(key) + 64;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) n += v.size();
  });
  return n;
}

}  // namespace tv::docs
