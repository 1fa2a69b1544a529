/*
 * Serves the software upgrade screen and its JSON acts. The version check and the notices are
 * fetched from the hub during the request, package files are listed, hashed and deleted in the
 * process's working directory, and the download acts start, cancel or dismiss a job kept by the
 * hub code and answer with a snapshot of its status. Each handler checks the request method first
 * and stops if it does not fit.
 */
#include "admin/upgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "admin/flash.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "http/reply.h"
#include "hub/address.h"
#include "hub/ota_download.h"
#include "hub/packages.h"
#include "hub/state.h"
#include "netclient/client.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

// A configuration that is not loaded counts as debug off.
bool debugOn() {
  auto c = core::GetConfig();
  return c && c->app.debug;
}

// On a mismatch the 405 reply is already written, so the caller must return at once without
// writing anything more.
bool methodIs(HW& w, HR& r, const char* m) {
  if (r.method == m) return true;
  http::error(w, "Method Not Allowed", 405);
  return false;
}

// Returns an empty string when getcwd fails, for instance on a path longer than the buffer;
// callers must test for that before joining a file name to it.
std::string workDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Goes through the status's own JSON form, so the reply nests it as an object with the same field
// names.
tv::Value statusValue(const hub::OTAStatus& s) { return json::fromJSON(s.toJSON()); }

}  // namespace

void adminOtaPage(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_ota_title"), "admin-software-upgrade");
  std::string bin = core::GetProductCode();
  std::string step4 = pages::T(r, "admin_ota_guide_step4");
  // Each pass replaces the first "{bin}" left, five characters long, until none remains, so a
  // translation may name the program more than once or not at all.
  for (size_t p; (p = step4.find("{bin}")) != std::string::npos;) step4.replace(p, 5, bin);
  tv::Value data = tv::Value::object({{"ProductCode", bin}, {"BinaryName", bin}, {"GuideStep4", step4}});
  if (Error e = pages::renderPage(w, 200, "admin/software_upgrade.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// Answers from the cached body when today's check is already done, unless fresh=1 is asked for;
// otherwise it calls the hub. The cache keeps the body as received, and both paths pass it through
// versionReplyBody on the way out.
void adminVersionCheck(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  auto reply = [&](const std::string& body) {
    pages::writeExactJSON(w, 200, hub::versionReplyBody(body), "application/json; charset=utf-8");
  };
  if (r.queryValue("fresh") != "1" && hub::InstallPingDoneToday()) {
    std::string cached = hub::LoadCachedVersionCheckBody();
    // An empty cache falls through to the network even though today's check is marked as done.
    if (!cached.empty()) return reply(cached);
  }
  std::string u = hub::hubVersionAPIURL();
  if (debugOn()) log::info("[adminVersionCheck] GET {}", u);
  net::GetOptions opt;
  opt.timeoutMs = 15000;
  opt.maxBody = 16 << 20;
  auto res = net::get(u, opt);
  // A body cut off at the 16 MiB limit counts as a failure, because incomplete JSON would
  // otherwise be cached and served again later.
  if (!res.ok() || res.value.truncated) {
    log::info("[adminVersionCheck] request version API failed: {} url={}",
              res.ok() ? "body too large" : res.err.message(), u);
    return pages::jsonResponse(w, false, "Version check failed.");
  }
  if (res.value.status != 200) {
    log::info("[adminVersionCheck] version API returned status: {} url={}", res.value.status, u);
    return pages::jsonResponse(w, false, "Version check failed.");
  }
  // Reached only with a complete 200 reply. A failed check therefore neither marks the day as done
  // nor replaces the cached body.
  hub::MarkInstallPingSuccess();
  hub::CacheVersionCheckBody(res.value.body);
  reply(res.value.body);
}

void adminVersionDismiss(HW& w, HR& r) {
  // A state change: POST only (the console's gate checks its token).
  if (!methodIs(w, r, "POST")) return;
  hub::persistVersionDismiss(r.formValue("type"), r.formValue("v"));
  pages::jsonResponse(w, true, "ok");
}

// On success the hub's body is passed on unchanged, without the envelope that jsonResponse puts
// around the failure replies. Nothing is cached, so each call goes to the hub, with up to 15
// seconds of waiting.
void adminNoticesProxy(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  std::string u = hub::officialHubAPIURL("/api/v1/notices", {{"limit", "20"}, {"product", core::GetProductCode()}});
  if (debugOn()) log::info("[adminNoticesProxy] GET {}", u);
  net::GetOptions opt;
  opt.timeoutMs = 15000;
  opt.maxBody = 4 << 20;
  auto res = net::get(u, opt);
  if (!res.ok()) {
    log::info("[adminNoticesProxy] request notices failed: {} url={}", res.err.message(), u);
    return pages::jsonResponse(w, false, "Failed to fetch notices.");
  }
  if (res.value.status != 200) {
    log::info("[adminNoticesProxy] notices API returned status: {} url={}", res.value.status, u);
    return pages::jsonResponse(w, false, "Notices API unavailable.");
  }
  if (res.value.truncated) return pages::jsonResponse(w, false, "Failed to read notices.");
  pages::writeExactJSON(w, 200, res.value.body, "application/json");
}

void adminOtaList(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  std::string dir = workDir();
  if (dir.empty()) return pages::jsonResponse(w, false, "无法读取程序目录");
  auto scan = hub::scanOTAFiles(dir);
  if (!scan.ok()) return pages::jsonResponse(w, false, scan.err.message());
  tv::List files;
  for (auto& e : scan.value) {
    // No file is hashed for the listing, so verify_state starts out empty; a digest is computed
    // only by adminOtaVerify.
    files.push_back(tv::Value::object({{"filename", e.filename},
                                       {"version", e.version},
                                       {"size_bytes", e.sizeBytes},
                                       {"modified_at", e.modifiedAt},
                                       {"is_partial", e.isPartial},
                                       {"verify_state", ""}}));
  }
  pages::jsonResponse(w, true, "", tv::Value::object({{"files", tv::Value(std::move(files))}, {"root", dir}}));
}

// Works in two modes: without a sha256 field it reports the file's digest, with one it also
// compares. An unreadable file gives ok=false in both.
void adminOtaVerify(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  std::string name(str::trimSpace(r.postFormValue("filename")));
  std::string want(str::trimSpace(r.postFormValue("sha256")));
  std::string dir = workDir();
  if (dir.empty()) return pages::jsonResponse(w, false, "无法读取程序目录");
  // The name comes from the request, so the path is built only through otaSafeJoin and a refused
  // name ends the act before any file is opened.
  auto path = hub::otaSafeJoin(dir, name);
  if (!path.ok()) return pages::jsonResponse(w, false, "文件名不允许");
  auto digest = hub::fileSHA256(path.value);
  if (want.empty()) {
    // Without a digest, a file that cannot be read is a failure, not "ok".
    if (!digest.ok()) {
      return pages::jsonResponse(w, false, "校验失败", tv::Value::object({{"sha256", ""}, {"ok", false}}));
    }
    return pages::jsonResponse(w, true, "", tv::Value::object({{"sha256", digest.value}, {"ok", true}}));
  }
  // Hex digits may be in either case, so "AB12" matches "ab12".
  bool match = digest.ok() && str::asciiEqualFold(digest.value, want);
  pages::jsonResponse(w, match, match ? "校验通过" : "校验失败",
                      tv::Value::object({{"sha256", digest.value}, {"ok", match}}));
}

void adminOtaDelete(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  std::string name(str::trimSpace(r.postFormValue("filename")));
  std::string dir = workDir();
  if (dir.empty()) return pages::jsonResponse(w, false, "无法读取程序目录");
  auto path = hub::otaSafeJoin(dir, name);
  if (!path.ok()) return pages::jsonResponse(w, false, "文件名不允许");
  // The partial file of a running download is not removed under it.
  auto st = hub::otaStatusSnapshot();
  // Both names of the running download are protected: while "pkg.zip" is being fetched, neither
  // "pkg.zip" nor "pkg.zip.part" can be deleted. The requested name is reduced to its base first,
  // so that a path prefix does not hide the match.
  if (st.state == "running" &&
      (st.filename + ".part" == hub::filepathBaseSafe(name) || st.filename == hub::filepathBaseSafe(name)))
    return pages::jsonResponse(w, false, "下载进行中，请先取消");
  std::string lastErr;
  // Up to six attempts, with pauses of 60, 120, 180, 240 and 300 ms between them, so a file that
  // cannot be removed holds the request for about 0.9 seconds. There is no pause after the last
  // attempt.
  for (int n = 1; n <= 6; ++n) {
    if (::unlink(path.value.c_str()) == 0) return pages::jsonResponse(w, true, "已删除");
    // The error text is built before the sleep, which could overwrite errno; the reply carries the
    // text of the last attempt.
    lastErr = fmt::format("remove {}: {}", path.value, std::strerror(errno));
    if (n < 6) std::this_thread::sleep_for(std::chrono::milliseconds(60 * n));
  }
  pages::jsonResponse(w, false, "删除失败: " + lastErr);
}

void adminOtaDownload(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  std::string ov(str::trimSpace(r.formValue("overwrite")));
  bool overwrite = ov == "1" || str::asciiEqualFold(ov, "true");
  auto res = hub::StartOTADownload(debugOn(), overwrite);
  // Tested before the general error, because this refusal also carries a message but needs the
  // extra fields: the client can ask the user and send the request again with overwrite=1.
  if (res.exists) {
    return pages::jsonResponse(
        w, false, res.err.message(),
        tv::Value::object(
            {{"need_overwrite", true}, {"filename", res.existingFile}, {"version", res.existingVersion}}));
  }
  if (!res.err.ok()) return pages::jsonResponse(w, false, res.err.message());
  // The snapshot is taken after the start call, so the client has a first status to show before it
  // polls adminOtaDownloadStatus.
  pages::jsonResponse(w, true, "已开始下载", tv::Value::object({{"status", statusValue(hub::otaStatusSnapshot())}}));
}

// Replies with success whether or not a download was running; the status in the reply tells the
// client where things stand.
void adminOtaDownloadCancel(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  hub::CancelOTADownload();
  pages::jsonResponse(w, true, "已取消", tv::Value::object({{"status", statusValue(hub::otaStatusSnapshot())}}));
}

void adminOtaDownloadDismiss(HW& w, HR& r) {
  if (!methodIs(w, r, "POST")) return;
  hub::DismissOTADownloadStatus();
  pages::jsonResponse(w, true, "", tv::Value::object({{"status", statusValue(hub::otaStatusSnapshot())}}));
}

void adminOtaDownloadStatus(HW& w, HR& r) {
  if (!methodIs(w, r, "GET")) return;
  pages::jsonResponse(w, true, "", tv::Value::object({{"status", statusValue(hub::otaStatusSnapshot())}}));
}

}  // namespace tv::admin
