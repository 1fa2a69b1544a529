#include "docs/markdown_links.h"

#include <re2/re2.h>

#include <set>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/url.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "docs/visibility.h"
#include "site/directories.h"
#include "site/logical_path.h"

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

std::optional<tv::Map> findDocumentRowBySlug(const db::DatabasePtr& db, int64_t projectID, const std::string& prefix,
                                             std::string_view resolved) {
  std::string normalized = normalizeMarkdownLogicalSlug(resolved);
  if (normalized.empty()) return std::nullopt;
  const std::string table = db::GetTableName("documents");
  const std::string exact =
      "SELECT id, slug FROM " + table + " WHERE project_id = ? AND slug = ? AND status = 1 LIMIT 1";
  std::set<std::string> tried;
  for (const std::string& slug : collectDocumentSlugCandidates(prefix, normalized, resolved)) {
    if (slug.empty() || !tried.insert(slug).second) continue;
    auto row = db->GetRowPrepared(exact, {projectID, slug});
    if (row.ok() && row.value) return row.value;
  }
  // Saves and imports store a wished file name with the characters a file
  // name cannot hold made "-" ("what?.md" becomes "what-.md"): a link that
  // names the file as the writer wrote it finds it under the cleaned name,
  // in one more query.
  std::string cleanedNormalized = site::cleanWishedFilePath(normalized);
  std::string cleanedResolved = site::cleanWishedFilePath(trimSlashes(resolved));
  if (!tried.count(cleanedNormalized) || !tried.count(cleanedResolved)) {
    auto row = db->GetRowPrepared("SELECT id, slug FROM " + table +
                                      " WHERE project_id = ? AND status = 1 AND slug IN (?, ?)"
                                      " ORDER BY CASE WHEN slug = ? THEN 0 ELSE 1 END, id ASC LIMIT 1",
                                  {projectID, cleanedNormalized, cleanedResolved, cleanedNormalized});
    if (row.ok() && row.value) return row.value;
  }
  std::string_view base = str::trimRight(normalized, "/");
  size_t slash = base.rfind('/');
  if (slash != std::string_view::npos) base = base.substr(slash + 1);
  if (base.empty() || base == "." || base == normalized) return std::nullopt;
  const std::string byBase = "SELECT id, slug FROM " + table +
                             " WHERE project_id = ? AND status = 1 AND (slug = ? OR slug LIKE ?) ORDER BY id ASC LIMIT 1";
  auto byName = [&](const std::string& name) -> std::optional<tv::Map> {
    auto row = db->GetRowPrepared(byBase, {projectID, name, "%/" + name});
    if (row.ok() && row.value) return row.value;
    return std::nullopt;
  };
  if (auto row = byName(std::string(base))) return row;
  std::string decoded;
  if (url::queryUnescape(base, decoded) && !decoded.empty() && decoded != base) return byName(decoded);
  return std::nullopt;
}

std::optional<std::string> lookupDocumentURL(const db::DatabasePtr& db, int64_t projectID, const std::string& prefix,
                                             std::string_view resolved) {
  auto row = findDocumentRowBySlug(db, projectID, prefix, resolved);
  if (!row) return std::nullopt;
  int64_t id = 0;
  auto it = row->find("id");
  if (it != row->end() && it->second.isNumber()) id = site::rowInt(*row, "id");
  if (id <= 0) return std::nullopt;
  // A document readers would be refused (awaiting approval, below a hidden
  // directory) gets no link: its address would only tell them it exists.
  if (!fetchPublicDocumentByID(db, id).ok()) return std::nullopt;
  std::string directory = prefix;
  std::string rest;
  auto slug = row->find("slug");
  if (slug != row->end() && slug->second.isString()) rest = trimSlashes(slug->second.asString());
  if (rest.empty()) rest = normalizeMarkdownLogicalSlug(resolved);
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
  if (directory.empty()) return std::nullopt;
  return BuildDocumentSEOURL(directory, EncodeID(id), rest);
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
  std::string out;
  // A document often links one file many times: each resolved path is
  // looked up once per rewrite.
  std::unordered_map<std::string, std::optional<std::string>> found;
  re2::StringPiece input(markdown.data(), markdown.size());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= markdown.size() &&
         linkPattern().Match(input, pos, markdown.size(), re2::RE2::UNANCHORED, m, 3)) {
    size_t start = static_cast<size_t>(m[0].data() - markdown.data());
    size_t end = start + m[0].size();
    out.append(markdown.substr(pos, start - pos));
    std::string_view whole(m[0].data(), m[0].size());
    std::string replacement(whole);
    std::string_view target = str::trimSpace(std::string_view(m[2].data(), m[2].size()));
    if (!target.empty() && !isAbsoluteOrSpecialLink(target)) {
      size_t hash = target.find('#');
      std::string_view path = target.substr(0, hash);
      std::string_view fragment = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
      if (isMarkdownFilePath(path)) {
        std::string resolved = ResolveRelativePath(docPath, path);
        auto it = found.find(resolved);
        if (it == found.end()) it = found.emplace(resolved, lookupDocumentURL(db, projectID, prefix, resolved)).first;
        if (it->second)
          replacement = std::string(m[1].data(), m[1].size()) + "(" + *it->second + std::string(fragment) + ")";
      }
    }
    out += replacement;
    pos = end;  // the pattern never matches empty text
  }
  out.append(markdown.substr(std::min(pos, markdown.size())));
  return out;
}

bool markdownLinkContext(const db::DatabasePtr& db, const tv::Map& row, LinkContext* out) {
  if (!db) return false;
  LinkContext c;
  c.documentPath = site::documentLogicalPath(&row);
  c.projectID = site::rowInt(row, "project_id");
  if (c.projectID <= 0 || c.documentPath.empty()) return false;
  if (auto project = getProjectRowForDocument(db, c.projectID)) c.prefix = site::resolveProjectDirectoryPrefix(&*project);
  if (c.prefix.empty()) {
    auto slug = db->GetRowPrepared("SELECT slug FROM " + db::GetTableName("projects") + " WHERE id = ? AND status = 1 LIMIT 1",
                                   {c.projectID});
    if (!slug.ok() || !slug.value) return false;
    auto it = slug.value->find("slug");
    if (it == slug.value->end() || !it->second.isString() || it->second.asString().empty()) return false;
    c.prefix = it->second.asString();
  }
  *out = std::move(c);
  return true;
}

void rewriteDocumentMarkdownLinks(const db::DatabasePtr& db, tv::Map* row) {
  if (!row) return;
  LinkContext c;
  if (!markdownLinkContext(db, *row, &c)) return;
  for (const char* key : {"content", "content_md"}) {
    auto it = row->find(key);
    if (it == row->end() || !it->second.isString() || it->second.asString().empty()) continue;
    it->second = tv::Value(RewriteMarkdownLinks(db, c.projectID, c.prefix, c.documentPath, it->second.asString()));
  }
}

}  // namespace tv::docs
