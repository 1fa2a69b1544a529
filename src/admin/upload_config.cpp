/*
 * Lets an administrator view, change and check the upload settings. One table of rows drives both
 * the read and the save: its flags decide how a stored string is shown and how a posted one is
 * converted back. The page itself carries only a few values, while the fields come from the JSON
 * read. What is in force, as opposed to what is stored, is taken from UploadSettings::current.
 */
#include "admin/upload_config.h"

#include <array>
#include <string>

#include "admin/console.h"
#include "admin/flash.h"
#include "attach/extension_rules.h"
#include "attach/local_store.h"
#include "attach/upload_settings.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/database.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The key names both the stored setting and the JSON field. A secret is never sent back in clear,
// a mib value is stored in bytes but edited in MiB, and a non-empty defaultList marks the row as
// an extension list. The save tests these in a fixed order, so a row should use only one of them.
struct SettingRow {
  const char* key;
  const char* type;
  const char* description;
  bool secret;
  bool mib;
  std::string_view defaultList;  // the extension rows' default list
};

// The nine settings, in the screen's order; descriptions are stored with each row.
const std::array<SettingRow, 9> kRows = {{
    {"doc_attach_driver", "string", "文档附件驱动 local|brolac", false, false, {}},
    {"local_attach_max_file_bytes",
     "number",
     "本地上传单文件上限（字节）；推荐 32～128MB，见后台配置页说明",
     false,
     true,
     {}},
    {"brolac_api_base", "string", "Brolac 图床根地址", false, false, {}},
    {"brolac_api_key", "string", "Brolac API Key", true, false, {}},
    {"brolac_folder_id", "number", "API 根目录 folder_id", false, false, {}},
    {"brolac_max_file_bytes", "number", "Brolac 单文件上传上限（字节）", false, true, {}},
    {"doc_image_allowed_extensions", "string", "允许上传的图片扩展名（逗号分隔）", false, false,
     attach::kDefaultImageExtensionsCSV},
    {"doc_video_allowed_extensions", "string", "允许上传的视频扩展名（逗号分隔）", false, false,
     attach::kDefaultVideoExtensionsCSV},
    {"doc_attach_allowed_extensions", "string", "允许上传的附件扩展名（逗号分隔）", false, false,
     attach::kDefaultAttachExtensionsCSV},
}};

// The two reserved values of a secret field: the mask stands for a stored key and, when posted
// back, leaves it unchanged; the clear word erases it. Neither can therefore be saved as a key.
constexpr const char* kMask = "***";
constexpr const char* kClear = "__CLEAR__";

// A JSON act: the content type, the method when one is required, then the
// administrator check.
pages::RouteHandler json(const char* method, void (*h)(W&, R&)) {
  // The method is copied into a string owned by the returned handler, which outlives this call. An
  // empty one lets any method through.
  std::string m = method;
  return [m, h](W& w, R& r) {
    w.header().set("Content-Type", "application/json");
    if (!m.empty() && r.method != m) return pages::jsonResponse(w, false, "Invalid request method.");
    // When the check refuses, it is expected to have answered already, so nothing more is written
    // here.
    if (!checkAdminOnly(w, r)) return;
    h(w, r);
  };
}

tv::Value displayList(const attach::ExtensionSet& set) { return attach::extensionDisplayCSV(set); }

}  // namespace

void adminUploadConfig(W& w, R& r) {
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_brolac_config"), "admin-upload-config");
  const attach::UploadSettings s = attach::UploadSettings::current();
  tv::Value data = tv::Value::object({{"HeroIcon", "bx-cloud-upload"},
                                      {"LocalRoot", attach::localAttachRoot()},
                                      {"PathPattern", std::string(attach::kLocalPathPattern)},
                                      {"Driver", s.driver}});
  if (Error e = pages::renderPage(w, 200, "admin/upload_config.html", std::move(frame), std::move(data)); !e.ok())
    log::info("[Admin] template render error: {}", e.message());
}

// The first loop fills in the stored values by row; the lines after it add the settings in force
// and overwrite some of those entries, so their order matters.
void adminUploadConfigGet(W& w, R&) {
  tv::Map data;
  for (const SettingRow& row : kRows) {
    std::string v = db::GetSystemConfig(row.key, "");
    if (std::string_view(row.key) == "doc_attach_driver" && v.empty()) v = std::string(attach::kDriverLocal);
    // A stored key appears as "***" with brolac_api_key_set true. With no key stored, the last
    // branch sends an empty string and no such flag, which is how the screen can tell the two
    // apart.
    if (row.secret && !v.empty()) {
      data[row.key] = kMask;
      data[std::string(row.key) + "_set"] = true;
    } else if (row.mib) {
      std::string mib = attach::bytesToMiBDisplay(v);
      // A size with nothing to display is shown as 32 MiB.
      data[row.key] = mib.empty() ? "32" : mib;
    } else {
      data[row.key] = v;
    }
  }
  const attach::UploadSettings s = attach::UploadSettings::current();
  data["driver"] = s.driver;
  data["attach_enabled"] = s.enabled();
  data["local_attach_root"] = attach::localAttachRoot();
  data["local_path_pattern"] = std::string(attach::kLocalPathPattern);
  // Replaces the raw text put in by the loop with the parsed sets, so the screen shows the lists
  // that uploads are checked against.
  data["doc_image_allowed_extensions"] = displayList(s.imageExtensions);
  data["doc_video_allowed_extensions"] = displayList(s.videoExtensions);
  data["doc_attach_allowed_extensions"] = displayList(s.attachExtensions);
  data["brolac_ready"] = s.imageHost.has_value();
  if (s.imageHost) data["brolac_max_bytes"] = s.imageHost->maxBytes;
  pages::jsonResponse(w, true, "", tv::Value(std::move(data)));
}

// Takes a partial object: rows missing from the body keep their values, and keys outside the table
// are ignored once their type has been checked. Rows are converted and written one at a time, in
// table order.
void adminUploadConfigSave(W& w, R& r) {
  tv::Value body;
  if (!json::parse(r.body, body) || !body.isMap()) return pages::jsonResponse(w, false, "Failed to parse parameters.");
  // Every value must be a string, sizes and ids included, which is what allows asString in the
  // loop below without another check.
  for (const auto& [k, v] : body.asMap())
    if (!v.isString()) return pages::jsonResponse(w, false, "Failed to parse parameters.");
  for (const SettingRow& row : kRows) {
    const tv::Value* given = body.find(row.key);
    if (!given) continue;
    std::string v(str::trimSpace(given->asString()));
    if (std::string_view(row.key) == "doc_attach_driver") {
      // Case is ignored, and any name other than the image host's, an empty one included, selects
      // local storage, so no unknown driver can be stored.
      v = str::toLower(v) == attach::kDriverImageHost ? std::string(attach::kDriverImageHost)
                                                      : std::string(attach::kDriverLocal);
    } else if (row.secret) {
      // The screen posts back the mask it was given when the key was not edited; storing it would
      // destroy the real key. An empty field also means no change.
      if (v.empty() || v == kMask) continue;
      if (v == kClear) v.clear();
    } else if (row.mib) {
      // The posted size is in MiB and comes back as a string of bytes, so "32" would be stored as
      // 33554432.
      auto bytes = attach::miBPostToBytes(v);
      if (!bytes.ok()) return pages::jsonResponse(w, false, bytes.err.message());
      v = bytes.value;
    } else if (!row.defaultList.empty()) {
      v = attach::normalizeExtensionCSV(v);
      // A list with nothing usable left after normalizing is replaced by the default, so clearing
      // the field resets it and does not ban all extensions.
      if (v.empty()) v = std::string(row.defaultList);
    }
    if (Error e = db::SetSystemConfig(row.key, v, row.type, row.description); !e.ok()) {
      log::info("[Admin] upload settings: saving {} failed: {}", row.key, e.message());
      return pages::jsonResponse(w, false, "Failed to save configuration.");
    }
  }
  db::InvalidateSystemConfigCache();
  pages::jsonResponse(w, true, pages::T(r, "admin_brolac_saved"));
}

// Judges the configuration from the settings alone; it uploads nothing and sends no request to the
// image host, so success means complete settings and not a reachable server.
void adminUploadConfigTest(W& w, R& r) {
  const attach::UploadSettings s = attach::UploadSettings::current();
  if (!s.imageHostSelected()) {
    return pages::jsonResponse(w, true, pages::T(r, "admin_attach_local_ok"),
                               tv::Value::object({{"driver", s.driver},
                                                  {"max_mb", s.maxBytes() / 1048576},
                                                  {"storage_root", attach::localAttachRoot()},
                                                  {"path_pattern", std::string(attach::kLocalPathPattern)},
                                                  {"public_prefix", std::string(attach::kPublicPrefix)}}));
  }
  // The image host can be selected while its settings are incomplete; imageHost is then empty and
  // must not be dereferenced below.
  if (!s.imageHost) return pages::jsonResponse(w, false, pages::T(r, "admin_brolac_not_configured"));
  pages::jsonResponse(
      w, true, pages::T(r, "admin_brolac_config_ok"),
      tv::Value::object(
          {{"driver", s.driver}, {"base_url", s.imageHost->baseURL}, {"max_mb", s.imageHost->maxBytes / 1048576}}));
}

// The page handler is registered directly, while the three JSON acts go through the json wrapper
// for their content type and administrator check. Only the save demands POST there; the other two
// pass an empty method.
pages::RouteTables uploadConfigRoutes() {
  pages::RouteTables t;
  t.adminActs = {
      {"upload-config", false, true, adminUploadConfig},
      {"upload-config-get", false, true, json("", adminUploadConfigGet)},
      {"upload-config-save", true, true, json("POST", adminUploadConfigSave)},
      {"upload-config-test", false, true, json("", adminUploadConfigTest)},
  };
  return t;
}

}  // namespace tv::admin
