#include "view/templates.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/strings.h"
#include "view/funcs.h"

namespace tv::view {
namespace {

struct Cached {
  std::shared_ptr<const tmpl::Set> set;
  std::string root;
};

// One lock guards the directory, the reloading flag, the cache and the times.
std::shared_mutex gMu;
std::string gDir = "./template/default";
bool gHotReload = false;
std::map<std::string, Cached, std::less<>> gCache;
std::map<std::string, int64_t, std::less<>> gModTimes;  // nanoseconds

std::string lastElement(std::string_view page) {
  size_t slash = page.rfind('/');
  return std::string(slash == std::string_view::npos ? page : page.substr(slash + 1));
}

std::string join(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

// Modification time in nanoseconds; false when the file cannot be read.
bool modTime(const std::string& path, int64_t& ns) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Newest time among the page file, the partials and (optionally) the layout.
int64_t newestTime(const std::string& dir, std::string_view page, bool withLayout) {
  int64_t newest = 0, t = 0;
  if (modTime(join(dir, std::string(page)), t)) newest = std::max(newest, t);
  for (const auto& p : SharedPartials())
    if (modTime(join(dir, p), t)) newest = std::max(newest, t);
  std::string layout = withLayout ? PageLayoutFile(page) : "";
  if (!layout.empty() && modTime(join(dir, layout), t)) newest = std::max(newest, t);
  return newest;
}

bool isTemplateModified(std::string_view page) {
  std::string dir;
  int64_t stored = 0;
  {
    std::shared_lock lock(gMu);
    if (!gHotReload) return false;
    dir = gDir;
    auto it = gModTimes.find(page);
    if (it == gModTimes.end()) return true;
    stored = it->second;
  }
  int64_t own = 0;
  if (!modTime(join(dir, std::string(page)), own)) return true;
  return newestTime(dir, page, true) > stored;
}

const tmpl::FuncMap& parseFuncs() {
  static const tmpl::FuncMap f = TemplateFuncs("en");
  return f;
}

}  // namespace

const std::vector<std::string>& SharedPartials() {
  static const std::vector<std::string> p = {
      "header.html",          "footer.html",        "browser-check.html",
      "language_switch.html", "site_logo.html",     "user_nav_dropdown.html",
      "theme_init.html",      "h5_tabbar.html",     "public/doc_share_platform_icon.html",
      "public/script_modal.html", "public/privacy_mask.html", "public/meta_product.html",
      "public/oauth_bind_card.html",
  };
  return p;
}

PageSet PageFiles(std::string_view page, bool layer) {
  PageSet s;
  std::string name(page);
  bool admin = tv::str::hasPrefix(page, "admin/");
  bool dashboard = tv::str::hasPrefix(page, "dashboard/");
  bool user = tv::str::hasPrefix(page, "user/");
  bool index = page == "index.html";
  if (layer && (admin || dashboard || user || index)) {
    s.files = {name};
    s.root = lastElement(page);
    return s;
  }
  if (page == "admin/login.html") {
    s.files = {name, "footer.html", "public/script_modal.html"};
    s.root = "login.html";
    return s;
  }
  if (admin) {
    s.files = {"admin/layout.html", "admin/i18n.html", "admin/admin_page_hero.html", name};
    s.root = "layout.html";
  } else if (dashboard) {
    s.files = {"dashboard/layout.html", name};
    s.root = "layout.html";
  } else if (user) {
    s.files = {"user/layout.html", name};
    s.root = "layout.html";
  } else if (index) {
    s.files = {"docs_layout.html", "public/docs_i18n.html", "index.html"};
    s.root = "docs_layout.html";
  } else {
    s.files = {name};
    s.root = lastElement(page);
  }
  for (const auto& p : SharedPartials()) s.files.push_back(p);
  return s;
}

std::string PageLayoutFile(std::string_view page) {
  if (tv::str::hasPrefix(page, "admin/")) return "admin/layout.html";
  if (tv::str::hasPrefix(page, "dashboard/")) return "dashboard/layout.html";
  if (tv::str::hasPrefix(page, "user/")) return "user/layout.html";
  if (page == "index.html") return "docs_layout.html";
  return "";
}

void SetTemplateDir(const std::string& dir) {
  std::unique_lock lock(gMu);
  gDir = dir;
  gCache.clear();
  gModTimes.clear();
}

std::string GetTemplateDir() {
  std::shared_lock lock(gMu);
  return gDir;
}

void SetHotReload(bool on) {
  std::unique_lock lock(gMu);
  gHotReload = on;
}

Error LoadTemplateWithLayer(const std::string& page, bool layer, LoadedSet* out) {
  std::string dir = GetTemplateDir();
  std::string key = layer ? page + "_layer" : page;
  bool modified = isTemplateModified(page);
  if (!modified) {
    std::shared_lock lock(gMu);
    auto it = gCache.find(key);
    if (it != gCache.end()) {
      *out = {it->second.set, it->second.root};
      return {};
    }
  }
  std::unique_lock lock(gMu);
  if (!modified) {
    // Another request may have parsed it meanwhile.
    auto it = gCache.find(key);
    if (it != gCache.end()) {
      *out = {it->second.set, it->second.root};
      return {};
    }
  }
  PageSet ps = PageFiles(page, layer);
  std::vector<std::string> paths;
  for (const auto& f : ps.files) paths.push_back(join(dir, f));
  std::shared_ptr<const tmpl::Set> set;
  if (Error e = tmpl::Set::parseFiles(paths, parseFuncs(), &set); !e.ok()) {
    tv::log::info("[Template] Failed to parse files for {}: {}", page, e.message());
    return e;
  }
  gCache[key] = Cached{set, ps.root};
  gModTimes[page] = newestTime(dir, page, !layer);
  *out = {set, ps.root};
  return {};
}

Error RenderTemplate(std::string& out, const std::string& page, const tv::Value& model) {
  LoadedSet ls;
  if (Error e = LoadTemplateWithLayer(page, model.get("IsLayer").truthy(), &ls); !e.ok()) return e;
  const tv::Value& lang = model.get("LangCode");
  std::string code = lang.isString() && !lang.asString().empty() ? lang.asString() : "en";
  // The shared set is never changed: T and Tf are bound for this render only.
  tmpl::FuncMap bound = TranslationFuncs(code);
  return ls.set->execute(out, ls.root, model, &bound);
}

Error RenderTemplateToWriter(const Writer& write, const std::string& page, const tv::Value& model) {
  std::string buf;
  if (Error e = RenderTemplate(buf, page, model); !e.ok()) return e;
  return write(buf);
}

}  // namespace tv::view
