/*
 * Supplies the functions templates call: translation, time formatting, asset URLs, masking, script
 * literals and small helpers. TemplateFuncs builds the map for one language on top of
 * TranslationFuncs, and its lambdas read their arguments through arg and pass them to the
 * functions above. The translator and the fallback asset version are process-wide, each behind its
 * own shared mutex, so they can be replaced while pages render.
 */
#include "view/funcs.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "base/json.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "view/masks.h"

namespace tv::view {
namespace {

std::string fillParams(std::string text, const std::map<std::string, std::string>& params) {
  // Parameters go in by name order, and a placeholder without a parameter stays in the text as it
  // is.
  for (const auto& [name, value] : params) text = tv::str::replaceAll(text, "{" + name + "}", value);
  return text;
}

// Stands in until a translator is set: the key itself is shown, so a page still renders.
class KeyTranslator : public Translator {
 public:
  std::string Translate(const std::string&, const std::string& key) const override { return key; }
};

std::shared_mutex gTrMu;
std::shared_ptr<const Translator> gTranslator;

std::shared_mutex gAssetMu;
std::string gAssetVersion;

// Reads exactly n decimal digits at pos. It clears ok on failure but never sets it, so several
// calls can share one flag and be checked once at the end.
int digits(std::string_view s, size_t pos, size_t n, bool& ok) {
  int v = 0;
  if (pos + n > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// RFC 3339: 2006-01-02T15:04:05[.frac](Z|+07:00).
bool parseRFC3339(std::string_view s, int64_t& unix) {
  bool ok = true;
  int year = digits(s, 0, 4, ok);
  // 20 is the shortest form, 19 characters of date and time plus "Z". The length is tested before
  // the separators, which makes the indexes up to 16 valid.
  if (!ok || s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return false;
  int mon = digits(s, 5, 2, ok), day = digits(s, 8, 2, ok);
  int hh = digits(s, 11, 2, ok), mm = digits(s, 14, 2, ok), ss = digits(s, 17, 2, ok);
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (!ok || mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A dot needs at least one digit after it. The fraction is skipped, not kept, as the result is
    // in whole seconds.
    if (i == b) return false;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = digits(s, i + 1, 2, ok), om = digits(s, i + 4, 2, ok);
    // An offset is six characters, sign, two digits, colon, two digits. Both digits calls check
    // their own bounds, and the size test guards the read of the colon.
    if (!ok || i + 3 >= s.size() || s[i + 3] != ':' || oh > 23 || om > 59) return false;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return false;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return false;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // timegm reads the fields as UTC, whatever the server's zone, and the offset is then taken off:
  // 09:30:00+07:00 has offset 25200 and becomes 02:30 UTC.
  unix = int64_t(timegm(&tm)) - offset;
  return true;
}

std::string formatAny(const tv::Value& v, const char* pattern) {
  if (v.isInt()) return v.asInt() <= 0 ? "" : formatLocalTime(v.asInt(), pattern);
  if (v.isDouble()) {
    double d = v.asDouble();
    // Written as !(d >= 1) so that NaN is caught too, since every comparison with it is false. The
    // upper limit stays below the int64_t maximum of about 9.22e18, which keeps the cast defined.
    if (!(d >= 1) || d >= 9e18) return "";  // whole part zero or less, or out of range
    return formatLocalTime(int64_t(d), pattern);
  }
  if (v.isString()) {
    std::string_view t = tv::str::trimSpace(v.asString());
    if (t.empty()) return "";
    int64_t unix = 0;
    // Has to be tried before the number branch, because an RFC 3339 text starts with digits as
    // well and would be read as its year.
    if (parseRFC3339(t, unix)) return formatLocalTime(unix, pattern);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Text that does not begin with a number, such as "n/a", is shown unchanged.
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return v.asString();
    int64_t n = tv::parseLeadingInt(t);
    // A numeric text of zero or less also comes back as given, while the integer 0 gives an empty
    // string.
    if (n <= 0) return v.asString();
    return formatLocalTime(n, pattern);
  }
  return "";
}

bool isRegularFile(const std::string& p, int64_t& mtime) {
  struct stat st {};
  // Only directories are turned down. stat follows symbolic links, so the time is that of the
  // link's target.
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  mtime = int64_t(st.st_mtim.tv_sec);
  return true;
}

int64_t toInt(const tv::Value& v) { return tv::toInt64(v); }

tmpl::FuncResult trusted(std::string s, tmpl::Trust t) { return tmpl::FuncResult(tv::Value(std::move(s)), t); }

const tv::Value& arg(tmpl::Args a, size_t i) {
  // Static, because the function returns a reference: a missing argument reads as null, and the
  // reference stays valid after the call.
  static const tv::Value kNull;
  return i < a.size() ? a[i].value() : kNull;
}

}  // namespace

std::string Translator::TranslateWithParams(const std::string& lang, const std::string& key,
                                            const std::map<std::string, std::string>& params) const {
  return fillParams(Translate(lang, key), params);
}

void SetTranslator(std::shared_ptr<const Translator> t) {
  std::unique_lock lock(gTrMu);
  gTranslator = std::move(t);
}

std::shared_ptr<const Translator> GetTranslator() {
  {
    std::shared_lock lock(gTrMu);
    // Returns a shared pointer copied under the lock, so a caller can finish with its translator
    // even if SetTranslator replaces it meanwhile.
    if (gTranslator) return gTranslator;
  }
  static const auto fallback = std::make_shared<KeyTranslator>();
  return fallback;
}

std::string FormatUnixTime(const tv::Value& v) { return formatAny(v, "%Y-%m-%d %H:%M"); }
std::string FormatUnixDate(const tv::Value& v) { return formatAny(v, "%Y-%m-%d"); }

void SetAssetVersion(std::string_view version) {
  std::unique_lock lock(gAssetMu);
  gAssetVersion = std::string(tv::str::trimSpace(version));
}

std::string AssetURL(std::string_view rawPath) {
  std::string_view path = tv::str::trimSpace(rawPath);
  if (path.empty()) return "";
  // The file is looked up without the query, but the returned URL keeps it.
  std::string_view p = path.substr(0, path.find('?'));
  std::vector<std::string> candidates;
  if (tv::str::hasPrefix(p, "/")) {
    // The leading dot makes a site path relative to the working directory: "/assets/app.css" is
    // looked up as "./assets/app.css".
    candidates.push_back("." + tv::url::cleanPath(p));
  } else {
    std::string c = tv::url::cleanPath(p);
    candidates.push_back(c);
    candidates.push_back("./" + c);
  }
  // Second place to look, in the default template's folder. Both spellings, "/assets/app.css" and
  // "assets/app.css", lead to "template/default/assets/app.css".
  if (tv::str::hasPrefix(p, "/assets/")) candidates.push_back("template/default/assets/" + std::string(p.substr(8)));
  if (tv::str::hasPrefix(p, "assets/")) candidates.push_back("template/default/" + std::string(p));
  std::string version;
  for (const auto& c : candidates) {
    int64_t mtime = 0;
    if (isRegularFile(c, mtime)) {
      // The first file found gives its modification time as the version, so the URL changes when
      // the file does and a browser cannot go on using its cached copy.
      version = std::to_string(mtime);
      break;
    }
  }
  // Without a file the configured version is used, and if that is empty too, the program's own, so
  // "v" always has a value.
  if (version.empty()) {
    std::shared_lock lock(gAssetMu);
    version = gAssetVersion;
  }
  if (version.empty()) version = tv::core::kVersion;
  std::string out(path);
  // "/a.css" gets "?v=", and "/a.css?x=1" gets "&v=".
  out += path.find('?') == std::string_view::npos ? "?" : "&";
  out += "v=" + version;
  return out;
}

tmpl::FuncMap TranslationFuncs(const std::string& lang) {
  tmpl::FuncMap f;
  // The language is copied into the lambda, which may outlive this call. The translator is fetched
  // at each call, so one set later also serves function maps already built.
  f["T"] = [lang](tmpl::Args a) -> tmpl::FuncResult {
    return tv::Value(GetTranslator()->Translate(lang, MaskInputText(arg(a, 0))));
  };
  f["Tf"] = [lang](tmpl::Args a) -> tmpl::FuncResult {
    std::map<std::string, std::string> params;
    const tv::Value& m = arg(a, 1);
    // A second argument that is missing or not a map leaves the parameters empty; the text then
    // keeps its placeholders.
    if (m.isMap())
      for (const auto& [k, v] : m.asMap()) params[k] = v.isString() ? v.asString() : v.text();
    return tv::Value(GetTranslator()->TranslateWithParams(lang, MaskInputText(arg(a, 0)), params));
  };
  return f;
}

tmpl::FuncMap TemplateFuncs(const std::string& lang) {
  using tmpl::Args;
  using tmpl::FuncResult;
  using tmpl::Trust;
  tmpl::FuncMap f = TranslationFuncs(lang);
  f["json"] = [](Args a) -> FuncResult { return trusted(tv::json::encode(arg(a, 0)), Trust::JS); };
  // Null becomes the empty literal "", not the word null, so a script can use the result as a
  // string in every case. Other values are quoted by their text form.
  auto jsString = [](Args a) -> FuncResult {
    const tv::Value& v = arg(a, 0);
    std::string text = v.isNull() ? "" : v.isString() ? v.asString() : v.text();
    std::string out;
    tv::json::appendString(out, text);
    return trusted(std::move(out), Trust::JS);
  };
  f["jsString"] = jsString;
  f["jsStringLiteral"] = jsString;
  f["GetSiteLogo"] = [](Args) -> FuncResult { return GetSiteLogo().toValue(); };
  f["GetLogoIconText"] = [](Args a) -> FuncResult {
    const tv::Value& v = arg(a, 0);
    return tv::Value(GetLogoIconText(v.isString() ? v.asString() : v.isNull() ? "" : v.text()));
  };
  f["formatUnixTime"] = [](Args a) -> FuncResult { return tv::Value(FormatUnixTime(arg(a, 0))); };
  f["formatUnixDate"] = [](Args a) -> FuncResult { return tv::Value(FormatUnixDate(arg(a, 0))); };
  f["asset"] = [](Args a) -> FuncResult { return tv::Value(AssetURL(MaskInputText(arg(a, 0)))); };
  f["privacy"] = [](Args a) -> FuncResult {
    return trusted(PrivacyHTML(MaskInputText(arg(a, 0)), MaskInputText(arg(a, 1))), Trust::HTML);
  };
  f["maskEmail"] = [](Args a) -> FuncResult { return tv::Value(MaskEmail(MaskInputText(arg(a, 0)))); };
  f["maskUsername"] = [](Args a) -> FuncResult { return tv::Value(MaskUsername(MaskInputText(arg(a, 0)))); };
  f["maskText"] = [](Args a) -> FuncResult { return tv::Value(MaskText(MaskInputText(arg(a, 0)))); };
  f["maskURL"] = [](Args a) -> FuncResult { return tv::Value(MaskDisplayURL(MaskInputText(arg(a, 0)))); };
  f["maskIP"] = [](Args a) -> FuncResult { return tv::Value(MaskIP(MaskInputText(arg(a, 0)))); };
  f["sub"] = [](Args a) -> FuncResult { return tv::Value(toInt(arg(a, 0)) - toInt(arg(a, 1))); };
  f["add"] = [](Args a) -> FuncResult { return tv::Value(toInt(arg(a, 0)) + toInt(arg(a, 1))); };
  f["hasPrefix"] = [](Args a) -> FuncResult {
    const tv::Value& s = arg(a, 0);
    const tv::Value& p = arg(a, 1);
    return tv::Value(
        tv::str::hasPrefix(s.isString() ? s.asString() : s.text(), p.isString() ? p.asString() : p.text()));
  };
  f["safeHTML"] = [](Args a) -> FuncResult {
    // Tests for an empty list first, since a[0] may be read only when there is an argument.
    if (a.empty() || a[0]->isNull()) return trusted("", Trust::HTML);
    const tv::Value& v = a[0].value();
    return trusted(v.isString() ? v.asString() : v.text(), Trust::HTML);
  };
  return f;
}

}  // namespace tv::view
