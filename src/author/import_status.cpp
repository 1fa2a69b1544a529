// document_upload_status: which files of an import batch were stored, for
// the dialog whose request got no reply. The batch's own record answers
// while the server remembers it; otherwise (a server started since, a batch
// forgotten) the writer's documents of the project created since the batch
// began answer, each path matched to the document stored at its path or at
// a numbered one below it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "author/document_store.h"
#include "author/import.h"
#include "base/clock.h"
#include "base/strings.h"
#include "data/documents.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

// How long the question waits for a request of the batch still running.
constexpr std::chrono::seconds kStatusWait{20};
// The writer's documents read at most when the batch is not remembered.
constexpr int64_t kStatusRowsMost = 20000;

int64_t formInt(http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.formValue(key)))));
}

// "-N" behind the stem, N a number from 2 on.
bool numberedBelow(std::string_view slug, std::string_view stem) {
  if (slug.size() < stem.size() + 2 || slug.substr(0, stem.size()) != stem || slug[stem.size()] != '-') return false;
  std::string_view n = slug.substr(stem.size() + 1);
  return n[0] != '0' && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The batch's files found among the writer's documents created since it
// began: first each path whose own slug a document holds, then the paths
// left to the documents at a numbered slug below theirs, in id order. Slugs
// are compared in ASCII lower case, as the database compares them.
std::vector<std::optional<BatchFile>> storedSince(const std::vector<std::string>& stems,
                                                  const std::vector<data::documents::AuthoredSlug>& rows) {
  std::vector<std::optional<BatchFile>> out(stems.size());
  std::vector<bool> used(rows.size(), false);
  std::vector<std::string> slugs;
  slugs.reserve(rows.size());
  for (const auto& row : rows) slugs.push_back(str::asciiLower(row.slug));
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < stems.size(); ++i) {
      if (out[i] || stems[i].empty()) continue;
      const std::string stem = str::asciiLower(stems[i]);
      for (size_t k = 0; k < rows.size(); ++k) {
        if (used[k] || !(pass == 0 ? slugs[k] == stem : numberedBelow(slugs[k], stem))) continue;
        used[k] = true;
        out[i] = BatchFile{rows[k].id, rows[k].slug, stems[i]};
        break;
      }
    }
  }
  return out;
}

}  // namespace

void userDocumentUploadStatus(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  auto refuse = [&](std::string_view key) { pages::jsonFailure(w, pages::T(r, key)); };
  if (r.method != "POST") return refuse("user_api_invalid_method");
  db::DatabasePtr db = db::GetDB();
  if (!db) return refuse("user_api_system_busy");
  const std::string batch(str::trimSpace(r.formValue("batch")));
  const std::vector<std::string> sent = r.postForm().all("paths");
  const int64_t since = formInt(r, "since");
  if (!validImportBatchID(batch) || sent.size() > kImportStatusPathsMost || since <= 0) {
    return refuse("user_invalid_request");
  }
  WriterFacts facts = loadWriterFacts(db, user);
  const int64_t projectID = formInt(r, "project_id");
  ImportTarget t;
  if (std::string why = resolveImportTarget(db, facts, projectID, formInt(r, "directory_id"), t); !why.empty()) {
    return refuse(why);
  }

  // The paths as the import read them (a blank one names no file).
  std::vector<std::string> paths;
  paths.reserve(sent.size());
  for (const std::string& p : sent) paths.push_back(str::trimSpace(p).empty() ? "" : importFilePath(p, ""));
  BatchLookup found = lookUpImportBatch(user.UserID, projectID, batch, paths, kStatusWait);
  if (!found.known) {
    auto cfg = core::GetConfig();
    std::vector<std::string> stems;
    stems.reserve(paths.size());
    for (const std::string& p : paths)
      stems.push_back(p.empty() ? "" : site::normalizeLogicalPath(importLogicalPath(t, p, cfg.get())));
    auto rows = data::documents::slugsAuthoredSince(*db, projectID, user.UserID, since, kStatusRowsMost);
    if (!rows.ok()) return refuse("user_api_system_busy");
    found.files = storedSince(stems, rows.value);
  }
  tv::List stored, renamed;
  bool any = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    stored.emplace_back(found.files[i].has_value());
    if (!found.files[i]) continue;
    any = true;
    std::string line = importStoredAsLine(r, importLinePath(paths[i]), *found.files[i]);
    if (!line.empty()) renamed.emplace_back(std::move(line));
  }
  tv::Map data{{"stored", tv::Value(std::move(stored))},
               {"renamed", renamed.empty() ? tv::Value() : tv::Value(std::move(renamed))},
               {"running", found.running}};
  if (any) data["redirect_url"] = importRedirectURL(t);
  pages::jsonResponse(w, true, "", tv::Value(std::move(data)));
}

}  // namespace tv::author
