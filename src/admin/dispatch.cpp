#include "accounts/admin_log.h"
#include "accounts/sign_in_guard.h"
#include "admin/console.h"
#include "admin/rules.h"
#include "base/strings.h"
#include "config/config.h"
#include "db/statement_limit.h"
#include "http/cache_scope.h"
#include "http/reply.h"
#include "pages/admin_csrf.h"
#include "session/session.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The login act: the administrator's user session goes on to the console,
// everyone else to the common sign-in page with a local return target.
void loginAct(W& w, R& r) {
  auto u = session::GetCurrentUser(r);
  if (u && isConfiguredAdmin(u->Username, u->GID)) {
    return http::redirect(w, r, "/admin", 302);
  }
  std::string target(str::trimSpace(r.queryValue("redirect")));
  http::redirect(w, r, buildUnifiedLoginURL(target.empty() ? "/admin" : target), 302);
}

const pages::AdminAct* findAct(const std::vector<pages::AdminAct>& acts, std::string_view act) {
  for (const auto& row : acts)
    if (row.name == act) return &row;
  return nullptr;
}

}  // namespace

void AdminHandler(W& w, R& r, std::string_view act, const std::vector<pages::AdminAct>& acts) {
  // Every answer of the console, its sign-in and redirects included, is the
  // asker's own.
  http::markAnswerPrivate(r);
  if (r.path == "/admin" && r.method == "POST" && r.queryValue("act").empty()) return handleAdminLogin(w, r);
  // A write that another site's page sent never reaches an act, token or not.
  if (accounts::refuseForeignWrite(w, r)) return;
  if (act == "login") return loginAct(w, r);
  const pages::AdminAct* row = findAct(acts, act);
  // Rows answered without an admin session (none so far but the sign-in).
  if (row && !row->needsSession) return row->handler(w, r);
  if (!checkAdminAuth(w, r)) return;
  accounts::writeAdminLog(r, act);
  // Every method but GET and HEAD carries the token, whatever the act.
  if (!pages::verifyAdminCSRF(w, r)) return;
  if (!row) return http::redirect(w, r, "/admin", 302);
  // The console's acts are batch work (exports, batch edits, reports):
  // their statements get the longer limit.
  auto limit = db::StatementTimeLimit::batch();
  row->handler(w, r);
}

}  // namespace tv::admin
