#include "docs/content_html.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/published.h"
#include "data/documents.h"
#include "db/row.h"
#include "docs/document_changes.h"
#include "docs/markdown_links.h"
#include "docs/render_workers.h"
#include "docs/store.h"
#include "site/directories.h"

namespace tv::docs {

namespace {
// One document's finished reader HTML with what it was made from.
struct ReaderHTML {
  const db::Database* db = nullptr;
  std::string root, fileHash;
  uint64_t version = 0;
  site::DirectorySnapshotPtr directories;
  std::chrono::steady_clock::time_point built;
  std::string html;      // empty: the document renders to nothing
  bool refused = false;  // the document cannot be rendered at all
  // The Markdown the HTML was made from (its digest) and that text with
  // its links rewritten, for answers that carry the text itself; no
  // rewritten text when the rewrite changed nothing.
  std::string markdownDigest, rewritten;
  bool rewriteChanged = false;
  bool busy = false;  // a passing state, not kept: the next view tries again
};
using ReaderHTMLPtr = std::shared_ptr<const ReaderHTML>;
using ReaderHTMLTable = std::unordered_map<int64_t, ReaderHTMLPtr>;

constexpr std::chrono::seconds kReaderHTMLLifetime{30};
// Bounds of the kept HTML; past either, the older half goes.
constexpr size_t kReaderHTMLMaxEntries = 2048;
constexpr size_t kReaderHTMLMaxBytes = 64u << 20;

tv::Published<ReaderHTMLTable>& readerHTML() {
  static tv::Published<ReaderHTMLTable> table;
  return table;
}

bool usable(const ReaderHTML& e, const db::Database* db, std::string_view root, std::string_view hash, uint64_t version,
            const site::DirectorySnapshotPtr& directories) {
  return e.db == db && e.root == root && e.fileHash == hash && e.version == version && e.directories == directories &&
         clock::steadyNow() - e.built < kReaderHTMLLifetime;
}

// Entries carry the version they were built under, so one built across an
// announced change is never used; no ticket is needed to keep it out.
void keep(int64_t id, ReaderHTMLPtr entry) {
  readerHTML().update([&](const std::shared_ptr<const ReaderHTMLTable>& cur) -> std::shared_ptr<const ReaderHTMLTable> {
    auto next = std::make_shared<ReaderHTMLTable>(cur ? *cur : ReaderHTMLTable{});
    (*next)[id] = entry;
    size_t bytes = 0;
    for (const auto& [key, e] : *next) bytes += e->html.size() + e->rewritten.size();
    if (next->size() > kReaderHTMLMaxEntries || bytes > kReaderHTMLMaxBytes) {
      std::vector<std::chrono::steady_clock::time_point> ages;
      for (const auto& [key, e] : *next) ages.push_back(e->built);
      std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
      auto cut = ages[ages.size() / 2];
      for (auto it = next->begin(); it != next->end();)
        it = it->second->built < cut && it->first != id ? next->erase(it) : std::next(it);
    }
    return next;
  });
}

// What an entry is made from: the document's id, content hash, project and
// path, and its Markdown as the row holds it (the stored text comes first).
struct EntrySource {
  int64_t id = 0;
  std::string hash;
  int64_t projectID = 0;
  std::string slug;
  const std::string* markdown = nullptr;  // nullptr: none
};

EntrySource sourceOf(const tv::Map& row) {
  const db::Row fields(row);
  EntrySource s;
  s.id = fields.int64("id");
  const tv::Value& fileHash = fields.value("file_hash");
  if (fileHash.isString()) s.hash = fileHash.asString();
  s.projectID = site::rowInt(row, "project_id");
  s.slug = site::rowText(row, "slug");
  s.markdown = rowMarkdown(row);
  return s;
}

EntrySource sourceOf(const data::DocumentRow& d) { return {d.id, d.fileHash, d.projectID, d.slug, &d.markdown()}; }

// The kept entry of the document, or one made now (and kept unless it is a
// passing state); nullptr for a document without an id.
ReaderHTMLPtr readerEntry(const db::DatabasePtr& db, const EntrySource& src, std::string_view root) {
  const int64_t id = src.id;
  if (id < 1) return nullptr;
  const std::string& hash = src.hash;
  uint64_t version = documentTreesVersion();
  site::DirectorySnapshotPtr directories = site::getCachedDirectories();
  if (auto table = readerHTML().snapshot()) {
    auto it = table->find(id);
    if (it != table->end() && usable(*it->second, db.get(), root, hash, version, directories)) return it->second;
  }
  auto entry = std::make_shared<ReaderHTML>();
  // Links to other Markdown files point at the published documents they name.
  LinkContext links;
  MarkdownRewriter rewrite;
  if (markdownLinkContext(db, src.projectID, src.slug, &links))
    rewrite = [&](std::string_view md) {
      std::string out = RewriteMarkdownLinks(db, links.projectID, links.prefix, links.documentPath, md);
      entry->rewriteChanged = out != md;
      if (entry->rewriteChanged) entry->rewritten = out;
      return out;
    };
  entry->db = db.get();
  entry->root = std::string(root);
  entry->fileHash = hash;
  entry->version = version;
  entry->directories = directories;
  entry->built = clock::steadyNow();
  const std::string markdown = documentOriginalMarkdown(db, id, src.markdown);
  entry->markdownDigest = crypto::sha256Hex(markdown);
  Error failed;
  {
    // A reader's page is converted whoever else converts meanwhile.
    ReaderConversion reader;
    entry->html = documentContentHTML(id, hash, markdown, rewrite, root, &failed);
  }
  // A text that cannot be rendered is said so on the page, never shown
  // as empty. A busy renderer or a reader who left is a passing state:
  // the next view tries again.
  if (!failed.ok()) {
    if (isRenderBusy(failed) || isRenderClientGone(failed) || isConversionWaitOver(failed)) {
      entry->busy = true;
      return entry;
    }
    entry->refused = true;
  }
  keep(id, entry);
  return entry;
}

void attachEntryHTML(const ReaderHTML& e, tv::Map& row) {
  if (!e.html.empty()) row["content_html"] = tv::Value(e.html);
  if (e.busy) row["content_render_busy"] = tv::Value(true);
  else if (e.refused) row["content_render_failed"] = tv::Value(true);
}

}  // namespace

void attachReaderDocumentContentHTML(const db::DatabasePtr& db, tv::Map& row, std::string_view root) {
  if (ReaderHTMLPtr e = readerEntry(db, sourceOf(row), root)) attachEntryHTML(*e, row);
}

ReaderContentHTML readerDocumentContentHTML(const db::DatabasePtr& db, const data::DocumentRow& d,
                                            std::string_view root) {
  ReaderContentHTML out;
  if (ReaderHTMLPtr e = readerEntry(db, sourceOf(d), root)) {
    out.html = e->html;
    out.busy = e->busy;
    out.failed = !e->busy && e->refused;
  }
  return out;
}

void attachReaderDocumentContent(const db::DatabasePtr& db, tv::Map& row, std::string_view root) {
  ReaderHTMLPtr e = readerEntry(db, sourceOf(row), root);
  if (!e) return rewriteDocumentMarkdownLinks(db, &row);
  attachEntryHTML(*e, row);
  // The text the entry was made from takes its rewritten form from the
  // entry; another text (content and content_md apart) is rewritten here.
  // The two usually hold the same text: it is hashed once.
  auto textAt = [&](const char* key) -> const std::string* {
    auto it = row.find(key);
    if (it == row.end() || !it->second.isString() || it->second.asString().empty()) return nullptr;
    return &it->second.asString();
  };
  const std::string* content = textAt("content");
  const std::string* md = textAt("content_md");
  const bool contentIsEntry = content && crypto::sha256Hex(*content) == e->markdownDigest;
  const bool mdIsEntry =
      md && (content && *md == *content ? contentIsEntry : crypto::sha256Hex(*md) == e->markdownDigest);
  std::optional<tv::Map> other;
  for (auto [key, present, isEntry] : {std::tuple{"content", content != nullptr, contentIsEntry},
                                       std::tuple{"content_md", md != nullptr, mdIsEntry}}) {
    if (!present) continue;
    if (isEntry) {
      if (e->rewriteChanged) row[key] = tv::Value(e->rewritten);
      continue;
    }
    if (!other) {
      other = row;
      rewriteDocumentMarkdownLinks(db, &*other);
    }
    row[key] = (*other)[key];
  }
}

void clearReaderDocumentContentHTML() { readerHTML().invalidate(); }

Error SyncDocumentHTMLCache(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite,
                            std::string_view root) {
  Error e = refreshDocumentHTMLCacheFiles(db, id, rewrite, root);
  if (e.ok() && id > 0 && db) invalidateDocumentTrees();
  return e;
}

Error refreshDocumentHTMLCacheFiles(const db::DatabasePtr& db, int64_t id, const MarkdownRewriter& rewrite,
                                    std::string_view root) {
  if (id <= 0 || !db) return {};
  auto loaded = data::documents::byID(*db, id);
  return refreshDocumentHTMLCacheFromRow(db, id, loaded.ok() ? std::move(loaded.value) : std::nullopt, rewrite, root);
}

Error refreshDocumentHTMLCacheFromRow(const db::DatabasePtr& db, int64_t id, std::optional<data::DocumentRow> row,
                                      const MarkdownRewriter& rewrite, std::string_view root) {
  if (id <= 0 || !db) return {};
  if (!row || row->status < 0) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  // The text the HTML is made from, before and after the link rewrite
  // (the links readers get): readers use the entry while their rewrite
  // gives the same text.
  std::string markdown = row->markdown();
  std::string source = markdown;
  if (!markdown.empty()) {
    LinkContext links;
    if (rewrite) source = rewrite(markdown);
    else if (markdownLinkContext(db, row->projectID, row->slug, &links))
      source = RewriteMarkdownLinks(db, links.projectID, links.prefix, links.documentPath, markdown);
  }
  Result<std::string> html = BuildDocumentHTMLFromRow(tv::Map{{"content_md", tv::Value(source)}});
  if (!html.ok()) return html.err;
  if (html.value.empty()) {
    DeleteDocumentHTMLCache(id, root);
    return {};
  }
  return writeDocumentHTMLCacheFrom(id, row->fileHash, html.value, markdown, source, root);
}

}  // namespace tv::docs
