#include "docs/document_page.h"

#include <optional>
#include <string>

#include "accounts/store.h"
#include "base/strings.h"
#include "db/database.h"
#include "docs/content_html.h"
#include "docs/document_url.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/seo.h"
#include "docs/tree.h"
#include "docs/visibility.h"
#include "pages/scaffold.h"
#include "security/permission.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/share.h"

namespace tv::docs {

namespace {

const char* const kSSRMetaKeys[] = {
    "id",          "short_id",       "title",          "slug",          "description",      "seo_description",
    "url",         "public_directory", "project_id",   "project_slug",  "user_category_slug", "nav_category_path",
    "category_type", "author_id",    "author_name",    "published_at",  "created_at",       "updated_at",
    "view_count",  "like_count",     "favorite_count", "comment_count", "comments_enabled", "audit_status",
    "status",      "lang"};

// The query values the router handed the page.
struct DocumentQuery {
  std::string directory, docPath, projectSlug, docSlug, docID, docIDStr;

  static DocumentQuery of(const http::Request& r) {
    return {r.queryValue("directory"), r.queryValue("doc_path"), r.queryValue("project_slug"),
            r.queryValue("doc_slug"),  r.queryValue("doc_id"),   r.queryValue("doc_id_str")};
  }
};

// The found row before preparation, with the preview flag.
struct Found {
  tv::Map row;
  bool auditPreview = false;
  int64_t id = 0;
};

// The document the query names, or none.
std::optional<Found> findDocument(const db::DatabasePtr& db, const DocumentQuery& q, const session::UserInfo* user) {
  if (!db) return std::nullopt;
  if (!q.docID.empty()) {
    auto id = ParseID(q.docID);
    if (!id.ok() || id.value <= 0) return std::nullopt;
    auto shown = fetchDocumentByIDForDisplay(db, id.value, user);
    if (!shown.ok()) return std::nullopt;
    return Found{std::move(shown.value.row), shown.value.auditPreview, id.value};
  }
  if (q.directory.empty()) return std::nullopt;
  if (!q.docPath.empty()) {
    auto shown = resolveDocumentForDisplay(db, q.directory, q.docPath, user);
    if (!shown.ok()) return std::nullopt;
    int64_t id = site::rowInt(shown.value.row, "id");
    return Found{std::move(shown.value.row), shown.value.auditPreview, id};
  }
  auto project = getProjectIDByDirectory(db, q.directory);
  if (!project.ok()) return std::nullopt;
  auto def = findDirectoryDefaultDocument(db, project.value, q.directory);
  if (!def.ok() || !documentRowIsPubliclyAccessible(db, &def.value)) return std::nullopt;
  int64_t id = site::rowInt(def.value, "id");
  return Found{std::move(def.value), false, id};
}

// The fields the page shows besides the stored columns, in their order.
void prepareRow(const db::DatabasePtr& db, tv::Map& row, int64_t id) {
  row["short_id"] = EncodeID(id);
  attachDocumentPublicURL(db, &row);
  attachDocumentProjectMeta(db, &row);
  accounts::enrichDocumentAuthorDisplay(db.get(), row);
  // Links to other Markdown files point at the published documents they name.
  LinkContext links;
  MarkdownRewriter rewrite;
  if (markdownLinkContext(db, row, &links))
    rewrite = [&](std::string_view md) {
      return RewriteMarkdownLinks(db, links.projectID, links.prefix, links.documentPath, md);
    };
  attachDocumentContentHTML(db, row, rewrite);
  std::string nav = site::documentNavCategoryPath(&row);
  if (!nav.empty()) row["nav_category_path"] = nav;
}

bool showNavHint(const http::Request& r, bool shown, const std::string& directory) {
  if (shown) return false;
  if (str::trim(r.path, "/").empty()) return true;
  return !str::trimSpace(directory).empty();
}

// The directory's tree with each folder's children, built through one
// builder (one document query per project); marks the folders on the way
// to the shown document and collects the walk order.
struct PageTree {
  TreeBuilder builder;
  int64_t current = 0;
  std::vector<tv::Map> walk;

  tv::List nest(const std::string& directory, const std::string& subpath, int depth, bool* holdsCurrent) {
    tv::List out;
    if (depth > 16) return out;
    for (tv::Map& item : builder.listing(directory, subpath)) {
      std::string type = site::rowText(item, "type");
      if (type == "document") {
        bool here = site::rowInt(item, "id") == current;
        if (here) *holdsCurrent = true;
        item["active"] = here;
        walk.push_back(item);
      } else if (type == "category") {
        std::string path = site::rowText(item, "path");
        bool inside = false;
        if (!path.empty()) item["children"] = tv::Value(nest(directory, path, depth + 1, &inside));
        item["open"] = inside;
        if (inside) *holdsCurrent = true;
      }
      out.push_back(tv::Value(std::move(item)));
    }
    return out;
  }
};

}  // namespace

tv::Map documentSSRMeta(const tv::Map& row) {
  tv::Map meta;
  for (const char* key : kSSRMetaKeys) {
    auto it = row.find(key);
    if (it != row.end()) meta[key] = it->second;
  }
  return meta;
}

bool documentCommentsAllowed(const tv::Map* row) {
  return db::GetSystemConfig("enable_document_comments", "1") == "1" && row &&
         site::rowInt(*row, "comments_enabled") != 0;
}

void injectCommentPageFlags(http::Request& r, tv::Map* data) {
  if (!data) return;
  session::UserInfoPtr user = session::GetCurrentUser(r);
  db::DatabasePtr db = db::GetDB();
  (*data)["CommentsGlobalEnabled"] = db::GetSystemConfig("enable_document_comments", "1") == "1";
  (*data)["CommentAuditEnabled"] = db::GetSystemConfig("enable_comment_audit", "0") == "1";
  (*data)["UserLoggedIn"] = user != nullptr;
  (*data)["UserCanComment"] = user && db && security::GroupHasPermission(db.get(), user->GID, "document:comment");
  auto doc = data->find("Document");
  if (doc != data->end() && doc->second.isMap()) (*data)["DocumentCommentsEnabled"] = documentCommentsAllowed(&doc->second.asMap());
}

void DocumentHandler(http::ResponseWriter& w, http::Request& r) {
  DocumentQuery q = DocumentQuery::of(r);
  pages::TemplateData frame = pages::openPage(r, pages::docsPageDefaults());
  frame.Data = tv::Value::object({
      {"FrontendTplDir", "/template/default"},
      {"StaticDir", "/static"},
      {"Directory", q.directory},
      {"DocPath", q.docPath},
      {"ProjectSlug", q.projectSlug},
      {"DocSlug", q.docSlug},
      {"DocID", q.docID},
      {"DocIDStr", q.docIDStr},
      {"TopNavLinks", pages::topNavLinksFor("site")},
  });

  db::DatabasePtr db = db::GetDB();
  session::UserInfoPtr user = session::GetCurrentUser(r);
  std::optional<Found> found = findDocument(db, q, user.get());
  if (found) {
    prepareRow(db, found->row, found->id);
    // A document of another directory has its own address; an ID that is
    // not the document's own directory's is answered by its canonical URL.
    if (redirectToCanonicalDocumentURL(w, r, found->row)) return;
    if (!q.docID.empty() && !q.directory.empty() && !documentBelongsToDirectory(db, &found->row, q.directory))
      found.reset();
  }

  bool shown = found.has_value();
  if (shown) {
    tv::Map& row = found->row;
    for (const char* key : {"view_count", "favorite_count", "like_count", "comment_count"})
      if (!row.count(key)) row[key] = int64_t{0};
    if (!row.count("comments_enabled")) row["comments_enabled"] = int64_t{1};
    applyDocumentPageSEO(frame, row, q.directory);
    frame.Data["AuditPreview"] = found->auditPreview;
    if (found->auditPreview) frame.Data["AuditPreviewStatus"] = site::rowInt(row, "audit_status");
    frame.Data["DocumentSSRMeta"] = tv::Value(documentSSRMeta(row));
    std::string treeDirectory = site::rowText(row, "public_directory");
    if (treeDirectory.empty()) treeDirectory = q.directory;
    if (!treeDirectory.empty() && db) {
      PageTree tree{TreeBuilder(db), found->id, {}};
      bool inside = false;
      frame.Data["DocTree"] = tv::Value(tree.nest(treeDirectory, "", 0, &inside));
      for (size_t i = 0; i < tree.walk.size(); i++) {
        if (site::rowInt(tree.walk[i], "id") != found->id) continue;
        if (i > 0) frame.Data["PrevDoc"] = navDocSummaryFromTreeItem(&tree.walk[i - 1]);
        if (i + 1 < tree.walk.size()) frame.Data["NextDoc"] = navDocSummaryFromTreeItem(&tree.walk[i + 1]);
        break;
      }
    }
    frame.Data["Document"] = tv::Value(std::move(row));
  }
  frame.Data["HasDocument"] = shown;
  frame.Data["ShowNavHint"] = showNavHint(r, shown, q.directory);
  injectCommentPageFlags(r, &frame.Data.asMap());
  site::injectSharePageFlags(&frame.Data.asMap());
  (void)pages::renderHTMLWithStatus(w, 200, "index.html", frame);
}

}  // namespace tv::docs
