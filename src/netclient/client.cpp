/*
 * Runs one blocking HTTP exchange per call on its own libcurl easy handle and hands back the reply
 * or an error. get() splits the URL, checks the host's addresses when pinning is on, sets the
 * options and performs the transfer. Meanwhile libcurl calls onHeader, onWrite and onProgress,
 * which share one Transfer on get()'s stack and write straight into the Response being returned.
 * Afterwards get() weighs libcurl's result code against the cancelled mark and the stop asked for
 * by the caller to decide between success and error.
 */
#include "netclient/client.h"

#include <curl/curl.h>

#include <mutex>

#include "base/strings.h"
#include "base/url.h"
#include "netclient/address.h"

namespace tv::net {

namespace {

// Concurrent first calls wait on this flag until one of them has finished curl_global_init, which
// has to come before any handle is made.
std::once_flag g_init;

// The pointers are borrowed from get(), so a Transfer is valid only while that call runs.
struct Transfer {
  const GetOptions* opt;
  Response* resp;
  CURL* curl;
  // Set by the first body block; it stays false for a reply without a body, and get() then reads
  // status and length itself.
  bool headersSeen = false;
  bool stoppedBySink = false;
};

// Returning a count other than n makes libcurl end the transfer with CURLE_WRITE_ERROR. That is
// how a false from onHeaders or sink stops it, and stoppedBySink lets get() tell this from a real
// write failure.
size_t onWrite(char* ptr, size_t size, size_t nmemb, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t n = size * nmemb;
  if (!t->headersSeen) {
    t->headersSeen = true;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->resp->status = static_cast<int>(code);
    curl_off_t cl = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    t->resp->contentLength = cl;
    if (t->opt->onHeaders && !t->opt->onHeaders(t->resp->status, cl)) {
      t->stoppedBySink = true;
      return 0;
    }
  }
  if (t->opt->sink) {
    if (!t->opt->sink(ptr, n)) {
      t->stoppedBySink = true;
      return 0;
    }
    return n;
  }
  // The comparison comes first because the sizes are unsigned and a plain subtraction could wrap.
  // With maxBody 10 and 8 bytes held, a block of 5 has room 2: two bytes are kept, truncated is
  // set and 5 is still returned, so the transfer goes on.
  size_t room = t->opt->maxBody > t->resp->body.size() ? t->opt->maxBody - t->resp->body.size() : 0;
  if (n > room) {
    t->resp->body.append(ptr, room);
    t->resp->truncated = true;
    return n;  // the rest is read and dropped; the caller sees truncated
  }
  t->resp->body.append(ptr, n);
  return n;
}

// A non-zero result aborts the transfer, so libcurl reports an error too; get() therefore looks at
// cancelled before the result code.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->opt->cancel && t->opt->cancel->load()) {
    t->resp->cancelled = true;
    return 1;
  }
  if (t->opt->onTick) t->opt->onTick();
  return 0;
}

// Host and port of an http(s) URL, brackets removed.
bool hostPort(const std::string& u, std::string& scheme, std::string& host, int& port) {
  url::URL p;
  if (!url::parse(u, p)) return false;
  scheme = p.scheme;
  if (scheme != "http" && scheme != "https") return false;
  std::string h = p.host;
  std::string portText;
  // The bracketed form is split first, since an IPv6 address has colons of its own: "[::1]:8080"
  // gives host "::1" and port text "8080".
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < h.size() && h[close + 1] == ':') portText = h.substr(close + 2);
    h = h.substr(1, close - 1);
  } else if (auto c = h.rfind(':'); c != std::string::npos) {
    portText = h.substr(c + 1);
    h = h.substr(0, c);
  }
  if (h.empty()) return false;
  port = scheme == "https" ? 443 : 80;
  // Without port text ("host" or "host:") the scheme's default stays. The range test before each
  // multiplication keeps the int from overflowing however many digits follow: port is at most
  // 65535 when it is multiplied by ten.
  if (!portText.empty()) {
    port = 0;
    for (char ch : portText) {
      if (ch < '0' || ch > '9' || port > 65535) return false;
      port = port * 10 + (ch - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  host = str::toLower(h);
  return true;
}

bool isLoopback(const std::string& ip) { return ip.rfind("127.", 0) == 0 || ip == "::1"; }

bool allowedTarget(const std::string& ip) {
  if (!ipIsPrivateOrSpecial(ip)) return true;
  if (!loopbackAllowedForTests()) return false;
  return isLoopback(ip);
}

// Called once per header line, with ptr not null-terminated, hence the view of n bytes. Each
// status line overwrites reason, so after an interim reply the final one's phrase remains; a line
// without a phrase, as in HTTP/2, leaves it empty.
size_t onHeader(char* ptr, size_t size, size_t nmemb, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t n = size * nmemb;
  std::string_view line(ptr, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 403 Forbidden\r\n": the text after the code.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    std::string reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
    t->resp->reason = str::trimSpace(reason);
  } else if (line.size() > 9 && str::asciiEqualFold(line.substr(0, 9), "location:")) {
    t->resp->location = str::trimSpace(line.substr(9));
  }
  return n;
}

}  // namespace

bool publicTargetAllowed(const std::string& ip) {
  if (ipIsPublicUnicast(ip)) return true;
  return loopbackAllowedForTests() && isLoopback(ip);
}

Result<Response> get(const std::string& u, const GetOptions& opt) {
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Result<Response> out;
  std::string scheme, host;
  int port = 0;
  if (!hostPort(u, scheme, host, port)) {
    out.err = Error::make("invalid URL");
    return out;
  }
  curl_slist* resolve = nullptr;
  // publicUnicastOnly implies pinning even when pinAddress is false.
  const bool pin = opt.pinAddress || opt.publicUnicastOnly;
  auto permitted = [&](const std::string& a) {
    return opt.publicUnicastOnly ? publicTargetAllowed(a) : allowedTarget(a);
  };
  if (pin) {
    auto addrs = resolveHost(host);
    if (!addrs.ok()) {
      out.err = addrs.err;
      return out;
    }
    // One forbidden address refuses the whole host, even if its other addresses would pass.
    for (auto& a : addrs.value) {
      if (!permitted(a)) {
        out.err = errorf(ErrorKind::Refused, "refused: address {} of {} is not allowed", a, host);
        return out;
      }
    }
    // Pin: this host:port connects to the first checked address only.
    if (!isIPLiteral(host)) {
      // front() relies on resolveHost reporting an empty answer as an error. IPv6 addresses need
      // brackets in a CURLOPT_RESOLVE entry, as in "name:443:[::1]". A literal host needs no entry
      // because no name is looked up.
      std::string a = addrs.value.front();
      if (a.find(':') != std::string::npos) a = "[" + a + "]";
      std::string entry = fmt::format("{}:{}:{}", host, port, a);
      resolve = curl_slist_append(nullptr, entry.c_str());
    }
  }
  CURL* c = curl_easy_init();
  if (!c) {
    curl_slist_free_all(resolve);
    out.err = Error::make("curl init failed");
    return out;
  }
  Transfer t{&opt, &out.value, c};
  curl_slist* hdrs = nullptr;
  for (auto& h : opt.headers) hdrs = curl_slist_append(hdrs, h.c_str());
  // No header of our own beyond the caller's: no Accept, no Expect wait.
  hdrs = curl_slist_append(hdrs, "Accept:");
  hdrs = curl_slist_append(hdrs, "Expect:");
  if (opt.body) {
    // libcurl would label a body as a form; an untyped body goes untyped.
    bool typed = false;
    for (auto& h : opt.headers) typed = typed || str::toLower(h).rfind("content-type:", 0) == 0;
    if (!typed) hdrs = curl_slist_append(hdrs, "Content-Type:");
  }
  curl_easy_setopt(c, CURLOPT_URL, u.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, opt.timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, opt.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (opt.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (opt.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (opt.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, opt.method.c_str());
  }
  if (opt.body) {
    // libcurl keeps this pointer without copying, so opt.body must stay unchanged until the
    // transfer ends. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, opt.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(opt.body->size()));
  } else if (opt.method == "POST") {
    // Without a declared length of 0, libcurl would try to fetch the POST body through its read
    // callback.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The progress callback is off by default; without this line neither cancel nor onTick would
  // work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  // A proxy from the environment would connect somewhere unchecked.
  if (pin) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // A download with no overall limit still gives up on a stalled peer.
  if (opt.timeoutMs == 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  }
  CURLcode rc = curl_easy_perform(c);
  // No body block arrived (HEAD, an empty reply or a failed connection), so onHeaders was not
  // called either. Status stays 0 when no reply came at all.
  if (!t.headersSeen) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    out.value.status = static_cast<int>(code);
    curl_off_t cl = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    out.value.contentLength = cl;
  }
  if (pin && rc == CURLE_OK) {
    // Belt and braces: the peer really is a permitted address.
    char* ip = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && !permitted(ip)) {
      rc = CURLE_COULDNT_CONNECT;
    }
  }
  {
    char* ct = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) out.value.contentType = ct;
  }
  // libcurl does not copy these lists, so they are freed only after the transfer; contentType was
  // copied above because its text belongs to the handle.
  curl_slist_free_all(hdrs);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(c);
  if (out.value.cancelled) {
    out.err = Error::make("cancelled");
  } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stoppedBySink)) {
    out.err = Error::make(curl_easy_strerror(rc));
  }
  return out;
}

}  // namespace tv::net
