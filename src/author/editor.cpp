/*
 * Serves the writer's document editor, its preview page and a publish address that forwards to the
 * editor. An edit request is first resolved to a project and directory, then checked against the
 * writer's rights, and only then are the project and document rows loaded. Those rows decide which
 * directory and user category are preselected, and the selected directory in turn drives the
 * option list and the split of the document's slug into folder and name. Everything is gathered in
 * one page struct that becomes the template's values. Ids of zero or less mean "none" throughout,
 * and refused requests end in a redirect.
 */
#include "author/editor.h"

#include <algorithm>

#include "attach/upload_settings.h"
#include "author/document_store.h"
#include "author/editor_shell.h"
#include "author/list_rules.h"
#include "author/project_store.h"
#include "author/save.h"
#include "author/write_rules.h"
#include "base/strings.h"
#include "http/reply.h"
#include "pages/scaffold.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "usercentre/shell.h"

namespace tv::author {

namespace {

// Callers test the result against zero, so a zero or negative id in the address counts as not
// given.
int64_t queryInt(const http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.queryValue(key)))));
}

// "guide/setup/install" gives "install"; a path without a slash comes back whole.
std::string lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The attachment switches the editor's upload hook reads.
struct AttachValues {
  bool enabled = true;
  std::string driver = "local";
  int64_t maxMB = 32;
  std::string homeURL;
};

AttachValues attachValues() {
  attach::UploadSettings::TemplateValues t = attach::UploadSettings::current().templateValues();
  // The values are matched to AttachValues by position, so this order must follow the order of its
  // fields.
  return {t.enabled, t.driver, t.maxMB, t.serviceAddress};
}

// The project of the editor with the directory it opens in.
EditorProject editorProject(const db::DatabasePtr& db, data::projects::ProjectRow project) {
  // The project's own directory wins while it is active, then its root directory if that is
  // active; otherwise resolvedDirectoryID keeps its default.
  EditorProject out;
  // The directory read is the one asked for, by its id.
  if (isActiveDirectory(db, project.directoryID)) {
    out.resolvedDirectoryID = project.directoryID;
  } else if (int64_t root = rootDirectoryOfProject(db, project.id); isActiveDirectory(db, root)) {
    out.resolvedDirectoryID = root;
  }
  // Moved last, because the lookups above still read the project's ids.
  out.row = std::move(project);
  return out;
}

// The document's columns the editor page shows (none for a new one).
tv::Map editorDocument(const std::optional<data::documents::WriterDocument>& doc) {
  if (!doc) return {};
  return {{"id", doc->id},           {"title", doc->title},
          {"slug", doc->slug},       {"description", doc->description},
          {"content", doc->content}, {"content_md", doc->contentMD},
          {"status", doc->status},   {"comments_enabled", doc->commentsEnabled}};
}

// The editor page's own data.
struct EditorPage {
  std::optional<EditorProject> project;
  std::optional<data::documents::WriterDocument> document;
  tv::List categoryOptions, projectOptions;
  // selectedProjectID is the project the request resolved to, while selectedUserProjectID is set
  // only when that project is a user category. Category 12 gives 12 in both; site project 3 gives
  // 3 and 0.
  int64_t selectedDirectoryID = 0, selectedUserProjectID = 0, selectedProjectID = 0;
  std::string documentsManageURL, docSlugDir, docSlugName;
  bool isNew = true, auditEnabled = false, isPublishedApproved = false;
  AttachValues attach;
  tv::List folderPaths;

  tv::Value toValue() const {
    tv::Map m{{"Document", editorDocument(document)},
              {"CategoryOptions", categoryOptions},
              {"ProjectOptions", projectOptions},
              {"SelectedDirectoryID", selectedDirectoryID},
              {"SelectedUserProjectID", selectedUserProjectID},
              {"SelectedProjectID", selectedProjectID},
              {"DocumentsManageURL", documentsManageURL},
              {"DocSlugDir", docSlugDir},
              {"DocSlugName", docSlugName},
              {"IsNew", isNew},
              {"AuditEnabled", auditEnabled},
              {"IsPublishedApproved", isPublishedApproved},
              {"BrolacOn", attach.enabled && attach.driver == "brolac"},
              {"AttachEnabled", attach.enabled},
              {"AttachDriver", attach.driver},
              {"BrolacHomeURL", attach.homeURL},
              {"BrolacMaxMB", attach.maxMB},
              {"AttachMaxMB", attach.maxMB},
              {"FolderPaths", folderPaths}};
    return tv::Value(std::move(m));
  }
};

}  // namespace

// Returns the project and the directory, trying the most explicit parameter first: project_id,
// then the site project owning directory_id, then the one owning the path in directory. With
// project_id=7 and directory_id=3 the answer is {7, 3} without any lookup. When nothing resolves
// the project is 0, but the directory id asked for is still passed on.
std::pair<int64_t, int64_t> resolveDocumentEditTarget(const http::Request& r) {
  int64_t dirID = queryInt(r, "directory_id");
  if (int64_t p = queryInt(r, "project_id"); p > 0) return {p, dirID};
  if (dirID > 0) {
    auto site = site::getSiteProjectIDByDirectoryID(dirID);
    if (site.ok() && site.value > 0) return {site.value, dirID};
  }
  std::string dir(str::trimSpace(r.queryValue("directory")));
  if (!dir.empty()) {
    auto site = site::getSiteProjectIDByPathPrefix(dir);
    if (site.ok() && site.value > 0) {
      // A directory_id given in the request is kept even though the project came from the path.
      if (dirID <= 0) dirID = site::resolveDirectoryID(dir, 0);
      return {site.value, dirID};
    }
  }
  return {0, dirID};
}

// Maps a user category to the site project that owns its directory. Other projects, and every
// failed lookup, give back the id passed in, so callers get no separate error.
int64_t resolveSelectedPublicDirectoryProjectID(const db::DatabasePtr& db, int64_t projectID) {
  if (!db || projectID <= 0) return projectID;
  auto row = data::projects::wholeRowAnyStatus(*db, projectID);
  if (!row.ok() || !row.value) return projectID;
  if (!site::isUserCategoryProject(pathProject(*row.value))) return projectID;
  int64_t dir = row.value->directoryID;
  // A row without a directory id is located by its stored directory path instead.
  if (dir <= 0) dir = site::resolveDirectoryID(row.value->directory.value_or(""), 0);
  if (dir <= 0) return projectID;
  auto site = site::getSiteProjectIDByDirectoryID(dir);
  return site.ok() && site.value > 0 ? site.value : projectID;
}

// Tries the database root of the project id first, then the slug as a directory path prefix, then
// the slug as a root directory's slug. Returns 0 when neither an id nor a slug is given.
int64_t resolveRootDirectoryIDForSiteProject(const db::DatabasePtr& db, int64_t projectID, std::string_view slug) {
  std::string s(str::trimSpace(slug));
  if (projectID <= 0 && s.empty()) return 0;
  if (db && projectID > 0) {
    if (int64_t id = rootDirectoryOfProject(db, projectID); id > 0) return id;
  }
  if (!s.empty()) {
    if (site::DirectoryPtr d = site::findDirectoryByPathPrefix(s)) return d->id;
    return rootDirectoryBySlug(db, s);
  }
  return 0;
}

// Returns the directory to preselect and the user category, which is 0 for a site project. A saved
// document's own path outranks everything else once the project is known. For category 12 with
// directory 5, a document whose slug resolves to directory 8 gives {8, 12}, while a new document
// gives {5, 12}.
std::pair<int64_t, int64_t> resolveDocumentEditSelections(const EditorProject* project, int64_t requestDirectoryID,
                                                          const data::documents::WriterDocument* doc) {
  if (!project) return {requestDirectoryID, 0};
  const data::projects::ProjectRow& p = project->row;
  const data::Project pathOwner = pathProject(p);
  int64_t fromPath = 0;
  if (doc && doc->id > 0) fromPath = site::resolveDirectoryIDFromDocumentPath(&pathOwner, doc->slug);
  if (site::isUserCategoryProject(pathOwner)) {
    int64_t category = p.id;
    if (fromPath > 0) return {fromPath, category};
    int64_t dir = p.directoryID;
    if (dir <= 0) dir = project->resolvedDirectoryID;
    if (dir <= 0) dir = requestDirectoryID;
    return {dir, category};
  }
  if (fromPath > 0) return {fromPath, 0};
  // For a site project the requested directory comes before the project's own, but only if it can
  // be found; an unknown id falls through to the project's defaults.
  if (requestDirectoryID > 0 && site::getDirectoryByID(requestDirectoryID)) return {requestDirectoryID, 0};
  if (int64_t dir = p.directoryID; dir > 0) return {dir, 0};
  if (int64_t dir = resolveRootDirectoryIDForSiteProject(db::GetDB(), p.id, p.slug); dir > 0) return {dir, 0};
  if (int64_t dir = project->resolvedDirectoryID; dir > 0) {
    site::DirectoryPtr d = site::findDirectoryByID(dir);
    // The resolved directory is accepted here only when it is top-level, that is, has no parent.
    if (d && d->parentID <= 0) return {dir, 0};
  }
  return {requestDirectoryID, 0};
}

// A normalized path "guide/setup/install" gives "guide/setup"; one without a slash has no folder
// and gives an empty string.
std::string splitDocumentSlugDir(std::string_view path) {
  std::string p = site::normalizeLogicalPath(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The selected directory's path replaces the folder stored in the slug, and only the last segment
// survives as the name. A slug "old/install" with a directory at "guide" gives {"guide",
// "install"}. The stored folder is used when no directory is selected or its path is empty.
std::pair<std::string, std::string> splitDocumentSlugForEditByDirectory(std::string_view storedSlug,
                                                                        int64_t directoryID) {
  std::string path = site::normalizeLogicalPath(storedSlug);
  std::string name = path.empty() ? std::string() : lastSegment(path);
  if (directoryID > 0) {
    std::string dir = site::resolveDirectoryLogicalPathByID(directoryID);
    if (!dir.empty()) return {dir, name};
  }
  if (!path.empty()) return {splitDocumentSlugDir(path), name};
  return {"", name};
}

tv::List buildUserDocumentCategoryOptions(int64_t selectedDirectoryID) {
  tv::List out;
  for (const site::DirectoryNode& node : site::publicCategoryDirectories()) {
    const std::string& prefix = node.dir.pathPrefix;
    int64_t dir = node.dir.id;
    if (dir <= 0) continue;
    auto siteProject = site::getSiteProjectIDByDirectoryID(dir);
    // A directory without a site project is left out, since each option must carry a project id.
    if (!siteProject.ok() || siteProject.value <= 0) continue;
    std::string path = site::resolveDirectoryLogicalPathByID(dir);
    if (path.empty()) path = prefix;
    int64_t level = node.level;
    // The label's second part is the full prefix at the top level and the directory's own slug
    // below it. A missing slug falls back to the prefix, an empty one to the resolved path.
    std::string second = level < 1 ? prefix : node.dir.slug.value_or(prefix);
    if (level >= 1 && second.empty()) second = path;
    tv::Map option{{"directory_id", dir},
                   {"name", formatPublicCategorySelectLabel(node.dir.name.value_or(prefix), second, level)},
                   {"path_prefix", path},
                   {"level", level},
                   {"project_id", siteProject.value},
                   {"type", "public"}};
    // The key is present only on the matching option; the others lack it rather than holding
    // false.
    if (dir == selectedDirectoryID) option["selected"] = true;
    out.emplace_back(std::move(option));
  }
  return out;
}

tv::List buildUserDocumentProjectOptions(const db::DatabasePtr& db, int64_t userID, int64_t selectedCategoryID) {
  tv::List out;
  if (!db || userID < 1) return out;
  for (const auto& row : listUserCategories(db, userID)) {
    int64_t id = row.id;
    if (id <= 0) continue;
    int64_t dir = row.directoryID;
    if (dir < 1) dir = site::resolveDirectoryID(row.directory.value_or(""), 0);
    // path: where the category's documents start, for the editor's folder field.
    data::Project category;
    // A stand-alone project value with just the directory and the category type is enough to ask
    // for the path prefix. A prefix "guide" and a slug "notes" give "guide/notes".
    category.directoryID = dir;
    category.categoryType = 1;
    tv::Map option{{"project_id", id},
                   {"name", row.name},
                   {"directory_id", dir},
                   {"path", site::projectPathPrefix(category) + "/" + row.slug}};
    if (id == selectedCategoryID) option["selected"] = true;
    out.emplace_back(std::move(option));
  }
  return out;
}

// Every check that can refuse the request comes before the page is rendered, and each refusal
// returns at once, so only one response is written.
void userDocumentEdit(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  const int64_t docID = queryInt(r, "id");
  const bool isNew = docID <= 0;
  auto [projectID, directoryID] = resolveDocumentEditTarget(r);
  if (projectID <= 0) {
    // With no project in the request, the editor opens in the first public directory that has a
    // site project. A directory id already asked for is not overwritten.
    for (const site::DirectoryNode& node : site::publicCategoryDirectories()) {
      int64_t dir = node.dir.id;
      if (dir <= 0) continue;
      auto siteProject = site::getSiteProjectIDByDirectoryID(dir);
      if (!siteProject.ok() || siteProject.value <= 0) continue;
      projectID = siteProject.value;
      if (directoryID <= 0) directoryID = dir;
      break;
    }
  }
  if (projectID <= 0) return http::redirect(w, r, userURL("documents", {{"flash", "directory_error"}}), 302);
  db::DatabasePtr db = db::GetDB();
  // Without a database the facts stay empty; both a new and an existing document are then turned
  // away below, before db is dereferenced.
  WriterFacts facts = db ? loadWriterFacts(db, user) : WriterFacts{};
  if (isNew && (!db || !canCreateDocument(facts))) {
    return http::redirect(w, r, userURL("documents", {{"flash", "no_access"}}), 302);
  }
  if (!db || !canAccessProject(db, facts, projectID)) {
    std::vector<std::pair<std::string, std::string>> q{{"flash", "no_access"}};
    if (directoryID > 0) q.emplace_back("directory_id", std::to_string(directoryID));
    return http::redirect(w, r, userURL("document_edit", std::move(q)), 302);
  }

  EditorPage page;
  page.isNew = isNew;
  page.selectedProjectID = projectID;
  if (auto row = data::projects::wholeRowAnyStatus(*db, projectID); row.ok() && row.value) {
    page.project = editorProject(db, std::move(*row.value));
  }
  if (!isNew) {
    // The document is looked up within the resolved project, so an id belonging to another project
    // leads back to the list, just like one this writer may not edit.
    auto row = data::documents::wholeRowInProject(*db, docID, projectID);
    if (!row.ok() || !row.value || !canEditDocument(facts, row.value->authorID)) {
      return http::redirect(w, r, userURL("documents", {{"project_id", std::to_string(projectID)}}), 302);
    }
    page.document = std::move(row.value);
    // Both columns must be 1: a document with status 1 whose audit status is 0 is not marked as
    // approved.
    page.isPublishedApproved = page.document->status == 1 && page.document->auditStatus == 1;
  }
  // Needs the project and document loaded above, and must run before the options and the slug
  // split below, which all use its result.
  auto [selectedDir, selectedCategory] = resolveDocumentEditSelections(
      page.project ? &*page.project : nullptr, directoryID, page.document ? &*page.document : nullptr);
  if (selectedDir < 1 && directoryID > 0) selectedDir = directoryID;
  page.selectedDirectoryID = selectedDir;
  page.selectedUserProjectID = selectedCategory;
  page.categoryOptions = buildUserDocumentCategoryOptions(selectedDir);
  page.projectOptions = buildUserDocumentProjectOptions(db, user.UserID, selectedCategory);
  std::tie(page.docSlugDir, page.docSlugName) =
      splitDocumentSlugForEditByDirectory(page.document ? std::string_view(page.document->slug) : "", selectedDir);
  page.documentsManageURL = buildDocumentsManageURL(page.project ? &page.project->row : nullptr);
  page.auditEnabled = requiresDocumentAudit(facts);
  page.attach = attachValues();
  for (auto& folder : listFolderPathsForWriter(db, user.UserID)) page.folderPaths.emplace_back(std::move(folder));

  pages::TemplateData frame =
      openWriterPage(r, isNew ? "user_page_publish_document" : "user_page_edit_document", "user-document-edit");
  (void)usercentre::renderUserPage(w, std::move(frame), "user/editor.html", page.toValue());
}

void userDocumentPreview(http::ResponseWriter& w, http::Request& r, const session::UserInfo&) {
  if (r.method != "GET") return http::error(w, "Method not allowed", 405);
  std::string key(str::trimSpace(r.queryValue("key")));
  // The key is checked before it is put into the page, and a key that fails sends the writer back
  // to the editor.
  if (!validPreviewKey(key)) return http::redirect(w, r, userURL("document_edit"), 302);
  pages::TemplateData frame = openWriterPage(r, "user_doc_preview_title", "user-document-preview");
  (void)usercentre::renderUserPage(w, std::move(frame), "user/editor_preview.html",
                                   tv::Value::object({{"PreviewKey", key}}));
}

void userDocumentPublish(http::ResponseWriter& w, http::Request& r, const session::UserInfo&) {
  std::vector<std::pair<std::string, std::string>> q;
  // Repeated keys are kept as separate pairs, so "tag=a&tag=b" reaches the editor with both
  // values.
  for (const auto& [key, values] : r.query().items())
    for (const auto& v : values) q.emplace_back(key, v);
  http::redirect(w, r, userURL("document_edit", std::move(q)), 302);
}

}  // namespace tv::author
