/*
 * Shows, reports and saves on/off settings kept as "1" or "0" in the system configuration: two for
 * comments, one for the share bar, plus a map of share platforms. Page handlers read the stored
 * values and render a template, the Get handlers return them as JSON, and the Save handlers check
 * the whole body before the first write. After writing, a save drops the configuration cache, also
 * when a write failed.
 */
#include "admin/switches.h"

#include <array>

#include "admin/flash.h"
#include "base/json.h"
#include "base/log.h"
#include "db/database.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/share.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The def value is what a read yields when nothing is stored; the description is written along
// with the value on each save.
struct Switch {
  const char* key;
  const char* description;
  const char* def;
};
constexpr std::array<Switch, 2> kCommentSwitches = {{
    {"enable_document_comments", "是否启用文档评论功能", "1"},
    {"enable_comment_audit", "是否开启评论审核", "0"},
}};
constexpr Switch kShareBar = {"share_bar_enabled", "是否启用文档分享栏", "1"};

std::string stored(const Switch& s) { return db::GetSystemConfig(s.key, s.def); }

void render(W& w, R& r, const char* titleKey, const char* page, const char* tmpl, tv::Value data) {
  pages::TemplateData frame = adminBaseData(r, pages::T(r, titleKey), page);
  if (Error e = pages::renderPage(w, 200, tmpl, std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// Valid JSON that is not an object, such as a list or a bare number, is refused as well, so
// callers can use asMap after a true result.
bool parseObject(R& r, tv::Value& out) { return json::parse(r.body, out) && out.isMap(); }

}  // namespace

// The match is case-sensitive and takes strings only: "on" gives "1", but "True", "yes" and a JSON
// true give "0".
const char* switchValue(const tv::Value& v) {
  if (!v.isString()) return "0";
  const std::string& s = v.asString();
  return s == "1" || s == "true" || s == "on" ? "1" : "0";
}

void adminFeatureConfig(W& w, R& r) {
  render(w, r, "admin_page_feature_config", "admin-feature-config", "admin/feature_config.html",
         tv::Value::object({{"CommentsEnabled", stored(kCommentSwitches[0]) == "1"},
                            {"CommentAudit", stored(kCommentSwitches[1]) == "1"},
                            {"HeroIcon", "bx-toggle-right"}}));
}

void adminFeatureConfigGet(W& w, R&) {
  tv::Map data;
  for (const auto& s : kCommentSwitches) data.emplace(s.key, stored(s));
  pages::jsonResponse(w, true, "", tv::Value(std::move(data)));
}

// A partial update: a switch missing from the body keeps its stored value, and keys outside the
// table are checked for type but never stored.
void adminFeatureConfigSave(W& w, R& r) {
  tv::Value body;
  bool ok = parseObject(r, body);
  if (ok) {
    // One value that is not a string rejects the whole body before anything is written, so
    // {"enable_comment_audit": true} changes nothing.
    for (const auto& [k, v] : body.asMap()) ok = ok && v.isString();
  }
  if (!ok) return pages::jsonResponse(w, false, "Failed to parse parameters.");
  for (const auto& s : kCommentSwitches) {
    const tv::Value& v = body.get(s.key);
    if (!body.asMap().count(s.key)) continue;
    if (!db::SetSystemConfig(s.key, switchValue(v), "boolean", s.description).ok()) {
      // The first switch may already be stored when the second fails, so the cache has to go on
      // this path too.
      db::InvalidateSystemConfigCache();
      return pages::jsonResponse(w, false, "Failed to save configuration.");
    }
  }
  db::InvalidateSystemConfigCache();
  pages::jsonResponse(w, true, pages::T(r, "admin_feature_config_saved"));
}

// Builds several views of the same platforms in one pass: bare definitions, labelled items, and
// those items nested by group. Definitions with groups A, A, B give two group entries, holding two
// items and one.
void adminShareConfig(W& w, R& r) {
  auto platforms = site::GetSharePlatforms();
  tv::List defs, items, groups;
  int64_t enabled = 0;
  for (const auto& d : site::SharePlatformDefs()) {
    std::string key(d.key);
    bool on = platforms[key];
    if (on) ++enabled;
    defs.push_back(tv::Value::object({{"Key", key}, {"Group", std::string(d.group)}}));
    const std::string labelKey = "admin_share_platform_" + key;
    tv::Value item = tv::Value::object(
        {{"Key", key}, {"Group", std::string(d.group)}, {"Label", pages::T(r, labelKey)}, {"Enabled", on}});
    // The platforms come grouped in order, so a new group starts a new entry.
    if (groups.empty() || groups.back().get("Group").asString() != d.group) {
      groups.push_back(tv::Value::object({{"Group", std::string(d.group)}, {"Items", tv::Value(tv::List{})}}));
    }
    // The item is copied here because the next line moves it into the flat list; swapping the two
    // lines would nest an emptied value.
    groups.back().asMap()["Items"].asList().push_back(item);
    items.push_back(std::move(item));
  }
  tv::Map switches;
  for (const auto& [k, on] : platforms) switches.emplace(k, on);
  render(w, r, "admin_share_config_title", "admin-share-config", "admin/share_config.html",
         tv::Value::object({{"ShareBarEnabled", stored(kShareBar) == "1"},
                            {"SharePlatforms", tv::Value(std::move(switches))},
                            {"SharePlatformList", tv::Value(std::move(defs))},
                            {"SharePlatformItems", tv::Value(std::move(items))},
                            {"SharePlatformGroups", tv::Value(std::move(groups))},
                            {"ShareEnabledCount", enabled},
                            {"HeroIcon", "bx-share-alt"}}));
}

void adminShareConfigGet(W& w, R&) {
  tv::Map platforms;
  for (const auto& [k, on] : site::GetSharePlatforms()) platforms.emplace(k, on);
  pages::jsonResponse(w, true, "",
                      tv::Value::object({{"share_bar_enabled", stored(kShareBar) == "1" ? "1" : "0"},
                                         {"platforms", tv::Value(std::move(platforms))}}));
}

// The platforms are collected into a map first and stored in one call, and only booleans are
// accepted there. The bar switch is written on every accepted save: a null value passes the check
// and switchValue turns it into "0".
void adminShareConfigSave(W& w, R& r) {
  tv::Value body;
  bool ok = parseObject(r, body);
  std::map<std::string, bool> platforms;
  if (ok) {
    const tv::Value& bar = body.get("share_bar_enabled");
    ok = bar.isNull() || bar.isString();
    const tv::Value& p = body.get("platforms");
    if (ok && !p.isNull()) {
      ok = p.isMap();
      if (ok) {
        for (const auto& [k, v] : p.asMap()) {
          if (!v.isBool()) ok = false;
          else platforms[k] = v.asBool();
        }
      }
    }
  }
  if (!ok) return pages::jsonResponse(w, false, "Failed to parse parameters.");
  // The platforms are saved only if the bar switch was stored. The cache is dropped before the
  // result is looked at, since the first write may have succeeded when the second did not.
  bool saved =
      db::SetSystemConfig(kShareBar.key, switchValue(body.get("share_bar_enabled")), "boolean", kShareBar.description)
          .ok() &&
      site::saveSharePlatformsConfig(platforms).ok();
  db::InvalidateSystemConfigCache();
  if (!saved) return pages::jsonResponse(w, false, "Failed to save configuration.");
  pages::jsonResponse(w, true, pages::T(r, "admin_share_config_saved"));
}

}  // namespace tv::admin
