// The document as its public page shows it: the stored row and what the
// page adds to it (its public ID and address, its project's directory, the
// reader HTML, the navigation's folder, the SEO description). The page's
// code and the SEO step (seo.h) read it by field; toMap() turns it into the
// values the template reads under .Data.Document, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/value.h"
#include "data/documents.h"

namespace tv::docs {

struct DocumentPageModel {
  // The stored columns. content and content_md are dropped once the
  // page's head is built: the page shows the HTML.
  data::DocumentRow stored;
  // The public ID (short_id) and address (url; none when it has none).
  std::string shortID;
  std::optional<std::string> url;
  // Of its active project (none of the three without one): the public
  // directory (none when the project has no prefix), slug and kind.
  std::optional<std::string> publicDirectory, projectSlug;
  std::optional<int64_t> categoryType;
  // The reader HTML (none when it renders to nothing), or why there is
  // none: the renderer was busy (the reader is asked to reload) or refused
  // the text.
  std::optional<std::string> contentHTML;
  bool renderBusy = false, renderFailed = false;
  // The folder the navigation opens (none for none) and the description
  // the SEO step wrote (none when it found none).
  std::optional<std::string> navCategoryPath, seoDescription;
  // The user category that holds the document and its language: no column
  // of documents holds them, so they stay "" (the rules read them as a row
  // would carry them).
  std::string userCategorySlug, lang;

  // The template's values: each field under its column's key (the stored
  // ones as the row has them, NULL as null), a field that is none gives no
  // key, and the source texts are never among them. busy leaves the HTML
  // out and marks the content as being prepared (content_render_busy).
  tv::Map toMap(bool busy = false) const &;
  // The same, the texts moved out of the model.
  tv::Map toMap(bool busy = false) &&;
  // The weight of those values and of the source texts still held, in
  // bytes, roughly.
  size_t bytes() const;
};

}  // namespace tv::docs
