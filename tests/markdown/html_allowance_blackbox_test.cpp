// A document whose page would swell far past its text ("a>>>...": every ">"
// is written "&gt;") saved through the real binary: just past the HTML
// allowance it is refused with a reason that names the size to aim for,
// just under it the save goes through.
#include <gtest/gtest.h>

#include <string>

#include "author/save_fixture.h"
#include "base/json.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

class HTMLAllowance : public tvtest::WriterSite {
 protected:
  // The save's body written by hand: the JSON encoder would write each ">"
  // as six bytes.
  Reply saveSwelling(Browser& b, size_t gts, const std::string& file) {
    std::string body = "{\"project_id\":" + std::to_string(site_) + ",\"directory_id\":" + std::to_string(guideDir_) +
                       ",\"title\":\"Big gt\",\"file_path\":\"" + file + "\",\"action\":\"draft\",\"content\":\"" +
                       "# Big gt\\n\\na" + std::string(gts, '>') + "\"}";
    return tvtest::parseReply(b.request("POST", "/user/document_save",
                                        {{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, body));
  }
};

TEST_F(HTMLAllowance, ASwellingDocumentIsRefusedJustPastItAndSavedJustUnder) {
  Browser ann = as(annSession_);
  const size_t ceiling = size_t{16} << 20;  // bytes of HTML
  struct Case {
    const char* name;
    size_t gts;
    bool saved;
  } cases[] = {
      {"just past: 64 bytes of HTML over", ceiling / 4 + 16, false},
      {"just under: 4 KB of HTML to spare", ceiling / 4 - 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = saveSwelling(ann, c.gts, std::string(c.saved ? "under" : "past") + ".md");
    ASSERT_EQ(r.http.status, 200) << r.http.body.substr(0, 300);
    ASSERT_TRUE(r.json.isMap()) << r.http.body.substr(0, 300);
    EXPECT_EQ(r.success(), c.saved) << r.message();
    if (!c.saved) {
      EXPECT_NE(r.message().find("the page it makes would be larger than 16 MB"), std::string::npos) << r.message();
    }
  }
  // The refused one was not stored; the other was, with its whole text.
  auto rows = db().GetAllPrepared("SELECT slug, LENGTH(content_md) AS n FROM tv_documents WHERE title = 'Big gt'", {});
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_NE(text(rows.value[0], "slug").find("under"), std::string::npos) << text(rows.value[0], "slug");
  EXPECT_EQ(num(rows.value[0], "n"), static_cast<int64_t>(std::string("# Big gt\n\na").size() + cases[1].gts));
  ASSERT_TRUE(srv().running()) << srv().log().substr(0, 2000);
}

}  // namespace
