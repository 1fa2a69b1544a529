// What search engines and link previews read on a document page: title,
// plain-text description, keywords, canonical URL, dates, author, language,
// breadcrumbs and the JSON-LD scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/document_page_model.h"
#include "pages/template_data.h"

namespace tv::docs {

struct Crumb {
  std::string name;
  std::string url;
};

// Markdown marks, links, images and code spans removed, white space folded.
std::string StripMarkdown(std::string_view text);
// At most limit runes; longer texts end in "..." within the limit.
std::string TruncateRunes(std::string_view text, int limit);
// description, else the content (content_md, else content), stripped and
// cut to 320 runes.
std::string documentDescription(std::string_view description, std::string_view contentMD, std::string_view content);
// The same of the document's stored texts.
std::string extractDocumentDescription(const DocumentPageModel& doc);
std::string unixToISO8601(int64_t t);
std::string formatUnixForDisplay(int64_t t);
// The HTML lang of a document's language code ("en" for none).
std::string documentLangToHTMLTag(std::string_view lang);
std::vector<Crumb> buildDocumentBreadcrumbItems(const DocumentPageModel& doc, std::string_view siteName,
                                                std::string_view baseURL, std::string_view fallbackDirectory);
// TechArticle, BreadcrumbList (with crumbs) and WebPage, each compact JSON
// with <, >, & escaped so that it can stand inside a script element.
std::vector<std::string> buildDocumentJSONLDScripts(std::string_view title, std::string_view description,
                                                    std::string_view fullURL, std::string_view baseURL,
                                                    std::string_view author, std::string_view siteName,
                                                    std::string_view published, std::string_view modified,
                                                    std::string_view lang, const std::vector<Crumb>& crumbs);
// Fills Title, Description, Keywords, LangTag and Data.SEO of the page and
// the document's seoDescription.
void applyDocumentPageSEO(pages::TemplateData& page, DocumentPageModel& doc, std::string_view directory);

}  // namespace tv::docs
