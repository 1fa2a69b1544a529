/*
 * Finds, loads and looks up the texts of the install wizard. A language code is first mapped to a
 * folder name, and language choice, cookie value and loading all put that folder through
 * hasInstallFile. Lookups go through LoadInstallBundle, which serves a shared in-memory map and
 * reads the disk on a miss. The agreement path is found apart from this, by testing file names in
 * the install directory.
 */
#include "i18n/install.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/strings.h"

namespace tv::i18n {

namespace {

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string rootJoin(std::string_view folder, std::string_view file) {
  std::string p = LanguageRoot();
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(folder);
  p.push_back('/');
  p.append(file);
  return p;
}

// The name test comes first, so a code from a query or cookie is joined into a path only after it
// has passed as plain.
bool hasInstallFile(const std::string& folder) {
  return IsPlainLang(folder) && fileExists(rootJoin(folder, "install.json"));
}

// mu guards the map only. The bundles are const and shared, so a caller can go on reading one
// after the lock is released or the map is cleared.
struct BundleCache {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const InstallBundle>, std::less<>> bundles;
};

BundleCache& cache() {
  static BundleCache c;
  return c;
}

}  // namespace

std::string InstallLangFolder(std::string_view code) { return NormalizeLang(code); }

std::vector<std::string> ListInstallLanguages() {
  const std::string root = LanguageRoot();
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (!it->is_directory(tec)) continue;
    std::string folder = InstallLangFolder(it->path().filename().string());
    // Should two directory names map to the same folder, it is listed once.
    if (!IsPlainLang(folder) || std::find(out.begin(), out.end(), folder) != out.end()) continue;
    if (hasInstallFile(folder)) out.push_back(std::move(folder));
  }
  // Directory order is unspecified; sorting keeps the front() fallback the same from call to call.
  std::sort(out.begin(), out.end());
  return out;
}

std::string ResolveInstallLang(std::string_view queryLang, std::string_view cookieLang) {
  for (std::string_view candidate : {queryLang, cookieLang}) {
    std::string folder = InstallLangFolder(candidate);
    if (hasInstallFile(folder)) return folder;
  }
  if (std::string folder = InstallLangFolder(BuildDefaultLocale()); hasInstallFile(folder)) return folder;
  auto all = ListInstallLanguages();
  if (!all.empty()) return all.front();
  return "zh-cn";
}

std::string InstallLangCookieValue(std::string_view code) {
  std::string folder = InstallLangFolder(code);
  return hasInstallFile(folder) ? folder : std::string();
}

Error LoadInstallBundle(std::string_view code, std::shared_ptr<const InstallBundle>& out) {
  out.reset();
  std::string folder = InstallLangFolder(code);
  if (!hasInstallFile(folder)) {
    auto all = ListInstallLanguages();
    if (all.empty()) return Error::make("file does not exist");
    // From here on the fallback folder is also the cache key, so an unknown code adds no entry of
    // its own.
    folder = all.front();
  }
  auto& c = cache();
  {
    // The lock is dropped before the file is read. Two threads that miss together may both load
    // the file; the later store wins and each returns its own copy.
    std::shared_lock lk(c.mu);
    if (auto it = c.bundles.find(folder); it != c.bundles.end()) {
      out = it->second;
      return {};
    }
  }
  auto bundle = std::make_shared<InstallBundle>();
  if (Error e = LoadJSONMap(rootJoin(folder, "install.json"), *bundle); !e.ok()) return e;
  {
    std::unique_lock lk(c.mu);
    c.bundles[folder] = bundle;
  }
  out = std::move(bundle);
  return {};
}

std::string InstallTr(std::string_view code, std::string_view key, std::string_view fallback) {
  std::shared_ptr<const InstallBundle> bundle;
  if (!LoadInstallBundle(code, bundle).ok()) return std::string(fallback);
  auto it = bundle->find(std::string(key));
  if (it != bundle->end()) {
    std::string_view text = str::trimSpace(it->second);
    if (!text.empty()) return std::string(text);
  }
  return std::string(fallback);
}

// Tries the most specific name first. For pelko and "en" with only product_agreement_en.md on
// disk, both pelko tests fail and that file is returned. The last name is returned without a test,
// so the caller must handle its absence.
std::string InstallAgreementPathIn(const std::string& installDir, std::string_view code, bool pelko) {
  const std::string folder = InstallLangFolder(code);
  std::string dir = installDir;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (pelko) {
    if (folder == "en" && fileExists(dir + "product_agreement_pelko_en.md"))
      return dir + "product_agreement_pelko_en.md";
    if (fileExists(dir + "product_agreement_pelko.md")) return dir + "product_agreement_pelko.md";
  }
  if (folder == "en" && fileExists(dir + "product_agreement_en.md")) return dir + "product_agreement_en.md";
  return dir + "product_agreement.md";
}

std::string InstallAgreementPath(std::string_view code) {
  return InstallAgreementPathIn("./install", code, BuildIsPelko());
}

void ResetInstallBundlesForTesting() {
  auto& c = cache();
  std::unique_lock lk(c.mu);
  c.bundles.clear();
}

}  // namespace tv::i18n
