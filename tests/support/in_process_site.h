// The real start-up and route table in the test's own process, on a
// database the test seeded: requests are handed to the handler on the
// calling thread the way the server does it, and each exchange counts the
// database statements it cost.
//
//   seed(*mysql->db());
//   tvtest::InProcessSite site(mysql->config());
//   tvtest::Exchange e = site.serve(tv::pages::testing::makeRequest("GET", "/", {{"Host", "docs.test"}}));
//   EXPECT_LE(e.statements, 3u);
//
// While it lives, the process works in the site's directory (config.json
// naming the database, administrator "siteadmin", marked installed) and the
// started handle is the process's database; both are put back on
// destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/response.h"
#include "support/recording_database.h"
#include "support/server_harness.h"

namespace tvtest {

// One request's answer and what it cost.
struct Exchange {
  tv::http::ResponseWriter reply;
  uint64_t statements = 0;
  std::vector<std::string> sql;  // only with Options::record
};

class InProcessSite {
 public:
  struct Options {
    // Files written into the working directory before start-up: path
    // relative to it, content.
    std::vector<std::pair<std::string, std::string>> files;
    // Puts a RecordingDatabase in front of the started handle, so each
    // exchange lists the statements it sent.
    bool record = false;
  };

  explicit InProcessSite(const tv::db::Settings& database) : InProcessSite(database, Options{}) {}
  InProcessSite(const tv::db::Settings& database, const Options& options);
  ~InProcessSite();
  InProcessSite(const InProcessSite&) = delete;
  InProcessSite& operator=(const InProcessSite&) = delete;

  // The working directory.
  const std::string& dir() const { return work_.dir(); }

  // Hands r, from the loopback client address, to the handler on this
  // thread. keptPagesFirst answers from the outermost table of finished
  // pages before routing, as the server's road does for a request that may
  // block.
  Exchange serve(tv::http::Request r, bool keptPagesFirst = false);
  // The recording handle in front of the database (Options::record), else nullptr.
  RecordingDatabase* recorder() const { return recorder_.get(); }

 private:
  TestServer work_;  // only its working directory
  std::filesystem::path cwd_;
  std::shared_ptr<RecordingDatabase> recorder_;
  tv::http::Handler handler_;
};

// Inserts through db; the new row's id (a failure is reported to the
// running test).
int64_t insertRow(tv::db::Database& db, const std::string& sql, const tv::db::Args& args = {});

// A session written to the user's row as a sign-in would; the Cookie
// header that carries it.
std::string sessionCookie(tv::db::Database& db, int64_t userID, const std::string& name);

}  // namespace tvtest
