/*
 * Downloads an upgrade package into the working directory, resuming a partial file across retries
 * and restarts. StartOTADownload claims the busy flag, queries the hub, settles what happens to an
 * existing package and starts a detached worker; the worker repeats downloadOnce until the .part
 * file is complete, then checks its digest and renames it. Status changes pass through setStatus,
 * which also saves them to disk, and restoreOnce reads that file back before the public calls use
 * the status. Cancelling sets an atomic flag shared with the worker, and progress reports check it
 * so that they cannot undo the paused state.
 */
#include "hub/ota_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/identity.h"
#include "hub/address.h"
#include "hub/packages.h"
#include "hub/state.h"
#include "netclient/client.h"

namespace tv::hub {

namespace {

using namespace std::chrono;

std::mutex g_mu;  // status, busy flag and cancel handle
OTAStatus g_status;
bool g_busy = false;
bool g_changed = false;   // this process has set the status
bool g_restored = false;  // the file was read once
std::shared_ptr<std::atomic<bool>> g_cancel;
std::mutex g_fileMu;  // status file writes, in order

std::string statusPath() { return cacheDir() + "/ota-download.json"; }

void persist(const OTAStatus& s) {
  ignoreError(fs::mkdirAll(cacheDir()));
  ignoreError(fs::writeFileAtomic(statusPath(), json::encode(s.toJSON()), 0644));
}

// Takes g_fileMu before g_mu, and keeps it during the write so that an older copy cannot replace a
// newer one on disk. change runs under g_mu and must neither lock it nor call setStatus.
template <typename F>
void setStatus(F change) {
  std::lock_guard fl(g_fileMu);
  OTAStatus copy;
  {
    std::lock_guard lk(g_mu);
    if (g_status.state.empty()) g_status.state = "idle";
    change(g_status);
    g_status.updatedAt = clock::nowUnix();
    g_changed = true;
    copy = g_status;
  }
  persist(copy);
}

// Brings back the status saved by an earlier process, at most once. If this process has already
// set a status, the file is skipped, since it could only be the same or older.
void restoreOnce() {
  std::lock_guard lk(g_mu);
  if (g_restored) return;
  g_restored = true;
  if (g_changed) return;
  std::string text;
  json::ordered j;
  if (!fs::readFile(statusPath(), text).ok() || !json::parseOrdered(text, j) || !j.is_object()) return;
  auto str = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_number() ? it->get<int64_t>() : int64_t(0);
  };
  OTAStatus s;
  s.state = str("state");
  if (s.state.empty()) s.state = "idle";
  s.filename = str("filename");
  s.error = str("error");
  s.noRangeNotice = str("no_range_notice");
  s.received = num("received");
  s.total = num("total");
  s.percent = static_cast<int>(num("percent"));
  s.speedBps = num("speed_bps");
  s.updatedAt = num("updated_at");
  // No worker outlives its process, so a saved "running" is stale. Shown as paused, it invites a
  // new start, which picks up the .part file.
  if (s.state == "running") {
    s.state = "paused";
    s.error = "进程重启后请继续下载";
  }
  g_status = s;
}

// An unknown total gives 0, and the cap covers more bytes than announced: 50 of 200 gives 25, 210
// of 200 gives 100.
int percentOf(int64_t recv, int64_t total) {
  if (total < 1) return 0;
  int64_t p = recv * 100 / total;
  return static_cast<int>(std::min<int64_t>(p, 100));
}

std::string workDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Returns -1 for anything that is not a regular file, so callers can tell a missing file from an
// empty one.
int64_t fileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

bool cancelled(const std::shared_ptr<std::atomic<bool>>& c) { return c->load(); }

void report(const std::shared_ptr<std::atomic<bool>>& c, const std::string& name, int64_t recv, int64_t total,
            int64_t speed) {
  // Saves the locks and the file write once cancelled. The second test, under g_mu, is the one
  // that decides.
  if (cancelled(c)) return;
  setStatus([&](OTAStatus& s) {
    if (cancelled(c)) return;  // a cancel that raced this report wins
    s.state = "running";
    s.filename = name;
    s.received = recv;
    s.total = total;
    s.percent = percentOf(recv, total);
    s.speedBps = speed;
  });
}

// One attempt from offset; the .part file grows at the end.
Error downloadOnce(const std::shared_ptr<std::atomic<bool>>& cancel, const OTAPackage& pkg, const std::string& partPath,
                   int64_t offset) {
  int fd = -1;
  // The offset in the file of the next byte; it goes back to 0 if the server sends the whole file
  // again.
  int64_t pos = offset;
  int64_t expected = pkg.size;
  Error writeErr;
  bool restarted = false;
  // The first block is reported at once, so a slow start already shows.
  steady_clock::time_point lastReport{};
  int64_t reportedPos = -1;
  auto windowStart = steady_clock::now();
  int64_t windowBytes = 0;

  net::GetOptions opt;
  opt.timeoutMs = 0;
  opt.pinAddress = true;
  // A raw pointer is enough here, because the caller's shared_ptr keeps the flag alive until
  // net::get returns.
  opt.cancel = cancel.get();
  if (offset > 0) opt.headers.push_back(fmt::format("Range: bytes={}-", offset));
  opt.onHeaders = [&](int status, int64_t cl) {
    if (offset > 0 && status == 200) {
      // The server ignored the range: start over in this attempt.
      restarted = true;
      ::unlink(partPath.c_str());
      pos = 0;
      setStatus([&](OTAStatus& s) {
        s.received = 0;
        s.noRangeNotice = "源不支持断点续传，将重新下载";
      });
    }
    if (status != 200 && status != 206) return false;
    // A partial reply announces only the remainder: resuming at 600 with 400 to come gives 1000.
    // For a full reply the hub's registered size is preferred over the server's length.
    if (cl > 0) expected = status == 206 ? pos + cl : (pkg.size != 0 ? pkg.size : cl);
    // Truncating would throw away the bytes being resumed, so it happens only when starting from
    // zero.
    int flags = pos > 0 ? O_WRONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    fd = ::open(partPath.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
      writeErr = errorf("open {}: {}", partPath, std::strerror(errno));
      return false;
    }
    if (pos > 0 && ::lseek(fd, pos, SEEK_SET) < 0) {
      writeErr = errorf("seek {}: {}", partPath, std::strerror(errno));
      return false;
    }
    return true;
  };
  opt.sink = [&](const char* data, size_t n) {
    // The file never grows past the announced size: what the server sends
    // beyond it ends the attempt, and the digest then judges the file.
    bool over = false;
    // With a size of 1000 and 900 written, a block of 300 is cut to 100. The cut block is still
    // written and counted before the attempt ends, so the file reaches its full size.
    if (pkg.size >= 1 && pos + static_cast<int64_t>(n) > pkg.size) {
      over = true;
      n = static_cast<size_t>(std::max<int64_t>(pkg.size - pos, 0));
    }
    size_t done = 0;
    while (done < n) {
      ssize_t k = ::write(fd, data + done, n - done);
      if (k < 0) {
        if (errno == EINTR) continue;
        writeErr = errorf("write {}: {}", partPath, std::strerror(errno));
        return false;
      }
      done += static_cast<size_t>(k);
    }
    pos += static_cast<int64_t>(n);
    windowBytes += static_cast<int64_t>(n);
    auto now = steady_clock::now();
    if (now - lastReport >= milliseconds(500)) {
      int64_t speed = 0;
      double secs = duration<double>(now - windowStart).count();
      // The speed is averaged over a window of at least one second, which then starts anew:
      // 3,000,000 bytes in 1.5 s give 2,000,000 per second.
      if (secs >= 1.0) {
        speed = static_cast<int64_t>(windowBytes / secs);
        windowStart = now;
        windowBytes = 0;
      }
      lastReport = now;
      reportedPos = pos;
      report(cancel, pkg.filename, pos, expected, speed);
    }
    if (over) {
      writeErr = Error::make("升级包大小超过登记大小");
      return false;
    }
    return true;
  };
  auto tick = [&] {
    auto now = steady_clock::now();
    // Covers bytes that arrived too soon after the last report to be shown by the sink. Without an
    // open file or new bytes there is nothing to add, and the half-second spacing is shared with
    // the sink.
    if (fd < 0 || pos == reportedPos || now - lastReport < milliseconds(500)) return;
    lastReport = now;
    reportedPos = pos;
    report(cancel, pkg.filename, pos, expected, 0);
  };
  opt.onTick = tick;
  auto res = net::get(pkg.url, opt);
  (void)restarted;
  // Flushes before closing, so that a disk error shows up here and not after the rename. Without
  // an open file it does nothing.
  auto closeFd = [&]() -> Error {
    if (fd < 0) return {};
    Error e;
    if (::fsync(fd) != 0) e = errorf("sync {}: {}", partPath, std::strerror(errno));
    if (::close(fd) != 0 && e.ok()) e = errorf("close {}: {}", partPath, std::strerror(errno));
    fd = -1;
    return e;
  };
  Error closeErr = closeFd();
  // A file error outranks the transport's result, since a callback that returns false is itself
  // what stopped the transfer. The close result comes last, as it matters only if all else went
  // well.
  if (!writeErr.ok()) return writeErr;
  if (res.value.cancelled) return Error::make("cancelled");
  if (!res.ok()) return res.err;
  if (res.value.status != 200 && res.value.status != 206) return errorf("下载失败 HTTP {}", res.value.status);
  if (!closeErr.ok()) return closeErr;
  // Reports are spaced out, so the last bytes may not have been shown yet.
  report(cancel, pkg.filename, pos, expected, 0);
  return {};
}

// Removes the destination and renames, trying up to eight times. The waits grow from 80 to 560 ms,
// 2.24 s in all, with none after the last try. The source stays in place if every try fails.
Error replaceFile(const std::string& src, const std::string& dst) {
  ::unlink(dst.c_str());
  int lastErr = 0;
  for (int n = 1; n <= 8; ++n) {
    if (::rename(src.c_str(), dst.c_str()) == 0) return {};
    lastErr = errno;
    if (n < 8) {
      std::this_thread::sleep_for(milliseconds(80 * n));
      ::unlink(dst.c_str());
    }
  }
  return errorf("rename {}: {}", src, std::strerror(lastErr));
}

// Gives the package its final name only if the digest of the whole file matches, including bytes
// left from earlier attempts or an earlier process.
Error verifyAndFinalize(const std::string& part, const std::string& final, const std::string& sha) {
  if (fileSize(part) < 0) return Error::make("找不到未完成文件");
  auto d = fileSHA256(part);
  if (!d.ok()) return d.err;
  if (!str::asciiEqualFold(d.value, sha)) {
    // A resumed download would only add to these bytes and fail again.
    ::unlink(part.c_str());
    return Error::make("SHA256 校验失败");
  }
  if (auto e = replaceFile(part, final); !e.ok()) return errorf("落盘失败: {}", e.message());
  return {};
}

// Between attempts; a cancel ends the wait early only in that no further
// attempt starts.
std::chrono::milliseconds g_retryUnit{2000};

void runOTADownload(std::shared_ptr<std::atomic<bool>> cancel, std::string dir, OTAPackage pkg, bool debug) {
  std::string part = dir + "/" + pkg.filename + ".part", final = dir + "/" + pkg.filename;
  // A missing .part file gives -1, which becomes a start from 0.
  int64_t offset = std::max<int64_t>(fileSize(part), 0);
  // A file already at full size needs no request and goes straight to the digest check. With no
  // registered size this cannot be known, so a request is made.
  bool complete = pkg.size >= 1 && offset >= pkg.size;
  if (complete) {
    setStatus([&](OTAStatus& s) {
      s.state = "running";
      s.received = offset;
      s.total = pkg.size;
      s.percent = 100;
      s.speedBps = 0;
      s.error.clear();
      s.noRangeNotice.clear();
    });
  }
  for (int n = 0; !complete;) {
    if (cancelled(cancel)) return;
    Error e = downloadOnce(cancel, pkg, part, offset);
    if (e.ok()) break;
    // A cancelled attempt also returns an error; leaving here keeps the paused status and saves
    // the .part file for a later resume.
    if (cancelled(cancel)) return;
    // An attempt can fail after the last needed byte, for instance when the server sends too much.
    // Another request would gain nothing, so the digest decides.
    if (pkg.size >= 1 && fileSize(part) >= pkg.size) {
      if (debug) log::info("[ota] part complete after err ({}), finalize", e.message());
      break;
    }
    // The fifth failure is final. The waits before it are 2, 4, 6 and 8 seconds, because n is
    // raised before it multiplies the unit.
    if (++n >= 5) {
      setStatus([&](OTAStatus& s) {
        s.state = "error";
        s.error = e.message();
      });
      return;
    }
    if (debug) log::info("[ota] download retry {}: {}", n, e.message());
    std::this_thread::sleep_for(g_retryUnit * n);
    // The next attempt resumes from what is really on disk, including what the failed one managed
    // to write.
    if (int64_t sz = fileSize(part); sz >= 0) offset = sz;
  }
  Error e = verifyAndFinalize(part, final, pkg.sha256);
  if (!e.ok()) {
    setStatus([&](OTAStatus& s) {
      s.state = "error";
      s.error = e.message();
    });
    return;
  }
  int64_t size = fileSize(final);
  setStatus([&](OTAStatus& s) {
    s.state = "done";
    s.filename = pkg.filename;
    s.percent = 100;
    // If no size was ever learned, the finished file supplies it; received then equals total, in
    // line with 100 percent.
    if (s.total < 1) s.total = size;
    s.received = s.total;
    s.speedBps = 0;
    s.error.clear();
    s.noRangeNotice.clear();
  });
}

// Null or missing gives "", and a value of another type gives its JSON text, so a number 12
// becomes "12".
std::string jsonStringField(const json::ordered& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || it->is_null()) return "";
  if (it->is_string()) return std::string(str::trimSpace(it->get<std::string>()));
  return std::string(str::trimSpace(it->dump()));
}
int64_t jsonInt64Field(const json::ordered& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_number()) return 0;
  // A size sent as a float, such as 1.5e3, is accepted and cut to a whole number, here 1500.
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

}  // namespace

json::ordered OTAStatus::toJSON() const {
  json::ordered j;
  j["state"] = state.empty() ? "idle" : state;
  if (!filename.empty()) j["filename"] = filename;
  j["received"] = received;
  j["total"] = total;
  j["percent"] = percent;
  j["speed_bps"] = speedBps;
  if (!error.empty()) j["error"] = error;
  j["updated_at"] = updatedAt;
  if (!noRangeNotice.empty()) j["no_range_notice"] = noRangeNotice;
  return j;
}

// Returns a package only after its product, edition, digest, file name and URL have all passed;
// otherwise err holds the text for the user.
Result<OTAPackage> fetchHubOTAPackage(bool debug) {
  Result<OTAPackage> out;
  std::string u = hubVersionAPIURL();
  if (debug) log::info("[ota] GET {}", u);
  net::GetOptions opt;
  opt.timeoutMs = 20000;
  opt.maxBody = 4 << 20;
  auto res = net::get(u, opt);
  if (!res.ok()) {
    out.err = errorf("无法连接官方主站：{}", res.err.message());
    return out;
  }
  if (res.value.status != 200) {
    out.err = errorf("版本接口返回 {}", res.value.status);
    return out;
  }
  json::ordered j;
  // The tests run left to right, so each field is known to exist before its type or value is read.
  if (!json::parseOrdered(res.value.body, j) || !j.is_object() || !j.contains("success") ||
      !j["success"].is_boolean() || !j["success"].get<bool>() || !j.contains("data") || !j["data"].is_object()) {
    out.err = Error::make("版本接口响应无效");
    return out;
  }
  const auto& d = j["data"];
  OTAPackage p;
  p.url = jsonStringField(d, "package_url");
  p.filename = jsonStringField(d, "package_filename");
  p.sha256 = str::asciiLower(jsonStringField(d, "package_sha256"));
  p.product = jsonStringField(d, "package_product");
  std::string edition = jsonStringField(d, "edition");
  p.size = jsonInt64Field(d, "package_size");
  if (p.url.empty()) {
    out.err = Error::make("当前型号暂无可用升级包");
    return out;
  }
  // Product and edition are compared only when the hub sends them; an absent field is not a
  // mismatch.
  if (!p.product.empty() && !str::asciiEqualFold(p.product, core::GetProductCode())) {
    out.err = Error::make("升级包产品型号不匹配");
    return out;
  }
  if (!edition.empty() && edition != kBuildLabel) {
    out.err = Error::make("升级包版本类型不匹配");
    return out;
  }
  // A SHA-256 is 32 bytes, so 64 hex digits. Anything else could never match, and is refused
  // before a download is spent on it.
  bool hex = p.sha256.size() == 64 && std::all_of(p.sha256.begin(), p.sha256.end(),
                                                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex) {
    out.err = Error::make("官方未提供有效的 SHA256");
    return out;
  }
  if (p.filename.empty()) p.filename = defaultOTAFilenameFromURL(p.url);
  if (!otaAllowedBasename(p.filename)) {
    out.err = Error::make("升级包文件名与本机型号不符");
    return out;
  }
  // May have to resolve the host name, so it comes after the tests that need no network.
  if (!isAllowedOTAPackageURL(p.url)) {
    out.err = Error::make("升级包下载地址无效（须为公网 http/https，禁止内网地址）");
    return out;
  }
  p.filename = filepathBaseSafe(p.filename);
  out.value = p;
  return out;
}

OTAStartResult StartOTADownload(bool debug, bool overwrite) {
  OTAStartResult r;
  restoreOnce();
  {
    std::lock_guard lk(g_mu);
    if (g_busy) {
      r.err = Error::make("已有下载任务进行中");
      return r;
    }
    // Claimed before the hub query so that a second start is refused meanwhile. Every return
    // before the worker runs has to give it back.
    g_busy = true;
  }
  // Locks g_mu itself, so it must not be called while that lock is held.
  auto fail = [&](Error e) {
    std::lock_guard lk(g_mu);
    g_busy = false;
    r.err = std::move(e);
    return r;
  };
  auto pkg = fetchHubOTAPackage(debug);
  if (!pkg.ok()) return fail(pkg.err);
  std::string dir = workDir();
  const OTAPackage& p = pkg.value;
  // The name becomes part of paths that are written and deleted, so both the final and the .part
  // form must pass.
  if (!otaAllowedBasename(p.filename) || !otaAllowedBasename(p.filename + ".part"))
    return fail(Error::make("文件名校验失败"));
  // An existing complete package of the same release.
  std::string found;
  // The exact name is tried first. If it is absent or empty, a complete package under another name
  // counts too when both names give the same version; a version that cannot be read matches none.
  if (fileSize(dir + "/" + p.filename) > 0) {
    found = p.filename;
  } else if (auto scan = scanOTAFiles(dir); scan.ok()) {
    std::string ver = parseOTAVersionFromName(p.filename);
    for (auto& e : scan.value) {
      if (e.isPartial) continue;
      if (e.filename == p.filename || (!ver.empty() && e.version == ver)) {
        found = e.filename;
        break;
      }
    }
  }
  if (!found.empty()) {
    if (!overwrite) {
      {
        std::lock_guard lk(g_mu);
        g_busy = false;
      }
      r.err = errorf("{} 版本已存在", parseOTAVersionFromName(found).empty() ? "?" : parseOTAVersionFromName(found));
      r.exists = true;
      r.existingFile = found;
      r.existingVersion = parseOTAVersionFromName(found);
      return r;
    }
    for (const std::string& c : {p.filename, p.filename + ".part", found, found + ".part"}) {
      if (!otaAllowedBasename(c)) continue;
      // A file that is not there is no error: usually not all four exist, and when found equals
      // the package's own name the list repeats itself.
      if (::unlink((dir + "/" + c).c_str()) != 0 && errno != ENOENT)
        return fail(errorf("无法删除旧升级包：{}", std::strerror(errno)));
    }
  }
  // Each task gets its own flag, so a cancel meant for an earlier one cannot stop this one.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(g_mu);
    // Published before the status turns to running, so a cancel that sees the running state also
    // finds the flag.
    g_cancel = cancel;
  }
  setStatus([&](OTAStatus& s) {
    s.state = "running";
    s.filename = p.filename;
    s.received = 0;
    s.total = p.size;
    s.percent = 0;
    s.speedBps = 0;
    s.error.clear();
    s.noRangeNotice.clear();
  });
  // Detached: the busy flag keeps it the only one, and a process exit never
  // meets a joinable thread.
  std::thread([cancel, dir, p, debug] {
    // The slot is free again however the task ends.
    struct FreeSlot {
      std::shared_ptr<std::atomic<bool>> cancel;
      // Runs after the worker's last status write, which keeps a new task's status from being
      // overwritten. The handle is dropped only if it is still this task's own.
      ~FreeSlot() {
        std::lock_guard lk(g_mu);
        g_busy = false;
        if (g_cancel == cancel) g_cancel.reset();
      }
    } freeSlot{cancel};
    try {
      runOTADownload(cancel, dir, p, debug);
    } catch (const std::exception& ex) {
      std::string why = ex.what();
      setStatus([&](OTAStatus& s) {
        s.state = "error";
        s.error = why;
      });
    }
  }).detach();
  return r;
}

void CancelOTADownload() {
  restoreOnce();
  std::shared_ptr<std::atomic<bool>> c;
  bool running;
  {
    std::lock_guard lk(g_mu);
    c = g_cancel;
    running = g_status.state == "running";
  }
  // The flag is set before the status: a report that comes later sees it under the lock and gives
  // up, and one that came earlier is overwritten with paused. The busy flag stays with the worker
  // until it ends, so a start soon after a cancel can still be refused.
  if (c) c->store(true);
  if (running) {
    setStatus([](OTAStatus& s) {
      if (s.state != "running") return;
      s.state = "paused";
      s.error = "已取消";
    });
  }
}

void DismissOTADownloadStatus() {
  restoreOnce();
  {
    std::lock_guard lk(g_mu);
    if (g_busy || g_status.state == "running") return;
  }
  setStatus([](OTAStatus& s) {
    // Tested again under the lock, since a new start may have come in after the first test.
    if (s.state == "running") return;
    s = OTAStatus{};
  });
}

OTAStatus otaStatusSnapshot() {
  restoreOnce();
  std::lock_guard lk(g_mu);
  OTAStatus s = g_status;
  if (s.state.empty()) s.state = "idle";
  return s;
}

}  // namespace tv::hub
