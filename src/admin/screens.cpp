/*
 * Answers the requests for the console's own screens and for the schema endpoints. A page handler
 * gathers its data into a template value, takes the common frame from adminBaseData and hands both
 * to renderPage; a render error is only logged. The activity log can leave as JSON instead, built
 * from the same records, while the schema handlers answer in JSON apart from a refused method. No
 * handler keeps state between requests: what they show is read anew from the database, the log or
 * the agreement file.
 */
#include "admin/screens.h"

#include <sys/stat.h>

#include <ctime>

#include "accounts/admin_log.h"
#include "admin/flash.h"
#include "admin/rules.h"
#include "admin/store.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/localtime.h"
#include "base/log.h"
#include "data/documents.h"
#include "db/database.h"
#include "db/migrations.h"
#include "docs/document_url.h"
#include "docs/render.h"
#include "http/reply.h"
#include "i18n/install.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/compliance.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr int kRecentDocuments = 4;

// Both branches carry the same ten fields under different keys, so a new field has to be added to
// each. The flag is copied as it stands, which means IsSuspicious must be set before the call.
tv::Value recordValue(const accounts::AdminLogRecord& rec, bool display) {
  // JSON keys for the reply, field names for the template.
  if (!display) {
    return tv::Value::object({{"time", rec.Time},
                              {"ts", rec.Timestamp},
                              {"username", rec.Username},
                              {"ip", rec.IP},
                              {"act", rec.Act},
                              {"method", rec.Method},
                              {"path", rec.Path},
                              {"user_agent", rec.UserAgent},
                              {"query", rec.Query},
                              {"is_suspicious", rec.IsSuspicious}});
  }
  return tv::Value::object({{"Time", rec.Time},
                            {"Timestamp", rec.Timestamp},
                            {"Username", rec.Username},
                            {"IP", rec.IP},
                            {"Act", rec.Act},
                            {"Method", rec.Method},
                            {"Path", rec.Path},
                            {"UserAgent", rec.UserAgent},
                            {"Query", rec.Query},
                            {"IsSuspicious", rec.IsSuspicious}});
}

std::string rfc3339(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  // Nineteen characters of date and time plus five of offset make 24, so 40 leaves room for the
  // terminator.
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  // +0000 → Z, +0800 → +08:00.
  if (s.size() >= 5) {
    // strftime writes the offset without a colon, while RFC 3339 wants one. The last five
    // characters are cut off and put back in the other form, so "2024-05-01T08:00:00+0800" ends in
    // "+08:00".
    std::string off = s.substr(s.size() - 5);
    s.resize(s.size() - 5);
    s += off == "+0000" ? "Z" : off.substr(0, 3) + ":" + off.substr(3);
  }
  return s;
}

// A time of zero or below counts as not set and shows as "-" instead of a date around 1970.
std::string monthDayTime(int64_t t) { return t > 0 ? formatLocalTime(t, "%m-%d %H:%M") : "-"; }

// The document's public address as every document screen builds it from
// the fetched row (id, project and slug); "" when it has none.
std::string publicURLOf(const db::DatabasePtr& db, const data::documents::RecentChange& d) {
  // The keys are the column names of a fetched row, not the member names of RecentChange. A
  // missing title goes in as a null value, not as an empty string.
  tv::Map row{{"id", d.id},
              {"project_id", d.projectID},
              {"title", d.title ? tv::Value(*d.title) : tv::Value()},
              {"slug", d.slug},
              {"status", d.status},
              {"audit_status", d.auditStatus},
              {"view_count", d.viewCount},
              {"updated_at", d.updatedAt}};
  docs::attachDocumentPublicURL(db, &row);
  // The result is looked up with find and its type is checked, so a row left without an address,
  // or with a null one, gives "" and adds no key.
  auto it = row.find("url");
  return it != row.end() && it->second.isString() ? it->second.asString() : std::string();
}

}  // namespace

void adminDashboard(W& w, R& r) {
  auto db = db::GetDB();
  DashboardCounts c = loadDashboardCounts(db.get());
  tv::List recent;
  // Every listed document passes through publicURLOf, so raising kRecentDocuments also raises the
  // number of addresses worked out for each dashboard view.
  for (const auto& d : loadRecentDocuments(db.get(), kRecentDocuments)) {
    recent.push_back(tv::Value::object({{"id", d.id},
                                        {"status", d.status},
                                        {"audit_status", d.auditStatus},
                                        {"view_count", d.viewCount},
                                        {"updated_at", d.updatedAt},
                                        {"title", d.title.value_or("Untitled")},
                                        {"updated_at_str", monthDayTime(d.updatedAt)},
                                        {"url", publicURLOf(db, d)}}));
  }
  tv::Value data = tv::Value::object({{"UserCount", c.users},
                                      {"DocumentCount", c.documents},
                                      {"PublishedCount", c.published},
                                      {"PendingCount", c.pending},
                                      {"DraftCount", c.drafts},
                                      {"RejectedCount", c.rejected},
                                      {"ViewCount", c.views},
                                      {"LikeCount", c.likes},
                                      {"CategoryCount", c.categories},
                                      {"RecentDocuments", tv::Value(std::move(recent))}});
  // A form post that redirects to the console shows its outcome here once.
  if (auto [message, type] = popAdminFlash(w, r); !message.empty()) {
    // Both keys are set together or not at all, so the template finds a type only beside a
    // message.
    data["Flash"] = message;
    data["FlashType"] = type;
  }
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_dashboard"), "admin-dashboard");
  if (Error e = pages::renderPage(w, 200, "admin/main.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminProductAgreement(W& w, R& r) {
  if (r.method != "GET" && r.method != "HEAD") return http::error(w, "method not allowed", 405);
  // The query value and the cookie are both handed over and ResolveInstallLang settles which one
  // counts; a missing cookie is passed as "".
  const std::string lang =
      i18n::ResolveInstallLang(r.queryValue("lang"), r.cookie(i18n::kInstallLangCookie).value_or(""));
  std::string agreement, path;
  Error read = site::LoadProductAgreementHTML(lang, agreement, path);
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_product_agreement"), "admin-product-agreement");
  // A failed read does not end the request. The page still goes out with status 200, with the
  // error in its frame and the path that was tried in its data.
  if (!read.ok()) {
    log::info("[Admin] failed to read product agreement ({}): {}", path, read.message());
    frame.FlashError = pages::T(r, "admin_product_agreement_read_failed");
  }
  // The file is ours, but the page inserts it as markup: only what the
  // document policy allows reaches the console.
  tv::Value data = tv::Value::object(
      {{"AgreementHTML", docs::SanitizeDocHTML(agreement)}, {"AgreementSourcePath", path}, {"HeroIcon", "bx-receipt"}});
  if (Error e = pages::renderPage(w, 200, "admin/product_agreement.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminLogView(W& w, R& r) {
  const std::string dir = accounts::adminLogDir();
  // A failure can be ignored here: if the directory is missing, the stat below fails and the file
  // list stays empty.
  ignoreError(fs::mkdirAll(dir, 0755));
  tv::List files, filesJSON;
  struct stat st {};
  if (::stat((dir + "/" + accounts::kAdminLogFile).c_str(), &st) == 0) {
    std::string modStr = formatLocalTime(st.st_mtime, "%Y-%m-%d %H:%M:%S");
    files.push_back(tv::Value::object({{"Name", accounts::kAdminLogFile},
                                       {"Size", static_cast<int64_t>(st.st_size)},
                                       {"ModTime", rfc3339(st.st_mtime)},
                                       {"ModTimeStr", modStr},
                                       {"Active", true}}));
  }
  // The stat above ran before this call, so the size and time shown describe the file as it was
  // until then.
  std::vector<accounts::AdminLogRecord> recs = accounts::compactAdminLog();
  int64_t suspicious = 0;
  tv::List logs, logsJSON;
  // Walking backwards puts the last record first on the screen. Each record is flagged before
  // recordValue copies it, otherwise the copies would carry the old flag.
  for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
    // The flag is worked out at each view and replaces the one in the record, so a changed rule
    // applies to old records too.
    it->IsSuspicious = isSuspiciousLog(*it);
    if (it->IsSuspicious) ++suspicious;
    logs.push_back(recordValue(*it, true));
    logsJSON.push_back(recordValue(*it, false));
  }
  // The JSON reply writes an empty list as null. The template below gets real lists, empty or not.
  auto listOrNull = [](tv::List l) { return l.empty() ? tv::Value() : tv::Value(std::move(l)); };

  // This branch returns before the frame is built; the counts and limits are the same ones the
  // page shows.
  if (r.queryValue("format") == "json") {
    tv::Value data = tv::Value::object({{"files", listOrNull(files)},
                                        {"current_file", accounts::kAdminLogFile},
                                        {"logs", listOrNull(std::move(logsJSON))},
                                        {"suspicious_count", suspicious},
                                        {"max_records", static_cast<int64_t>(accounts::kAdminLogKeep)}});
    // The records hold user names and addresses in any script: the reply
    // names its character set.
    return pages::writeExactJSON(
        w, 200, tv::json::encodeReply(tv::Value(tv::Map{{"success", true}, {"data", std::move(data)}})),
        "application/json; charset=utf-8");
  }
  tv::Value data = tv::Value::object({{"Files", tv::Value(std::move(files))},
                                      {"CurrentFile", accounts::kAdminLogFile},
                                      {"Logs", tv::Value(std::move(logs))},
                                      {"SuspiciousCount", suspicious},
                                      {"MaxRecords", static_cast<int64_t>(accounts::kAdminLogKeep)}});
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_log"), "admin-log");
  if (Error e = pages::renderPage(w, 200, "admin/admin_log.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[AdminLog] 渲染模板失败: {}", e.message());
  }
}

void adminSchemaStatus(W& w, R& r) {
  // Unlike the agreement screen, this one refuses HEAD as well.
  if (r.method != "GET") return http::error(w, "Method Not Allowed", 405);
  auto st = db::GetSchemaMigrateStatus();
  if (!st.ok()) return pages::jsonResponse(w, false, st.err.message());
  pages::jsonResponse(w, true, "", tv::Value::object({{"schema", db::SchemaMigrateStatusValue(st.value)}}));
}

void adminSchemaMigrate(W& w, R& r) {
  // Migrating changes the database, so a plain link or a page load with GET must not start it.
  if (r.method != "POST") return http::error(w, "Method Not Allowed", 405);
  auto applied = db::ApplyPendingSchemaMigrations(data::documents::schemaMigrationSteps());
  // An empty vector becomes null rather than an empty list; {7, 8} becomes [7, 8].
  auto versions = [](const std::vector<int>& v) {
    if (v.empty()) return tv::Value();
    tv::List l;
    for (int x : v) l.push_back(x);
    return tv::Value(std::move(l));
  };
  // The value is read even when there is an error, so versions that it lists as applied before the
  // failure still reach the caller.
  if (!applied.ok()) {
    return pages::jsonResponse(w, false, applied.err.message(),
                               tv::Value::object({{"applied", versions(applied.value)}}));
  }
  // The status is read after the migrations so that the reply describes the new state. If only
  // this read fails, the migration still counts as a success and "schema" is null.
  auto st = db::GetSchemaMigrateStatus();
  tv::Value schema = st.ok() ? db::SchemaMigrateStatusValue(st.value) : tv::Value();
  // An empty list means nothing was pending, which is a success too, with a message of its own.
  pages::jsonResponse(w, true, applied.value.empty() ? "数据库已是最新" : "数据库升级完成",
                      tv::Value::object({{"applied", versions(applied.value)}, {"schema", std::move(schema)}}));
}

}  // namespace tv::admin
