/*
 * Fetches the hub's IP-database package for one address family and installs it while the process
 * runs. StartIpgeoDownload claims the busy flag, queries the hub on the caller's thread and hands
 * the package to a detached thread, which downloads through Copier, checks the digest, unpacks,
 * records the metadata and reloads the lookup. Progress goes through setStatus, which changes the
 * shared status under g_mu and saves a copy in the cache directory. The transfer fills the first
 * 90 percent, and 100 appears only once the reload has succeeded.
 */
#include "hub/ipgeo_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/config.h"
#include "hub/address.h"
#include "hub/state.h"
#include "hub/zip.h"
#include "ipgeo/lookup.h"
#include "ipgeo/service.h"
#include "netclient/client.h"

namespace tv::hub {

namespace {

using namespace std::chrono;

// Bounds both the archive as received and the database unpacked from it.
constexpr int64_t kMaxPackage = 83886080;  // 80 MiB

std::mutex g_mu;  // status and busy flag
IpgeoStatus g_status;
bool g_busy = false;
// Held across a status change and its file write, so the files land in the order of the changes.
// Where both are needed it is taken before g_mu.
std::mutex g_fileMu;

std::string workDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Applies change and the time stamp under g_mu, then writes the copy with only g_fileMu held, so a
// snapshot never waits for the disk. change must not lock g_mu or call setStatus again, as neither
// mutex is recursive. A failed write is ignored; the status in memory is the one that counts.
template <typename F>
void setStatus(F change) {
  std::lock_guard fl(g_fileMu);
  IpgeoStatus copy;
  {
    std::lock_guard lk(g_mu);
    if (g_status.state.empty()) g_status.state = "idle";
    change(g_status);
    g_status.updatedAt = clock::nowUnix();
    copy = g_status;
  }
  ignoreError(fs::mkdirAll(cacheDir()));
  ignoreError(fs::writeFileAtomic(cacheDir() + "/ipgeo-download.json", json::encode(copy.toJSON()), 0644));
}

std::string metaPath() { return cacheDir() + "/ipgeo_meta.json"; }

json::ordered entryJSON(const IpgeoMetaEntry& e) {
  json::ordered j;
  j["published_at"] = e.publishedAt;
  j["sha256"] = e.sha256;
  j["filename"] = e.filename;
  j["installed_at"] = e.installedAt;
  return j;
}

// Loads the stored entries first so that the other family's entry survives the rewrite. Nothing
// locks this read and write pair; it relies on the busy flag allowing one download at a time.
Error saveIpgeoMetaKind(const std::string& kind, const IpgeoMetaEntry& e) {
  IpgeoMeta m = loadIpgeoMeta();
  (kind == "v6" ? m.v6 : m.v4) = e;
  if (auto err = fs::mkdirAll(cacheDir()); !err.ok()) return err;
  return fs::writeFileAtomic(metaPath(), json::encodeIndent(m.toJSON(), 2), 0644);
}

// Writes every block to fd, hashes it and reports progress.
struct Copier {
  // Both handles are borrowed: the header callback opens fd and runIpgeoDownloadAndInstall closes
  // it, while md belongs to a unique_ptr there.
  int fd = -1;
  EVP_MD_CTX* md = nullptr;
  // recv counts bytes already written and hashed, and lastN is its value at the last report, so
  // their difference is what the next speed is based on.
  int64_t total = 0, recv = 0, lastN = 0, speed = 0;
  steady_clock::time_point lastAt{}, forceAt{};
  bool first = true, tooBig = false;
  Error err;

  // A stalled transfer still shows the bytes it has.
  void tick() {
    auto now = steady_clock::now();
    // Stays silent before the first block, when no bytes have come since the last report, and
    // within 200 ms of it.
    if (first || recv == lastN || now - lastAt < milliseconds(200)) return;
    report(now);
  }
  void report(steady_clock::time_point now) {
    double secs = duration<double>(now - lastAt).count();
    // The rate covers only the time since the last report: 500,000 new bytes in 0.25 s give
    // 2,000,000 per second. With no time elapsed the old rate is kept, which avoids a division by
    // zero.
    if (secs > 0) speed = static_cast<int64_t>((recv - lastN) / secs);
    lastAt = forceAt = now;
    lastN = recv;
    int pct = 0;
    if (total > 0) {
      // The last tenth is left for checking and unpacking: 40 of 80 MiB shows 45. The cap matters
      // when more arrives than total announced, and a started transfer shows at least 1.
      pct = static_cast<int>(std::min<int64_t>(recv * 90 / total, 90));
      if (pct <= 0 && recv > 0) pct = 1;
    }
    int64_t r = recv, t = total, s = speed;
    setStatus([&](IpgeoStatus& st) {
      st.state = "running";
      st.received = r;
      st.total = t;
      st.percent = pct;
      st.speedBps = s;
    });
  }

  bool write(const char* d, size_t n) {
    // Tested before anything is written, so neither the file nor the hash goes past the limit. The
    // flag lets the caller tell this stop from a write error.
    if (recv + static_cast<int64_t>(n) > kMaxPackage) {
      tooBig = true;
      return false;
    }
    size_t off = 0;
    while (off < n) {
      // write may take only part of the block or be interrupted by a signal, so the loop carries
      // on from off until all n bytes are out.
      ssize_t k = ::write(fd, d + off, n - off);
      if (k < 0) {
        if (errno == EINTR) continue;
        err = errorf("write: {}", std::strerror(errno));
        return false;
      }
      off += static_cast<size_t>(k);
    }
    // Hashed only after the whole block has reached the file, so the digest covers the same bytes
    // in the same order and the file need not be read again.
    EVP_DigestUpdate(md, d, n);
    recv += static_cast<int64_t>(n);
    auto now = steady_clock::now();
    // The first block only starts the clock. No interval exists yet to measure a speed over, and
    // its bytes are left out of the first rate.
    if (first) {
      first = false;
      lastAt = forceAt = now;
      lastN = recv;
    }
    if (now - lastAt >= milliseconds(200) || now - forceAt >= seconds(1)) report(now);
    return true;
  }
};

// Runs on the worker thread, from the .part file to the reloaded database. A failure up to and
// including the unpack step leaves the installed database as it was; after that the new file is
// already in place.
Error runIpgeoDownloadAndInstall(const HubIpgeoPackage& pkg) {
  std::string wd = workDir();
  std::string dlDir = wd + "/cache/ipgeo-download";
  if (auto e = fs::mkdirAll(dlDir); !e.ok()) return e;
  std::string name = filepathBaseSafe(pkg.filename);
  // Cut to its last segment, the hub's name stays inside dlDir. A name that would mean no file or
  // a directory gives way to one such as "ip2region_v4.zip".
  if (name.empty() || name == "." || name == "..") name = "ip2region_" + pkg.kind + ".zip";
  std::string part = dlDir + "/" + name + ".part", archive = dlDir + "/" + name;
  ::unlink(part.c_str());

  Copier c;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  c.md = md.get();
  net::GetOptions opt;
  opt.timeoutMs = 15 * 60 * 1000;
  opt.pinAddress = true;
  int status = 0;
  opt.onHeaders = [&](int st, int64_t cl) {
    // Kept outside the callback because the checks after the transfer use it: 0 there means that
    // no response headers were seen.
    status = st;
    if (st != 200) return false;
    c.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (c.fd < 0) {
      c.err = errorf("open {}: {}", part, std::strerror(errno));
      return false;
    }
    // The server's own length wins over the size registered with the hub, which is used only when
    // the length is missing or zero.
    c.total = cl >= 1 ? cl : pkg.sizeBytes;
    int64_t t = c.total;
    setStatus([&](IpgeoStatus& s) {
      s.received = 0;
      s.total = t;
      s.percent = 0;
    });
    return true;
  };
  opt.sink = [&](const char* d, size_t n) { return c.write(d, n); };
  opt.onTick = [&] { c.tick(); };
  auto res = net::get(pkg.packageURL, opt);
  Error syncErr;
  if (c.fd >= 0) {
    // Flushed before the rename below, so that the final name does not stand for data still
    // waiting to be written. The first error is kept, and the descriptor is closed in either case.
    if (::fsync(c.fd) != 0) syncErr = errorf("sync {}: {}", part, std::strerror(errno));
    if (::close(c.fd) != 0 && syncErr.ok()) syncErr = errorf("close {}: {}", part, std::strerror(errno));
  }
  // A download is never resumed here, so every failure up to the rename drops the partial file.
  auto failPart = [&](Error e) {
    ::unlink(part.c_str());
    return e;
  };
  // The local causes come first: when a callback stops the transfer, the size limit or the file
  // error says why, and the transport's own error would hide it.
  if (c.tooBig) return failPart(Error::make("包体积超过上限"));
  if (!c.err.ok()) return failPart(c.err);
  if (!res.ok() && status == 0) return failPart(errorf("下载失败: {}", res.err.message()));
  if (status != 200) return failPart(errorf("下载 HTTP {}", status));
  if (!res.ok()) return failPart(errorf("下载失败: {}", res.err.message()));
  if (!syncErr.ok()) return failPart(syncErr);
  unsigned char dg[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), dg, &len);
  std::string hex = crypto::hexEncode(std::string_view(reinterpret_cast<char*>(dg), len));
  // Compared without regard to case, and before the archive gets its final name, so only a
  // matching file is ever unpacked.
  if (!str::asciiEqualFold(hex, pkg.sha256)) return failPart(Error::make("SHA256 校验失败"));
  ::unlink(archive.c_str());
  if (::rename(part.c_str(), archive.c_str()) != 0)
    return failPart(errorf("rename {}: {}", part, std::strerror(errno)));
  int64_t got = c.recv;
  setStatus([&](IpgeoStatus& s) {
    s.received = got;
    // When neither the server nor the hub gave a size, the bytes received become the total.
    if (s.total < 1) s.total = got;
    s.percent = 90;
    s.speedBps = 0;
  });

  if (auto e = fs::mkdirAll(wd + "/data/ip2region"); !e.ok()) return e;
  bool v6 = pkg.kind == "v6";
  // The installed name follows from the kind alone, whatever the package itself is called; the zip
  // entry must carry this same name.
  std::string fileName = v6 ? "ip2region_v6.xdb" : "ip2region_v4.xdb";
  if (auto e = extractIpgeoZipSingleXdb(archive, wd + "/data/ip2region/" + fileName, fileName, v6); !e.ok()) return e;
  ::unlink(archive.c_str());
  // The database is already replaced by now, so a failure to record its metadata does not fail the
  // install.
  ignoreError(
      saveIpgeoMetaKind(pkg.kind, {pkg.publishedAt, clock::nowUnix(), str::asciiLower(pkg.sha256), pkg.filename}));

  core::PersistIPGeoDefaultsIfNeeded();
  auto cfg = core::GetConfig();
  // A missing config or a blank path falls back to the built-in default, for each family
  // separately.
  std::string v4p =
      cfg && !str::trimSpace(cfg->ipgeo.v4_xdb_path).empty() ? cfg->ipgeo.v4_xdb_path : core::kDefaultIPGeoV4Path;
  std::string v6p =
      cfg && !str::trimSpace(cfg->ipgeo.v6_xdb_path).empty() ? cfg->ipgeo.v6_xdb_path : core::kDefaultIPGeoV6Path;
  // The file on disk is already the new one, so the message asks for a restart and not for another
  // download.
  if (auto e = ipgeo::InitIPGeo(wd, v4p, v6p, cfg && cfg->app.debug); !e.ok())
    return errorf("已覆盖库文件，但热加载失败，请重启进程: {}", e.message());
  return {};
}

}  // namespace

// Empty texts are left out while the numbers are always written, so a reader must expect kind,
// filename and error to be absent.
json::ordered IpgeoStatus::toJSON() const {
  json::ordered j;
  j["state"] = state.empty() ? "idle" : state;
  if (!kind.empty()) j["kind"] = kind;
  if (!filename.empty()) j["filename"] = filename;
  j["received"] = received;
  j["total"] = total;
  j["percent"] = percent;
  j["speed_bps"] = speedBps;
  if (!error.empty()) j["error"] = error;
  j["updated_at"] = updatedAt;
  return j;
}

json::ordered IpgeoMeta::toJSON() const {
  // Starts as an explicit object, so that with no entries the result is {} and not null.
  json::ordered j = json::ordered::object();
  if (v4) j["v4"] = entryJSON(*v4);
  if (v6) j["v6"] = entryJSON(*v6);
  return j;
}

std::string normaliseIpgeoKind(std::string_view kind) {
  std::string k = str::toLower(str::trimSpace(kind));
  return k == "v4" || k == "v6" ? k : "";
}

// Never reports an error: an absent or malformed file gives no entries, and a field of the wrong
// type reads as 0 or "". One damaged family does not affect the other.
IpgeoMeta loadIpgeoMeta() {
  IpgeoMeta m;
  std::string text;
  json::ordered j;
  if (!fs::readFile(metaPath(), text).ok() || !json::parseOrdered(text, j) || !j.is_object()) return m;
  auto entry = [&](const char* k) -> std::optional<IpgeoMetaEntry> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_object()) return std::nullopt;
    IpgeoMetaEntry e;
    auto num = [&](const char* f) {
      auto x = it->find(f);
      return x != it->end() && x->is_number_integer() ? x->get<int64_t>() : int64_t(0);
    };
    auto str = [&](const char* f) {
      auto x = it->find(f);
      return x != it->end() && x->is_string() ? x->get<std::string>() : std::string();
    };
    e.publishedAt = num("published_at");
    e.installedAt = num("installed_at");
    e.sha256 = str("sha256");
    e.filename = str("filename");
    return e;
  };
  m.v4 = entry("v4");
  m.v6 = entry("v6");
  return m;
}

// Has three outcomes: an error; success without a value, when the hub has no data or gives no URL
// or digest; and success with a package whose kind and URL have been checked. Callers must test
// the value as well as the error.
Result<std::optional<HubIpgeoPackage>> fetchHubIpgeoPackage(std::string_view kindIn) {
  Result<std::optional<HubIpgeoPackage>> out;
  std::string kind = normaliseIpgeoKind(kindIn);
  if (kind.empty()) {
    out.err = Error::make("kind 无效");
    return out;
  }
  // The base is tested on its own because officialHubAPIURL returns at least "/" plus the path,
  // even with an empty base.
  std::string u = hubBase().empty() ? "" : officialHubAPIURL("/api/v1/ipgeo", {{"kind", kind}});
  if (u.empty()) {
    out.err = Error::make("未配置官方 Hub");
    return out;
  }
  net::GetOptions opt;
  opt.timeoutMs = 25000;
  opt.maxBody = 262144;
  auto res = net::get(u, opt);
  if (!res.ok()) {
    out.err = errorf("连接官方 Hub 失败: {}", res.err.message());
    return out;
  }
  if (res.value.status != 200) {
    out.err = errorf("Hub 返回 HTTP {}", res.value.status);
    return out;
  }
  json::ordered j;
  // A success field of another type is refused here, while a missing one reads as false below and
  // ends in the hub's message.
  if (!json::parseOrdered(res.value.body, j) || !j.is_object() ||
      (j.contains("success") && !j["success"].is_boolean())) {
    out.err = Error::make("Hub 响应解析失败");
    return out;
  }
  if (!j.value("success", false)) {
    std::string msg = j.contains("message") && j["message"].is_string()
                          ? std::string(str::trimSpace(j["message"].get<std::string>()))
                          : "";
    out.err = Error::make(msg.empty() ? "Hub 返回失败" : msg);
    return out;
  }
  auto it = j.find("data");
  if (it == j.end() || it->is_null()) return out;
  const auto& d = *it;
  if (!d.is_object()) {
    out.err = Error::make("Hub 数据包解析失败");
    return out;
  }
  HubIpgeoPackage p;
  // The two readers set this instead of returning, so all fields are read first and a single check
  // follows. Null counts as missing, not as a wrong type.
  bool bad = false;
  auto str = [&](const char* k) {
    auto x = d.find(k);
    if (x == d.end() || x->is_null()) return std::string();
    if (!x->is_string()) {
      bad = true;
      return std::string();
    }
    return x->get<std::string>();
  };
  auto num = [&](const char* k) {
    auto x = d.find(k);
    if (x == d.end() || x->is_null()) return int64_t(0);
    if (!x->is_number_integer()) {
      bad = true;
      return int64_t(0);
    }
    return x->get<int64_t>();
  };
  p.kind = str::toLower(str::trimSpace(str("kind")));
  // A package without a kind is taken to be of the requested one, so only a kind that differs is
  // refused below.
  if (p.kind.empty()) p.kind = kind;
  p.releaseDate = str("release_date");
  p.publishedAt = num("published_at");
  p.filename = std::string(str::trimSpace(str("filename")));
  p.packageURL = std::string(str::trimSpace(str("package_url")));
  p.sha256 = str::asciiLower(str::trimSpace(str("sha256")));
  p.sizeBytes = num("size_bytes");
  p.title = str("title");
  if (bad) {
    out.err = Error::make("Hub 数据包解析失败");
    return out;
  }
  // The package must be of the family asked for.
  if (p.kind != kind) {
    out.err = Error::make("Hub 数据包解析失败");
    return out;
  }
  if (p.packageURL.empty() || p.sha256.empty()) return out;
  if (!isAllowedOTAPackageURL(p.packageURL)) {
    out.err = Error::make("官方下载地址不安全，已拒绝");
    return out;
  }
  // This can still come out empty; the install step then makes up a name from the kind.
  if (p.filename.empty()) p.filename = defaultOTAFilenameFromURL(p.packageURL);
  out.value = p;
  return out;
}

// The hub is queried before this returns, so those errors go straight to the caller. Later ones
// appear only in the status.
Error StartIpgeoDownload(std::string_view kindIn) {
  std::string kind = normaliseIpgeoKind(kindIn);
  if (kind.empty()) return Error::make("kind 无效");
  {
    std::lock_guard lk(g_mu);
    if (g_busy) return Error::make("已有 IP 库下载任务进行中");
    // Claimed before the slow hub query, so that two starts at once cannot both go ahead. From
    // here on, each early return has to call clearBusy.
    g_busy = true;
  }
  auto clearBusy = [] {
    std::lock_guard lk(g_mu);
    g_busy = false;
  };
  auto pkg = fetchHubIpgeoPackage(kind);
  if (!pkg.ok()) {
    clearBusy();
    return pkg.err;
  }
  if (!pkg.value) {
    clearBusy();
    return Error::make("官方暂无登记该类型 IP 库");
  }
  HubIpgeoPackage p = *pkg.value;
  // Set before the thread exists, so a caller that polls right after a successful start does not
  // see the previous result.
  setStatus([&](IpgeoStatus& s) {
    s.state = "running";
    s.kind = kind;
    s.filename = p.filename;
    s.received = 0;
    s.total = p.sizeBytes;
    s.percent = 0;
    s.error.clear();
  });
  // Detached: the busy flag keeps it the only one, and a process exit never
  // meets a joinable thread.
  std::thread([p] {
    // The slot is free again however the task ends.
    struct FreeSlot {
      // Declared ahead of the work, this runs after the final status is written, so a new start
      // cannot have its status overwritten by the old task.
      ~FreeSlot() {
        std::lock_guard lk(g_mu);
        g_busy = false;
      }
    } freeSlot;
    Error e;
    // An exception that left the thread function would end the whole process; here it becomes an
    // error status.
    try {
      e = runIpgeoDownloadAndInstall(p);
    } catch (const std::exception& ex) {
      e = errorf("{}", ex.what());
    }
    setStatus([&](IpgeoStatus& s) {
      if (e.ok()) {
        s.state = "done";
        s.percent = 100;
        s.error.clear();
      } else {
        s.state = "error";
        s.error = e.message();
      }
    });
  }).detach();
  return {};
}

IpgeoStatus ipgeoStatusSnapshot() {
  std::lock_guard lk(g_mu);
  IpgeoStatus s = g_status;
  if (s.state.empty()) s.state = "idle";
  return s;
}

void DismissIpgeoDownloadStatus() {
  {
    std::lock_guard lk(g_mu);
    // The lock is released before setStatus takes it again, so a start may slip in between; the
    // state is therefore tested once more inside the change.
    if (g_busy || g_status.state == "running") return;
  }
  setStatus([](IpgeoStatus& s) {
    if (s.state == "running") return;
    s.state = "idle";
    s.kind.clear();
    s.filename.clear();
    s.received = s.total = 0;
    s.percent = 0;
    s.error.clear();
  });
}

// Unpacks into target.tmp beside the target, and only a fully written and checked file takes the
// target's name. Any error removes the temporary file and leaves the target untouched.
Error extractIpgeoZipSingleXdb(const std::string& zipPath, const std::string& target, const std::string& expected,
                               bool v6) {
  auto list = zipList(zipPath);
  if (!list.ok()) return errorf("打开 zip 失败: {}", list.err.message());
  if (list.value.size() != 1) return Error::make("zip 内须恰好一个文件");
  const ZipEntry& e = list.value[0];
  // Only the last segment has to match, so "db/ip2region_v4.xdb" is accepted for
  // "ip2region_v4.xdb", while a name containing ".." fails the next test.
  if (filepathBaseSafe(e.name) != expected) return errorf("zip 内文件名须为 {}", expected);
  if (str::contains(e.name, "..")) return Error::make("非法路径");
  // Looks at the size the zip declares, before any file is created; the same limit is passed on to
  // the extraction.
  if (e.uncompressedSize > static_cast<uint64_t>(kMaxPackage)) return Error::make("xdb 过大");
  std::string tmp = target + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errorf("open {}: {}", tmp, std::strerror(errno));
  Error err = zipExtract(zipPath, e, static_cast<uint64_t>(kMaxPackage), [&](const char* d, size_t n) -> Error {
    size_t off = 0;
    while (off < n) {
      ssize_t k = ::write(fd, d + off, n - off);
      if (k < 0) {
        if (errno == EINTR) continue;
        return errorf("write {}: {}", tmp, std::strerror(errno));
      }
      off += static_cast<size_t>(k);
    }
    return {};
  });
  // Flushed and closed before the load check reads the file by its path. Each step runs its error
  // branch only if none came before, so the first cause is the one returned.
  if (err.ok() && ::fsync(fd) != 0) err = errorf("sync {}: {}", tmp, std::strerror(errno));
  if (::close(fd) != 0 && err.ok()) err = errorf("close {}: {}", tmp, std::strerror(errno));
  if (err.ok()) {
    // The reader's own load checks decide before the live file is replaced.
    auto check = ipgeo::newConfig(ipgeo::kVectorIndexPolicy, v6 ? ipgeo::IPv6() : ipgeo::IPv4(), tmp, 1);
    if (!check.ok()) err = errorf("xdb 校验失败: {}", check.err.message());
  }
  // Both names are in one directory, so the rename swaps the file in a single step and a reader
  // finds either the old database or the new one.
  if (err.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) err = errorf("rename {}: {}", tmp, std::strerror(errno));
  if (!err.ok()) ::unlink(tmp.c_str());
  return err;
}

}  // namespace tv::hub
