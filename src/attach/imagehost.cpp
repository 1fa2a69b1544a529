/*
 * Talks to a remote file host over HTTP and turns its replies into file data and links. Requests
 * are built as JSON, form or multipart bodies, sent with the API key, and their replies pass
 * through one envelope decoder that separates transport, format and service errors. The reply's
 * data map is then read by tolerant parsers that accept several names per field and fill gaps from
 * related links. The URL builders at the end work on text alone and return an empty string when a
 * needed part is missing. Chunks can also go straight to a presigned URL, which is checked before
 * use and gets no API key.
 */
#include "attach/imagehost.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "netclient/address.h"
#include "netclient/client.h"

namespace tv::attach::imagehost {

namespace {

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// Shortest decimal text of a number value: integers as digits.
std::string numberText(const Value& v) {
  // Integers are printed directly, because a detour through double would change ids above 2^53.
  if (v.isInt()) return std::to_string(v.asInt());
  double d = v.asDouble();
  if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.2e18 && d < 9.2e18)
    return std::to_string(static_cast<int64_t>(d));
  return formatDouble(d);
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    // Each pair adds at least "=", so a non-empty output means a pair came before. Two pairs give
    // "a=1&b=2", in the order of the vector.
    if (!out.empty()) out += '&';
    out += url::queryEscape(k) + "=" + url::queryEscape(v);
  }
  return out;
}

// The last "." cut unless it is the first character.
std::string cutExt(std::string s) {
  auto dot = s.rfind('.');
  // "a.b.png" becomes "a.b", while ".png" stays whole, so a name is never cut down to nothing.
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  return s;
}

bool startsHTTP(std::string_view s) {
  std::string l = str::asciiLower(s.substr(0, 8));
  return str::hasPrefix(l, "http://") || str::hasPrefix(l, "https://");
}

}  // namespace

// Gives callers one shape to read whatever the service sent: a map passes unchanged, a text "done"
// becomes {"message": "done"}, and the number 7 becomes {"value": 7}. Null gives no map at all,
// which the parsers take as a null pointer.
std::optional<Map> flexData(const Value& data) {
  switch (data.type()) {
    case Value::Type::Null: return std::nullopt;
    case Value::Type::String: return Map{{"message", data}};
    case Value::Type::List: return Map{{"items", data}};
    case Value::Type::Map: return data.asMap();
    default: return Map{{"value", data}};
  }
}

// Only the form of the reply is judged here. A reply with success false still decodes without
// error, and the caller has to look at the flag.
Result<Envelope> decodeEnvelope(std::string_view body) {
  Result<Envelope> out;
  Value v;
  std::string perr;
  if (!json::parse(body, v, &perr)) {
    out.err = Error::make(perr.empty() ? "invalid JSON" : perr);
    return out;
  }
  if (!v.isMap()) {
    out.err = Error::make("reply is not a JSON object");
    return out;
  }
  const Value& s = v.get("success");
  const Value& m = v.get("message");
  const Value& c = v.get("error_code");
  // Missing fields are accepted but wrong types are not: "success": 1 is an error, not true.
  if (!s.isNull() && !s.isBool()) out.err = Error::make("success is not a boolean");
  else if (!m.isNull() && !m.isString()) out.err = Error::make("message is not a text");
  else if (!c.isNull() && !c.isInt()) out.err = Error::make("error_code is not an integer");
  if (!out.ok()) return out;
  // An absent success flag counts as false, so the reply {} is well formed but reads as a refusal.
  out.value.success = s.isBool() && s.asBool();
  out.value.message = m.isString() ? m.asString() : "";
  out.value.errorCode = c.isInt() ? c.asInt() : 0;
  out.value.data = flexData(v.get("data"));
  return out;
}

// The base loses its trailing slashes because the request paths start with one.
Client::Client(std::string_view baseURL, std::string_view apiKey) : base_(trimBase(baseURL)), key_(trimmed(apiKey)) {}

// Shared by the JSON and form calls. An empty optional sends no body and no Content-Type, which
// differs from sending an empty text.
Result<Envelope> Client::send(const std::string& method, const std::string& path, std::optional<std::string> body,
                              const std::string& contentType) const {
  Result<Envelope> out;
  if (base_.empty() || key_.empty()) {
    out.err = Error::make("brolac not configured");
    return out;
  }
  net::GetOptions opt;
  opt.method = method;
  opt.timeoutMs = kServiceTimeoutMs;
  opt.maxBody = kReplyCap;
  opt.headers.push_back("X-API-Key: " + key_);
  if (body) {
    opt.body = std::move(body);
    opt.headers.push_back("Content-Type: " + contentType);
  }
  auto res = net::get(base_ + path, opt);
  if (!res.ok()) {
    out.err = res.err;
    return out;
  }
  // The HTTP status is not looked at: the envelope decides, so an error status with a valid
  // envelope still yields the service's own message.
  auto env = decodeEnvelope(res.value.body);
  if (!env.ok()) {
    out.err = Error::make("brolac api decode: " + env.err.message());
    return out;
  }
  // The envelope is stored before the flag is tested, so on a service refusal the result holds
  // both an error and the decoded reply with its error code.
  out.value = std::move(env.value);
  if (!out.value.success) {
    std::string msg = trimmed(out.value.message);
    out.err = Error::make(msg.empty() ? "brolac api error" : msg);
  }
  return out;
}

Result<Envelope> Client::apiJSON(const std::string& method, const std::string& path, const Value* body) const {
  if (!body) return send(method, path, std::nullopt, "");
  return send(method, path, json::encode(*body), "application/json");
}

Result<Envelope> Client::apiForm(const std::string& method, const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>* values) const {
  if (!values) return send(method, path, std::nullopt, "");
  return send(method, path, formEncode(*values), "application/x-www-form-urlencoded");
}

Result<Envelope> Client::initUpload(const std::string& filename, int64_t size, const std::string& hash,
                                    int64_t folderID) const {
  Value body = Value::object({{"filename", filename}, {"size", size}, {"folder_id", folderID}});
  std::string h = trimmed(hash);
  // A blank hash is left out of the request instead of being sent as an empty text.
  if (!h.empty()) body["hash"] = h;
  return apiJSON("POST", "/api/init", &body);
}

Result<Envelope> Client::mergeUpload(const std::string& taskID) const {
  Value body = Value::object({{"task_id", taskID}});
  return apiJSON("POST", "/api/merge", &body);
}

Result<Envelope> Client::fetchAccessLinks(std::string_view fileID) const {
  std::string id = trimmed(fileID);
  // A blank id is refused before any network call. The same holds for deleteFile.
  if (id.empty()) return {{}, Error::make("file_id required")};
  return apiJSON("GET", "/api.html?mod=file&act=api-discuz-access-links&file_id=" + url::queryEscape(id), nullptr);
}

Error Client::deleteFile(std::string_view fileID) const {
  std::string id = trimmed(fileID);
  if (id.empty()) return Error::make("file_id required");
  std::vector<std::pair<std::string, std::string>> form = {{"file_id", id}};
  return apiForm("POST", "/api.html?mod=file&act=api-discuz-delete", &form).err;
}

// Builds the multipart body by hand: the two text fields come first, then the raw bytes, then the
// closing boundary. The order of the appends is the order on the wire.
Error Client::uploadChunk(const std::string& taskID, int64_t index, std::string_view bytes) const {
  if (base_.empty()) return Error::make("brolac not configured");
  // A fresh random boundary makes it practically impossible for the chunk's own bytes to contain
  // the separator.
  std::string boundary = crypto::randomHex(16);
  std::string body;
  // The extra 512 bytes leave room for the framing and the short fields, so a large chunk is
  // normally appended without a reallocation.
  body.reserve(bytes.size() + 512);
  auto field = [&](const char* name, const std::string& value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  field("task_id", taskID);
  field("chunk_index", std::to_string(index));
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
  // Appended by length, because a binary chunk may contain zero bytes.
  body.append(bytes.data(), bytes.size());
  body += "\r\n--" + boundary + "--\r\n";
  net::GetOptions opt;
  opt.method = "POST";
  opt.timeoutMs = kServiceTimeoutMs;
  opt.maxBody = kChunkReplyCap;
  opt.headers = {"X-API-Key: " + key_, "Content-Type: multipart/form-data; boundary=" + boundary};
  opt.body = std::move(body);
  auto res = net::get(base_ + "/api/upload/chunk", opt);
  if (!res.ok()) return res.err;
  auto env = decodeEnvelope(res.value.body);
  if (!env.ok()) return env.err;
  // An empty error means success. A refusal without a message gets a fixed text, so the caller has
  // something to show.
  if (env.value.success) return {};
  std::string msg = trimmed(env.value.message);
  return Error::make(msg.empty() ? "chunk upload failed" : msg);
}

// Decides whether a URL handed over for an upload may be contacted. It resolves the host name, so
// the call can block on DNS, and a failed lookup counts as a refusal.
bool presignedURLAccepted(std::string_view rawURL) {
  std::string u = trimmed(rawURL);
  url::URL p;
  if (u.empty() || !url::parse(u, p) || p.hasUserinfo || p.host.empty()) return false;
  bool https = p.scheme == "https";
  if (!https && !(p.scheme == "http" && net::loopbackAllowedForTests())) return false;
  std::string host = p.host;
  // The port must go before the lookup, and an IPv6 literal has colons of its own: "[::1]:8080"
  // gives "::1", while "host:9000" gives "host".
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    host = host.substr(1, close - 1);
  } else if (auto c = host.rfind(':'); c != std::string::npos) {
    host = host.substr(0, c);
  }
  if (host.empty()) return false;
  auto addrs = net::resolveHost(str::toLower(host));
  if (!addrs.ok()) return false;
  for (const auto& a : addrs.value) {
    // One address that is not allowed refuses the whole URL, even if the name also has acceptable
    // ones.
    if (!net::publicTargetAllowed(a)) return false;
    // Plain http only ever reaches loopback, and only in a test build.
    if (!https && net::ipIsPublicUnicast(a)) return false;
  }
  return true;
}

Error putChunkToPresignedURL(std::string_view rawURL, std::string_view bytes) {
  std::string u = trimmed(rawURL);
  if (u.empty() || !presignedURLAccepted(u)) return Error::make("upload url required");
  net::GetOptions opt;
  opt.method = "PUT";
  opt.timeoutMs = kPresignedTimeoutMs;
  opt.maxBody = 4096;
  // The check above did its own name lookup, which does not bind the later connection, so the
  // client is asked to keep to public addresses as well.
  opt.publicUnicastOnly = true;
  opt.headers = {"Content-Type: application/octet-stream"};
  opt.body = std::string(bytes);
  auto res = net::get(u, opt);
  if (!res.ok()) return res.err;
  int st = res.value.status;
  // Any 2xx status is success. This endpoint's reply is not read as an envelope.
  if (st >= 200 && st <= 299) return {};
  std::string text = trimmed(res.value.body);
  // Without a reply body the error text is built from the status line, for example "403
  // Forbidden".
  if (text.empty()) text = fmt::format("{} {}", st, res.value.reason);
  return errorf("r2 chunk upload failed ({}): {}", st, str::trimSpace(text));
}

// Returns the first usable value in the order of the keys, so the preferred name must come first.
// Missing, null and blank values move on to the next key, but a number always ends the search,
// even 0, which gives "0".
std::string mapStr(const Map* data, std::initializer_list<std::string_view> keys) {
  if (!data) return "";
  for (auto key : keys) {
    auto it = data->find(key);
    if (it == data->end() || it->second.isNull()) continue;
    const Value& v = it->second;
    if (v.isNumber()) return numberText(v);
    if (v.isString()) {
      std::string s = trimmed(v.asString());
      if (!s.empty()) return s;
      continue;
    }
    std::string s = trimmed(v.text());
    // Other types are taken by their text form. "<nil>" stands for no value and must not end up in
    // a link.
    if (!s.empty() && s != "<nil>") return s;
  }
  return "";
}

namespace {

void fillCommon(FileResult& f, const Map* d) {
  f.directLink = mapStr(d, {"direct_link"});
  f.detailSlug = mapStr(d, {"detail_slug", "short_id"});
  f.thumbURL = mapStr(d, {"thumb_url"});
  // The small thumbnail takes thumb_url when its own field is missing, so thumb200 and thumbURL
  // may hold the same link.
  f.thumb200 = mapStr(d, {"thumbnail_link_200", "thumb_url"});
  f.thumb800 = mapStr(d, {"thumbnail_link_800"});
  f.thumbAPI200 = mapStr(d, {"thumbnail_api_200"});
  f.thumbAPI800 = mapStr(d, {"thumbnail_api_800"});
}

void thumbFallbacks(FileResult& f) {
  if (f.thumbURL.empty()) f.thumbURL = f.thumb200;
  if (f.thumbURL.empty()) f.thumbURL = f.thumbAPI200;
}

// Reads fileViewURL and directLink, so both must be set before this runs. A slug sent by the
// service is kept, and the page link is tried before the direct link.
void slugFallbacks(FileResult& f) {
  if (!f.detailSlug.empty()) return;
  f.detailSlug = extractDetailSlug(f.fileViewURL);
  if (f.detailSlug.empty()) f.detailSlug = extractDirectLinkSlug(f.directLink);
}

}  // namespace

FileResult parseMergeResult(const Map* d) {
  FileResult f;
  if (!d) return f;
  f.fileID = mapStr(d, {"file_id"});
  f.filename = mapStr(d, {"filename"});
  // A size sent as text is ignored and the field keeps its initial value. A fractional number
  // loses its fraction: 12.7 becomes 12.
  if (auto it = d->find("size"); it != d->end() && it->second.isNumber())
    f.size = it->second.isInt() ? it->second.asInt() : static_cast<int64_t>(it->second.asDouble());
  f.externalLink = mapStr(d, {"external_link", "download_url"});
  fillCommon(f, d);
  f.fileViewURL = mapStr(d, {"file_view_url", "page_url"});
  thumbFallbacks(f);
  // Needs externalLink from above: if the reply has no file_id, the "id" parameter of that link is
  // used.
  if (f.fileID.empty()) f.fileID = extractFileIDFromURL(f.externalLink);
  slugFallbacks(f);
  if (auto it = d->find("is_image"); it != d->end() && it->second.isBool()) f.isImage = it->second.asBool();
  return f;
}

FileResult parseAccessLinksData(const Map* d) {
  FileResult f;
  if (!d) return f;
  f.fileID = mapStr(d, {"file_id"});
  f.externalLink = mapStr(d, {"external_link"});
  fillCommon(f, d);
  // Here page_url wins over file_view_url, the reverse of the order for a merge reply.
  f.fileViewURL = mapStr(d, {"page_url", "file_view_url"});
  thumbFallbacks(f);
  slugFallbacks(f);
  return f;
}

std::string extractFileIDFromURL(std::string_view link) {
  std::string s = trimmed(link);
  url::URL p;
  if (s.empty() || !url::parse(s, p)) return "";
  std::string id;
  bool found = false;
  url::parseQuery(p.rawQuery, [&](std::string&& k, std::string&& v) {
    // Only the first "id" counts: the query "id=5&id=9" gives "5".
    if (!found && k == "id") {
      id = std::move(v);
      found = true;
    }
  });
  return trimmed(id);
}

std::string extractDetailSlug(std::string_view link) {
  // Trailing slashes go first, otherwise "/detail/abc/" would give an empty slug instead of "abc".
  // A text without any slash gives an empty result.
  std::string s(str::trimRight(str::trimSpace(link), "/"));
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return "";
  return s.substr(slash + 1);
}

std::string extractDirectLinkSlug(std::string_view link) {
  std::string s = trimmed(link);
  auto at = s.find("/directlink/");
  if (at == std::string::npos) return "";
  // 12 is the length of "/directlink/". From "/directlink/ab12.png?x=1" the steps leave "ab12.png"
  // without the query and then "ab12".
  std::string rest = s.substr(at + 12);
  auto end = rest.find_first_of("?#");
  if (end != std::string::npos) rest.resize(end);
  rest = std::string(str::trim(str::trimSpace(rest), "/"));
  return cutExt(rest);
}

std::string resolveFileID(std::string_view fileID, std::string_view externalLink) {
  std::string id = trimmed(fileID);
  return id.empty() ? extractFileIDFromURL(externalLink) : id;
}

// Follows the same order as slugFallbacks but leaves the result object unchanged, so it also suits
// one that did not come from the parsers.
std::string resolveDetailSlug(const FileResult& f) {
  std::string s = trimmed(f.detailSlug);
  if (s.empty()) s = extractDetailSlug(f.fileViewURL);
  if (s.empty()) s = extractDirectLinkSlug(f.directLink);
  return s;
}

std::string resolveRecordFileID(std::string_view attachKey, std::string_view remoteFileID,
                                std::string_view externalLink) {
  std::string id = trimmed(remoteFileID);
  if (!id.empty()) return id;
  std::string key = trimmed(attachKey);
  // A key such as "f_123" holds the id after its prefix and gives "123". The external link is
  // tried only for keys without that prefix.
  if (str::hasPrefix(key, "f_")) return trimmed(key.substr(2));
  return extractFileIDFromURL(externalLink);
}

std::string trimBase(std::string_view base) { return std::string(str::trimRight(str::trimSpace(base), "/")); }

std::string absoluteURL(std::string_view baseIn, std::string_view linkIn) {
  std::string link = trimmed(linkIn);
  if (link.empty()) return "";
  if (startsHTTP(link)) return link;
  std::string base = trimBase(baseIn);
  if (base.empty()) return link;
  if (str::hasPrefix(link, "//")) {
    auto sep = base.find("://");
    return (sep == std::string::npos ? std::string("https:") : base.substr(0, sep + 1)) + link;
  }
  if (link[0] == '/') return base + link;
  return base + "/" + link;
}

std::string directLinkURL(std::string_view baseIn, std::string_view slugIn) {
  std::string base = trimBase(baseIn), slug = trimmed(slugIn);
  if (base.empty() || slug.empty()) return "";
  return base + "/directlink/" + slug;
}

std::string fileViewURL(std::string_view baseIn, std::string_view slugIn) {
  std::string base = trimBase(baseIn);
  std::string slug(str::trim(str::trimSpace(slugIn), "/"));
  // Accepts a path as well as a bare slug: "detail/ab.html" is cut to "ab.html" and then to "ab".
  if (auto slash = slug.rfind('/'); slash != std::string::npos) slug = slug.substr(slash + 1);
  slug = cutExt(slug);
  if (base.empty() || slug.empty()) return "";
  return base + "/detail/" + slug;
}

std::string downloadURL(std::string_view baseIn, std::string_view fileIDIn) {
  std::string base = trimBase(baseIn), id = trimmed(fileIDIn);
  if (base.empty() || id.empty()) return "";
  return base + "/api.html?act=file-download&id=" + id;
}

std::string thumbnailURL(std::string_view baseIn, std::string_view fileIDIn, int64_t size) {
  std::string base = trimBase(baseIn), id = trimmed(fileIDIn);
  if (base.empty() || id.empty()) return "";
  // A size of zero or below means the default of 200.
  if (size <= 0) size = 200;
  return base + "/api.html?act=file-thumbnail&id=" + id + "&size=" + std::to_string(size);
}

std::string imageEmbedURL(std::string_view base, const FileResult& f) {
  std::string direct = trimmed(f.directLink);
  // A direct link is preferred, but only if it has the "/directlink/" form. Otherwise the order is
  // external link, link built from the slug, and download link by file id.
  if (str::contains(direct, "/directlink/")) return absoluteURL(base, direct);
  std::string ext = trimmed(f.externalLink);
  if (!ext.empty()) return absoluteURL(base, ext);
  std::string slug = resolveDetailSlug(f);
  if (!slug.empty()) {
    std::string d = directLinkURL(base, slug);
    if (!d.empty()) return d;
  }
  return downloadURL(base, resolveFileID(f.fileID, f.externalLink));
}

std::string imagePreviewURL(std::string_view base, int64_t size, const FileResult& f) {
  auto firstOf = [](std::initializer_list<const std::string*> xs) {
    for (auto* x : xs) {
      std::string t = trimmed(*x);
      if (!t.empty()) return t;
    }
    return std::string();
  };
  std::string found;
  // The thumbnails sent by the service exist for 200 and 800 only. Another size, such as 400,
  // finds nothing here and goes on to a thumbnail link built from the file id.
  if (size <= 0 || size == 200) found = firstOf({&f.thumb200, &f.thumbURL, &f.thumbAPI200});
  else if (size == 800) found = firstOf({&f.thumb800, &f.thumbAPI800});
  if (!found.empty()) return absoluteURL(base, found);
  std::string id = resolveFileID(f.fileID, f.externalLink);
  if (!id.empty()) {
    std::string t = thumbnailURL(base, id, size <= 0 ? 200 : size);
    if (!t.empty()) return t;
  }
  std::string slug = resolveDetailSlug(f);
  if (!slug.empty()) return directLinkURL(base, slug);
  return downloadURL(base, id);
}

}  // namespace tv::attach::imagehost
