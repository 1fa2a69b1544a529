/*
 * Collects the attachment keys and the full text of published documents so that later lookups need
 * no further queries. buildAttachRefIndex reads both text columns, the constructor joins the texts
 * and extracts keys with two link patterns, and isReferenced tries the key set before searching
 * the text for the file name.
 */
#include "attach/user_attachments_refs.h"

#include <re2/re2.h>

#include "base/strings.h"
#include "base/url.h"

namespace tv::attach {

namespace {

const re2::RE2& gatewayRE() {
  // The key ends at a slash, query, fragment, space, quote or closing bracket:
  // "/attach/dl/abc?x=1" captures "abc".
  static const re2::RE2 re(R"((?i)/attach/dl/([^/?#\s)\]"']+))");
  return re;
}
const re2::RE2& localPathRE() {
  // Captures the 32 hex digits of a dated path such as "/attach/2024/03/05/<digits>.png".
  // collectKeys puts "local_" before them to form the key.
  static const re2::RE2 re(R"((?i)/attach/\d{4}/\d{2}/\d{2}/([a-f0-9]{32})\.[a-z0-9]+)");
  return re;
}

void collectKeys(std::string_view text, std::set<std::string, std::less<>>& keys) {
  re2::StringPiece in(text.data(), text.size());
  std::string run;
  while (re2::RE2::FindAndConsume(&in, gatewayRE(), &run)) {
    std::string t(str::trimSpace(run));
    if (t.empty()) continue;
    std::string decoded;
    // Links may carry the key percent-encoded, while lookups use the plain key. If decoding fails,
    // the text is kept as written.
    if (url::pathUnescape(t, decoded) && !decoded.empty()) keys.insert(decoded);
    else keys.insert(t);
  }
  in = re2::StringPiece(text.data(), text.size());
  while (re2::RE2::FindAndConsume(&in, localPathRE(), &run)) keys.insert("local_" + std::string(str::trimSpace(run)));
}

std::string textOf(const Value& v) { return v.isString() ? v.asString() : std::string(); }

}  // namespace

AttachRefIndex::AttachRefIndex(const std::vector<std::string>& texts) {
  for (const auto& raw : texts) {
    std::string_view t = str::trimSpace(raw);
    if (t.empty()) continue;
    // The line break keeps a file name from matching across the end of one document and the start
    // of the next.
    if (!content_.empty()) content_ += '\n';
    content_ += t;
    collectKeys(t, keys_);
  }
}

bool AttachRefIndex::isReferenced(std::string_view keyIn, std::string_view nameIn) const {
  std::string_view key = str::trimSpace(keyIn);
  if (!key.empty() && keys_.find(key) != keys_.end()) return true;
  std::string_view name = str::trimSpace(nameIn);
  return !name.empty() && !content_.empty() && content_.find(name) != std::string::npos;
}

AttachRefIndex buildAttachRefIndex(const db::DatabasePtr& db, int64_t userID, bool* ok) {
  if (ok) *ok = true;
  if (!db) return {};
  Result<db::Rows> rows;
  if (userID > 0) {
    rows = db->GetAllPrepared("SELECT d.content_md, d.content FROM " + db->table("documents") + " d JOIN " +
                                  db->table("projects") +
                                  " p ON p.id = d.project_id WHERE p.user_id = ? AND p.status = 1 AND d.status = 1",
                              {Value(userID)});
  } else {
    rows = db->GetAllPrepared("SELECT content_md, content FROM " + db->table("documents") + " WHERE status = 1");
  }
  if (!rows.ok()) {
    if (ok) *ok = false;
    return {};
  }
  std::vector<std::string> texts;
  for (const auto& row : rows.value) {
    // Both columns are indexed, since a link or name found in either one counts as a reference.
    for (const char* col : {"content_md", "content"}) {
      auto it = row.find(col);
      if (it == row.end()) continue;
      std::string t(str::trimSpace(textOf(it->second)));
      if (!t.empty()) texts.push_back(std::move(t));
    }
  }
  return AttachRefIndex(texts);
}

}  // namespace tv::attach
