#include "attach/references.h"

#include <algorithm>
#include <map>

#include <re2/re2.h>

#include "base/strings.h"
#include "base/url.h"
#include "db/row.h"

namespace tv::attach {

namespace {

const re2::RE2& gatewayLinkPattern() {
  static const re2::RE2 re(R"re((?i)/attach/dl/([^/?#\s)\]"']+))re");
  return re;
}

const re2::RE2& localPathPattern() {
  static const re2::RE2 re(R"((?i)/attach/\d{4}/\d{2}/\d{2}/([a-f0-9]{32})\.[a-z0-9]+)");
  return re;
}

void collectKeys(std::string_view text, std::set<std::string, std::less<>>& keys) {
  if (text.empty()) return;
  re2::StringPiece in(text.data(), text.size()), run;
  while (re2::RE2::FindAndConsume(&in, gatewayLinkPattern(), &run)) {
    std::string_view k = str::trimSpace(std::string_view(run.data(), run.size()));
    if (k.empty()) continue;
    std::string decoded;
    if (url::pathUnescape(k, decoded) && !decoded.empty())
      keys.insert(decoded);
    else
      keys.insert(std::string(k));
  }
  in = re2::StringPiece(text.data(), text.size());
  while (re2::RE2::FindAndConsume(&in, localPathPattern(), &run)) {
    keys.insert("local_" + std::string(str::trimSpace(std::string_view(run.data(), run.size()))));
  }
}

std::string textOf(const tv::Map& row, std::string_view col) {
  db::Row r(row);
  const tv::Value& v = r.value(col);
  return v.isString() ? v.asString() : "";
}

}  // namespace

ReferenceIndex::ReferenceIndex(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::string_view s = str::trimSpace(t);
    if (s.empty()) continue;
    if (!content_.empty()) content_.push_back('\n');
    content_.append(s);
    collectKeys(s, keys_);
  }
}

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
  int64_t after = 0;
  for (;;) {
    auto rows = db->GetAllPrepared("SELECT id, content_md, content FROM " + db->table("documents") +
                                       " WHERE id > ? ORDER BY id LIMIT " + std::to_string(kBatch),
                                   {after});
    if (!rows.ok()) return {ReferenceIndex(), rows.err};
    for (const auto& row : rows.value) {
      after = std::max(after, db::Row(row).int64("id"));
      std::string md(str::trimSpace(textOf(row, "content_md")));
      std::string html(str::trimSpace(textOf(row, "content")));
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
  while (!open.empty()) {
    auto rows = db->GetAllPrepared("SELECT id, content_md, content FROM " + db->table("documents") +
                                       " WHERE id > ? ORDER BY id LIMIT " + std::to_string(kBatch),
                                   {after});
    if (!rows.ok()) return {{}, rows.err};
    std::vector<std::string> texts;
    for (const auto& row : rows.value) {
      after = std::max(after, db::Row(row).int64("id"));
      for (const char* col : {"content_md", "content"}) texts.push_back(textOf(row, col));
    }
    ReferenceIndex index(texts);
    std::erase_if(open, [&](const RefCandidate* c) { return index.isReferenced(c->key, c->filename); });
    if (static_cast<int64_t>(rows.value.size()) < kBatch) break;
  }
  std::vector<int64_t> out;
  for (const RefCandidate* c : open) out.push_back(c->id);
  return {std::move(out), {}};
}

std::pair<std::vector<int64_t>, RefCounts> filterAttachmentIDsByRef(const db::DatabasePtr& db, std::string_view from,
                                                                    std::string_view where, const db::Args& args,
                                                                    const ReferenceIndex& index,
                                                                    std::string_view filter, std::string_view orderBy) {
  std::pair<std::vector<int64_t>, RefCounts> out;
  if (!db) return out;
  std::string sql = "SELECT a.id, a.attach_key, a.filename" + std::string(from);
  if (!str::trimSpace(where).empty()) sql += " WHERE " + std::string(where);
  std::string_view order = str::trimSpace(orderBy);
  sql += " ORDER BY " + (order.empty() ? std::string("a.id DESC") : std::string(order));
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return out;
  for (const auto& row : rows.value) {
    bool ref = index.isReferenced(textOf(row, "attach_key"), textOf(row, "filename"));
    (ref ? out.second.referenced : out.second.unreferenced)++;
    if (filter == "referenced" && !ref) continue;
    if (filter == "unreferenced" && ref) continue;
    if (int64_t id = db::Row(row).int64("id"); id > 0) out.first.push_back(id);
  }
  return out;
}

RefCounts computeAttachmentRefStats(const db::DatabasePtr& db, int64_t userID, const ReferenceIndex& index,
                                    std::string_view status) {
  RefCounts c;
  if (!db) return c;
  std::string sql = "SELECT attach_key, filename FROM " + db->table("doc_attachments");
  std::vector<std::string> conds;
  db::Args args;
  if (userID > 0) {
    conds.push_back("user_id = ?");
    args.push_back(userID);
  }
  if (!status.empty() && status != "-1") {
    conds.push_back("status = ?");
    args.push_back(tv::toInt64(tv::Value(status)));
  }
  if (!conds.empty()) sql += " WHERE " + str::join(conds, " AND ");
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return c;
  for (const auto& row : rows.value)
    (index.isReferenced(textOf(row, "attach_key"), textOf(row, "filename")) ? c.referenced : c.unreferenced)++;
  return c;
}

std::vector<tv::Map> loadAttachmentRowsByIDs(const db::DatabasePtr& db, std::string_view select,
                                             std::string_view from, const std::vector<int64_t>& ids,
                                             const ReferenceIndex& index) {
  std::vector<tv::Map> out;
  if (!db || ids.empty()) return out;
  std::string marks;
  db::Args args;
  for (int64_t id : ids) {
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(id);
  }
  auto rows = db->GetAllPrepared(std::string(select) + std::string(from) + " WHERE a.id IN (" + marks + ")", args);
  if (!rows.ok()) return out;
  std::map<int64_t, tv::Map> byID;
  for (auto& row : rows.value) {
    int64_t id = db::Row(row).int64("id");
    if (id <= 0) continue;
    row["is_referenced_flag"] = index.isReferenced(textOf(row, "attach_key"), textOf(row, "filename"));
    byID[id] = std::move(row);
  }
  for (int64_t id : ids)
    if (auto it = byID.find(id); it != byID.end()) out.push_back(it->second);
  return out;
}

std::string normalizeUserListOrder(std::string_view order) {
  return str::toLower(str::trimSpace(order)) == "asc" ? "asc" : "desc";
}

std::string attachmentListOrderSQL(std::string_view sort, std::string_view order) {
  if (str::toLower(str::trimSpace(sort)) == "filename")
    return normalizeUserListOrder(order) == "asc" ? "a.filename ASC, a.id DESC" : "a.filename DESC, a.id DESC";
  return "a.id DESC";
}

std::string toggleUserListOrder(std::string_view currentSort, std::string_view currentOrder, std::string_view column) {
  if (str::equalFold(currentSort, column)) return normalizeUserListOrder(currentOrder) == "asc" ? "desc" : "asc";
  return column == "filename" || column == "title" ? "asc" : "desc";
}

std::pair<std::string, std::string> recoverMangledSortOrder(std::string_view rawQuery, std::string_view sort,
                                                            std::string_view order) {
  std::pair<std::string, std::string> given{std::string(sort), std::string(order)};
  std::string_view raw = str::trimSpace(rawQuery);
  if (raw.empty()) return given;
  std::string decoded;
  if (!url::queryUnescape(raw, decoded) || decoded.empty() || decoded == raw) return given;
  std::string newSort, newOrder;
  bool sortSeen = false, orderSeen = false;
  url::parseQuery(decoded, [&](std::string&& k, std::string&& v) {
    if (k == "sort" && !sortSeen) {
      sortSeen = true;
      newSort = std::move(v);
    } else if (k == "order" && !orderSeen) {
      orderSeen = true;
      newOrder = std::move(v);
    }
  });
  std::pair<std::string, std::string> out = given;
  std::string s = str::toLower(str::trimSpace(newSort));
  if (!s.empty()) out.first = s;
  if (!str::trimSpace(newOrder).empty()) out.second = normalizeUserListOrder(newOrder);
  return out;
}

}  // namespace tv::attach
