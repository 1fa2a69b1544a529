/*
 * Chooses the home page's mode, gathers its data and renders it. IndexHandler first tries an
 * answer kept from an earlier view; otherwise it fills a HomePage, turns it into template data and
 * offers the rendered answer for keeping. In portal mode the cards come from the cached directory
 * snapshot, while their document counts are queried from the database for each page built.
 */
#include "site/home_page.h"

#include "base/strings.h"
#include "config/config.h"
#include "data/documents.h"
#include "db/database.h"
#include "install/state.h"
#include "pages/scaffold.h"
#include "session/clientip.h"
#include "site/directories.h"
#include "site/kept_pages.h"
#include "site/reader_visibility.h"
#include "site/share.h"

namespace tv::site {

std::string getHomepageMode() {
  auto cfg = core::GetConfig();
  if (!cfg) return "redirect";
  return core::NormalizeHomepageMode(cfg->app.homepage_mode);
}

bool isHomepagePortalMode() { return getHomepageMode() == "portal"; }

Error saveHomepageMode(std::string_view mode) {
  auto cfg = core::GetConfig();
  if (!cfg) return Error::make("system configuration not loaded");
  // The mode is set on a copy, so code reading the current configuration does not see it before it
  // is saved.
  core::Config next = *cfg;
  next.app.homepage_mode = core::NormalizeHomepageMode(std::string(mode));
  return core::SaveSiteSettings(next);
}

namespace {

// The documents readers can see, counted per project (with the root the
// project is linked to), in one query.
std::vector<tv::data::documents::ProjectCount> readableCountsByProject(const tv::db::DatabasePtr& db) {
  // Without a database, or when the query fails, the list is empty and the cards show 0 documents
  // instead of the page failing.
  if (!db) return {};
  auto counts = tv::data::documents::visibleCountsByProject(*db, readerRule(db));
  return counts.ok() ? std::move(counts.value) : std::vector<tv::data::documents::ProjectCount>{};
}

// A root's count: its site project's documents and those of every project
// linked to it (its user categories).
int64_t rootCount(const std::vector<tv::data::documents::ProjectCount>& counts, const tv::data::Directory& root) {
  // A row that matches both by project and by directory is added once, as the two tests are joined
  // in one condition. For a root with id 3 and project 7, rows (project 7, directory 3, count 4),
  // (9, 3, 2) and (8, 5, 6) give 6. The project > 0 test keeps a root without a project from
  // collecting rows whose project is 0.
  int64_t id = root.id, project = root.projectID, n = 0;
  for (const tv::data::documents::ProjectCount& c : counts)
    if ((project > 0 && c.projectID == project) || c.directoryID == id) n += c.count;
  return n;
}

}  // namespace

tv::List listHomepagePortalDirectories() {
  tv::List cards;
  auto snap = getCachedDirectories();
  if (!snap) return cards;
  // Counted live from what readers can see, so every write that changes it
  // (publish, approval, move, recycle, delete) shows at once.
  std::vector<tv::data::documents::ProjectCount> counts = readableCountsByProject(tv::db::GetDB());
  for (const tv::data::Directory& row : snap->directories) {
    if (!row.visible) continue;
    std::string prefix(str::trimSpace(row.pathPrefix));
    if (prefix.empty()) continue;
    // A missing or blank name or slug falls back to the trimmed prefix, which is known not to be
    // empty here. A name that has text is passed on untrimmed.
    std::string name = row.name.value_or("");
    if (str::trimSpace(name).empty()) name = prefix;
    std::string slug = row.slug.value_or("");
    if (str::trimSpace(slug).empty()) slug = prefix;
    std::string icon(str::trimSpace(row.icon));
    if (icon.empty()) icon = "bx bx-folder";
    int64_t docs = rootCount(counts, row);
    cards.push_back(tv::Value::object({
        {"id", row.id},
        {"name", name},
        {"alias", name},
        {"slug", slug},
        {"path_prefix", prefix},
        {"icon", icon},
        {"description", row.description},
        {"doc_count", docs},
        {"document_count", docs},
        {"url", "/" + prefix},
        {"order", row.sortOrder},
    }));
  }
  return cards;
}

namespace {

// The home page's own data.
struct HomePage {
  bool portal = false;
  std::string defaultDirectory;
  tv::Value topNavLinks;
  tv::List directories;  // portal mode only
  std::string restartToken;
  install::RestartPrompt restart;

  // Callable only on an expiring object, because it moves the links and cards out; the HomePage
  // must not be used for them afterwards. The directory list and the restart texts are added only
  // when they apply, so the template sees no such keys otherwise.
  tv::Value toValue() && {
    tv::Value data = tv::Value::object({
        {"TopNavLinks", std::move(topNavLinks)},
        {"DefaultDirectory", portal ? std::string() : defaultDirectory},
        {"Directory", portal ? std::string() : defaultDirectory},
        {"ShowNavHint", !portal},
        {"HomePortal", portal},
        {"HomepageMode", portal ? "portal" : "redirect"},
    });
    if (portal) data["Directories"] = tv::Value(std::move(directories));
    // The browse button leads only to a directory that exists.
    if (!portal && isKnownDirectory(defaultDirectory)) data["BrowseURL"] = "/" + defaultDirectory;
    if (!restartToken.empty()) {
      data["NeedRestart"] = true;
      data["NeedRestartToken"] = restartToken;
      data["NeedRestartTitle"] = restart.title;
      data["NeedRestartBody"] = restart.body;
      data["NeedRestartBtn"] = restart.button;
    }
    return data;
  }
};

}  // namespace

void IndexHandler(http::ResponseWriter& w, http::Request& r) {
  // Repeat views for visitors are kept like the document page's, per
  // client address: the page carries it.
  std::string keptKey = keptAnswerKeyForAddress(r);
  if (answerKept(w, r, keptKey)) return;
  // Taken before the page's data is read; a later stamp could describe a state newer than what the
  // page shows.
  PageStamp stamp = currentPageStamp();
  stamp.eachAddress = true;
  HomePage page;
  page.portal = isHomepagePortalMode();
  if (auto snap = getCachedDirectories()) page.defaultDirectory = snap->defaultPrefix;
  // Covers both a missing snapshot and one without a default prefix.
  if (page.defaultDirectory.empty()) page.defaultDirectory = "doc";
  page.topNavLinks = pages::topNavLinksFor("site");
  if (page.portal) page.directories = listHomepagePortalDirectories();
  page.restartToken = install::GetNeedRestartToken();
  if (!page.restartToken.empty()) page.restart = install::restartPromptCopy(install::resolveRestartPromptLang(r));

  // Copied out because page is given up to toValue() before the headers are chosen.
  const bool portal = page.portal;
  pages::TemplateData defaults = pages::docsPageDefaults();
  defaults.ClientIP = session::getClientIP(r);
  pages::TemplateData frame = pages::openPage(r, std::move(defaults));
  tv::Value data = std::move(page).toValue();
  site::injectSharePageFlags(&data.asMap());

  if (portal) {
    w.header().set("Cache-Control", "no-store, no-cache, must-revalidate");
    w.header().set("Pragma", "no-cache");
  }
  // Only a page that rendered without error is offered for keeping, together with the stamp from
  // the start.
  if (pages::renderPage(w, 200, "index.html", std::move(frame), std::move(data)).ok()) keepAnswer(keptKey, w, stamp);
}

}  // namespace tv::site
