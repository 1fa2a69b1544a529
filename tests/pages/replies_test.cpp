// JSON replies, the admin CSRF token, the small lookup tables and the
// announcement helpers.
#include <gtest/gtest.h>

#include "pages/admin_csrf.h"
#include "pages/announce_helpers.h"
#include "pages/json_reply.h"
#include "pages/lookup_tables.h"
#include "pages/pages_fixture.h"

namespace {

using tv::pages::testing::makeRequest;
using tv::pages::testing::PagesTest;

TEST(JSONReplyTest, Envelope) {
  struct Case {
    bool success;
    std::string message;
    tv::Value data;
    std::string want;
  };
  const Case cases[] = {
      {true, "ok", tv::Value(), "{\"message\":\"ok\",\"success\":true}\n"},
      {false, "", tv::Value(), "{\"message\":\"\",\"success\":false}\n"},
      {true, "<a&b>", tv::Value::object({{"z", 1}, {"a", tv::List{}}}),
       "{\"data\":{\"a\":[],\"z\":1},\"message\":\"\\u003ca\\u0026b\\u003e\",\"success\":true}\n"},
      {true, "", tv::Value(false), "{\"data\":false,\"message\":\"\",\"success\":true}\n"},
      {true, "", tv::Value(""), "{\"data\":\"\",\"message\":\"\",\"success\":true}\n"},
  };
  for (const auto& c : cases) {
    tv::http::ResponseWriter w;
    tv::pages::jsonResponse(w, c.success, c.message, c.data);
    EXPECT_EQ(w.body(), c.want);
    EXPECT_EQ(w.header().get("Content-Type"), "application/json");
    EXPECT_EQ(w.status(), 200);
  }
}

// jsonResponse takes no status, so a handler that wants one other than 200 sets it on the writer
// first. The 403 must survive the JSON body written after it.
TEST(JSONReplyTest, EarlierStatus) {
  tv::http::ResponseWriter w;
  w.writeHeader(403);
  tv::pages::jsonResponse(w, false, "denied", tv::Value::object({{"x", "y"}}));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "{\"data\":{\"x\":\"y\"},\"message\":\"denied\",\"success\":false}\n");
}

// The failure has no data, the data reply no message and its data even when
// null; the status given, or the writer's.
TEST(JSONReplyTest, FailureAndDataReplies) {
  struct Case {
    bool failure;
    std::string message;
    tv::Value data;
    int status;
    int wantStatus;
    std::string want;
  };
  // A status of 0 means none was given, and a fresh writer then reports 200. In the fourth row the
  // message sits inside the data and must stay there, not move up to the top level of the reply.
  const Case cases[] = {
      {true, "Unknown API action.", tv::Value(), 400, 400, "{\"message\":\"Unknown API action.\",\"success\":false}\n"},
      {true, "<b>", tv::Value(), 0, 200, "{\"message\":\"\\u003cb\\u003e\",\"success\":false}\n"},
      {false, "", tv::Value(), 200, 200, "{\"data\":null,\"success\":true}\n"},
      {false, "", tv::Value::object({{"message", "saved"}}), 0, 200,
       "{\"data\":{\"message\":\"saved\"},\"success\":true}\n"},
      {false, "", tv::Value(tv::List{1, 2}), 201, 201, "{\"data\":[1,2],\"success\":true}\n"},
  };
  for (const auto& c : cases) {
    tv::http::ResponseWriter w;
    // One table serves both functions: a failure row ignores its data column, a data row its
    // message column.
    if (c.failure) {
      tv::pages::jsonFailure(w, c.message, c.status);
    } else {
      tv::pages::jsonSuccess(w, c.data, c.status);
    }
    EXPECT_EQ(w.body(), c.want);
    EXPECT_EQ(w.status(), c.wantStatus) << c.want;
    EXPECT_EQ(w.header().get("Content-Type"), "application/json");
  }
}

class CSRFTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // The base SetUp has to run first, because loadConfig writes to relative paths and relies on
    // the temporary directory being the current one. The spaces around the secret are deliberate,
    // so that the tests work with a secret that needs trimming.
    loadConfig("{}", R"({"token": {"secret": "  top-secret  "}})");
  }
  // The token the server hands a page of the admin session cookie.
  static std::string tokenOf(const std::string& cookie) {
    // Each call builds a new request, so two equal tokens cannot come from something remembered on
    // a request object.
    return tv::pages::AdminCSRFToken(makeRequest("GET", "/admin", {{"Cookie", "qm_admin_token=" + cookie}}));
  }
};

TEST_F(CSRFTest, TokenOfTheAdminCookie) {
  EXPECT_EQ(tv::pages::adminCSRFSecret(), "top-secret");
  auto r = makeRequest("GET", "/admin", {{"Cookie", "qm_admin_token=abc="}});
  const std::string token = tv::pages::AdminCSRFToken(r);
  // Lower-case hex, the same for every page of the session.
  EXPECT_EQ(token.size(), 64u) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(tokenOf("abc="), token);
  // The user cookie does not count; a blank admin cookie gives no token.
  auto user = makeRequest("GET", "/admin", {{"Cookie", "qm_token=abc="}});
  EXPECT_EQ(tv::pages::AdminCSRFToken(user), "");
  // The quotes let a cookie value of a single space stand in the header. It must count as no
  // session at all.
  auto blank = makeRequest("GET", "/admin", {{"Cookie", "qm_admin_token=\" \""}});
  EXPECT_EQ(tv::pages::AdminCSRFToken(blank), "");
  // A new session gives a new token.
  auto other = makeRequest("GET", "/admin", {{"Cookie", "qm_admin_token=xyz"}});
  EXPECT_NE(tv::pages::AdminCSRFToken(other), token);
  // Another secret gives the same session another token, so tokens seen
  // before the secret changed no longer pass.
  loadConfig("{}", R"({"token": {"secret": "another-secret"}})");
  EXPECT_NE(tokenOf("abc="), token);
  tv::http::ResponseWriter w;
  // The cookie is still the one the token was made for, and only the secret has changed. The check
  // must therefore measure the token against the present secret.
  auto post = makeRequest("POST", "/admin/users", {{"Cookie", "qm_admin_token=abc="}, {"X-CSRF-Token", token}});
  EXPECT_FALSE(tv::pages::verifyAdminCSRF(w, post));
}

// Two refusals are told apart: "unavailable" when the request has no session to derive a token
// from, "invalid" when the token sent is missing or does not match. The row without an admin
// cookie sends a good token and still gets the first, so a missing session outweighs the token.
TEST_F(CSRFTest, Verify) {
  const std::string token = tokenOf("sess");
  const std::string invalid =
      "{\"message\":\"Invalid security token. Please refresh the page and try again.\",\"success\":false}\n";
  const std::string unavailable =
      "{\"data\":{\"require_login\":true},\"message\":\"Security token unavailable. Please sign in again.\","
      "\"success\":false}\n";
  struct Case {
    std::string name, method, cookie, header, body;
    bool pass;
    std::string reply;
  };
  // The short row cuts the token to 63 characters, and the next keeps 64 but changes the content,
  // so neither a matching prefix nor a matching length is enough. A bad header is refused even
  // when the form field is right: the form is no second chance.
  const Case cases[] = {
      {"GET without cookie", "GET", "", "", "", true, ""},
      {"HEAD without cookie", "HEAD", "", "", "", true, ""},
      {"header", "POST", "sess", token, "", true, ""},
      {"header trimmed", "POST", "sess", "  " + token + " ", "", true, ""},
      {"form field, empty header", "POST", "sess", "", "_csrf=" + token, true, ""},
      {"header wins over form", "POST", "sess", "bad", "_csrf=" + token, false, invalid},
      {"one character short", "POST", "sess", token.substr(0, 63), "", false, invalid},
      {"right length, wrong token", "POST", "sess", std::string(64, 'a'), "", false, invalid},
      {"missing", "POST", "sess", "", "", false, invalid},
      {"no admin cookie", "POST", "", token, "", false, unavailable},
      {"DELETE is checked", "DELETE", "sess", "", "", false, invalid},
  };
  for (const auto& c : cases) {
    auto r = makeRequest(c.method, "/admin/users");
    // An empty cookie, header or body column leaves that part off the request altogether.
    if (!c.cookie.empty()) r.header.add("Cookie", "qm_admin_token=" + c.cookie);
    if (!c.header.empty()) r.header.add("X-CSRF-Token", c.header);
    if (!c.body.empty()) {
      // The body is only meant to be read as form fields, which this content type declares.
      r.header.add("Content-Type", "application/x-www-form-urlencoded");
      r.body = c.body;
    }
    tv::http::ResponseWriter w;
    EXPECT_EQ(tv::pages::verifyAdminCSRF(w, r), c.pass) << c.name;
    // A check that passes must write nothing, since the handler behind it still has its own reply
    // to send. Refusals keep status 200, so a caller has to go by the return value or the body.
    EXPECT_EQ(w.body(), c.reply) << c.name;
    EXPECT_EQ(w.status(), 200) << c.name;
  }
}

// Neither request has an X-CSRF-Token header, so the token can only be found in the query string
// or in the multipart part.
TEST_F(CSRFTest, TokenInAQueryOrMultipartField) {
  const std::string token = tokenOf("sess");
  auto q = makeRequest("POST", "/admin/favicon-clear?_csrf=" + token, {{"Cookie", "qm_admin_token=sess"}});
  tv::http::ResponseWriter w1;
  EXPECT_TRUE(tv::pages::verifyAdminCSRF(w1, q));

  auto m = makeRequest("POST", "/admin/favicon-upload",
                       {{"Cookie", "qm_admin_token=sess"}, {"Content-Type", "multipart/form-data; boundary=XX"}});
  // The framing is exact: CRLF line ends, a blank line between the part's headers and its value,
  // and two dashes before the boundary, with two more after the last one.
  m.body = "--XX\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\n" + token + "\r\n--XX--\r\n";
  tv::http::ResponseWriter w2;
  EXPECT_TRUE(tv::pages::verifyAdminCSRF(w2, m));
}

TEST_F(CSRFTest, NoSecretNoToken) {
  // This replaces the configuration of SetUp. A secret of blanks counts as no secret, so even a
  // request with an admin cookie gets no token and its POST is refused.
  loadConfig("{}", R"({"token": {"secret": "   "}})");
  auto r = makeRequest("POST", "/admin/users", {{"Cookie", "qm_admin_token=sess"}});
  EXPECT_EQ(tv::pages::AdminCSRFToken(r), "");
  tv::http::ResponseWriter w;
  EXPECT_FALSE(tv::pages::verifyAdminCSRF(w, r));
  EXPECT_NE(w.body().find("Security token unavailable."), std::string::npos);
}

// The reason is trimmed and lower-cased before the lookup, so "  MisInfo " finds "misinfo". An
// unknown or empty reason gives an empty key, which callers can use to reject it.
TEST(LookupTablesTest, ReportReasons) {
  EXPECT_EQ(tv::pages::reportReasonKey("spam"), "report_reason_spam");
  EXPECT_EQ(tv::pages::reportReasonKey("  MisInfo "), "report_reason_misinfo");
  EXPECT_EQ(tv::pages::reportReasonKey("other"), "report_reason_other");
  EXPECT_EQ(tv::pages::reportReasonKey("hate"), "");
  EXPECT_EQ(tv::pages::reportReasonKey(""), "");
}

TEST(AnnounceHelpersTest, TimeAndWantsJSON) {
  // Tests run with TZ=UTC.
  EXPECT_EQ(tv::pages::formatAnnounceTime(0), "\xE2\x80\x94");
  // Zero and negative times share one placeholder instead of showing a date around 1970.
  EXPECT_EQ(tv::pages::formatAnnounceTime(-3), "\xE2\x80\x94");
  EXPECT_EQ(tv::pages::formatAnnounceTime(1709631000), "2024-03-05 09:30");

  struct Case {
    const char* xrw;
    const char* accept;
    bool json;
  };
  // X-Requested-With matches in any letter case, but Accept is matched as written:
  // "application/json" counts anywhere in the list, the upper-case form does not.
  const Case cases[] = {
      {"XMLHttpRequest", "", true},    {"xmlhttprequest", "", true},  {"", "text/html, application/json", true},
      {"", "APPLICATION/JSON", false}, {"fetch", "text/html", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    auto r = makeRequest("POST", "/admin/announcements");
    if (*c.xrw) r.header.add("X-Requested-With", c.xrw);
    if (*c.accept) r.header.add("Accept", c.accept);
    EXPECT_EQ(tv::pages::announceWantsJSON(r), c.json) << c.xrw << " " << c.accept;
  }
}

}  // namespace
