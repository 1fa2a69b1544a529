#include "docs/document_page.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/store.h"
#include "base/answer_budget.h"
#include "base/busy.h"
#include "base/clock.h"
#include "base/kept_shards.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"
#include "docs/answer_size.h"
#include "docs/article_html.h"
#include "docs/content_html.h"
#include "docs/document_page_model.h"
#include "docs/document_url.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/seo.h"
#include "docs/store.h"
#include "docs/tree_builder.h"
#include "docs/tree_rules.h"
#include "docs/visibility.h"
#include "http/values.h"
#include "i18n/i18n.h"
#include "pages/page_render.h"
#include "pages/scaffold.h"
#include "security/permission.h"
#include "session/clientip.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/kept_pages.h"
#include "site/logical_path.h"
#include "site/share.h"

namespace tv::docs {

namespace {

const char* const kSSRMetaKeys[] = {"id",
                                    "short_id",
                                    "title",
                                    "slug",
                                    "description",
                                    "seo_description",
                                    "url",
                                    "public_directory",
                                    "project_id",
                                    "project_slug",
                                    "user_category_slug",
                                    "nav_category_path",
                                    "category_type",
                                    "author_id",
                                    "author_name",
                                    "published_at",
                                    "created_at",
                                    "updated_at",
                                    "view_count",
                                    "like_count",
                                    "favorite_count",
                                    "comment_count",
                                    "comments_enabled",
                                    "audit_status",
                                    "status",
                                    "lang"};

// The query values the router handed the page.
struct DocumentQuery {
  std::string directory, docPath, projectSlug, docSlug, docID, docIDStr;

  static DocumentQuery of(const http::Request& r) {
    return {r.queryValue("directory"), r.queryValue("doc_path"), r.queryValue("project_slug"),
            r.queryValue("doc_slug"),  r.queryValue("doc_id"),   r.queryValue("doc_id_str")};
  }
};

// The page's data (index.html reads it under .Data): each field under
// its key; a field left unset gives no key, so the page carries the keys
// it always had and no others.
struct DocumentPage {
  DocumentQuery query;
  tv::Value topNavLinks;
  // The document shown (or the busy mark), and what goes with it.
  std::optional<tv::Value> document, seo, ssrMeta, prevDoc, nextDoc;
  std::optional<bool> auditPreview;
  std::optional<int64_t> auditPreviewStatus;
  bool hasDocument = false, showNavHint = false;
  // The tree beside it: its markup, else the bounded tree itself.
  std::shared_ptr<const std::string> treeHTML;
  std::optional<tv::Value> tree;
  std::optional<std::string> treeDirectory, treeName;
  // A directory's page without a document.
  std::optional<std::string> landingDirectory, landingName, landingFolderName, firstDocFolder;
  std::optional<bool> landingMissing, landingFolder, directoryEmpty, noIndex;
  std::optional<tv::Value> firstDoc;
  // Comments and the share bar.
  bool commentsGlobalEnabled = false, commentAuditEnabled = false, userLoggedIn = false, userCanComment = false;
  std::optional<bool> documentCommentsEnabled;
  tv::Map shareFlags;  // site::injectSharePageFlags
  std::optional<tv::List> shareBar;

  tv::Value toValue() && {
    tv::Map m{{"FrontendTplDir", "/template/default"},
              {"StaticDir", "/static"},
              {"Directory", query.directory},
              {"DocPath", query.docPath},
              {"ProjectSlug", query.projectSlug},
              {"DocSlug", query.docSlug},
              {"DocID", query.docID},
              {"DocIDStr", query.docIDStr},
              {"TopNavLinks", std::move(topNavLinks)},
              {"HasDocument", hasDocument},
              {"ShowNavHint", showNavHint},
              {"CommentsGlobalEnabled", commentsGlobalEnabled},
              {"CommentAuditEnabled", commentAuditEnabled},
              {"UserLoggedIn", userLoggedIn},
              {"UserCanComment", userCanComment}};
    auto put = [&](const char* key, auto& field) {
      if (field) m[key] = tv::Value(std::move(*field));
    };
    put("Document", document);
    put("SEO", seo);
    put("DocumentSSRMeta", ssrMeta);
    put("PrevDoc", prevDoc);
    put("NextDoc", nextDoc);
    put("AuditPreview", auditPreview);
    put("AuditPreviewStatus", auditPreviewStatus);
    if (treeHTML) m["DocTreeHTML"] = *treeHTML;
    put("DocTree", tree);
    put("DocTreeDirectory", treeDirectory);
    put("DocTreeName", treeName);
    put("LandingDirectory", landingDirectory);
    put("LandingMissing", landingMissing);
    put("LandingName", landingName);
    put("DirectoryEmpty", directoryEmpty);
    put("LandingFolderName", landingFolderName);
    put("LandingFolder", landingFolder);
    put("FirstDoc", firstDoc);
    put("FirstDocFolder", firstDocFolder);
    put("NoIndex", noIndex);
    put("DocumentCommentsEnabled", documentCommentsEnabled);
    for (auto& [k, v] : shareFlags) m[k] = std::move(v);
    put("ShareBar", shareBar);
    return tv::Value(std::move(m));
  }
};

// The comment switches of the page; the document's own when one is shown.
struct CommentFlags {
  bool global = false, audit = false, loggedIn = false, canComment = false;
  std::optional<bool> documentEnabled;
};
CommentFlags commentFlags(http::Request& r, const tv::Value* document);

// The found document before preparation, with the preview flag.
struct Found {
  DocumentPageModel model;
  bool auditPreview = false;
  int64_t id = 0, projectID = 0, auditStatus = 0;

  Found(data::DocumentRow row, bool preview) : auditPreview(preview) {
    id = row.id;
    projectID = row.projectID;
    auditStatus = row.auditStatus;
    model.shortID = row.shortID;
    model.stored = std::move(row);
  }
};

// The document the query names, or none; *failed is set when the lookup
// itself failed (nothing is then known about the document).
std::optional<Found> findDocument(const db::DatabasePtr& db, const DocumentQuery& q, const session::UserInfo* user,
                                  Error* failed) {
  if (!db) return std::nullopt;
  auto unreadable = [&](const Error& e) {
    if (isDocumentUnreadable(e)) *failed = e;
    return std::nullopt;
  };
  if (!q.docID.empty()) {
    auto id = ParseID(q.docID);
    if (!id.ok() || id.value <= 0) return std::nullopt;
    auto shown = fetchDocumentByIDForDisplay(db, id.value, user);
    if (!shown.ok()) return unreadable(shown.err);
    Found found(std::move(shown.value.row), shown.value.auditPreview);
    found.id = id.value;
    return found;
  }
  if (q.directory.empty()) return std::nullopt;
  if (!q.docPath.empty()) {
    auto shown = resolveDocumentForDisplay(db, q.directory, q.docPath, user);
    if (!shown.ok()) return unreadable(shown.err);
    return Found(std::move(shown.value.row), shown.value.auditPreview);
  }
  auto project = getProjectIDByDirectory(db, q.directory);
  if (!project.ok()) return unreadable(project.err);
  auto def = findDirectoryDefaultDocument(db, project.value, q.directory);
  // Not "not found": the default document's lookup failed.
  if (!def.ok() && !def.err.is(ErrorKind::NotFound)) return unreadable(ErrDocumentUnreadable(def.err));
  if (!def.ok() || !documentRowIsPubliclyAccessible(db, &def.value)) return std::nullopt;
  return Found(std::move(def.value), false);
}

// The fields the page shows besides the stored columns, in their order;
// without withHTML (no memory for it now) all but the content HTML.
void prepareModel(const db::DatabasePtr& db, DocumentPageModel& m, int64_t id, bool withHTML) {
  const data::DocumentRow& d = m.stored;
  m.shortID = EncodeID(id);
  if (std::string url = documentPublicURL(db, d); !url.empty()) m.url = std::move(url);
  if (std::optional<ProjectMeta> project = documentProjectMeta(db, d.projectID)) {
    if (!project->publicDirectory.empty()) m.publicDirectory = std::move(project->publicDirectory);
    m.projectSlug = std::move(project->slug);
    m.categoryType = project->categoryType;
  }
  if (auto name = accounts::documentAuthorDisplayName(db.get(), d.authorID, d.authorName))
    m.stored.authorName = std::move(*name);
  if (withHTML) {
    ReaderContentHTML html = readerDocumentContentHTML(db, d);
    // Decided per view, after the kept article HTML (whose key holds no title).
    if (!html.html.empty()) m.contentHTML = markTitleHeading(html.html, d.title);
    m.renderBusy = html.busy;
    m.renderFailed = html.failed;
  }
  std::string nav = site::documentNavCategoryPath(
      {d.slug, m.userCategorySlug, m.projectSlug.value_or(""), m.publicDirectory.value_or("")});
  if (!nav.empty()) m.navCategoryPath = std::move(nav);
}

std::string lastPathSegment(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool showNavHint(const http::Request& r, bool shown, const std::string& directory) {
  if (shown) return false;
  if (str::trim(r.path, "/").empty()) return true;
  return !str::trimSpace(directory).empty();
}

// Markup kept per tree; past it the kept fragments start over.
constexpr size_t kTreeFragmentBytes = 4u << 20;

// What a page carries of the tree: the levels on the way to its document
// (or folder), each cut to a window of this many entries either side of
// the one on the way; the rest of a level, and every other folder, load
// through the tree route. A level this short is shown whole.
constexpr size_t kTreeWindow = 50;
constexpr size_t kTreeLevelWhole = 2 * kTreeWindow + 20;

// How long a kept document view is used: a safety net for changes nobody
// announces (a row edited in the database). A test build (TOLVEX_TEST_HOOKS)
// takes another length from the environment, TOLVEX_TEST_KEPT_VIEW_SECONDS,
// and logs it: a black-box test of what a kept view still hides then does
// not race the lifetime on a slow machine.
std::chrono::seconds keptViewLifetime() {
  constexpr std::chrono::seconds kLifetime{30};
#ifdef TOLVEX_TEST_HOOKS
  static const std::chrono::seconds lifetime = [&] {
    const char* v = std::getenv("TOLVEX_TEST_KEPT_VIEW_SECONDS");
    long long n = v ? std::strtoll(v, nullptr, 10) : 0;
    if (n <= 0) return kLifetime;
    log::info("[test] kept document views live {} s", n);
    return std::chrono::seconds{n};
  }();
  return lifetime;
#else
  return kLifetime;
#endif
}

// What one page shows of the tree: the entry it is about (a document, or
// a folder opened by its address) and the texts of the entries the tree
// template cannot translate itself.
struct TreeView {
  const TreeTrail* trail = nullptr;  // the way to the entry; none shows the root level
  int64_t current = 0;               // the document marked current
  std::string directory;             // the prefix of folder addresses
  std::string lang;
};

tv::Map moreEntry(const TreeView& view, const std::string& path, size_t offset, size_t count, bool earlier) {
  std::string n = std::to_string(count);
  return tv::Map{{"type", "more"},
                 {"path", path},
                 {"offset", static_cast<int64_t>(offset)},
                 {"count", static_cast<int64_t>(count)},
                 {"earlier", earlier},
                 {"label", i18n::TranslateWithParams(view.lang, earlier ? "docs.tree_earlier" : "docs.tree_more",
                                                     {{"count", n}})}};
}

// One level of the tree as the page carries it: a window around the entry
// on the way (the start of the level when none is), entries that stand for
// the rest, the folder on the way open with its own level below it, every
// other folder closed and empty (the page's script fills it through the tree
// route; without the script it leads to the folder's address).
tv::List boundedLevel(const std::vector<TreeItem>& items, const TreeView& view, size_t depth, const std::string& path) {
  const size_t n = items.size();
  const size_t on = view.trail && depth < view.trail->size() ? (*view.trail)[depth] : n;
  size_t lo = 0, hi = n;
  if (n > kTreeLevelWhole) {
    if (on < n) {
      lo = on > kTreeWindow ? on - kTreeWindow : 0;
      hi = std::min(n, on + kTreeWindow + 1);
    } else {
      hi = 2 * kTreeWindow;
    }
  }
  tv::List out;
  out.reserve(hi - lo + 2);
  if (lo > 0) out.push_back(tv::Value(moreEntry(view, path, 0, lo, true)));
  for (size_t i = lo; i < hi; i++) {
    const TreeItem& from = items[i];
    tv::Map item = from.toMap();
    if (from.document) {
      if (view.current > 0 && from.id == view.current) item["active"] = true;
    } else {
      const std::string& folder = from.path;
      // A folder of the built tree always has its level, empty or not.
      if (i == on && !folder.empty()) {
        item["open"] = true;
        item["children"] = tv::Value(boundedLevel(from.children, view, depth + 1, folder));
      } else if (!folder.empty()) {
        item["lazy"] = true;
        item["href"] = "/" + view.directory + "/" + EncodePublicPathSegments(folder);
        item["open_label"] = i18n::Translate(view.lang, "docs.tree_open_folder");
      }
    }
    out.push_back(tv::Value(std::move(item)));
  }
  if (hi < n) out.push_back(tv::Value(moreEntry(view, path, hi, n - hi, false)));
  return out;
}

// The tree's markup for view, rendered once per entry and language by the
// page's own "doc_tree" template and kept with the tree; nullptr when it
// cannot be (the page then renders the bounded tree itself, see doc_tree).
std::shared_ptr<const std::string> treeFragment(const BuiltTree& tree, const TreeView& view, const std::string& key,
                                                bool layer, tv::Value* bounded) {
  std::string full = view.lang + "\n" + key;
  if (auto kept = tree.fragments.snapshot()) {
    auto it = kept->html.find(full);
    if (it != kept->html.end() && kept->set && pages::pageTemplateSet("index.html", layer) == kept->set)
      return it->second;
  }
  *bounded = tv::Value(boundedLevel(tree.items, view, 0, ""));
  auto html = std::make_shared<std::string>();
  std::shared_ptr<const void> set;
  if (!pages::renderDefinedTemplate(*html, "index.html", layer, "doc_tree", *bounded, &set).ok()) return nullptr;
  std::shared_ptr<const std::string> done = std::move(html);
  tree.fragments.update([&](const std::shared_ptr<const TreeFragments>& cur) -> std::shared_ptr<const TreeFragments> {
    auto next = std::make_shared<TreeFragments>();
    next->set = set;
    if (cur && cur->set == set && cur->bytes + done->size() <= kTreeFragmentBytes) *next = *cur;
    if (next->html.emplace(full, done).second) next->bytes += done->size();
    return next;
  });
  return done;
}

// Sets the page's tree (its markup, or the bounded tree when the fragment
// cannot be rendered apart) for view, and the texts its script shows.
void setPageTree(DocumentPage& page, bool layer, const BuiltTree& tree, const TreeView& view, const std::string& key) {
  tv::Value bounded;
  if (auto html = treeFragment(tree, view, key, layer, &bounded)) {
    page.treeHTML = std::move(html);
  } else {
    if (bounded.isNull()) bounded = tv::Value(boundedLevel(tree.items, view, 0, ""));
    page.tree = std::move(bounded);
  }
  page.treeDirectory = view.directory;
  site::DirectoryPtr dir = site::findDirectoryByPathPrefix(view.directory);
  std::string name = dir ? dir->name.value_or("") : "";
  page.treeName = name.empty() ? view.directory : name;
}

// What a built view of a document keeps for the next views of the same
// request, whoever reads it: the found row prepared for the page (project,
// author, public URL, content HTML), whether it is shown, and the page's SEO
// fields. Used while no document change was announced (the version), the
// directory list, configuration, system settings and user rows are the same
// as when it was built, for keptViewLifetime() at most. The reader's own
// parts (the user menu, the comment flag) and the canonical redirect are
// worked out on every view.
struct DocumentView {
  site::PageStamp stamp;
  uint64_t settings = 0;  // db::systemConfigGeneration()
  uint64_t users = 0;     // session::keptSessionsVersion()
  bool found = false;     // a row was found (it may still redirect)
  bool shown = false;     // found and of the directory asked for
  bool auditPreview = false;
  int64_t auditStatus = 0;  // the row's, shown on a preview
  // The page can't be built now: the lookup failed or there was no memory
  // to make it (nothing else is known), or there is no memory for the
  // document's HTML (the row has none). Such a view is never kept: the
  // reader is asked to reload.
  bool failed = false;
  bool busy = false;
  int64_t id = 0;
  std::optional<DocumentPageModel> model;  // none when no document was found
  size_t bytes = 0;                        // the model's text, roughly
  // The frame fields applyDocumentPageSEO set.
  std::string title, description, keywords, langTag;
  tv::Value seo;
};
using DocumentViewPtr = std::shared_ptr<const DocumentView>;
// The table's bound: 1024 views and 64 MiB (rows and keys); a view above
// 8 MiB is not kept.
constexpr size_t kDocumentViewsMax = 1024;
constexpr size_t kDocumentViewsMaxBytes = 64u << 20;

tv::KeptShards<DocumentViewPtr>& documentViews() {
  static tv::KeptShards<DocumentViewPtr> table(kDocumentViewsMax, kDocumentViewsMaxBytes);
  return table;
}

// The views are kept under the document they show; the addresses readers
// spell are kept apart, each naming the view it found (or holding the
// small view of "nothing there"), so that however many spellings a client
// sends, they take no place from the documents' views.
struct ViewSpelling {
  site::PageStamp stamp;
  uint64_t settings = 0;
  uint64_t users = 0;
  std::string view;      // the key of the document's view
  DocumentViewPtr none;  // or the view of no document
  size_t bytes = 0;
};
using ViewSpellingPtr = std::shared_ptr<const ViewSpelling>;
constexpr size_t kViewSpellingsMax = 8192;
constexpr size_t kViewSpellingsMaxBytes = 8u << 20;

tv::KeptShards<ViewSpellingPtr>& viewSpellings() {
  static tv::KeptShards<ViewSpellingPtr> table(kViewSpellingsMax, kViewSpellingsMaxBytes);
  return table;
}

// What a kept view must still match, read once (a table is checked entry
// by entry against one reading).
struct ViewNow {
  uint64_t version = site::keptPagesVersion();
  site::DirectorySnapshotPtr directories = site::getCachedDirectories();
  core::ConfigPtr config = core::GetConfig();
  uint64_t settings = db::systemConfigGeneration();
  uint64_t users = session::keptSessionsVersion();
  std::chrono::steady_clock::time_point at = clock::steadyNow();
  template <typename V>
  bool holds(const V& v) const {
    const site::PageStamp& s = v.stamp;
    return s.version == version && s.directories && s.directories == directories && s.config == config &&
           v.settings == settings && v.users == users && at - s.built < keptViewLifetime();
  }
};

// What a view's key holds besides what names the document: the frame
// fields the SEO step reads (the site's address and name, the language,
// the title and description it starts from), and whether the reader may
// preview (the administrator). The client's own query, its other cookies
// and its raw language header are not read: every request of the same
// document in the same language shares one view.
std::string viewKeyTail(const session::UserInfo* user, const pages::TemplateData& frame) {
  std::string key;
  for (const std::string& part : {frame.SiteURL, frame.SiteName, frame.LangTag, frame.Title, frame.Description}) {
    key += part;
    key += '\n';
  }
  key += isAdminUser(user) ? "admin" : "reader";
  return key;
}

// The key of a spelling: the router's query, which names the document as
// the reader wrote it.
std::string spellingKey(const http::Request& r, const std::string& tail) { return r.rawQuery() + "\n" + tail; }

// The key of a document's view: the document, and what of the request the
// view reads (the directory asked for, and whether by ID or by path).
std::string documentViewKey(int64_t id, const DocumentQuery& q, const std::string& tail) {
  return std::to_string(id) + "\n" + q.directory + "\n" + (q.docID.empty() ? "path" : "id") + "\n" + tail;
}

// Keeps a spelling of the address, naming the document's view or holding
// the view of no document.
void keepSpelling(const std::string& spelling, const DocumentView& view, std::string viewKey, DocumentViewPtr none) {
  auto s = std::make_shared<ViewSpelling>();
  s->stamp = view.stamp;
  s->settings = view.settings;
  s->users = view.users;
  s->view = std::move(viewKey);
  s->none = std::move(none);
  s->bytes = spelling.size() + s->view.size() + (s->none ? s->none->bytes : 0) + 256;
  ViewSpellingPtr kept = s;
  ViewNow now;
  viewSpellings().put(
      spelling, kept, [&](const ViewSpellingPtr& v) { return now.holds(*v); },
      [](const ViewSpellingPtr& v) { return v->bytes; });
}

// What building a document's page holds at most, reserved once (the
// reservations of one request cover the largest, never their sum): the
// row's source texts until the view drops them, the HTML in the row and in
// the page, and the page's frame.
size_t pageBytes(size_t text, size_t html) { return text + 2 * html + (64u << 10); }

size_t contentHTMLBytes(const std::optional<DocumentPageModel>& m) {
  return m && m->contentHTML ? m->contentHTML->size() : 0;
}

// The kept view of the request when it is still usable, else one built now
// (and kept unless a change was announced while it was built). The SEO
// fields are built on frame as the page would.
DocumentViewPtr documentView(const db::DatabasePtr& db, const http::Request& r, const DocumentQuery& q,
                             const session::UserInfo* user, pages::TemplateData& frame) {
  const std::string tail = viewKeyTail(user, frame);
  const std::string spelling = spellingKey(r, tail);
  if (ViewSpellingPtr spelled = viewSpellings().find(spelling)) {
    ViewNow now;
    if (now.holds(*spelled)) {
      if (spelled->none) return spelled->none;
      if (DocumentViewPtr kept = documentViews().find(spelled->view); kept && now.holds(*kept)) return kept;
    }
  }
  auto view = std::make_shared<DocumentView>();
  view->stamp = site::currentPageStamp();
  view->stamp.directories = site::getCachedDirectories();
  view->settings = db::systemConfigGeneration();
  view->users = session::keptSessionsVersion();
  // A document named by its ID: memory for its row and its HTML before the
  // row is read (from the stored texts' length and the cache file's size).
  if (auto id = ParseID(q.docID); db && !q.docID.empty() && id.ok() && id.value > 0) {
    const size_t text = storedTextBytes(db, id.value);
    const size_t html = cachedHTMLBytes(id.value);
    if (!answers::reserve(pageBytes(text, html ? html : text))) {
      view->failed = true;
      return view;
    }
  }
  Error failed;
  std::optional<Found> found = findDocument(db, q, user, &failed);
  if (!failed.ok()) {
    log::info("docs: document page: {}", failed.message());
    view->failed = true;
    return view;
  }
  std::string key;
  if (found) {
    // Another spelling of a document whose view is kept shares it.
    key = documentViewKey(found->id, q, tail);
    if (DocumentViewPtr kept = documentViews().find(key); kept && ViewNow{}.holds(*kept)) {
      keepSpelling(spelling, *kept, key, nullptr);
      return kept;
    }
    // Memory for the document's HTML (the cache file's size, else about
    // the source's) as it is read, finished, copied into the row and into
    // the page; without it the page asks the reader to reload.
    const size_t text = found->model.bytes();
    size_t html = cachedHTMLBytes(found->id);
    if (html == 0) html = text;
    view->busy = !answers::reserve(pageBytes(text, html));
    prepareModel(db, found->model, found->id, !view->busy);
    view->found = true;
    // An ID that is not the document's own directory's is not shown (when
    // it does not redirect to its canonical URL).
    view->shown =
        q.docID.empty() || q.directory.empty() || documentBelongsToDirectory(db, found->projectID, q.directory);
    view->auditPreview = found->auditPreview;
    view->auditStatus = found->auditStatus;
    view->id = found->id;
    DocumentPageModel& model = found->model;
    if (view->shown) {
      applyDocumentPageSEO(frame, model, q.directory);
      view->title = frame.Title;
      view->description = frame.Description;
      view->keywords = frame.Keywords;
      view->langTag = frame.LangTag;
      view->seo = frame.Data.get("SEO");
    }
    // The page shows the content as HTML: the source texts are not kept
    // (nor copied into every page built from the view).
    model.stored.contentMD.reset();
    model.stored.content.reset();
    view->model = std::move(model);
  }
  view->bytes = (found ? key.size() : spelling.size()) + (view->model ? view->model->bytes() : 0) + view->title.size() +
                view->description.size() + view->keywords.size() + 4096;
  // A page that could not get its HTML now is built again on the next view;
  // a preview of a document in review is never kept (its saves announce
  // nothing to readers).
  if (view->busy || (view->model && view->model->renderBusy) || view->auditPreview) return view;
  DocumentViewPtr done = view;
  // An address that names no document keeps its small view with its
  // spelling alone.
  if (!found) {
    keepSpelling(spelling, *done, "", done);
    return done;
  }
  // Kept unless a change was announced meanwhile; only views still usable
  // are carried over, and past the bounds the rest go.
  ViewNow now;
  documentViews().put(
      key, done, [&](const DocumentViewPtr& v) { return now.holds(*v); },
      [](const DocumentViewPtr& v) { return v->bytes; });
  keepSpelling(spelling, *done, key, nullptr);
  return done;
}

// The address that shares url under title on a platform; "" for the
// platforms the page's script handles (copy, the system share sheet) and
// for those that need a code to scan.
std::string shareHref(std::string_view key, const std::string& u, const std::string& t) {
  auto q = [](std::string_view s) { return url::queryEscape(s); };
  auto mail = [&](std::string_view s) { return str::replaceAll(q(s), "+", "%20"); };
  std::string both = t.empty() ? u : t + " " + u;
  if (key == "email") return "mailto:?subject=" + mail(t) + "&body=" + mail(u);
  if (key == "whatsapp") return "https://wa.me/?text=" + q(both);
  if (key == "telegram") return "https://t.me/share/url?url=" + q(u) + "&text=" + q(t);
  if (key == "facebook") return "https://www.facebook.com/sharer/sharer.php?u=" + q(u);
  if (key == "x") return "https://twitter.com/intent/tweet?url=" + q(u) + "&text=" + q(t);
  if (key == "linkedin") return "https://www.linkedin.com/sharing/share-offsite/?url=" + q(u);
  if (key == "pinterest") return "https://www.pinterest.com/pin/create/button/?url=" + q(u) + "&description=" + q(t);
  if (key == "reddit") return "https://www.reddit.com/submit?url=" + q(u) + "&title=" + q(t);
  if (key == "threads") return "https://www.threads.net/intent/post?text=" + q(both);
  if (key == "bluesky") return "https://bsky.app/intent/compose?text=" + q(both);
  if (key == "hackernews") return "https://news.ycombinator.com/submitlink?u=" + q(u) + "&t=" + q(t);
  if (key == "qq") return "https://connect.qq.com/widget/shareqq/index.html?url=" + q(u) + "&title=" + q(t);
  if (key == "qzone")
    return "https://sns.qzone.qq.com/cgi-bin/qzshare/cgi_qzshare_onekey?url=" + q(u) + "&title=" + q(t);
  if (key == "weibo") return "https://service.weibo.com/share/share.php?url=" + q(u) + "&title=" + q(t);
  if (key == "tieba") return "https://tieba.baidu.com/f/commit/share/openShareApi?url=" + q(u) + "&title=" + q(t);
  if (key == "douban") return "https://www.douban.com/share/service?href=" + q(u) + "&name=" + q(t);
  return "";
}

// The share bar's entries: the switched-on platforms in their fixed order,
// each with its address (none for the script's own buttons); platforms
// that share by a code to scan are left out.
tv::List shareBarItems(const tv::Map& shareFlags, const std::string& u, const std::string& t) {
  tv::List out;
  auto on = shareFlags.find("SharePlatforms");
  if (on == shareFlags.end() || !on->second.isMap() || u.empty()) return out;
  for (const site::SharePlatformDef& def : site::SharePlatformDefs()) {
    std::string key(def.key);
    if (on->second.get(key) != tv::Value(true)) continue;
    if (key == "qrcode" || key == "wechat") continue;
    out.push_back(tv::Value::object({{"key", key}, {"href", shareHref(key, u, t)}}));
  }
  return out;
}

// The canonical prefix of a known directory named by a prefix, a root's
// slug or its site project's slug; "" for anything else.
std::string knownDirectoryPrefix(std::string_view name) {
  std::string n(str::trim(str::trimSpace(name), "/"));
  if (n.empty() || !site::isKnownDirectory(n)) return "";
  if (site::findDirectoryByPathPrefix(n)) return n;
  int64_t id = site::resolveDirectoryID(n, 0);
  site::DirectoryPtr dir = id > 0 ? site::findDirectoryByID(id) : nullptr;
  return dir ? std::string(str::trim(dir->pathPrefix, "/")) : std::string();
}

// The no-document state of a known directory: its tree in the side column
// and the first document of the tree (below the requested folder when it
// holds one), or the mark that the directory has no documents yet.
void fillNoDocumentState(DocumentPage& page, const pages::TemplateData& frame, const db::DatabasePtr& db) {
  const DocumentQuery& q = page.query;
  std::string prefix = knownDirectoryPrefix(q.directory);
  if (prefix.empty() || !db) return;
  page.landingDirectory = prefix;
  page.landingMissing = q.docID.empty() && q.docPath.empty();
  if (site::DirectoryPtr dir = site::findDirectoryByPathPrefix(prefix)) {
    std::string name = dir->name.value_or("");
    page.landingName = name.empty() ? prefix : name;
  } else {
    page.landingName = prefix;
  }
  BuiltTreePtr tree = directoryTree(db, prefix);
  if (tree->walk.empty()) {
    page.directoryEmpty = true;
    return;
  }
  // A folder's own address opens that folder in the tree.
  std::string sub = str::asciiLower(std::string(str::trim(q.docPath, "/")));
  TreeView view{nullptr, 0, prefix, frame.LangCode};
  if (auto it = tree->folderTrail.find(sub); !sub.empty() && it != tree->folderTrail.end()) {
    view.trail = &it->second;
    page.landingFolderName = lastPathSegment(std::string(str::trim(q.docPath, "/")));
  }
  setPageTree(page, frame.IsLayer, *tree, view, view.trail ? "f" + sub : "root");
  const TreeItem* first = tree->walk.front();
  if (!sub.empty())
    if (auto at = tree->folderFirst.find(str::asciiLower(prefix + "/" + sub + "/")); at != tree->folderFirst.end()) {
      first = tree->walk[at->second];
      // The path names a folder that holds documents, not a missing one.
      page.landingFolder = true;
    }
  page.firstDoc = navDocSummaryFromTreeItem(first);
  // Where the first document sits, so that its name is read in its folder.
  std::string rel = first->path;
  if (str::hasPrefix(str::asciiLower(rel), str::asciiLower(prefix) + "/")) rel = rel.substr(prefix.size() + 1);
  size_t slash = rel.rfind('/');
  if (slash != std::string::npos) page.firstDocFolder = rel.substr(0, slash);
}

// The head of a page that shows no document. A directory's landing page
// and a folder's page are named for what they show (title and
// description); an address that names a document or path with nothing
// readable there (missing, withdrawn, not yet published) says so and is
// kept out of search engines' indexes. The home page keeps its own head.
void setNoDocumentHead(pages::TemplateData& frame, DocumentPage& page, http::ResponseWriter& w) {
  const DocumentQuery& q = page.query;
  const bool first = page.firstDoc.has_value();
  const std::string name = page.landingName.value_or("");
  auto tf = [&](std::string_view key, const i18n::Params& params) {
    return i18n::TranslateWithParams(frame.LangCode, key, params);
  };
  const bool namesDocument = !q.docID.empty() || !q.docIDStr.empty() || !q.docPath.empty() || !q.docSlug.empty();
  if (first && page.landingFolder.value_or(false)) {
    const std::string folder = page.landingFolderName.value_or("");
    frame.Title = folder + " - " + name;
    frame.Description = tf("docs.folder_description", {{"folder", folder}, {"directory", name}});
  } else if (!name.empty() && !namesDocument) {
    frame.Title = name;
    std::string description;
    if (site::DirectoryPtr dir = site::findDirectoryByPathPrefix(page.landingDirectory.value_or("")))
      description = std::string(str::trimSpace(dir->description));
    frame.Description = description.empty() ? tf("docs.directory_description", {{"directory", name}}) : description;
  } else if (namesDocument) {
    frame.Title = i18n::Translate(frame.LangCode, "docs.no_document_title");
    frame.Description = i18n::Translate(frame.LangCode, "docs.no_document_body");
    page.noIndex = true;
    w.header().set("X-Robots-Tag", "noindex");
  }
}

}  // namespace

void dropKeptDocumentViews() {
  documentViews().clear();
  viewSpellings().clear();
}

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

namespace {

CommentFlags commentFlags(http::Request& r, const tv::Value* document) {
  session::UserInfoPtr user = session::GetCurrentUser(r);
  db::DatabasePtr db = db::GetDB();
  CommentFlags f;
  f.global = db::GetSystemConfig("enable_document_comments", "1") == "1";
  f.audit = db::GetSystemConfig("enable_comment_audit", "0") == "1";
  f.loggedIn = user != nullptr;
  f.canComment = user && db && security::KeptGroupHasPermission(db.get(), user->GID, "document:comment");
  if (document && document->isMap()) f.documentEnabled = documentCommentsAllowed(&document->asMap());
  return f;
}

// The shown document's part of the page: its head, its tree with its
// neighbours in the walk, and its row (without the HTML while busy).
void fillShownDocument(DocumentPage& page, pages::TemplateData& frame, const db::DatabasePtr& db, DocumentViewPtr& view,
                       bool busy) {
  frame.Title = view->title;
  frame.Description = view->description;
  frame.Keywords = view->keywords;
  frame.LangTag = view->langTag;
  page.seo = view->seo;
  page.auditPreview = view->auditPreview;
  if (view->auditPreview) page.auditPreviewStatus = view->auditStatus;
  const DocumentPageModel& model = *view->model;
  std::string treeDirectory = model.publicDirectory.value_or("");
  if (treeDirectory.empty()) treeDirectory = page.query.directory;
  if (!treeDirectory.empty() && db) {
    BuiltTreePtr tree = directoryTree(db, treeDirectory);
    auto trail = tree->documentTrail.find(view->id);
    if (!tree->items.empty()) {
      TreeView shown{trail == tree->documentTrail.end() ? nullptr : &trail->second, view->id, tree->directory,
                     frame.LangCode};
      setPageTree(page, frame.IsLayer, *tree, shown, "d" + std::to_string(view->id));
    }
    const std::vector<const TreeItem*>& walk = tree->walk;
    if (auto at = tree->walkIndex.find(view->id); at != tree->walkIndex.end()) {
      size_t i = at->second;
      if (i > 0) page.prevDoc = navDocSummaryFromTreeItem(walk[i - 1]);
      if (i + 1 < walk.size()) page.nextDoc = navDocSummaryFromTreeItem(walk[i + 1]);
    }
  }
  tv::Map values;
  if (busy) {
    values = model.toMap(true);
  } else if (view.use_count() == 1) {
    // A view no table keeps is this page's alone: its texts (and HTML)
    // move into the page's values. It was made non-const (documentView).
    values = std::move(*const_cast<DocumentView&>(*view).model).toMap();
  } else {
    values = model.toMap();
  }
  page.ssrMeta = tv::Value(documentSSRMeta(values));
  page.document = tv::Value(std::move(values));
}

// The reader's own parts: the comment switches and the share bar.
void fillReaderParts(DocumentPage& page, http::Request& r, bool shown) {
  CommentFlags comments = commentFlags(r, page.document ? &*page.document : nullptr);
  page.commentsGlobalEnabled = comments.global;
  page.commentAuditEnabled = comments.audit;
  page.userLoggedIn = comments.loggedIn;
  page.userCanComment = comments.canComment;
  page.documentCommentsEnabled = comments.documentEnabled;
  site::injectSharePageFlags(&page.shareFlags);
  auto enabled = page.shareFlags.find("ShareBarEnabled");
  if (shown && enabled != page.shareFlags.end() && enabled->second == tv::Value(true)) {
    std::string address = page.seo ? page.seo->get("FullURL").text() : std::string();
    std::string title = page.document ? page.document->get("title").text() : std::string();
    page.shareBar = shareBarItems(page.shareFlags, address, title);
  }
}

}  // namespace

void injectCommentPageFlags(http::Request& r, tv::Map* data) {
  if (!data) return;
  auto doc = data->find("Document");
  CommentFlags f = commentFlags(r, doc != data->end() ? &doc->second : nullptr);
  (*data)["CommentsGlobalEnabled"] = f.global;
  (*data)["CommentAuditEnabled"] = f.audit;
  (*data)["UserLoggedIn"] = f.loggedIn;
  (*data)["UserCanComment"] = f.canComment;
  if (f.documentEnabled) (*data)["DocumentCommentsEnabled"] = *f.documentEnabled;
}

void DocumentHandler(http::ResponseWriter& w, http::Request& r) {
  // The router replaced the client's query by its own; the language the
  // client asked for there still chooses the page's language (and so takes
  // part in every key the page is kept under).
  if (size_t mark = r.target.find('?'); mark != std::string::npos && r.queryValue("lang").empty()) {
    std::string lang = http::Values::parse(std::string_view(r.target).substr(mark + 1)).get("lang");
    if (!lang.empty())
      r.setRawQuery(r.rawQuery() + (r.rawQuery().empty() ? "" : "&") + "lang=" + url::queryEscape(lang));
  }
  // A reader's session is kept for a moment on this road (see GetCurrentUserKept).
  session::UserInfoPtr user = session::GetCurrentUserKept(r);
  // A repeat of the same request is answered from the kept page: a
  // visitor's for anyone without cookies, a signed-in reader's for that
  // session alone.
  std::string keptKey = site::keptAnswerKey(r, true);
  if (site::answerKept(w, r, keptKey)) return;
  site::PageStamp stamp = site::currentPageStamp(user != nullptr);
  // The router replaced the client's query: the page reads none of its keys.
  stamp.readsClientQuery = false;

  DocumentPage page;
  page.query = DocumentQuery::of(r);
  const DocumentQuery& q = page.query;
  page.topNavLinks = pages::topNavLinksFor("site");
  pages::TemplateData frame = pages::openPage(r, pages::docsPageDefaults());
  // The language links lead back to the document's address; the client's
  // query never reaches the page (the router replaced it).
  if (!frame.RequestPath.empty()) frame.RequestPath = url::queryEscape(r.target.substr(0, r.target.find('?')));
  // Where the view's SEO step writes its fields (kept with the view).
  frame.Data = tv::Value::object({});

  db::DatabasePtr db = db::GetDB();
  DocumentViewPtr view = documentView(db, r, q, user.get(), frame);
  // A document of another directory has its own address; an ID that is
  // not the document's own directory's is answered by its canonical URL.
  if (view->found && redirectToCanonicalURL(w, r, view->model->url.value_or(""))) {
    site::keepAnswer(keptKey, w, stamp);
    return;
  }

  // The page holds the document's HTML twice on its way out (in the page
  // model and in the page); without memory for it now, or while the
  // renderer is busy, or when the lookup failed, the page says "being
  // prepared, please reload" with 503 and is not kept.
  const size_t html = contentHTMLBytes(view->model);
  const bool busy =
      view->failed || (view->shown && (view->busy || view->model->renderBusy || !answers::reserve(pageBytes(0, html))));
  const bool shown = view->shown || view->failed;
  if (view->failed) page.document = tv::Value::object({{"content_render_busy", true}});
  if (shown && !view->failed) fillShownDocument(page, frame, db, view, busy);
  page.hasDocument = shown;
  page.showNavHint = showNavHint(r, shown, q.directory);
  if (!shown && page.showNavHint) fillNoDocumentState(page, frame, db);
  if (!shown) setNoDocumentHead(frame, page, w);
  fillReaderParts(page, r, shown);
  if (busy) {
    w.header().set("Retry-After", "1");
    w.header().set("Cache-Control", "no-store");
  }
  Error rendered = pages::renderPage(w, busy ? 503 : 200, "index.html", std::move(frame), std::move(page).toValue());
  // Built: the server covers what the page holds (its reservation shrinks
  // to it) until it is sent.
  // Kept here on the first view; a second view of the same request is also
  // kept whole by the outermost layer (see site::answerKept), so a flood of
  // one-off addresses fills only this table.
  if (rendered.ok() && shown && !busy) site::keepAnswer(keptKey, w, stamp);
}

}  // namespace tv::docs
