#include "support/in_process_site.h"

#include <gtest/gtest.h>

#include "app/routes.h"
#include "app/startup.h"
#include "base/crypto.h"
#include "base/json.h"
#include "site/kept_pages.h"
#include "support/site_fixture.h"

namespace tvtest {

InProcessSite::InProcessSite(const tv::db::Settings& database, const Options& options) {
  cwd_ = std::filesystem::current_path();
  work_.writeConfig("\"database\": " + tv::json::encode(databaseConfig(database)) +
                    ", \"admin\": {\"username\": \"siteadmin\"}");
  for (const auto& [path, content] : options.files) work_.writeFile(path, content);
  work_.markInstalled();
  std::filesystem::current_path(work_.dir());
  tv::app::StartNormalServices();
  if (options.record) {
    recorder_ = std::make_shared<RecordingDatabase>(tv::db::GetDB());
    tv::db::SetDB(recorder_);
  }
  handler_ = tv::app::BuildHandler();
}

InProcessSite::~InProcessSite() {
  std::filesystem::current_path(cwd_);
  tv::db::SetDB(nullptr);
}

Exchange InProcessSite::serve(tv::http::Request r, bool keptPagesFirst) {
  r.remoteAddr = "127.0.0.1:40000";
  Exchange e;
  if (recorder_) recorder_->take();
  const uint64_t before = tv::db::statementsOnThisThread();
  if (!keptPagesFirst || !tv::site::answerFromFinishedPage(e.reply, r)) handler_(e.reply, r);
  e.statements = tv::db::statementsOnThisThread() - before;
  if (recorder_) e.sql = recorder_->take();
  return e;
}

int64_t insertRow(tv::db::Database& db, const std::string& sql, const tv::db::Args& args) {
  auto r = db.InsertPrepared(sql, args);
  EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
  return r.value;
}

std::string sessionCookie(tv::db::Database& db, int64_t userID, const std::string& name) {
  std::string token = tv::crypto::randomHex(22);
  auto up = db.UpdatePrepared("UPDATE tv_users SET login_token = ?, token_expire_at = ? WHERE userid = ?",
                              {tv::crypto::sha256Hex(token), int64_t{4102444800}, userID});
  EXPECT_TRUE(up.ok()) << up.err.message();
  return "qm_token=" + token + "; qm_uid=" + std::to_string(userID) + "; qm_uname=" + name;
}

}  // namespace tvtest
