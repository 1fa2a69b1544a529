#include "docs/seo.h"

#include <ctime>

#include <fmt/format.h>

#include "accounts/store.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/identity.h"
#include "data/document_states.h"
#include "data/projects.h"
#include "db/database.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::docs {

namespace {

// The marks a summary drops, found in one pass. At each position the first
// that matches, of: an HTML comment (a licence header opening a document is
// no text of it), a link "[text](target)", an image "![alt](src)", a code
// span "`code`", one to six "#" with the blanks after them, ">" with the
// blanks after it, "**", "__", "*", "_", "~~"; text that matches none stays.
// This is the alternation
//   \[[^\]]*\]\([^)]*\)|!\[[^\]]*\]\([^)]*\)|`[^`]*`|#{1,6}\s*|>\s*|\*\*|__|\*|_|~~
// taken out left to right, as RE2 does it, UTF-8 included (a bracket's or
// backtick's text stops at a byte that starts no character, and RE2 takes
// E0 and F0 sequences and F4 ones past U+10FFFF as characters). A regular
// expression search would cost a rescan of the rest of the text for every
// "[" without its "](...)", so the text is scanned here instead, and the end
// of each bracket or parenthesis run found is kept for the candidates
// inside it.
class SummaryMarks {
 public:
  explicit SummaryMarks(std::string_view s) : s_(s) {}

  // The end of the mark at i, or i when none starts there.
  size_t matchAt(size_t i) {
    switch (s_[i]) {
      case '<': return commentEnd(i);
      case '[': return link(i, i);
      case '!': return i + 1 < s_.size() && s_[i + 1] == '[' ? link(i, i + 1) : i;
      case '`': {
        size_t stop = runEnd(i + 1, '`');
        return stop < s_.size() && s_[stop] == '`' ? stop + 1 : i;
      }
      case '#': {
        size_t j = i;
        while (j < s_.size() && j - i < 6 && s_[j] == '#') j++;
        return blanksAfter(j);
      }
      case '>': return blanksAfter(i + 1);
      case '*':
      case '_': return i + 1 < s_.size() && s_[i + 1] == s_[i] ? i + 2 : i + 1;
      case '~': return i + 1 < s_.size() && s_[i + 1] == '~' ? i + 2 : i;
      default: return i;
    }
  }

 private:
  struct Run {
    size_t from = 1, to = 0;  // a run scanned: the stop for starts in [from, to]
  };

  // "<!-- ... -->" at i, the empty forms "<!-->" and "<!--->" included, or
  // to the end of the text when it is never closed (a browser shows none of
  // it either): the comment's end, or i when none starts there.
  size_t commentEnd(size_t i) const {
    std::string_view rest = s_.substr(i);
    if (!str::hasPrefix(rest, "<!--")) return i;
    if (str::hasPrefix(rest.substr(4), ">")) return i + 5;
    if (str::hasPrefix(rest.substr(4), "->")) return i + 6;
    size_t close = s_.find("-->", i + 4);
    return close == std::string_view::npos ? s_.size() : close + 3;
  }

  // "[text](target)" with its "[" at open, for a mark that starts at start:
  // the mark's end, or start when it is not one.
  size_t link(size_t start, size_t open) {
    size_t close = cachedRunEnd(open + 1, ']', brackets_);
    if (close >= s_.size() || s_[close] != ']' || close + 1 >= s_.size() || s_[close + 1] != '(') return start;
    size_t paren = cachedRunEnd(close + 2, ')', parens_);
    if (paren >= s_.size() || s_[paren] != ')') return start;
    return paren + 1;
  }

  size_t cachedRunEnd(size_t from, char stop, Run& run) {
    if (from >= run.from && from <= run.to) return run.to;
    run = {from, runEnd(from, stop)};
    return run.to;
  }

  // The first position from `from` on holding `stop`, or a byte that starts
  // no character, or the end.
  size_t runEnd(size_t from, char stop) const {
    size_t i = from, n = s_.size();
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c == static_cast<unsigned char>(stop)) return i;
      size_t len = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
      if (len == 0 || i + len > n) return i;
      for (size_t k = 1; k < len; k++)
        if ((static_cast<unsigned char>(s_[i + k]) & 0xC0) != 0x80) return i;
      i += len;
    }
    return n;
  }

  // Past the blanks (space, tab, line feed, form feed, carriage return) at j.
  size_t blanksAfter(size_t j) const {
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n' || s_[j] == '\f' || s_[j] == '\r')) j++;
    return j;
  }

  std::string_view s_;
  Run brackets_, parens_;
};

// Drops invalid UTF-8 and U+FFFD, trims white space.
std::string cleanSummaryText(std::string_view text) {
  std::string_view t = str::trimSpace(text);
  std::string out;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= t.size();
    for (size_t k = 1; ok && k < n; k++) ok = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      i++;
      continue;
    }
    std::string_view cp = t.substr(i, n);
    if (cp != "\xEF\xBF\xBD") out.append(cp);
    i += n;
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
  return n;
}

std::string firstRunes(std::string_view s, size_t limit) {
  size_t n = 0, i = 0;
  for (; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == limit) break;
      n++;
    }
  }
  return std::string(s.substr(0, i));
}

std::string trimmedSlashes(std::string_view s) { return std::string(str::trim(s, "/")); }

tv::Value object(std::initializer_list<std::pair<const std::string, tv::Value>> kv) { return tv::Value::object(kv); }

}  // namespace

std::string StripMarkdown(std::string_view text) {
  if (text.empty()) return "";
  std::string s;
  s.reserve(text.size());
  SummaryMarks marks(text);
  for (size_t i = 0; i < text.size();) {
    size_t end = marks.matchAt(i);
    if (end == i) s.push_back(text[i++]);
    else i = end;
  }
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return cleanSummaryText(str::join(words, " "));
}

std::string TruncateRunes(std::string_view text, int limit) {
  std::string s = cleanSummaryText(text);
  if (limit <= 0) return "";
  if (runeCount(s) <= static_cast<size_t>(limit)) return s;
  if (limit > 3) return firstRunes(s, static_cast<size_t>(limit - 3)) + "...";
  return firstRunes(s, static_cast<size_t>(limit));
}

std::string documentDescription(std::string_view description, std::string_view contentMD, std::string_view content) {
  if (!str::trimSpace(description).empty()) return TruncateRunes(StripMarkdown(description), 320);
  for (std::string_view text : {contentMD, content}) {
    std::string stripped = StripMarkdown(text);
    if (!stripped.empty()) return TruncateRunes(stripped, 320);
  }
  return "";
}

std::string extractDocumentDescription(const DocumentPageModel& doc) {
  auto text = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
  const data::DocumentRow& d = doc.stored;
  return documentDescription(text(d.description), text(d.contentMD), text(d.content));
}

std::string unixToISO8601(int64_t t) {
  if (t <= 0) return "";
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string formatUnixForDisplay(int64_t t) {
  if (t <= 0) return "";
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

std::string documentLangToHTMLTag(std::string_view code) {
  std::string lang(str::trimSpace(code));
  std::string lower = str::toLower(lang);
  if (lower.empty() || lower == "en" || lower == "en-us" || lower == "en_us" || lower == "default") return "en";
  if (lower == "zh" || lower == "cn" || lower == "zh-cn" || lower == "zh_cn") return "zh-CN";
  return lang;
}

std::vector<Crumb> buildDocumentBreadcrumbItems(const DocumentPageModel& doc, std::string_view siteName,
                                                std::string_view baseURL, std::string_view fallbackDirectory) {
  const std::string& title = doc.stored.title;
  std::string directory = doc.publicDirectory.value_or("");
  if (directory.empty()) directory = std::string(fallbackDirectory);
  const std::string& category = doc.userCategorySlug;
  std::string dirName = directory;
  if (site::DirectoryPtr dir = site::findDirectoryByPathPrefix(directory)) {
    std::string n = dir->name.value_or("");
    if (!n.empty()) dirName = n;
  }
  std::string categoryName = category;
  if (!category.empty()) {
    if (auto db = db::GetDB()) {
      auto p = data::projects::activeCategoryNameBySlug(*db, category);
      if (p.ok() && p.value && !p.value->empty()) categoryName = *p.value;
    }
  }
  std::string docURL = doc.url.value_or("");
  std::string D = trimmedSlashes(directory);
  if (docURL.empty() && !D.empty()) docURL = "/" + D;

  std::string base(baseURL);
  std::vector<Crumb> crumbs{{std::string(siteName), base + "/"}};
  if (!directory.empty()) crumbs.push_back({dirName, base + "/" + D});
  if (!category.empty()) {
    crumbs.push_back({categoryName, base + "/" + D + "/" + trimmedSlashes(category)});
  } else {
    std::string nav = trimmedSlashes(site::documentNavCategoryPath(
        {doc.stored.slug, category, doc.projectSlug.value_or(""), doc.publicDirectory.value_or("")}));
    std::string sofar;
    for (const std::string& part : str::split(nav, "/")) {
      std::string seg(str::trimSpace(part));
      if (seg.empty()) continue;
      sofar += sofar.empty() ? seg : "/" + seg;
      crumbs.push_back({seg, base + "/" + D + "/" + sofar});
    }
  }
  if (!title.empty() && !docURL.empty()) crumbs.push_back({title, base + docURL});
  return crumbs;
}

std::vector<std::string> buildDocumentJSONLDScripts(std::string_view title, std::string_view description,
                                                    std::string_view fullURL, std::string_view baseURL,
                                                    std::string_view author, std::string_view siteName,
                                                    std::string_view published, std::string_view modified,
                                                    std::string_view lang, const std::vector<Crumb>& crumbs) {
  const std::string ctx = "https://schema.org";
  std::string home = std::string(baseURL) + "/";
  std::vector<std::string> out;
  out.push_back(json::encode(object({
      {"@context", ctx},
      {"@type", "TechArticle"},
      {"headline", std::string(title)},
      {"description", std::string(description)},
      {"url", std::string(fullURL)},
      {"mainEntityOfPage", object({{"@type", "WebPage"}, {"@id", std::string(fullURL)}})},
      {"datePublished", std::string(published)},
      {"dateModified", std::string(modified)},
      {"inLanguage", std::string(lang)},
      {"author", object({{"@type", "Person"}, {"name", std::string(author)}})},
      {"publisher", object({{"@type", "Organization"}, {"name", std::string(siteName)}, {"url", home}})},
      {"isAccessibleForFree", true},
  })));
  if (!crumbs.empty()) {
    tv::List items;
    int64_t pos = 1;
    for (const Crumb& c : crumbs)
      items.push_back(object({{"@type", "ListItem"}, {"position", pos++}, {"name", c.name}, {"item", c.url}}));
    out.push_back(json::encode(
        object({{"@context", ctx}, {"@type", "BreadcrumbList"}, {"itemListElement", tv::Value(std::move(items))}})));
  }
  out.push_back(json::encode(object({
      {"@context", ctx},
      {"@type", "WebPage"},
      {"name", std::string(title)},
      {"description", std::string(description)},
      {"url", std::string(fullURL)},
      {"inLanguage", std::string(lang)},
      {"isPartOf", object({{"@type", "WebSite"}, {"name", std::string(siteName)}, {"url", home}})},
  })));
  return out;
}

void applyDocumentPageSEO(pages::TemplateData& page, DocumentPageModel& doc, std::string_view requestDirectory) {
  if (!page.Data.isMap()) return;
  const data::DocumentRow& d = doc.stored;
  std::string title = d.title;
  if (!title.empty()) page.Title = title;
  std::string desc = extractDocumentDescription(doc);
  if (!desc.empty()) {
    page.Description = desc;
    doc.seoDescription = desc;
  }
  std::string directory = doc.publicDirectory.value_or("");
  if (directory.empty()) directory = std::string(requestDirectory);
  std::string category = doc.userCategorySlug;
  std::string siteName = page.SiteName.empty() ? core::GetProductName() : page.SiteName;

  std::vector<std::string> words;
  for (std::string v : {title, directory, category, siteName, std::string("documentation"), core::GetProductName()}) {
    v = std::string(str::trimSpace(v));
    if (v.empty() || std::find(words.begin(), words.end(), v) != words.end()) continue;
    words.push_back(v);
  }
  page.Keywords = str::join(words, ",");

  std::string base(str::trimRight(page.SiteURL, "/"));
  std::string canonical = doc.url.value_or("");
  if (canonical.empty() && !trimmedSlashes(requestDirectory).empty())
    canonical = "/" + trimmedSlashes(requestDirectory);
  std::string full = base + canonical;

  std::string publishedISO = unixToISO8601(d.publishedAt);
  std::string publishedShow = formatUnixForDisplay(d.publishedAt);
  if (publishedISO.empty()) publishedISO = unixToISO8601(d.createdAt);
  if (publishedShow.empty()) publishedShow = formatUnixForDisplay(d.createdAt);
  std::string updatedISO = unixToISO8601(d.updatedAt);
  std::string updatedShow = formatUnixForDisplay(d.updatedAt);
  if (updatedISO.empty()) updatedISO = publishedISO;
  if (updatedShow.empty()) updatedShow = publishedShow;

  std::string author = d.authorName;
  if (d.authorID > 0)
    if (auto db = db::GetDB()) author = accounts::getUserAuthorDisplayName(db.get(), d.authorID, author);
  if (author.empty()) author = core::GetBrandTeam();

  std::string lang(str::trimSpace(page.LangTag));
  if (lang.empty()) lang = documentLangToHTMLTag(doc.lang);
  if (lang.empty()) lang = "en";
  page.LangTag = lang;

  std::vector<Crumb> crumbs = buildDocumentBreadcrumbItems(doc, siteName, base, requestDirectory);
  std::vector<std::string> scripts =
      buildDocumentJSONLDScripts(title, desc, full, base, author, siteName, publishedISO, updatedISO, lang, crumbs);

  tv::List crumbList, scriptList;
  for (const Crumb& c : crumbs) crumbList.push_back(object({{"name", c.name}, {"url", c.url}}));
  // The page head takes the scripts as ready elements: the JSON escapes
  // "<", ">" and "&", so no text inside can end the element.
  std::string scriptHTML;
  for (const std::string& s : scripts) {
    scriptList.push_back(s);
    scriptHTML += "<script type=\"application/ld+json\">" + s + "</script>\n";
  }
  page.Data["SEO"] = object({
      {"CanonicalURL", canonical},
      {"FullURL", full},
      {"PublishedAt", publishedISO},
      {"UpdatedAt", updatedISO},
      {"PublishedAtDisplay", publishedShow},
      {"UpdatedAtDisplay", updatedShow},
      {"OGType", "article"},
      {"AuthorName", author},
      {"LangTag", lang},
      {"JSONLDScripts", tv::Value(std::move(scriptList))},
      {"JSONLDHTML", scriptHTML},
      {"Breadcrumbs", tv::Value(std::move(crumbList))},
  });
}

}  // namespace tv::docs
