#include "pages/lookup_tables.h"

#include <array>
#include <utility>

#include "base/strings.h"

namespace tv::pages {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<std::string_view, 5> kLogoImageExtensions = {".png", ".jpg", ".jpeg", ".gif", ".webp"};

constexpr std::array<Pair, 5> kPublicPageIcons = {{
    {"help", "bx-help-circle"},
    {"terms", "bx-file"},
    {"privacy", "bx-shield"},
    {"contact", "bx-envelope"},
    {"about", "bx-info-circle"},
}};

constexpr std::array<Pair, 6> kReportReasons = {{
    {"spam", "report_reason_spam"},
    {"illegal", "report_reason_illegal"},
    {"abuse", "report_reason_abuse"},
    {"copyright", "report_reason_copyright"},
    {"misinfo", "report_reason_misinfo"},
    {"other", "report_reason_other"},
}};

template <size_t N>
std::string_view lookup(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return {};
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool isLogoImageExtension(std::string_view ext) {
  for (auto e : kLogoImageExtensions) {
    if (e == ext) return true;
  }
  return false;
}

std::string_view publicPageIcon(std::string_view stem) { return lookup(kPublicPageIcons, stem); }

std::string_view reportReasonKey(std::string_view reason) {
  return lookup(kReportReasons, str::toLower(str::trimSpace(reason)));
}

bool isValidProjectIdentifier(std::string_view id) {
  if (id.size() < 3 || id.size() > 100) return false;
  if (!isLowerAlnum(id.front()) || !isLowerAlnum(id.back())) return false;
  for (char c : id) {
    if (!isLowerAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace tv::pages
