/*
 * Maps the reason a user picked for a report to the translation key of its label by scanning a
 * constant table.
 */
#include "pages/lookup_tables.h"

#include <array>
#include <utility>

#include "base/strings.h"

namespace tv::pages {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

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

}  // namespace

std::string_view reportReasonKey(std::string_view reason) {
  // " Spam " becomes "spam" and yields "report_reason_spam". The result views a literal in the
  // table, not the temporary key, so it stays valid after the return.
  return lookup(kReportReasons, str::toLower(str::trimSpace(reason)));
}

}  // namespace tv::pages
