// What the live preview reserves from the allowance of answers in flight,
// counted in the test's own process: the real start-up and route table on
// the test MariaDB, the request handed to the handler on this thread inside
// the answer scope the server opens around every handler. Text whose HTML
// escapes grow in JSON answers many times its length; the reservation
// covers the whole reply, and past the allowance the preview is busy.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/answer_budget.h"
#include "base/json.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/pages_fixture.h"
#include "support/db_fixture.h"
#include "support/in_process_site.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

class PreviewAllowance : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("previewallowance");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    int64_t admin =
        tvtest::insertRow(*mysql_->db(),
                          "INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES "
                          "('siteadmin', 'Site Admin', 'x', 'admin@example.com', 1, 1, 1714552200)");
    cookie_ = tvtest::sessionCookie(*mysql_->db(), admin, "siteadmin");
    site_ = std::make_unique<tvtest::InProcessSite>(mysql_->config());
  }
  void TearDown() override { tv::answers::setLimit(tv::answers::kSharedAnswerBytes); }

  // One preview of md inside an answer scope; the scope's hold is what the
  // handler reserved.
  struct Preview {
    tvtest::Exchange e;
    size_t reserved = 0;
    bool refused = false;
  };
  Preview preview(const std::string& md) {
    tv::http::Request r = tv::pages::testing::makeRequest(
        "POST", "/user/document_preview_render",
        {{"Host", "docs.test"}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}, {"Cookie", cookie_}});
    r.body = tv::json::encode(tv::Value::object({{"content", md}}));
    // Exempt: the process's allowance alone decides, not a client's share.
    tv::answers::Scope scope("127.0.0.1", true);
    Preview p;
    p.e = site_->serve(std::move(r));
    p.reserved = scope.hold().bytes();
    p.refused = scope.refused();
    return p;
  }

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<tvtest::InProcessSite> site_;
  std::string cookie_;
};

// A megabyte of each character: the reply is what the HTML's escapes make
// of it in JSON ("&gt;" is written "\u0026gt;", nine bytes for one), and
// the reservation is at least the reply.
TEST_F(PreviewAllowance, ReservesAtLeastTheWholeReply) {
  struct Case {
    char ch;
    size_t atLeast;  // bytes of reply per character of text
  } cases[] = {{'>', 9}, {'<', 9}, {'&', 10}, {'a', 1}};
  for (const Case& c : cases) {
    Preview p = preview("x" + std::string(kMiB, c.ch));
    const std::string& body = p.e.reply.body();
    ASSERT_EQ(p.e.reply.status(), 200) << c.ch << ": " << body.substr(0, 200);
    tv::Value reply;
    ASSERT_TRUE(tv::json::parse(body, reply)) << c.ch;
    ASSERT_EQ(reply.get("success"), tv::Value(true)) << c.ch << ": " << body.substr(0, 200);
    EXPECT_GE(body.size(), c.atLeast * kMiB) << c.ch;
    EXPECT_GE(p.reserved, body.size()) << c.ch << ": the reservation covers the reply";
    // Bounded too: the reply, the HTML it is made from twice, the text's room.
    EXPECT_LE(p.reserved, 3 * body.size() + 3 * (kMiB + 1)) << c.ch;
  }
}

// An allowance that holds the text's room but not the reply: the preview
// is refused as busy before it writes the reply, never answered past it.
TEST_F(PreviewAllowance, AReplyPastTheAllowanceIsBusy) {
  tv::answers::setLimit(12 * kMiB);
  Preview p = preview("x" + std::string(kMiB, '>'));
  EXPECT_EQ(p.e.reply.status(), 503) << p.e.reply.body().substr(0, 200);
  EXPECT_TRUE(p.refused);
  EXPECT_LT(p.e.reply.body().size(), size_t{4096});
  EXPECT_LE(p.reserved, 12 * kMiB);
  tv::answers::setLimit(tv::answers::kSharedAnswerBytes);
  Preview fine = preview("x" + std::string(kMiB, '>'));
  EXPECT_EQ(fine.e.reply.status(), 200) << "the same preview under the whole allowance";
}

}  // namespace
