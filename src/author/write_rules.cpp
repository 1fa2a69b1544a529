/*
 * Decides, from facts passed in as arguments, who may write a document, which state and reply key
 * a save or import ends in, and how file names and paths are formed. Nothing is kept between
 * calls. Small private helpers turn backslashes into slashes and cut out the last segment or its
 * extension. Refused names come back as an error in the Result, refused import paths as a
 * translation key.
 */
#include "author/write_rules.h"

#include "base/strings.h"
#include "data/document_states.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

std::string slashed(std::string_view s) { return str::replaceAll(s, "\\", "/"); }

std::string lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The extension of the last segment, dot included ("" without a dot).
std::string segmentExtension(std::string_view path) {
  // Cutting to the last segment first keeps a folder's dot from counting: "v1.2/intro" has no
  // extension. A leading dot does count, so ".md" is all extension.
  std::string seg = lastSegment(path);
  size_t dot = seg.rfind('.');
  return dot == std::string::npos ? std::string() : seg.substr(dot);
}

}  // namespace

bool canCreateDocument(const WriterFacts& w) { return w.admin || w.create; }

bool canEditDocument(const WriterFacts& w, int64_t authorID) {
  if (w.admin || w.edit) return true;
  // An unset userID is 0 too, so without the authorID > 0 test an ownerless document would match a
  // writer without an id.
  return w.editOwn && authorID > 0 && authorID == w.userID;
}

bool canDeleteDocument(const WriterFacts& w, int64_t authorID) {
  if (w.admin || w.del) return true;
  return w.deleteOwn && authorID > 0 && authorID == w.userID;
}

bool requiresDocumentAudit(const WriterFacts& w) { return w.auditSetting && !w.admin && !w.skipAudit; }

DocumentState documentStateFor(std::string_view action, bool auditRequired) {
  namespace states = data::states;
  // The compare is exact, so "Draft" or an empty action takes the publishing line below.
  if (action == "draft") return {states::kDraft, states::kApproved};
  return {states::kPublished, static_cast<int>(auditRequired ? states::kPending : states::kApproved)};
}

Result<std::string> sanitizeDocumentSlugName(std::string_view wished) {
  std::string s = slashed(str::trimSpace(wished));
  s = std::string(str::trim(s, "/"));
  if (s.empty()) return {{}, Error::make("empty slug")};
  // Tested before normalizing, so a path is refused rather than reduced to a name: "/intro/" goes
  // on as "intro", while "a/b" and "a..b" stop here.
  if (str::contains(s, "/") || str::contains(s, "..")) return {{}, Error::make("slug must not contain path")};
  std::string name = site::normalizeLogicalPath(s);
  if (name.empty() || name == "." || name == "..") return {{}, Error::make("invalid slug name")};
  return {std::move(name), {}};
}

Result<std::string> resolveDocumentSlugNameForSave(std::string_view wished, std::string_view storedSlug) {
  std::string_view w = str::trimSpace(wished);
  // A wished name that is refused returns its error; the stored slug steps in only when the wish
  // is blank.
  if (!w.empty()) return sanitizeDocumentSlugName(w);
  std::string name = lastSegment(site::normalizeLogicalPath(storedSlug));
  if (name.empty() || name == ".") return {{}, Error::make("empty slug name")};
  return {std::move(name), {}};
}

std::string slugExtensionForSave(std::string_view storedSlug, std::string_view name, const core::Config* config) {
  if (!segmentExtension(name).empty()) return {};
  // Stored slug "docs/a.md" with name "b" gives ".md".
  if (std::string ext = segmentExtension(str::trim(slashed(storedSlug), "/")); !ext.empty()) return ext;
  if (config && !config->document.allowed_extensions.empty()) return config->document.allowed_extensions.front();
  return ".md";
}

std::string documentSlugExtensionForSave(const tv::Map* doc, std::string_view name, const core::Config* config) {
  std::string_view slug;
  if (doc) {
    auto it = doc->find("slug");
    // A missing or non-text slug stays empty, which leads to the configured or default extension.
    if (it != doc->end() && it->second.isString()) slug = it->second.asString();
  }
  return slugExtensionForSave(slug, name, config);
}

std::string replaceLogicalPathBasename(std::string_view path, std::string_view name) {
  std::string p(str::trim(slashed(path), "/"));
  std::string n(str::trim(slashed(name), "/"));
  if (p.empty()) return n;
  std::string base = site::normalizeLogicalPath(n);
  if (base.empty()) return p;
  std::string ext = segmentExtension(p);
  // For path "docs/a.md" and a base of "b" this makes "b.md", and the result is "docs/b.md".
  if (!ext.empty() && segmentExtension(base).empty()) base += ext;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return base;
  return p.substr(0, slash) + "/" + base;
}

std::string saveSuccessKey(std::string_view action, bool auditRequired, bool isNew, bool wasPublishedApproved) {
  if (action == "draft") return wasPublishedApproved ? "user_draft_saved_hidden" : "user_draft_saved";
  if (auditRequired) {
    // Only an existing document that was published and approved gets the republish key.
    return (isNew || !wasPublishedApproved) ? "user_submit_review_success" : "user_submit_review_republish";
  }
  return isNew ? "user_publish_success" : "user_document_updated";
}

std::string cleanImportPath(std::string_view path) {
  std::string p = slashed(path);
  if (str::hasPrefix(p, "./")) p.erase(0, 2);
  return p;
}

std::string importTitleFromPath(std::string_view path) {
  std::string seg = lastSegment(path);
  // Only the last dot cuts: "a/b.tar.gz" gives "b.tar", while "a/.md" leaves nothing and becomes
  // "Untitled".
  size_t dot = seg.rfind('.');
  if (dot != std::string::npos) seg.resize(dot);
  std::string title(str::trimSpace(seg));
  return title.empty() ? std::string("Untitled") : title;
}

std::string importPathRefusalKey(std::string_view logical) {
  std::string p(str::trim(slashed(logical), "/"));
  if (!p.empty()) {
    for (const std::string& seg : str::split(p, "/")) {
      // The first bad segment decides the key. This test must precede the blank one, since an
      // empty name also trims to empty. "/a//b/" loses its outer slashes and fails on the gap in
      // the middle.
      if (seg.empty()) return "user_upload_err_path_empty_name";
      if (str::trimSpace(seg).empty()) return "user_upload_err_path_blank_name";
      if (seg == "." || seg == "..") return "user_upload_err_path_dot_name";
    }
  }
  return "user_upload_err_invalid_path";
}

std::string importSummaryKey(std::string_view action, bool auditRequired, bool someFailed) {
  if (action == "draft") return someFailed ? "user_upload_draft_partial" : "user_upload_draft_success";
  if (auditRequired) return someFailed ? "user_upload_submit_partial" : "user_upload_submit_success";
  return someFailed ? "user_upload_publish_partial" : "user_upload_publish_success";
}

int64_t importFileLimit(const core::Config* config) {
  if (config && config->document.max_file_size > 0) return config->document.max_file_size;
  return int64_t{10} << 20;
}

bool validPreviewKey(std::string_view key) {
  static constexpr std::string_view kPrefix = "tv_doc_preview_";
  // 15 is the prefix's own length, so the bare prefix passes.
  if (key.size() < 15 || key.size() > 80 || !str::hasPrefix(key, kPrefix)) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tv::author
