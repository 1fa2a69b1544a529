#include "view/templates.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/log.h"
#include "base/published.h"
#include "base/strings.h"
#include "view/funcs.h"

namespace tv::view {
namespace {

// What a file looked like when its set was parsed: a rewrite in place moves
// the time or the size, a rename onto it changes the inode.
struct Stamp {
  int64_t mtimeNs = -1;  // -1: the file could not be read
  int64_t size = -1;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

// One parsed set with the stamps of every file it was parsed from, taken
// before the files were read.
struct Entry {
  std::shared_ptr<const tmpl::Set> set;
  std::string root;
  std::vector<Stamp> stamps;  // in the order of PageFiles().files
  uint64_t ticket = 0;        // taken before the stamps
};

// The directory, the reloading flag and the parsed sets, published as one
// value: renders read a snapshot and never wait for a parse.
struct State {
  std::string dir = "./template/default";
  bool hotReload = false;
  uint64_t generation = 0;  // moves on every SetTemplateDir
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> sets;
};

tv::Published<State>& state() {
  static tv::Published<State> s(std::make_shared<const State>());
  return s;
}

// Loaders of one key wait for each other, so that concurrent first requests
// for a page parse it once; loaders of other keys and renders of cached sets
// never wait for them. One lock per key, kept as long as the cache keeps keys.
std::shared_ptr<std::mutex> loaderLock(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(mu);
  auto& l = locks[key];
  if (!l) l = std::make_shared<std::mutex>();
  return l;
}

std::string lastElement(std::string_view page) {
  size_t slash = page.rfind('/');
  return std::string(slash == std::string_view::npos ? page : page.substr(slash + 1));
}

std::string join(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

Stamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size), uint64_t(st.st_ino)};
}

std::vector<Stamp> stampsOf(const std::vector<std::string>& paths) {
  std::vector<Stamp> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(stampOf(p));
  return out;
}

std::vector<std::string> setPaths(const std::string& dir, const PageSet& ps) {
  std::vector<std::string> paths;
  paths.reserve(ps.files.size());
  for (const auto& f : ps.files) paths.push_back(join(dir, f));
  return paths;
}

// The cached entry of key when it may be used: always without reloading,
// with reloading only while every file of its set is as it was parsed.
std::shared_ptr<const Entry> usable(const State& st, const std::string& key, const std::string& page, bool layer) {
  auto it = st.sets.find(key);
  if (it == st.sets.end()) return nullptr;
  if (!st.hotReload) return it->second;
  if (stampsOf(setPaths(st.dir, PageFiles(page, layer))) != it->second->stamps) return nullptr;
  return it->second;
}

// The account pages' bodies, shared by the user centre and the stand-alone
// account pages.
constexpr const char* kAccountBodies = "user/account_bodies.html";

const tmpl::FuncMap& parseFuncs() {
  static const tmpl::FuncMap f = TemplateFuncs("en");
  return f;
}

}  // namespace

const std::vector<std::string>& SharedPartials() {
  static const std::vector<std::string> p = {
      "header.html",
      "footer.html",
      "browser-check.html",
      "language_switch.html",
      "site_logo.html",
      "user_nav_dropdown.html",
      "theme_init.html",
      "h5_tabbar.html",
      "public/doc_share_platform_icon.html",
      "public/script_modal.html",
      "public/privacy_mask.html",
      "public/meta_product.html",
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
    s.files = {"admin/layout.html", "admin/i18n.html", "admin/admin_page_hero.html", "admin/docs_pager.html", name};
    s.root = "layout.html";
  } else if (dashboard) {
    s.files = {"dashboard/layout.html", kAccountBodies, name};
    s.root = "layout.html";
  } else if (user) {
    s.files = {"user/layout.html", kAccountBodies, name};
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

void SetTemplateDir(const std::string& dir) {
  state().update([&](const std::shared_ptr<const State>& cur) {
    auto next = std::make_shared<State>();
    next->dir = dir;
    next->hotReload = cur->hotReload;
    next->generation = cur->generation + 1;
    return std::shared_ptr<const State>(std::move(next));
  });
}

void SetHotReload(bool on) {
  state().update([&](const std::shared_ptr<const State>& cur) -> std::shared_ptr<const State> {
    if (cur->hotReload == on) return nullptr;
    auto next = std::make_shared<State>(*cur);
    next->hotReload = on;
    return next;
  });
}

Error LoadTemplateWithLayer(const std::string& page, bool layer, LoadedSet* out) {
  std::string key = layer ? page + "_layer" : page;
  if (auto e = usable(*state().snapshot(), key, page, layer)) {
    *out = {e->set, e->root};
    return {};
  }

  std::shared_ptr<std::mutex> keyLock = loaderLock(key);
  std::lock_guard loading(*keyLock);
  // Another request may have parsed it meanwhile.
  uint64_t ticket = state().begin();
  std::shared_ptr<const State> snap = state().snapshot();
  if (auto e = usable(*snap, key, page, layer)) {
    *out = {e->set, e->root};
    return {};
  }

  // Stamps first, then the files: a file that changes meanwhile only makes
  // the next check parse again, never hides the change.
  PageSet ps = PageFiles(page, layer);
  std::vector<std::string> paths = setPaths(snap->dir, ps);
  auto entry = std::make_shared<Entry>();
  entry->stamps = stampsOf(paths);
  entry->root = ps.root;
  entry->ticket = ticket;
  if (Error e = tmpl::Set::parseFiles(paths, parseFuncs(), &entry->set); !e.ok()) {
    tv::log::info("[Template] Failed to parse files for {}: {}", page, e.message());
    return e;
  }

  // Kept only in the cache of the directory it was read from, and never over
  // a set that a later loader published.
  state().update([&](const std::shared_ptr<const State>& cur) -> std::shared_ptr<const State> {
    if (cur->generation != snap->generation) return nullptr;
    auto it = cur->sets.find(key);
    if (it != cur->sets.end() && it->second->ticket > ticket) return nullptr;
    auto next = std::make_shared<State>(*cur);
    next->sets[key] = entry;
    return next;
  });
  *out = {entry->set, entry->root};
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

}  // namespace tv::view
