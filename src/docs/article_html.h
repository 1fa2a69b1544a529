// Text passes over a document's rendered and sanitised HTML.
//
// EnhanceDocExternalLinks is the last step of rendering (its output is
// cached). The four article passes run on every delivery, in the order of
// finalizeArticleHTML. Each trims its input and returns empty input as is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::html {
class Policy;
}

namespace tv::docs {

// External links (http, https, protocol-relative) get the class
// tv-ext-link, target="_blank" unless they have a target, the rel tokens
// noopener and noreferrer, and an icon after their content.
std::string EnhanceDocExternalLinks(std::string_view html);

// EnhanceDocExternalLinks(policy.sanitize(html)), the links marked as the
// sanitiser writes them: one pass, one buffer.
std::string sanitizeMarkingExternalLinks(const html::Policy& policy, std::string_view html);

// Images with alt text and no title get the alt text as title.
std::string ApplyArticleImageAltTitle(std::string_view html);
// Links to attachments become labelled file links with a tone and an icon.
std::string ApplyArticleAttachLinkEnhance(std::string_view html);
// Links to video attachments become inline players; video tags get the
// player class.
std::string ApplyArticleVideoEmbedEnhance(std::string_view html);
// Images without a loading attribute get loading="lazy".
std::string ApplyArticleImageLazy(std::string_view html);

// When the HTML opens with an h1 whose text is the title (white space
// collapsed, letter case as written), that heading gets the class
// tv-doc__title-repeat, which the document page hides: the page's own title
// already says it. Any other HTML comes back as it is.
std::string markTitleHeading(std::string_view html, std::string_view title);

// The four article passes in their order.
std::string finalizeArticleHTML(std::string_view html);

// Helpers, exposed for their tests.
bool isExternalDocHref(std::string_view href);
bool isArticleAttachLinkHref(std::string_view href);
std::string extractAnchorHref(std::string_view tag);
std::string injectHTMLTagAttr(std::string_view tag, std::string_view attr);
std::string injectAnchorClass(std::string_view tag, std::string_view classes);
std::string ensureAnchorRelTokens(std::string_view tag, const std::vector<std::string>& tokens);
std::string attachLinkToneFromFilename(std::string_view name);
std::string attachLinkIconClassFromFilename(std::string_view name);
bool isVideoFilename(std::string_view name);
std::string buildArticleVideoEmbedHTML(std::string_view source, std::string_view name);
std::string extractImgAltValue(std::string_view tag);
std::string stripHTMLTags(std::string_view html);

}  // namespace tv::docs
