// The review switch (enable_content_audit) changed in the database, not
// through the server, against the running server: once the settings are
// read again the kept document page follows it on the same request as the
// read API, both ways. The settings are read again every second here, and
// kept views would otherwise live an hour, so a page that follows late
// shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "docs/reactions_seed.h"
#include "support/wait_for.h"

using tvtest::HttpResponse;

namespace {

class ReviewSwitch : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    // In review: published, not yet approved.
    pending_ = doc(guide_, "Pending", "guide/pending", 1, 0, "# Pending\n\nWords under review.\n");
    setConfig("enable_content_audit", "0");
    ::setenv("TOLVEX_TEST_SETTINGS_SECONDS", "1", 1);
    ::setenv("TOLVEX_TEST_KEPT_VIEW_SECONDS", "3600", 1);
    restart();
    ::unsetenv("TOLVEX_TEST_SETTINGS_SECONDS");
    ::unsetenv("TOLVEX_TEST_KEPT_VIEW_SECONDS");
  }
  HttpResponse page() { return srv().get("/guide/" + pid(pending_) + "/pending", {{"Accept", "text/html"}}); }
  bool apiShows() { return tvtest::parseReply(srv().get("/api/documents/" + pid(pending_))).success(); }
  static bool shows(const HttpResponse& h) {
    return h.status == 200 && h.body.find("Words under review.") != std::string::npos;
  }

  int64_t pending_ = 0;
};

TEST_F(ReviewSwitch, AKeptPageFollowsASwitchChangedInTheDatabaseAsTheApiDoes) {
  struct Step {
    const char* value;
    bool shown;
  };
  ASSERT_TRUE(apiShows());
  // Viewed twice: the page is kept.
  ASSERT_TRUE(shows(page()));
  ASSERT_TRUE(shows(page()));
  for (const Step& step : {Step{"1", false}, Step{"0", true}}) {
    SCOPED_TRACE(std::string("enable_content_audit = ") + step.value);
    setConfig("enable_content_audit", step.value);
    ASSERT_TRUE(tvtest::waitUntil("the read API to follow the switch", [&] { return apiShows() == step.shown; }));
    HttpResponse h = page();
    EXPECT_EQ(shows(h), step.shown) << h.status << " " << h.body.substr(0, 300);
    // Kept again in the new state.
    EXPECT_EQ(shows(page()), step.shown);
  }
}

}  // namespace
