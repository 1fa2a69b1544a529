#include "docs/document_page.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/store.h"
#include "base/clock.h"
#include "base/published.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"
#include "docs/content_html.h"
#include "docs/document_url.h"
#include "docs/markdown_links.h"
#include "docs/page_cache.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/seo.h"
#include "docs/tree.h"
#include "docs/visibility.h"
#include "pages/page_render.h"
#include "pages/scaffold.h"
#include "security/permission.h"
#include "session/clientip.h"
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
  attachReaderDocumentContentHTML(db, row);
  std::string nav = site::documentNavCategoryPath(&row);
  if (!nav.empty()) row["nav_category_path"] = nav;
}

bool showNavHint(const http::Request& r, bool shown, const std::string& directory) {
  if (shown) return false;
  if (str::trim(r.path, "/").empty()) return true;
  return !str::trimSpace(directory).empty();
}

// The tree's markup with one document marked, per document, as the page's
// tree template renders it under one parsed template set.
struct TreeFragments {
  std::shared_ptr<const void> set;  // the parsed template set it came from
  std::unordered_map<int64_t, std::shared_ptr<const std::string>> html;
  size_t bytes = 0;
};
// Markup kept per tree; past it the kept fragments start over.
constexpr size_t kTreeFragmentBytes = 4u << 20;

// The built tree of one directory: each folder with its children, and every
// document in walk order. Built through one builder (one document query per
// project) and shared by every page view of the directory until it goes stale.
struct BuiltTree {
  tv::List items;
  std::vector<tv::Map> walk;
  site::DirectorySnapshotPtr directories;  // the directory list it was built on
  std::chrono::steady_clock::time_point built;
  // Filled by the views; goes with the tree.
  mutable tv::Published<TreeFragments> fragments;
};
using BuiltTreePtr = std::shared_ptr<const BuiltTree>;
using TreeTable = std::map<std::string, BuiltTreePtr>;

// A safety net for changes nobody announces (a row edited in the database).
constexpr std::chrono::seconds kTreeLifetime{30};

tv::Published<TreeTable>& builtTrees() {
  static tv::Published<TreeTable> trees;
  return trees;
}

tv::List nestTree(TreeBuilder& builder, const std::string& directory, const std::string& subpath, int depth,
                  std::vector<tv::Map>& walk) {
  tv::List out;
  if (depth > 16) return out;
  for (tv::Map& item : builder.listing(directory, subpath)) {
    std::string type = site::rowText(item, "type");
    if (type == "document") {
      walk.push_back(item);
    } else if (type == "category") {
      std::string path = site::rowText(item, "path");
      if (!path.empty()) item["children"] = tv::Value(nestTree(builder, directory, path, depth + 1, walk));
    }
    out.push_back(tv::Value(std::move(item)));
  }
  return out;
}

bool fresh(const BuiltTree& tree, const site::DirectorySnapshotPtr& directories) {
  return tree.directories == directories && clock::steadyNow() - tree.built < kTreeLifetime;
}

// The directory's built tree: the published one while it is fresh, else
// built now and published (a build that an invalidation overtook is still
// served to this view, never published).
BuiltTreePtr directoryTree(const db::DatabasePtr& db, const std::string& directory) {
  site::DirectorySnapshotPtr directories = site::getCachedDirectories();
  if (auto table = builtTrees().snapshot()) {
    auto it = table->find(directory);
    if (it != table->end() && fresh(*it->second, directories)) return it->second;
  }
  uint64_t ticket = builtTrees().begin();
  auto tree = std::make_shared<BuiltTree>();
  tree->directories = directories;
  tree->built = clock::steadyNow();
  TreeBuilder builder(db);
  tree->items = nestTree(builder, directory, "", 0, tree->walk);
  BuiltTreePtr done = tree;
  builtTrees().update([&](const std::shared_ptr<const TreeTable>& cur) -> std::shared_ptr<const TreeTable> {
    if (builtTrees().superseded(ticket)) return nullptr;
    auto next = std::make_shared<TreeTable>();
    if (cur)
      for (const auto& [key, value] : *cur)
        if (fresh(*value, directories)) next->emplace(key, value);
    (*next)[directory] = done;
    return next;
  });
  return done;
}

// A copy of the tree with the shown document marked active and the folders
// on the way to it open.
tv::List markCurrent(const tv::List& items, int64_t current, bool* holdsCurrent) {
  tv::List out;
  out.reserve(items.size());
  for (const tv::Value& v : items) {
    tv::Map item = v.asMap();
    std::string type = site::rowText(item, "type");
    if (type == "document") {
      bool here = site::rowInt(item, "id") == current;
      if (here) *holdsCurrent = true;
      item["active"] = here;
    } else if (type == "category") {
      bool inside = false;
      auto children = item.find("children");
      if (children != item.end() && children->second.isList())
        children->second = tv::Value(markCurrent(children->second.asList(), current, &inside));
      item["open"] = inside;
      if (inside) *holdsCurrent = true;
    }
    out.push_back(tv::Value(std::move(item)));
  }
  return out;
}

// The tree's markup with current marked and the folders on the way open,
// rendered once per document by the page's own "doc_tree" template and kept
// with the tree; nullptr when it cannot be (the page then renders the tree).
std::shared_ptr<const std::string> treeFragment(const BuiltTree& tree, int64_t current, bool layer) {
  if (auto kept = tree.fragments.snapshot()) {
    auto it = kept->html.find(current);
    if (it != kept->html.end() && kept->set && pages::pageTemplateSet("index.html", layer) == kept->set)
      return it->second;
  }
  bool inside = false;
  tv::Value marked(markCurrent(tree.items, current, &inside));
  auto html = std::make_shared<std::string>();
  std::shared_ptr<const void> set;
  if (!pages::renderDefinedTemplate(*html, "index.html", layer, "doc_tree", marked, &set).ok()) return nullptr;
  std::shared_ptr<const std::string> done = std::move(html);
  tree.fragments.update([&](const std::shared_ptr<const TreeFragments>& cur) -> std::shared_ptr<const TreeFragments> {
    auto next = std::make_shared<TreeFragments>();
    next->set = set;
    if (cur && cur->set == set && cur->bytes + done->size() <= kTreeFragmentBytes) *next = *cur;
    if (next->html.emplace(current, done).second) next->bytes += done->size();
    return next;
  });
  return done;
}

std::atomic<uint64_t> treesVersion{1};

// Finished document pages for visitors who are not signed in. Under load most views
// of a page repeat within a second or two; such a view is answered from here
// without a query or a template run. A kept page is used only for the same
// request (target, the router's query, host, scheme, cookies, languages),
// while no document change was announced, the directory list and the
// configuration are the same, and for a short time (settings, counters and
// time displays are at most that old). Answers that set a cookie other than
// the language cookie are not kept.
struct KeptPage {
  PageStamp stamp;
  http::Header header;
  std::shared_ptr<const std::string> body;  // shared with every answer sent from it
};
using KeptPagePtr = std::shared_ptr<const KeptPage>;
using KeptPageTable = std::unordered_map<std::string, KeptPagePtr>;

constexpr size_t kKeptPageMaxEntries = 512;
constexpr size_t kKeptPageMaxBytes = 48u << 20;

tv::Published<KeptPageTable>& keptPages() {
  static tv::Published<KeptPageTable> table;
  return table;
}

// The key of a request whose answer may be kept; "" when it may not.
std::string keptPageKey(http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  if (session::GetCurrentUser(r)) return "";
  // The scheme and host as the page sees them: forwarded ones only from a
  // trusted proxy, so untrusted headers cannot split the table either.
  std::string key;
  for (const std::string& part : {r.target, r.rawQuery(), r.host, session::requestScheme(r), r.header.get("Cookie"),
                                  r.header.get("Accept-Language"), session::requestHost(r)}) {
    key += part;
    key += '\n';
  }
  return key;
}

// What a kept page must still match, read once.
struct PageState {
  uint64_t version = treesVersion.load(std::memory_order_acquire);
  site::DirectorySnapshotPtr directories = site::getCachedDirectories();
  core::ConfigPtr config = core::GetConfig();
  std::chrono::steady_clock::time_point now = clock::steadyNow();
};

bool usable(const KeptPage& p, const PageState& s) {
  const PageStamp& t = p.stamp;
  return t.version == s.version && t.directories == s.directories && t.config == s.config &&
         s.now - t.built < kKeptPageLifetime;
}

// The kept page's answer is sent from its shared buffer, not copied; the
// answer is marked so that the outermost layer may keep it whole.
bool answerFromKeptPage(http::ResponseWriter& w, http::Request& r, const std::string& key) {
  auto table = keptPages().snapshot();
  if (!table) return false;
  auto it = table->find(key);
  if (it == table->end() || !usable(*it->second, PageState{})) return false;
  w.header() = it->second->header;
  w.writeHeader(200);
  w.writeShared(it->second->body);
  markFinishedPage(r, it->second->stamp);
  return true;
}

// The one cookie a kept page may set is the language cookie (the request's
// query, cookies and Accept-Language are all in the key).
void keepPage(const std::string& key, http::ResponseWriter& w, KeptPage page) {
  if (w.status() != 200 || w.hasFileBody() || !setsOnlyLanguageCookie(w) || w.body().empty()) return;
  page.header = w.header();
  // The writer goes on sending from the kept buffer: no copy.
  page.body = w.shareBody();
  auto kept = std::make_shared<const KeptPage>(std::move(page));
  PageState state;
  keptPages().update([&](const std::shared_ptr<const KeptPageTable>& cur) -> std::shared_ptr<const KeptPageTable> {
    auto next = std::make_shared<KeptPageTable>();
    size_t bytes = kept->body->size();
    // Only pages still usable are carried over; past the bounds the rest go.
    if (cur)
      for (const auto& [k, v] : *cur) {
        if (k == key || !usable(*v, state)) continue;
        if (next->size() + 1 >= kKeptPageMaxEntries || bytes + v->body->size() > kKeptPageMaxBytes) break;
        bytes += v->body->size();
        next->emplace(k, v);
      }
    (*next)[key] = kept;
    return next;
  });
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
tv::List shareBarItems(const tv::Map& data, const std::string& u, const std::string& t) {
  tv::List out;
  auto on = data.find("SharePlatforms");
  if (on == data.end() || !on->second.isMap() || u.empty()) return out;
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
  if (site::getDirectoryByPathPrefix(n)) return n;
  int64_t id = site::resolveDirectoryID(n, 0);
  site::DirectoryRowPtr dir = id > 0 ? site::getDirectoryByID(id) : nullptr;
  return dir ? std::string(str::trim(site::rowText(*dir, "path_prefix"), "/")) : std::string();
}

// The no-document state of a known directory: its tree in the side column
// and the first document of the tree (below the requested folder when it
// holds one), or the mark that the directory has no documents yet.
void fillNoDocumentState(pages::TemplateData& frame, const db::DatabasePtr& db, const DocumentQuery& q) {
  std::string prefix = knownDirectoryPrefix(q.directory);
  if (prefix.empty() || !db) return;
  frame.Data["LandingDirectory"] = prefix;
  frame.Data["LandingMissing"] = q.docID.empty() && q.docPath.empty();
  BuiltTreePtr tree = directoryTree(db, prefix);
  if (tree->walk.empty()) {
    frame.Data["DirectoryEmpty"] = true;
    return;
  }
  if (auto html = treeFragment(*tree, 0, frame.IsLayer)) {
    frame.Data["DocTreeHTML"] = *html;
  } else {
    bool inside = false;
    frame.Data["DocTree"] = tv::Value(markCurrent(tree->items, 0, &inside));
  }
  const tv::Map* first = &tree->walk.front();
  std::string folder = str::asciiLower(prefix + "/" + std::string(str::trim(q.docPath, "/")) + "/");
  if (!str::trim(q.docPath, "/").empty())
    for (const tv::Map& item : tree->walk)
      if (str::hasPrefix(str::asciiLower(site::rowText(item, "path")), folder)) {
        first = &item;
        break;
      }
  frame.Data["FirstDoc"] = navDocSummaryFromTreeItem(first);
}

}  // namespace

void invalidateDocumentTrees() {
  treesVersion.fetch_add(1, std::memory_order_acq_rel);
  builtTrees().invalidate();
  keptPages().invalidate();
  dropFinishedPages();
}

uint64_t documentTreesVersion() { return treesVersion.load(std::memory_order_acquire); }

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
  std::string keptKey = keptPageKey(r);
  if (!keptKey.empty() && answerFromKeptPage(w, r, keptKey)) return;
  KeptPage kept;
  kept.stamp.version = documentTreesVersion();
  kept.stamp.directories = site::getCachedDirectories();
  kept.stamp.config = core::GetConfig();
  kept.stamp.built = clock::steadyNow();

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
      BuiltTreePtr tree = directoryTree(db, treeDirectory);
      if (!tree->items.empty()) {
        if (auto html = treeFragment(*tree, found->id, frame.IsLayer)) {
          frame.Data["DocTreeHTML"] = *html;
        } else {
          bool inside = false;
          frame.Data["DocTree"] = tv::Value(markCurrent(tree->items, found->id, &inside));
        }
      }
      const std::vector<tv::Map>& walk = tree->walk;
      for (size_t i = 0; i < walk.size(); i++) {
        if (site::rowInt(walk[i], "id") != found->id) continue;
        if (i > 0) frame.Data["PrevDoc"] = navDocSummaryFromTreeItem(&walk[i - 1]);
        if (i + 1 < walk.size()) frame.Data["NextDoc"] = navDocSummaryFromTreeItem(&walk[i + 1]);
        break;
      }
    }
    frame.Data["Document"] = tv::Value(std::move(row));
  }
  frame.Data["HasDocument"] = shown;
  frame.Data["ShowNavHint"] = showNavHint(r, shown, q.directory);
  if (!shown && frame.Data.get("ShowNavHint") == tv::Value(true)) fillNoDocumentState(frame, db, q);
  injectCommentPageFlags(r, &frame.Data.asMap());
  site::injectSharePageFlags(&frame.Data.asMap());
  if (shown && frame.Data.get("ShareBarEnabled") == tv::Value(true))
    frame.Data["ShareBar"] = tv::Value(shareBarItems(frame.Data.asMap(), frame.Data.get("SEO").get("FullURL").text(),
                                                     frame.Data.get("Document").get("title").text()));
  Error rendered = pages::renderHTMLWithStatus(w, 200, "index.html", frame);
  // Kept here on the first view; a second view of the same request is also
  // kept whole by the outermost layer (see answerFromKeptPage), so a flood of
  // one-off addresses fills only this table.
  if (rendered.ok() && shown && !keptKey.empty()) keepPage(keptKey, w, std::move(kept));
}

}  // namespace tv::docs
