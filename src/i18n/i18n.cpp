/*
 * Loads translation tables from JSON packs on disk, picks a language for a request and turns keys
 * into texts. Settings and tables form one immutable State: readers take a snapshot, while writers
 * copy it, change the copy and publish it. Texts arrive through EnsureModules, which finds, reads
 * and merges module files; Translate only looks at what is already merged, so modules must be
 * loaded before their keys resolve. ReloadAll rebuilds the tables under a ticket, which tells a
 * slower load or reload that its result is stale. The free functions at the end forward to one
 * process-wide store and return fixed fallbacks until InitI18n has created it.
 */
#include "i18n/i18n.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/identity.h"

namespace tv::i18n {

namespace {

constexpr std::string_view kCommon = "common";

// Process settings: the language root, and test overrides of the build's
// locale facts. Read on every request, so guarded by their own small lock.
struct Settings {
  std::shared_mutex mu;
  std::string root = "./language";
  // nullopt in this field or the next means no override, and the value is then asked of core.
  std::optional<std::string> defaultLocale;
  std::optional<bool> pelko;
};

// A function-local static is built on first use and its initialisation is thread-safe, so callers
// need no set-up order.
Settings& settings() {
  static Settings s;
  return s;
}

// True for directories as well as files. Any stat failure, a denied permission included, counts as
// absent.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Adds a slash only where one is needed: "./language" and "en" give "./language/en". An empty
// first part yields the second unchanged, not an absolute path.
std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

// Names of modules that name their file directly must stay inside the pack.
bool safeRelativePath(std::string_view p) {
  // A NUL would cut the path short at c_str(), so the file opened would differ from the name
  // checked here.
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return false;
  for (const auto& seg : str::split(p, "/")) {
    // Empty segments cover "a//b" and a trailing slash; "a/../b" fails on its middle segment.
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  return true;
}

// File candidates of a module inside one language folder, in order.
std::vector<std::string> moduleCandidates(const std::string& name) {
  // Order matters because findModuleFile takes the first candidate that exists. "admin_users"
  // gives "admin/users.json" and then "admin_users.json"; "api" gives "handlers/api.json" and then
  // "api.json". A name with a slash gives just its own path, or nothing when that path is refused.
  std::vector<std::string> out;
  if (name.empty() || name.find('\0') != std::string::npos) return out;
  if (name.find('/') != std::string::npos) {
    if (safeRelativePath(name)) out.push_back(name + ".json");
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"admin_", "admin/"}, {"public_", "public/"}, {"user_", "user/"}};
  for (const auto& [prefix, folder] : kPrefixes) {
    if (str::hasPrefix(name, prefix)) {
      out.push_back(std::string(folder) + name.substr(prefix.size()) + ".json");
      break;
    }
  }
  if (name == "api") out.push_back("handlers/api.json");
  out.push_back(name + ".json");
  return out;
}

// Readers load this raw pointer without a lock. Ownership sits in storeOwner(), which is touched
// only while g_initMu is held.
std::atomic<I18n*> g_store{nullptr};
std::mutex g_initMu;
std::unique_ptr<I18n>& storeOwner() {
  static std::unique_ptr<I18n> owner;
  return owner;
}

}  // namespace

// ---- Language codes -------------------------------------------------------

std::string NormalizeLang(std::string_view code) {
  // Trimming and lower-casing come first so that " ZH_CN " still meets the aliases below. The
  // result is stable: normalising it again changes nothing, so callers may pass codes that are
  // already normalised.
  std::string c = str::toLower(str::trimSpace(code));
  if (c == "zh" || c == "zh_cn" || c == "zh-hans") return "zh-cn";
  if (c == "en-us" || c == "en-gb" || c == "en_us") return "en";
  return c;
}

// Upper case is refused, so normalise first. With neither "." nor "/" accepted, a code cannot
// climb out of the language root when it becomes a folder name.
bool IsPlainLang(std::string_view code) {
  if (code.empty()) return false;
  return std::all_of(code.begin(), code.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

std::string LangToHTMLTag(std::string_view code) {
  std::string c = NormalizeLang(code);
  if (c.empty() || c == "en") return "en";
  if (c == "zh-cn") return "zh-CN";
  if (c == "zh-hk") return "zh-HK";
  if (c == "zh-tw") return "zh-TW";
  // Only two-part codes get an upper-case region. "zh-hant-tw" has three parts and comes back in
  // lower case as it is.
  auto parts = str::split(c, "-");
  if (parts.size() == 2) return str::toLower(parts[0]) + "-" + str::toUpper(parts[1]);
  return c;
}

std::vector<std::string> NormalizeLangList(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& raw : codes) {
    // Normalising before the duplicate check lets aliases collapse: {"EN-US", "en", "zh"} becomes
    // {"en", "zh-cn"}.
    std::string c = NormalizeLang(raw);
    if (c.empty() || std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- Product defaults / root ----------------------------------------------

void OverrideBuildLocaleForTesting(std::optional<std::string> defaultLocale, std::optional<bool> isPelko) {
  auto& s = settings();
  std::unique_lock lk(s.mu);
  // Both overrides are assigned on each call, so passing nullopt for one clears an earlier value
  // of it.
  s.defaultLocale = std::move(defaultLocale);
  s.pelko = isPelko;
}

std::string BuildDefaultLocale() {
  {
    // The inner scope releases the lock before core is called, so no foreign code runs while it is
    // held.
    auto& s = settings();
    std::shared_lock lk(s.mu);
    if (s.defaultLocale) return *s.defaultLocale;
  }
  return core::GetDefaultLocale();
}

bool BuildIsPelko() {
  {
    auto& s = settings();
    std::shared_lock lk(s.mu);
    if (s.pelko) return *s.pelko;
  }
  return core::IsPelko();
}

// An I18n copies the root when it is constructed, so a later change here does not move an existing
// store.
void SetLanguageRoot(std::string dir) {
  auto& s = settings();
  std::unique_lock lk(s.mu);
  s.root = dir.empty() ? std::string("./language") : std::move(dir);
}

std::string LanguageRoot() {
  auto& s = settings();
  std::shared_lock lk(s.mu);
  return s.root;
}

std::vector<std::string> ListLanguagePacks(const std::string& dir) {
  const std::string root = dir.empty() ? LanguageRoot() : dir;
  std::vector<std::string> out;
  // The error_code overloads report failures instead of throwing: a missing or unreadable root
  // simply ends the loop and gives an empty list.
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate code keeps a failed type check on one entry from ending the whole scan through
    // ec.
    std::error_code tec;
    if (!it->is_directory(tec)) continue;
    const std::string name = it->path().filename().string();
    std::string code = NormalizeLang(name);
    if (code.empty() || std::find(out.begin(), out.end(), code) != out.end()) continue;
    if (pathExists(joinPath(joinPath(root, name), "common.json"))) out.push_back(std::move(code));
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool LanguagePackExists(const std::string& dir, std::string_view code) {
  const std::string c = NormalizeLang(code);
  if (!IsPlainLang(c)) return false;
  const std::string root = dir.empty() ? LanguageRoot() : dir;
  return pathExists(joinPath(joinPath(root, c), "common.json"));
}

// ---- Module files -----------------------------------------------------------

Error LoadJSONMap(const std::string& path, StringMap& out) {
  // Cleared up front so that entries from an earlier use cannot mix in. After a failure out may
  // hold the keys that preceded the bad one, so callers should discard it, as readModules does.
  out.clear();
  std::string data;
  if (Error e = fs::readFile(path, data); !e.ok()) return errorf("i18n: read {}: {}", path, e.message());
  json::ordered doc;
  std::string err;
  if (!json::parseOrdered(data, doc, &err)) return errorf("i18n: json {}: {}", path, err);
  // A file holding just null counts as an empty module, not as an error.
  if (doc.is_null()) return {};
  if (!doc.is_object())
    return errorf("i18n: json {}: cannot decode {} into an object of strings", path, doc.type_name());
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    if (v.is_string()) {
      out[it.key()] = v.get<std::string>();
    } else if (v.is_null()) {
      out[it.key()];  // null leaves the empty text
    } else {
      return errorf("i18n: json {}: cannot decode {} into a string (key \"{}\")", path, v.type_name(), it.key());
    }
  }
  return {};
}

// ---- The store --------------------------------------------------------------

I18n::I18n(std::string langDir, std::string_view defaultLang, const std::vector<std::string>& available)
    : langDir_(langDir.empty() ? LanguageRoot() : std::move(langDir)) {
  // Publishes a first State with settings but no tables, so later snapshots have something to
  // read. No file is touched here, and switching stays off until UpdateLanguageConfig turns it on.
  auto st = std::make_shared<State>();
  st->defaultLang = NormalizeLang(defaultLang);
  if (st->defaultLang.empty()) st->defaultLang = "en";
  st->available = NormalizeLangList(available);
  if (st->available.empty()) st->available.push_back(st->defaultLang);
  state_.publish(std::move(st));
}

Error I18n::UpdateLanguageConfig(std::string_view defaultLang, const std::vector<std::string>& available,
                                 bool enableSwitch) {
  std::string def = NormalizeLang(defaultLang);
  if (def.empty()) def = "zh-cn";
  std::vector<std::string> list = NormalizeLangList(available);
  if (list.empty()) list.push_back(def);
  // Copying State copies the shared pointers in langs, not the texts, so changing settings is
  // cheap and keeps the tables already loaded.
  state_.update([&](const StatePtr& cur) {
    auto next = std::make_shared<State>(*cur);
    next->defaultLang = def;
    next->available = list;
    next->enableSwitch = enableSwitch;
    return StatePtr(std::move(next));
  });
  // Runs after the publish, so the new settings stay in force even when loading fails and an error
  // is returned.
  return EnsureModules(def);
}

bool I18n::IsLanguageSwitchEnabled() const { return state_.snapshot()->enableSwitch; }

// The temporary snapshot lives until the end of the full expression, long enough for the list to
// be copied out.
std::vector<std::string> I18n::GetAvailableLanguages() const { return state_.snapshot()->available; }

std::string I18n::DefaultLanguage() const { return state_.snapshot()->defaultLang; }

bool I18n::IsAvailable(std::string_view code) const {
  const std::string c = NormalizeLang(code);
  StatePtr st = state_.snapshot();
  return std::find(st->available.begin(), st->available.end(), c) != st->available.end();
}

// The pointer borrows from st: the caller must keep its StatePtr for as long as it uses the
// result.
const I18n::LangData* I18n::langData(const State& st, std::string_view lang) {
  auto it = st.langs.find(lang);
  return it == st.langs.end() ? nullptr : it->second.get();
}

std::string I18n::findModuleFile(const std::string& lang, const std::string& name,
                                 const std::string& defaultLang) const {
  const auto candidates = moduleCandidates(name);
  for (const auto& c : candidates) {
    std::string p = joinPath(joinPath(langDir_, lang), c);
    if (pathExists(p)) return p;
  }
  // The fallback works per file: if "de" has no "shop.json" and the default is "en", the English
  // file is read into the German table. The default has not passed EnsureModules' check for plain
  // codes, so it is tested here before it forms a path.
  if (lang != defaultLang && IsPlainLang(defaultLang)) {
    for (const auto& c : candidates) {
      std::string p = joinPath(joinPath(langDir_, defaultLang), c);
      if (pathExists(p)) return p;
    }
  }
  return {};
}

Error I18n::readModules(const std::string& lang, const std::vector<std::string>& names, const std::string& defaultLang,
                        std::vector<ReadModule>& out) const {
  for (const auto& name : names) {
    ReadModule m{name, {}};
    const std::string file = findModuleFile(lang, name, defaultLang);
    if (!file.empty()) {
      if (Error e = LoadJSONMap(file, m.strings); !e.ok()) return e;
    }
    // A module without a file is still added, with no strings, so that merge marks it as loaded
    // and the disk is not searched again. After a failure, out keeps the modules read before it.
    out.push_back(std::move(m));
  }
  return {};
}

bool I18n::merge(LangData& data, const std::vector<ReadModule>& read) {
  bool changed = false;
  for (const auto& m : read) {
    // A module already in the set is skipped whole, which makes losing a race harmless. Among new
    // modules the later one wins a shared key, so their order in read matters.
    if (!data.loaded.insert(m.name).second) continue;
    for (const auto& [k, v] : m.strings) data.strings.insert_or_assign(k, v);
    changed = true;
  }
  return changed;
}

// Makes at most one cheap pass to see whether everything is loaded, then repeats ticket, snapshot,
// read and publish until no newer reload interferes.
Error I18n::EnsureModules(std::string_view lang, const std::vector<std::string>& modules) {
  std::string code = NormalizeLang(lang);
  // A reload that lands while the files are read replaces the tables with
  // fresher ones; the modules are then looked for again in those.
  bool first = true;
  while (true) {
    // The ticket is only needed once something is to be read; the check
    // whether everything is loaded (the usual case once a page has been
    // seen) takes no ticket and copies nothing.
    uint64_t ticket = first ? 0 : state_.begin();
    StatePtr snap = state_.snapshot();
    if (code.empty()) code = snap->defaultLang;
    if (!IsPlainLang(code)) return {};

    // Points into snap, which stays alive for this whole pass of the loop.
    const LangData* have = langData(*snap, code);
    auto loaded = [&](std::string_view m) { return have && have->loaded.find(m) != have->loaded.end(); };
    bool all = loaded(kCommon);
    for (size_t i = 0; all && i < modules.size(); ++i) {
      std::string_view t = str::trimSpace(modules[i]);
      all = t.empty() || loaded(t);
    }
    if (all) return {};
    if (first) {
      first = false;
      continue;
    }

    std::vector<std::string> missing;
    missing.reserve(modules.size() + 1);
    if (!loaded(kCommon)) missing.emplace_back(kCommon);
    for (const auto& m : modules) {
      std::string_view t = str::trimSpace(m);
      if (!t.empty() && !loaded(t)) missing.emplace_back(t);
    }
    // Sorting is needed for unique to drop repeats, and makes the merge order independent of the
    // order the caller used.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    auto common = std::find(missing.begin(), missing.end(), kCommon);
    // Moves common to the front: {"admin_a", "common", "shop"} becomes {"common", "admin_a",
    // "shop"}. Merged first, its texts can be overridden by the more specific modules.
    if (common != missing.end()) std::rotate(missing.begin(), common, common + 1);

    // First use of these modules: read them without any lock. Requests that
    // race here read the same files; the first to publish wins, the others
    // find the modules loaded and add nothing.
    std::vector<ReadModule> read;
    // An error does not stop the publish below: modules read before the failure are kept, and the
    // failing one stays unloaded so a later call tries it again.
    Error err = readModules(code, missing, snap->defaultLang, read);

    bool retry = false;
    state_.update([&](const StatePtr& cur) -> StatePtr {
      // With ticket 7 here and a reload published under 8, 8 > 7 discards these reads and the loop
      // starts over against the new tables.
      retry = cur->reloadTicket > ticket;
      if (retry) return nullptr;
      // Published tables are const and may be in use by readers, so the merge goes into a copy of
      // the current one, which may hold more than snap did.
      auto data = std::make_shared<LangData>();
      if (const LangData* d = langData(*cur, code)) *data = *d;
      if (!merge(*data, read)) return nullptr;
      auto next = std::make_shared<State>(*cur);
      next->langs[code] = std::move(data);
      return next;
    });
    if (!retry) return err;
  }
}

const std::string* I18n::lookup(const Table& table, std::string_view key) {
  auto it = table.find(key);
  // An empty text counts as missing, so a null or blank entry falls through to the next choice.
  // "admin.users.title" is tried in full and then as "title".
  if (it != table.end() && !it->second.empty()) return &it->second;
  size_t dot = key.rfind('.');
  if (dot != std::string_view::npos) {
    it = table.find(key.substr(dot + 1));
    if (it != table.end() && !it->second.empty()) return &it->second;
  }
  return nullptr;
}

std::string I18n::Translate(std::string_view lang, std::string_view key) const {
  std::string code = NormalizeLang(lang);
  // One snapshot serves both languages, and keeps alive the text that s points to until it is
  // copied into the result.
  StatePtr st = state_.snapshot();
  if (code.empty()) code = st->defaultLang;
  if (const LangData* d = langData(*st, code)) {
    if (const std::string* s = lookup(d->strings, key)) return *s;
  }
  if (code != st->defaultLang) {
    if (const LangData* d = langData(*st, st->defaultLang)) {
      if (const std::string* s = lookup(d->strings, key)) return *s;
    }
  }
  return std::string(key);
}

std::string I18n::TranslateWithParams(std::string_view lang, std::string_view key, const Params& params) const {
  return ApplyParams(Translate(lang, key), params);
}

StringMap I18n::GetModuleStrings(std::string_view lang, const std::vector<std::string>& modules) {
  std::string code = NormalizeLang(lang);
  // Resolved once, so that loading and reading use the same language even if the default changes
  // in between.
  if (code.empty()) code = DefaultLanguage();
  (void)EnsureModules(code, modules);
  StatePtr st = state_.snapshot();
  const LangData* data = langData(*st, code);
  // Load errors were ignored above, so the table may be absent or partial; just the absent or
  // empty case switches to the default's.
  if (!data || data->strings.empty()) data = langData(*st, st->defaultLang);
  StringMap out;
  if (data) out.insert(data->strings.begin(), data->strings.end());
  return out;
}

std::vector<LanguageOption> I18n::GetLanguageOptions(std::string_view current) const {
  const std::string cur = NormalizeLang(current);
  const std::vector<std::string> langs = GetAvailableLanguages();
  std::vector<LanguageOption> out;
  out.reserve(langs.size());
  for (const auto& code : langs) {
    // "zh-cn" looks up "lang_name_zh_cn". When no text is found the label is that key itself. An
    // empty current language takes labels from the default but marks no option active.
    std::string key = "lang_name_" + str::replaceAll(code, "-", "_");
    out.push_back({code, Translate(cur, key), code == cur});
  }
  return out;
}

std::string I18n::ResolveLanguage(std::string_view queryLang, std::string_view cookieLang,
                                  std::string_view acceptLanguage) const {
  // The switch, the list and the default come from one snapshot, so a language returned here
  // belongs to the same configuration that was checked.
  StatePtr st = state_.snapshot();
  if (!st->enableSwitch) return st->defaultLang;
  auto available = [&](const std::string& c) {
    return !c.empty() && std::find(st->available.begin(), st->available.end(), c) != st->available.end();
  };
  if (std::string q = NormalizeLang(queryLang); available(q)) return q;
  if (std::string c = NormalizeLang(cookieLang); available(c)) return c;
  size_t pos = 0;
  // With en and zh-cn available, "fr;q=0.9, zh-CN;q=0.8" skips "fr", then trims and normalises "
  // zh-CN" to a match. Regions are not reduced in general: "fr-ca" does not match "fr". The last
  // part sets pos to size + 1, which ends the loop.
  while (pos <= acceptLanguage.size()) {
    size_t comma = acceptLanguage.find(',', pos);
    if (comma == std::string_view::npos) comma = acceptLanguage.size();
    std::string_view part = acceptLanguage.substr(pos, comma - pos);
    part = part.substr(0, part.find(';'));
    if (std::string c = NormalizeLang(part); available(c)) return c;
    pos = comma + 1;
  }
  return st->defaultLang;
}

std::string I18n::LangCookieValue(std::string_view code) const {
  std::string c = NormalizeLang(code);
  if (c.empty() || !IsAvailable(c)) return {};
  return c;
}

Error I18n::ReloadAll() {
  // Taken before the snapshot, so that loads which began earlier hold a lower ticket and can see
  // that their reads are older than this reload.
  uint64_t ticket = state_.begin();
  StatePtr snap = state_.snapshot();
  std::vector<std::pair<std::string, std::vector<std::string>>> noted;
  for (const auto& [lang, data] : snap->langs) {
    std::vector<std::string> mods(data->loaded.begin(), data->loaded.end());
    std::sort(mods.begin(), mods.end());
    auto common = std::find(mods.begin(), mods.end(), kCommon);
    if (common != mods.end()) std::rotate(mods.begin(), common, common + 1);
    noted.emplace_back(lang, std::move(mods));
  }

  // Fresh tables from the files, read before anything is locked; a module
  // that fails leaves it and the rest unloaded, to be looked for again.
  LangMap fresh;
  Error err;
  for (const auto& [lang, mods] : noted) {
    std::vector<ReadModule> read;
    err = readModules(lang, mods, snap->defaultLang, read);
    // Built from an empty table, so keys removed from the files disappear. After a failure the
    // modules read so far are still merged, and the languages not yet reached get no table.
    auto data = std::make_shared<LangData>();
    merge(*data, read);
    fresh[lang] = std::move(data);
    if (!err.ok()) break;
  }

  state_.update([&](const StatePtr& cur) -> StatePtr {
    if (cur->reloadTicket > ticket) return nullptr;  // a later reload already swapped
    auto next = std::make_shared<State>(*cur);
    // Only modules noted in the snapshot are carried over. Whatever was added meanwhile is dropped
    // with the old tables and read again by the next EnsureModules that names it.
    next->langs = fresh;
    next->reloadTicket = ticket;
    return next;
  });
  return err;
}

std::string ApplyParams(std::string text, const Params& params) {
  // Order shows when a value contains a placeholder: with a = "{b}" followed by b = "x", "{a}"
  // ends as "x"; with the entries swapped it ends as "{b}". Placeholders without an entry stay in
  // the text.
  for (const auto& [name, value] : params) {
    const std::string ph = "{" + name + "}";
    if (text.find(ph) == std::string::npos) continue;
    text = str::replaceAll(text, ph, value);
  }
  return text;
}

// ---- The process-wide store -------------------------------------------------

I18n* InitI18n(const std::string& langDir, std::string_view defaultLang, const std::vector<std::string>& available) {
  I18n* store = nullptr;
  {
    // The lock covers only the check and the creation, so racing callers get one store. The
    // pointer is released after construction, which lets the acquire in GetI18n see a complete
    // object.
    std::lock_guard lk(g_initMu);
    if (I18n* existing = g_store.load(std::memory_order_acquire)) return existing;
    storeOwner() = std::make_unique<I18n>(langDir, defaultLang, available);
    store = storeOwner().get();
    g_store.store(store, std::memory_order_release);
  }
  // Files are read outside the lock, so another caller may receive the store before its tables are
  // filled. Errors are dropped: a broken pack does not prevent start-up, and its modules are tried
  // again on later use.
  for (const auto& lang : store->GetAvailableLanguages()) (void)store->EnsureModules(lang);
  return store;
}

I18n* GetI18n() { return g_store.load(std::memory_order_acquire); }

// Pointers handed out earlier dangle after this, so nothing may still be using the store. The
// shared pointer is cleared before the object is destroyed.
void ResetI18nForTesting() {
  std::lock_guard lk(g_initMu);
  g_store.store(nullptr, std::memory_order_release);
  storeOwner().reset();
}

bool IsAvailableLanguage(std::string_view code) {
  I18n* s = GetI18n();
  return s && s->IsAvailable(code);
}

bool IsLanguageSwitchEnabled() {
  I18n* s = GetI18n();
  return s && s->IsLanguageSwitchEnabled();
}

std::vector<std::string> GetAvailableLanguages() {
  if (I18n* s = GetI18n()) return s->GetAvailableLanguages();
  return {"en"};
}

std::string DefaultLanguage() {
  if (I18n* s = GetI18n()) return s->DefaultLanguage();
  return "en";
}

Error UpdateLanguageConfig(std::string_view defaultLang, const std::vector<std::string>& available, bool enableSwitch) {
  if (I18n* s = GetI18n()) return s->UpdateLanguageConfig(defaultLang, available, enableSwitch);
  return {};
}

Error EnsureModules(std::string_view lang, const std::vector<std::string>& modules) {
  if (I18n* s = GetI18n()) return s->EnsureModules(lang, modules);
  // Unlike UpdateLanguageConfig and ReloadAll, which report success without a store, this is an
  // error, because the requested texts cannot be provided.
  return Error::make("i18n not initialized");
}

std::string Translate(std::string_view lang, std::string_view key) {
  if (I18n* s = GetI18n()) return s->Translate(lang, key);
  return std::string(key);
}

std::string TranslateWithParams(std::string_view lang, std::string_view key, const Params& params) {
  if (I18n* s = GetI18n()) return s->TranslateWithParams(lang, key, params);
  // Placeholders are filled even in the bare key, just as the store does when it finds no text.
  return ApplyParams(std::string(key), params);
}

StringMap GetModuleStrings(std::string_view lang, const std::vector<std::string>& modules) {
  if (I18n* s = GetI18n()) return s->GetModuleStrings(lang, modules);
  return {};
}

std::vector<LanguageOption> GetLanguageOptions(std::string_view current) {
  if (I18n* s = GetI18n()) return s->GetLanguageOptions(current);
  // The label is the raw key, as there is no table to translate it from.
  return {LanguageOption{"en", "lang_name_en", NormalizeLang(current) == "en"}};
}

std::string ResolveLanguage(std::string_view queryLang, std::string_view cookieLang, std::string_view acceptLanguage) {
  if (I18n* s = GetI18n()) return s->ResolveLanguage(queryLang, cookieLang, acceptLanguage);
  return "en";
}

std::string LangCookieValue(std::string_view code) {
  if (I18n* s = GetI18n()) return s->LangCookieValue(code);
  return {};
}

Error ReloadAll() {
  if (I18n* s = GetI18n()) return s->ReloadAll();
  return {};
}

// ---- Translation entry points -----------------------------------------------

std::string T(std::string_view lang, std::string_view key) { return Translate(lang, key); }

std::string T(std::string_view lang, std::string_view key, const std::vector<std::string>& modules) {
  // Fetched once so that loading and translating go through the same store.
  I18n* s = GetI18n();
  if (!s) return std::string(key);
  (void)s->EnsureModules(lang, modules);
  return s->Translate(lang, key);
}

std::string Tf(std::string_view lang, std::string_view key, const Params& params) {
  return TranslateWithParams(lang, key, params);
}

}  // namespace tv::i18n
