/*
 * Serves the admin page for the IP-geolocation databases and the JSON calls behind it. One call
 * describes the configured files on disk, one compares the installed files with the packages the
 * hub offers, and the others start, follow and dismiss a download. The download's state is kept by
 * the hub code, not here; the handlers read it as a snapshot and put it into their successful
 * replies. Each handler checks its request method before it does anything else.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "admin/flash.h"
#include "admin/upgrade.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "http/reply.h"
#include "hub/ipgeo_download.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

// On a mismatch the 405 answer has already been written when this returns false, so the caller
// must return at once and write nothing more.
bool methodIs(HW& w, HR& r, const char* m) {
  if (r.method == m) return true;
  http::error(w, "Method Not Allowed", 405);
  return false;
}

// When getcwd fails, for instance because the path does not fit the buffer, "." keeps the joined
// paths relative to the process's directory, where stat still finds them.
std::string workDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// An absolute path is kept and a relative one is joined to base: "/srv" and "data/a.xdb" give
// "/srv/data/a.xdb". An empty path stays empty instead of turning into base itself. A directory
// counts as not existing, and whatever does not exist reports size and time 0.
tv::Value fileInfo(const std::string& base, std::string_view pathIn) {
  std::string p(str::trimSpace(pathIn));
  std::string abs = p.empty() ? "" : (p[0] == '/' ? p : base + "/" + p);
  struct stat st;
  bool exists = !abs.empty() && stat(abs.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  return tv::Value::object({{"path", p},
                            {"abs_path", abs},
                            {"exists", exists},
                            {"size_bytes", exists ? static_cast<int64_t>(st.st_size) : int64_t(0)},
                            {"modified_at", exists ? static_cast<int64_t>(st.st_mtime) : int64_t(0)}});
}

// The snapshot is serialised and parsed again so that it nests in a reply as an object, not as a
// quoted string.
tv::Value downloadValue() { return json::fromJSON(hub::ipgeoStatusSnapshot().toJSON()); }

}  // namespace

void adminIpgeoUpgradePage(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  core::PersistIPGeoDefaultsIfNeeded();
  // The common admin frame: it carries the security token the page's posts need.
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_ipgeo_upgrade_title"), "admin-ipgeo-upgrade");
  if (Error e = pages::renderPage(w, 200, "admin/ipgeo_upgrade.html", std::move(frame), tv::Value(tv::Map{}));
      !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminIpgeoStatus(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  auto cfg = core::GetConfig();
  // Without a configuration, or with a path of blanks only, the string ends up empty and the
  // default path below takes its place.
  std::string v4 = cfg ? std::string(str::trimSpace(cfg->ipgeo.v4_xdb_path)) : "";
  std::string v6 = cfg ? std::string(str::trimSpace(cfg->ipgeo.v6_xdb_path)) : "";
  if (v4.empty()) v4 = core::kDefaultIPGeoV4Path;
  if (v6.empty()) v6 = core::kDefaultIPGeoV6Path;
  std::string wd = workDir();
  hub::IpgeoMeta meta = hub::loadIpgeoMeta();
  tv::Value i4 = fileInfo(wd, v4), i6 = fileInfo(wd, v6);
  // The two meta fields are added only when a record exists for this database, so a reader of the
  // reply must expect them to be absent.
  if (meta.v4) {
    i4["meta_published_at"] = meta.v4->publishedAt;
    i4["meta_sha256"] = meta.v4->sha256;
  }
  if (meta.v6) {
    i6["meta_published_at"] = meta.v6->publishedAt;
    i6["meta_sha256"] = meta.v6->sha256;
  }
  pages::jsonResponse(
      w, true, "",
      tv::Value::object(
          {{"v4", i4}, {"v6", i6}, {"meta", json::fromJSON(meta.toJSON())}, {"download", downloadValue()}}));
}

void adminIpgeoCheck(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  hub::IpgeoMeta meta = hub::loadIpgeoMeta();
  std::string wd = workDir();
  tv::Map out;
  for (const char* kind : {"v4", "v6"}) {
    // These defaults are the whole answer when the fetch succeeds but brings no package. A failed
    // fetch changes only "error", and it does not stop the other kind from being checked.
    tv::Value res = tv::Value::object(
        {{"kind", kind}, {"hub", tv::Value()}, {"available", false}, {"updatable", false}, {"error", ""}});
    auto pkg = hub::fetchHubIpgeoPackage(kind);
    if (!pkg.ok()) {
      res["error"] = pkg.err.message();
    } else if (pkg.value) {
      const auto& p = *pkg.value;
      res["available"] = true;
      res["hub"] = tv::Value::object({{"release_date", p.releaseDate},
                                      {"published_at", p.publishedAt},
                                      {"filename", p.filename},
                                      {"size_bytes", p.sizeBytes},
                                      {"sha256", p.sha256},
                                      {"title", p.title}});
      const auto& entry = std::string(kind) == "v6" ? meta.v6 : meta.v4;
      // A missing record counts as 0, so an installed file without one is "outdated" against any
      // package with a positive publishing time.
      int64_t local = entry ? entry->publishedAt : 0;
      res["local_published_at"] = local;
      struct stat st;
      std::string installed = wd + "/data/ip2region/ip2region_" + kind + ".xdb";
      // The file is tested before the dates: a record as new as the hub's does not help if the
      // file is gone. With the file present, local 100 against hub 200 is "outdated", and 200
      // against 200 is "latest".
      if (stat(installed.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        res["status"] = "missing";
        res["updatable"] = true;
      } else if (local < p.publishedAt) {
        res["status"] = "outdated";
        res["updatable"] = true;
      } else {
        res["status"] = "latest";
      }
    }
    out.emplace(kind, std::move(res));
  }
  pages::jsonResponse(w, true, "", tv::Value(std::move(out)));
}

void adminIpgeoDownload(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  if (Error e = hub::StartIpgeoDownload(r.formValue("kind")); !e.ok())
    return pages::jsonResponse(w, false, e.message());
  pages::jsonResponse(w, true, pages::T(r, "admin_ipgeo_download_started"),
                      tv::Value::object({{"download", downloadValue()}}));
}

void adminIpgeoDownloadStatus(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  pages::jsonResponse(w, true, "", tv::Value::object({{"download", downloadValue()}}));
}

void adminIpgeoDownloadDismiss(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  // Dismissing comes before the snapshot, so the reply shows the state after it.
  hub::DismissIpgeoDownloadStatus();
  pages::jsonResponse(w, true, "", tv::Value::object({{"download", downloadValue()}}));
}

}  // namespace tv::admin
