// Texts of the install wizard: one bundle per language folder, read from
// <language root>/<folder>/install.json once and cached for the life of the
// process, plus the install-language choice and the agreement file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "i18n/i18n.h"

namespace tv::i18n {

using InstallBundle = StringMap;

// The install folder of a code (the same mapping as NormalizeLang).
std::string InstallLangFolder(std::string_view code);
// Sorted plain folders of the language root that hold install.json.
std::vector<std::string> ListInstallLanguages();

// The install language of a request from its first query value "lang" and
// its first "tv_install_lang" cookie (empty when absent or when there is no
// request); then the build's default locale, the first install folder, and
// finally "zh-cn".
std::string ResolveInstallLang(std::string_view queryLang = {}, std::string_view cookieLang = {});
// The folder to write into the tv_install_lang cookie, or "" when none may
// be written (not plain, or no install.json).
std::string InstallLangCookieValue(std::string_view code);

// The bundle of code's folder, falling back to the first install folder;
// "file does not exist" when there is none. Never null on success.
Error LoadInstallBundle(std::string_view code, std::shared_ptr<const InstallBundle>& out);
// The trimmed text of key, or fallback when the bundle cannot be loaded or
// the text is blank.
std::string InstallTr(std::string_view code, std::string_view key, std::string_view fallback);

// The agreement Markdown file for the install language (in ./install).
std::string InstallAgreementPath(std::string_view code);
// The same rule in another install directory, for a given brand.
std::string InstallAgreementPathIn(const std::string& installDir, std::string_view code, bool pelko);

// Tests only: forgets every cached bundle.
void ResetInstallBundlesForTesting();

}  // namespace tv::i18n
