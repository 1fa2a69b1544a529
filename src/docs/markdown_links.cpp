#include "docs/markdown_links.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/url.h"
#include "data/documents.h"
#include "data/projects.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

// Inline links and images: label (with an optional "!") and the target.
const re2::RE2& linkPattern() {
  static const re2::RE2 re(R"((!?\[[^\]]*\])\(([^)]+)\))");
  return re;
}

std::string slashes(std::string_view s) { return str::replaceAll(s, "\\", "/"); }
std::string trimSlashes(std::string_view s) { return std::string(str::trim(s, "/")); }

bool isAbsoluteOrSpecialLink(std::string_view target) {
  std::string lower = str::asciiLower(target);
  for (const char* p : {"http://", "https://", "mailto:", "tel:"})
    if (str::hasPrefix(lower, p)) return true;
  return !target.empty() && (target[0] == '#' || target[0] == '/');
}

// The extension of the last segment, from its last ".", or "".
std::string_view extensionOf(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool isMarkdownFilePath(std::string_view path) {
  std::string ext = str::asciiLower(extensionOf(path));
  return ext == ".md" || ext == ".markdown";
}

// Lexical cleaning of a relative or absolute path; a ".." with nothing
// before it in a relative path stays.
std::string cleanLexical(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string> out;
  for (const std::string& seg : str::split(p, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!rooted) out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  std::string joined = str::join(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

std::string normalizeMarkdownLogicalSlug(std::string_view path) {
  std::string p = trimSlashes(slashes(path));
  if (p.empty() || p == ".") return "";
  std::string_view ext = extensionOf(p);
  return p.substr(0, p.size() - ext.size());
}

// Percent-encodes one path segment, keeping letters, digits, "-_.~" and "$&+:=@".
std::string encodeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> collectDocumentSlugCandidates(const std::string& prefix, const std::string& normalized,
                                                       std::string_view resolved) {
  std::vector<std::string> out{normalized, trimSlashes(resolved)};
  if (!prefix.empty()) {
    if (str::hasPrefix(normalized, prefix + "/")) out.push_back(normalized.substr(prefix.size() + 1));
    else if (normalized != prefix) out.push_back(prefix + "/" + normalized);
  }
  std::string decoded;
  if (url::queryUnescape(normalized, decoded) && !decoded.empty() && decoded != normalized) {
    out.push_back(decoded);
    if (!prefix.empty() && !str::hasPrefix(decoded, prefix + "/")) out.push_back(prefix + "/" + decoded);
  }
  decoded.clear();
  if (url::pathUnescape(normalized, decoded) && !decoded.empty() && decoded != normalized) out.push_back(decoded);
  if (!str::contains(normalized, "%")) {
    std::vector<std::string> segs = str::split(normalized, "/");
    for (std::string& s : segs) s = encodeSegment(s);
    out.push_back(str::join(segs, "/"));
  }
  return out;
}

// A link target longer than this (decoded, with the linking document's
// folder) names no stored document: logical paths are far shorter.
constexpr size_t kMaxResolvedPathBytes = 8192;
// The distinct Markdown targets one rewrite resolves; links to further
// targets stay as written.
constexpr size_t kMaxLinkTargetsPerRewrite = 1000;
// Documents per statement when their rows are read for the links.
constexpr size_t kMaxIDsPerStatement = 500;

// What one distinct target needs looked up, and what was found.
struct Target {
  std::string resolved, normalized;
  std::vector<std::string> exact;  // the exact slugs to try, in order
  bool cleanedStage = false;
  std::string cleanedNormalized, cleanedResolved;
  std::string base, decodedBase;  // empty: no such stage
  int64_t id = 0;
};

// The lowest id of a published document of the project for each key (the
// data layer's lookups, many keys per statement). Keys already looked up
// are not asked again.
class SlugLookups {
 public:
  SlugLookups(const db::DatabasePtr& db, int64_t projectID) : db_(db), projectID_(projectID) {}

  // Exact slugs, or file names (a slug that is the name or ends in "/" and
  // the name).
  void resolve(const std::vector<std::string>& keys, bool byName) {
    auto& found = byName ? names_ : slugs_;
    std::vector<std::string_view> ask;
    std::set<std::string_view> asked;
    for (const std::string& k : keys)
      if (!found.count(k) && asked.insert(k).second) ask.push_back(k);
    data::documents::LinkTargetIDs got = byName ? data::documents::lowestPublishedByFileName(*db_, projectID_, ask)
                                                : data::documents::lowestPublishedBySlug(*db_, projectID_, ask);
    // A failed statement finds nothing: its links stay as written.
    ignoreError(got.failed);
    for (size_t i = 0; i < ask.size(); ++i) found[std::string(ask[i])] = got.ids[i];
  }
  int64_t slug(const std::string& k) const { return get(slugs_, k); }
  int64_t name(const std::string& k) const { return get(names_, k); }

 private:
  static int64_t get(const std::unordered_map<std::string, int64_t>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  const db::DatabasePtr& db_;
  int64_t projectID_;
  std::unordered_map<std::string, int64_t> slugs_, names_;
};

Target prepareTarget(const std::string& prefix, const std::string& resolved) {
  Target t;
  t.resolved = resolved;
  t.normalized = normalizeMarkdownLogicalSlug(resolved);
  if (t.normalized.empty()) return t;
  std::set<std::string> tried;
  for (std::string& slug : collectDocumentSlugCandidates(prefix, t.normalized, resolved))
    if (!slug.empty() && tried.insert(slug).second) t.exact.push_back(std::move(slug));
  // Saves and imports store a wished file name with the characters a file
  // name cannot hold made "-" ("what?.md" becomes "what-.md"): a link that
  // names the file as the writer wrote it finds it under the cleaned name.
  t.cleanedNormalized = site::cleanWishedFilePath(t.normalized);
  t.cleanedResolved = site::cleanWishedFilePath(trimSlashes(resolved));
  t.cleanedStage = !tried.count(t.cleanedNormalized) || !tried.count(t.cleanedResolved);
  // Then by the file name alone, in any folder of the project.
  std::string_view base = str::trimRight(t.normalized, "/");
  size_t slash = base.rfind('/');
  if (slash != std::string_view::npos) base = base.substr(slash + 1);
  if (!base.empty() && base != "." && base != t.normalized) {
    t.base = std::string(base);
    std::string decoded;
    if (url::queryUnescape(base, decoded) && !decoded.empty() && decoded != base) t.decodedBase = decoded;
  }
  return t;
}

// Finds the document of every target, stage by stage, each stage in as few
// statements as its lookups allow.
void findDocuments(const db::DatabasePtr& db, int64_t projectID, std::vector<Target>& targets) {
  SlugLookups lookups(db, projectID);
  std::vector<std::string> keys;
  for (const Target& t : targets) keys.insert(keys.end(), t.exact.begin(), t.exact.end());
  lookups.resolve(keys, false);
  keys.clear();
  for (Target& t : targets) {
    for (const std::string& slug : t.exact)
      if ((t.id = lookups.slug(slug)) > 0) break;
    if (t.id <= 0 && t.cleanedStage) {
      keys.push_back(t.cleanedNormalized);
      keys.push_back(t.cleanedResolved);
    }
  }
  lookups.resolve(keys, false);
  for (bool decoded : {false, true}) {
    keys.clear();
    for (Target& t : targets) {
      if (t.id <= 0 && t.cleanedStage && !decoded) {
        t.id = lookups.slug(t.cleanedNormalized);
        if (t.id <= 0) t.id = lookups.slug(t.cleanedResolved);
      }
      const std::string& name = decoded ? t.decodedBase : t.base;
      if (t.id > 0 || name.empty()) continue;
      keys.push_back(name);
    }
    lookups.resolve(keys, true);
    for (Target& t : targets) {
      const std::string& name = decoded ? t.decodedBase : t.base;
      if (t.id <= 0 && !name.empty()) t.id = lookups.name(name);
    }
  }
}

// The public URL of each target whose document readers may see; a document
// readers would be refused (awaiting approval, below a hidden directory)
// gets no link: its address would only tell them it exists.
std::unordered_map<std::string, std::string> documentURLs(const db::DatabasePtr& db, int64_t projectID,
                                                          const std::string& prefix,
                                                          const std::vector<Target>& targets) {
  std::unordered_map<std::string, std::string> out;
  std::vector<int64_t> ids;
  std::set<int64_t> seen;
  for (const Target& t : targets)
    if (t.id > 0 && seen.insert(t.id).second) ids.push_back(t.id);
  if (ids.empty()) return out;
  std::optional<data::Project> found = getProjectForDocument(db, projectID);
  if (!found) return out;
  const data::ReaderProject project = data::ReaderProject::of(*found);
  const data::ReaderRule rule = site::readerRule(db);
  std::unordered_map<int64_t, std::string> slugs;
  for (size_t from = 0; from < ids.size(); from += kMaxIDsPerStatement) {
    const size_t to = std::min(ids.size(), from + kMaxIDsPerStatement);
    auto got = data::documents::publishedLinkTargetsByIDs(*db, rule, ids, from, to);
    if (!got.ok()) continue;
    for (data::documents::LinkTarget& d : got.value) {
      if (d.projectID != projectID) continue;
      const data::ReaderDocument doc{d.slug, d.status, d.auditStatus, d.projectID};
      if (data::readerCanSee(rule, doc, &project)) slugs.emplace(d.id, std::move(d.slug));
    }
  }
  for (const Target& t : targets) {
    auto row = slugs.find(t.id);
    if (row == slugs.end()) continue;
    std::string directory = prefix;
    std::string rest = trimSlashes(row->second);
    if (rest.empty()) rest = t.normalized;
    if (!directory.empty()) {
      if (str::hasPrefix(rest, directory + "/")) rest = rest.substr(directory.size() + 1);
      else if (rest == directory) rest.clear();
    } else {
      size_t cut = rest.find('/');
      if (cut != std::string::npos) {
        directory = rest.substr(0, cut);
        rest = rest.substr(cut + 1);
      }
    }
    if (!directory.empty()) out.emplace(t.resolved, BuildDocumentSEOURL(directory, EncodeID(t.id), rest));
  }
  return out;
}

// Calls visit(whole match, label, path part, fragment) for every inline
// link or image whose target names a Markdown file, and copy(text) for the
// text between them.
template <typename Visit, typename Copy>
void forEachMarkdownLink(std::string_view markdown, Visit visit, Copy copy) {
  re2::StringPiece input(markdown.data(), markdown.size());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= markdown.size() && linkPattern().Match(input, pos, markdown.size(), re2::RE2::UNANCHORED, m, 3)) {
    size_t start = static_cast<size_t>(m[0].data() - markdown.data());
    copy(markdown.substr(pos, start - pos));
    std::string_view whole(m[0].data(), m[0].size());
    std::string_view target = str::trimSpace(std::string_view(m[2].data(), m[2].size()));
    bool visited = false;
    if (!target.empty() && !isAbsoluteOrSpecialLink(target)) {
      size_t hash = target.find('#');
      std::string_view path = target.substr(0, hash);
      std::string_view fragment = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
      if (isMarkdownFilePath(path)) {
        visit(whole, std::string_view(m[1].data(), m[1].size()), path, fragment);
        visited = true;
      }
    }
    if (!visited) copy(whole);
    pos = start + m[0].size();  // the pattern never matches empty text
  }
  copy(markdown.substr(std::min(pos, markdown.size())));
}

}  // namespace

std::string ResolveRelativePath(std::string_view documentPath, std::string_view linkPath) {
  std::string_view link = str::trimSpace(linkPath);
  if (link.empty()) return "";
  std::string decoded;
  if (!url::pathUnescape(link, decoded) || decoded.empty()) {
    decoded.clear();
    if (!url::queryUnescape(link, decoded) || decoded.empty()) decoded = std::string(link);
  }
  if (isAbsoluteOrSpecialLink(decoded)) return decoded;
  std::string doc = slashes(documentPath);
  size_t slash = doc.rfind('/');
  if (slash == std::string::npos) return cleanLexical(decoded);
  return cleanLexical(cleanLexical(doc.substr(0, slash)) + "/" + decoded);
}

std::string RewriteMarkdownLinks(const db::DatabasePtr& db, int64_t projectID, std::string_view projectPrefix,
                                 std::string_view documentPath, std::string_view markdown) {
  if (markdown.empty() || !db || projectID <= 0 || documentPath.empty()) return std::string(markdown);
  std::string docPath = slashes(documentPath);
  std::string prefix = trimSlashes(projectPrefix);
  // First every distinct target (up to the bound), then their documents in
  // a few statements, then the text with the links that resolved.
  std::vector<Target> targets;
  std::unordered_map<std::string, size_t> index;
  forEachMarkdownLink(
      markdown,
      [&](std::string_view, std::string_view, std::string_view path, std::string_view) {
        if (targets.size() >= kMaxLinkTargetsPerRewrite) return;
        std::string resolved = ResolveRelativePath(docPath, path);
        if (resolved.size() > kMaxResolvedPathBytes || index.count(resolved)) return;
        index.emplace(resolved, targets.size());
        targets.push_back(prepareTarget(prefix, resolved));
      },
      [](std::string_view) {});
  if (targets.empty()) return std::string(markdown);
  findDocuments(db, projectID, targets);
  const std::unordered_map<std::string, std::string> urls = documentURLs(db, projectID, prefix, targets);
  if (urls.empty()) return std::string(markdown);
  std::string out;
  out.reserve(markdown.size());
  forEachMarkdownLink(
      markdown,
      [&](std::string_view whole, std::string_view label, std::string_view path, std::string_view fragment) {
        auto url = urls.find(ResolveRelativePath(docPath, path));
        if (url == urls.end()) {
          out.append(whole);
          return;
        }
        out.append(label).append("(").append(url->second).append(fragment).append(")");
      },
      [&](std::string_view text) { out.append(text); });
  return out;
}

bool markdownLinkPrefix(const db::DatabasePtr& db, int64_t projectID, std::string* out) {
  if (!db || projectID <= 0) return false;
  std::string prefix;
  if (auto project = getProjectRowForDocument(db, projectID)) prefix = site::resolveProjectDirectoryPrefix(&*project);
  if (prefix.empty()) {
    auto slug = data::projects::activeSlugByID(*db, projectID);
    if (!slug.ok() || !slug.value || slug.value->empty()) return false;
    prefix = std::move(*slug.value);
  }
  *out = std::move(prefix);
  return true;
}

bool markdownLinkContext(const db::DatabasePtr& db, int64_t projectID, std::string_view slug, LinkContext* out) {
  if (!db) return false;
  LinkContext c;
  c.documentPath = site::normalizeLogicalPath(slug);
  c.projectID = projectID;
  if (c.projectID <= 0 || c.documentPath.empty()) return false;
  if (!markdownLinkPrefix(db, c.projectID, &c.prefix)) return false;
  *out = std::move(c);
  return true;
}

bool markdownLinkContext(const db::DatabasePtr& db, const tv::Map& row, LinkContext* out) {
  return markdownLinkContext(db, site::rowInt(row, "project_id"), site::rowText(row, "slug"), out);
}

void rewriteDocumentMarkdownLinks(const db::DatabasePtr& db, tv::Map* row) {
  if (!row) return;
  LinkContext c;
  if (!markdownLinkContext(db, *row, &c)) return;
  // content and content_md usually hold the same text: it is rewritten once.
  std::optional<std::pair<std::string, std::string>> last;
  for (const char* key : {"content", "content_md"}) {
    auto it = row->find(key);
    if (it == row->end() || !it->second.isString() || it->second.asString().empty()) continue;
    const std::string& text = it->second.asString();
    if (!last || last->first != text)
      last.emplace(text, RewriteMarkdownLinks(db, c.projectID, c.prefix, c.documentPath, text));
    it->second = tv::Value(last->second);
  }
}

}  // namespace tv::docs
