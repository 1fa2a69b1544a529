#include "docs/html_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "docs/article_html.h"
#include "docs/render.h"
#include "docs/render_workers.h"

namespace tv::docs {

std::string docHTMLCacheDir(int64_t id, std::string_view root) {
  return fmt::format("{}/{:02x}", root, static_cast<unsigned>(static_cast<uint64_t>(id) % 256));
}

std::string docHTMLCacheHTMLPath(int64_t id, std::string_view root) {
  return fmt::format("{}/{}.html", docHTMLCacheDir(id, root), id);
}

std::string docHTMLCacheMetaPath(int64_t id, std::string_view root) {
  return fmt::format("{}/{}.meta.json", docHTMLCacheDir(id, root), id);
}

std::string docHTMLCacheSourcePath(int64_t id, std::string_view root) {
  return fmt::format("{}/{}.source.json", docHTMLCacheDir(id, root), id);
}

namespace {

// The writes of one document's files happen one at a time in this process,
// so its three files always come from one write (a reader between two
// renames sees the state of a write cut short, which the digests reject).
std::mutex& writeLock(int64_t id) {
  static std::array<std::mutex, 64> locks;
  return locks[static_cast<uint64_t>(id) % locks.size()];
}

std::string sourceRecordJSON(std::string_view sourceDigest, std::string_view htmlDigest) {
  return "{\"source\":\"" + std::string(sourceDigest) + "\",\"html\":\"" + std::string(htmlDigest) + "\"}";
}

// The digest a text's entry is recorded under; "" for the stored text.
std::string digestOf(std::string_view markdown, std::string_view source) {
  return source == markdown ? std::string() : crypto::sha256Hex(source);
}

bool fileMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The meta file says the entry is for this hash (any when fileHash is empty).
bool metaMatches(int64_t id, std::string_view fileHash, std::string_view root) {
  std::string metaText;
  if (!fs::readFile(docHTMLCacheMetaPath(id, root), metaText).ok()) return false;
  json::ordered meta;
  if (!json::parseOrdered(metaText, meta) || !meta.is_object()) return false;
  auto version = meta.find("version");
  if (version == meta.end() || !version->is_number_integer() || version->get<int64_t>() != kDocHTMLCacheVersion)
    return false;
  std::string stored;
  if (auto h = meta.find("file_hash"); h != meta.end() && !h->is_null()) {
    if (!h->is_string()) return false;
    stored = h->get<std::string>();
  }
  return fileHash.empty() || stored == fileHash;
}

// Writes the files under the document's write lock: with a source record
// it goes first (so HTML cut short of its record is never taken for an
// ordinary entry), without one the HTML goes first and an old record is
// removed after it.
Error writeEntry(int64_t id, std::string_view fileHash, std::string_view html, std::string_view sourceDigest,
                 std::string_view root) {
  if (id <= 0) return {};
  if (str::trimSpace(html).empty()) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  std::lock_guard lock(writeLock(id));
  if (Error e = ensureDocHTMLCacheDir(id, root); !e.ok()) return e;
  const std::string sourcePath = docHTMLCacheSourcePath(id, root);
  if (!sourceDigest.empty()) {
    std::string record = sourceRecordJSON(sourceDigest, crypto::sha256Hex(html));
    if (Error e = fs::writeFileAtomic(sourcePath, record, 0644); !e.ok()) return e;
  }
  if (Error e = fs::writeFileAtomic(docHTMLCacheHTMLPath(id, root), html, 0644); !e.ok()) return e;
  if (sourceDigest.empty() && ::unlink(sourcePath.c_str()) != 0 && errno != ENOENT)
    return Error::make(fmt::format("cannot remove {}", sourcePath));
  return fs::writeFileAtomic(docHTMLCacheMetaPath(id, root), docHTMLCacheMetaJSON(fileHash), 0644);
}

}  // namespace

Error ensureDocHTMLCacheDir(int64_t id, std::string_view root) { return fs::mkdirAll(docHTMLCacheDir(id, root), 0755); }

std::string docHTMLCacheMetaJSON(std::string_view fileHash) {
  return "{\"file_hash\":" +
         nlohmann::json(std::string(fileHash)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ",\"updated_at\":0,\"version\":" + std::to_string(kDocHTMLCacheVersion) + "}";
}

Error WriteDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view html, std::string_view root) {
  return writeEntry(id, fileHash, html, "", root);
}

Error writeDocumentHTMLCacheFrom(int64_t id, std::string_view fileHash, std::string_view html,
                                 std::string_view markdown, std::string_view source, std::string_view root) {
  return writeEntry(id, fileHash, html, digestOf(markdown, source), root);
}

CacheRead readDocumentHTMLCache(int64_t id, std::string_view fileHash, std::string_view root) {
  if (id <= 0 || !metaMatches(id, fileHash, root)) return {};
  CacheRead r;
  if (!fs::readFile(docHTMLCacheHTMLPath(id, root), r.html).ok() || r.html.empty()) return {};
  r.hit = true;
  return r;
}

namespace {

// The entry for a text of the given digest; an empty digest is the stored
// text, whose entry has no record beside it.
CacheRead readEntry(int64_t id, std::string_view fileHash, std::string_view sourceDigest, std::string_view root) {
  if (id <= 0 || !metaMatches(id, fileHash, root)) return {};
  const std::string sourcePath = docHTMLCacheSourcePath(id, root);
  std::string htmlDigest;
  if (sourceDigest.empty()) {
    if (!fileMissing(sourcePath)) return {};
  } else {
    std::string record;
    json::ordered j;
    if (!fs::readFile(sourcePath, record).ok() || !json::parseOrdered(record, j) || !j.is_object()) return {};
    auto digest = j.find("source");
    if (digest == j.end() || !digest->is_string() || digest->get<std::string>() != sourceDigest) return {};
    auto html = j.find("html");
    if (html == j.end() || !html->is_string()) return {};
    htmlDigest = html->get<std::string>();
  }
  CacheRead r;
  if (!fs::readFile(docHTMLCacheHTMLPath(id, root), r.html).ok() || r.html.empty()) return {};
  if (!sourceDigest.empty() && crypto::sha256Hex(r.html) != htmlDigest) return {};
  r.hit = true;
  return r;
}

}  // namespace

CacheRead readDocumentHTMLCacheFrom(int64_t id, std::string_view fileHash, std::string_view markdown,
                                    std::string_view source, std::string_view root) {
  return readEntry(id, fileHash, digestOf(markdown, source), root);
}

bool documentHTMLCacheCurrent(int64_t id, std::string_view fileHash, std::string_view root) {
  if (id <= 0 || !metaMatches(id, fileHash, root)) return false;
  struct stat st {};
  return ::stat(docHTMLCacheHTMLPath(id, root).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void DeleteDocumentHTMLCache(int64_t id, std::string_view root) {
  if (id <= 0) return;
  ::unlink(docHTMLCacheHTMLPath(id, root).c_str());
  ::unlink(docHTMLCacheMetaPath(id, root).c_str());
  ::unlink(docHTMLCacheSourcePath(id, root).c_str());
}

Result<std::string> BuildDocumentHTMLFromRow(const tv::Map& row) {
  auto text = [&](const char* key) -> std::string_view {
    auto it = row.find(key);
    if (it == row.end() || !it->second.isString()) return {};
    return it->second.asString();
  };
  std::string_view md = text("content_md");
  if (md.empty()) md = text("content");
  if (md.empty()) return {"", {}};
  return RenderMarkdownToHTML(md);
}

namespace {

constexpr std::string_view kWaitOver = "render: the conversion another reader started did not end in time";

// Conversions in progress, by document, hash and text: later readers of
// the same text wait for the first one's result instead of converting it
// again.
struct Flight {
  bool done = false;
  Result<std::string> html;
};
std::mutex gFlightsMu;
std::condition_variable gFlightsCv;
std::unordered_map<std::string, std::shared_ptr<Flight>>& flights() {
  static std::unordered_map<std::string, std::shared_ptr<Flight>> m;
  return m;
}

// Converts the text and writes the cache, or takes the result of the same
// conversion running for another reader.
Result<std::string> convertOnce(int64_t id, std::string_view fileHash, std::string_view source,
                                const std::string& digest, std::string_view root) {
  std::string key =
      fmt::format("{}\n{}\n{}\n{}", root, id, fileHash, digest.empty() ? crypto::sha256Hex(source) : digest);
  const auto deadline = std::chrono::steady_clock::now() + kConversionWait;
  std::unique_lock lock(gFlightsMu);
  for (;;) {
    auto [it, first] = flights().try_emplace(key, nullptr);
    if (first) {
      auto flight = std::make_shared<Flight>();
      it->second = flight;
      lock.unlock();
      // The waiting readers learn the result however this ends.
      struct Land {
        const std::string& key;
        std::shared_ptr<Flight> flight;
        ~Land() {
          std::lock_guard relock(gFlightsMu);
          flight->done = true;
          flights().erase(key);
          gFlightsCv.notify_all();
        }
      } land{key, flight};
      flight->html = {{}, Error::make(ErrorKind::TimedOut, std::string(kWaitOver))};
      // Another reader may have finished this text between our look at
      // the cache and now.
      CacheRead cached = readEntry(id, fileHash, digest, root);
      Result<std::string> html;
      if (cached.hit) {
        html.value = std::move(cached.html);
      } else {
        html = RenderMarkdownToHTML(source);
        if (html.ok() && !html.value.empty()) ignoreError(writeEntry(id, fileHash, html.value, digest, root));
      }
      {
        std::lock_guard relock(gFlightsMu);
        flight->html = html;
      }
      return html;
    }
    std::shared_ptr<Flight> flight = it->second;
    if (!gFlightsCv.wait_until(lock, deadline, [&] { return flight->done; }))
      return {{}, Error::make(ErrorKind::TimedOut, std::string(kWaitOver))};
    // A conversion stopped because its own reader left says nothing about
    // the text: the next reader converts it.
    if (!isRenderClientGone(flight->html.err)) return flight->html;
  }
}

}  // namespace

bool isConversionWaitOver(const Error& e) { return e.is(ErrorKind::TimedOut); }

std::string documentContentHTML(int64_t id, std::string_view fileHash, std::string_view markdown,
                                const MarkdownRewriter& rewrite, std::string_view root, Error* renderError) {
  if (id < 1) return "";
  std::string source(markdown);
  if (rewrite && !str::trimSpace(markdown).empty()) source = rewrite(markdown);
  const std::string digest = digestOf(markdown, source);
  CacheRead cached = readEntry(id, fileHash, digest, root);
  if (cached.hit) return finalizeArticleHTML(cached.html);
  if (str::trimSpace(source).empty()) return "";
  Result<std::string> html = convertOnce(id, fileHash, source, digest, root);
  if (!html.ok() && renderError) *renderError = html.err;
  if (!html.ok() || html.value.empty()) return "";
  return finalizeArticleHTML(html.value);  // a failed cache write still gives the reader fresh HTML
}

}  // namespace tv::docs
