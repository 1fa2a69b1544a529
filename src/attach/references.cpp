/*
 * Decides whether an attachment is still named by a document. Document texts are read in batches
 * and turned into an index with two parts: a set of keys taken from links, and one joined text
 * searched for file names. The index is used in two ways. A shared copy is rebuilt after document
 * changes and handed to readers as a published snapshot, while the check of deletion candidates
 * reads the database afresh and narrows its list batch by batch. Both turn a failed read into an
 * error, since a partial index would make used files look unused.
 */
#include "attach/references.h"

#include <algorithm>
#include <atomic>

#include <re2/re2.h>

#include "base/log.h"
#include "base/published.h"
#include "base/rebuilder.h"
#include "base/strings.h"
#include "base/url.h"
#include "data/documents.h"
#include "docs/document_changes.h"

namespace tv::attach {

namespace {

// The key ends at the first slash, query, fragment, blank, quote or closing bracket, so a Markdown
// link to /attach/dl/ab%20c?x=1 yields ab%20c.
const re2::RE2& gatewayLinkPattern() {
  static const re2::RE2 re(R"re((?i)/attach/dl/([^/?#\s)\]"']+))re");
  return re;
}

// Captures only the 32 hex digits between the dated folder and the extension.
const re2::RE2& localPathPattern() {
  static const re2::RE2 re(R"((?i)/attach/\d{4}/\d{2}/\d{2}/([a-f0-9]{32})\.[a-z0-9]+)");
  return re;
}

// FindAndConsume moves its input forward, so the text is scanned once per pattern and the input is
// set back to the start in between.
void collectKeys(std::string_view text, std::set<std::string, std::less<>>& keys) {
  if (text.empty()) return;
  re2::StringPiece in(text.data(), text.size()), run;
  while (re2::RE2::FindAndConsume(&in, gatewayLinkPattern(), &run)) {
    std::string_view k = str::trimSpace(std::string_view(run.data(), run.size()));
    if (k.empty()) continue;
    std::string decoded;
    // A key that fails to decode, or decodes to nothing, is kept as written, so a malformed escape
    // still counts as a reference. For example a%2Fb is stored as a/b.
    if (url::pathUnescape(k, decoded) && !decoded.empty()) keys.insert(decoded);
    else keys.insert(std::string(k));
  }
  in = re2::StringPiece(text.data(), text.size());
  while (re2::RE2::FindAndConsume(&in, localPathPattern(), &run)) {
    // The prefix gives the hash the form local records use as their attach_key, so isReferenced
    // can compare the two directly.
    keys.insert("local_" + std::string(str::trimSpace(std::string_view(run.data(), run.size()))));
  }
}

// The last build: its index, or why there is none.
struct KeptIndex {
  ReferenceIndexPtr index;
  Error failed;
};

// Allocated once and never deleted, so a build running at process exit does not meet a destroyed
// object.
tv::Published<KeptIndex>& keptIndex() {
  static tv::Published<KeptIndex>* kept = new tv::Published<KeptIndex>();
  return *kept;
}

std::atomic<uint64_t> gBuilds{0};

// Every change of documents, drafts and the recycle bin included: the index
// covers documents in any state.
Rebuilder& rebuilder() {
  static Rebuilder& r = docs::rebuildOnDocumentChange("attachment references", [] {
    auto kept = std::make_shared<KeptIndex>();
    auto built = buildReferenceIndex(db::GetDB());
    if (built.ok()) kept->index = std::make_shared<const ReferenceIndex>(std::move(built.value));
    else {
      // A failed build is published too and replaces the earlier index, so readers get the error
      // and not an outdated answer.
      kept->failed = built.err;
      log::info("[attach] reference index not built: {}", built.err.message());
    }
    keptIndex().publish(std::move(kept));
    // Counted after publishing, failed builds included: whoever sees the new count also finds that
    // build's result published.
    gBuilds.fetch_add(1, std::memory_order_acq_rel);
  });
  return r;
}

}  // namespace

Result<ReferenceIndexPtr> keptReferenceIndex(std::chrono::milliseconds wait) {
  // The first call, and a call after a change, wait for the build that
  // holds it (one build for every caller waiting).
  rebuilder().awaitCurrent(wait);
  // Both checks below use one snapshot, so a build published meanwhile cannot mix its error with
  // another build's index.
  auto kept = keptIndex().snapshot();
  if (!kept) return {nullptr, Error::make("the attachment reference index is not built yet")};
  if (!kept->index) return {nullptr, kept->failed};
  return {kept->index, {}};
}

uint64_t referenceIndexBuilds() { return gBuilds.load(std::memory_order_acquire); }

ReferenceIndex::ReferenceIndex(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::string_view s = str::trimSpace(t);
    if (s.empty()) continue;
    // The line break stops a file name from matching across two texts, such as one ending in "re"
    // before one starting with "port.pdf".
    if (!content_.empty()) content_.push_back('\n');
    content_.append(s);
    collectKeys(s, keys_);
  }
}

// The key must match exactly, but the name may match inside a longer one: a.png is found in
// data.png. Such a chance match errs towards keeping the file.
bool ReferenceIndex::isReferenced(std::string_view key, std::string_view filename) const {
  std::string_view k = str::trimSpace(key);
  if (!k.empty() && keys_.count(k)) return true;
  std::string_view f = str::trimSpace(filename);
  return !f.empty() && !content_.empty() && content_.find(f) != std::string::npos;
}

Result<ReferenceIndex> buildReferenceIndex(const db::DatabasePtr& db) {
  if (!db) return {ReferenceIndex(), Error::make("database not initialized")};
  // Read a few documents at a time, as the deletion does: each row holds its
  // text twice.
  constexpr int64_t kBatch = 32;
  std::vector<std::string> texts;
  // The highest id read so far is where the next batch starts. A batch of fewer than 32 rows is
  // the last, so 64 documents take a third, empty read.
  int64_t after = 0;
  for (;;) {
    auto rows = data::documents::textsAfter(*db, after, kBatch);
    if (!rows.ok()) return {ReferenceIndex(), rows.err};
    for (const auto& doc : rows.value) {
      after = std::max(after, doc.id);
      std::string md(str::trimSpace(doc.contentMD));
      std::string html(str::trimSpace(doc.content));
      if (!md.empty()) texts.push_back(std::move(md));
      // The same text in both columns is indexed once.
      if (!html.empty() && (texts.empty() || html != texts.back())) texts.push_back(std::move(html));
    }
    if (static_cast<int64_t>(rows.value.size()) < kBatch) break;
  }
  return {ReferenceIndex(texts), {}};
}

Result<std::vector<int64_t>> unreferencedByAnyDocument(const db::DatabasePtr& db,
                                                       const std::vector<RefCandidate>& candidates) {
  if (!db) return {{}, Error::make("database not initialized")};
  // Documents per statement: each holds its text twice, so few at a time.
  constexpr int64_t kBatch = 32;
  std::vector<const RefCandidate*> open;
  for (const RefCandidate& c : candidates) open.push_back(&c);
  int64_t after = 0;
  // Each batch gets an index of its own, and candidates it names drop out. Reading stops early
  // once none are left; those still open after the last batch are unreferenced.
  while (!open.empty()) {
    auto rows = data::documents::textsAfter(*db, after, kBatch);
    if (!rows.ok()) return {{}, rows.err};
    std::vector<std::string> texts;
    for (auto& doc : rows.value) {
      after = std::max(after, doc.id);
      texts.push_back(std::move(doc.contentMD));
      texts.push_back(std::move(doc.content));
    }
    ReferenceIndex index(texts);
    std::erase_if(open, [&](const RefCandidate* c) { return index.isReferenced(c->key, c->filename); });
    if (static_cast<int64_t>(rows.value.size()) < kBatch) break;
  }
  std::vector<int64_t> out;
  for (const RefCandidate* c : open) out.push_back(c->id);
  return {std::move(out), {}};
}

}  // namespace tv::attach
