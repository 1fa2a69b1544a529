// The documents list offers a document's public link only when readers can
// open it: published, approved while content review is on, and not below a
// hidden directory. Against the running server and the test MariaDB.
#include <gtest/gtest.h>

#include <string>

#include "manage_fixture.h"

namespace documents_list_links {

using tvtest::Browser;

class PublicLinks : public tvtest::AuthorManage {
 protected:
  void beforeStart() override {
    if (!reviewOn())
      exec(
          "INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '0') "
          "ON DUPLICATE KEY UPDATE config_value = '0'");
    approved_ = doc(ann_, guide_, "Approved", "guide/approved", 1, 1, 1000);
    pending_ = doc(ann_, guide_, "Pending", "guide/pending", 1, 0, 1001);
    rejected_ = doc(ann_, guide_, "Rejected", "guide/rejected", 1, 2, 1002);
    draft_ = doc(ann_, guide_, "Draft", "guide/draft", 0, 1, 1003);
    // guide/setup is a sub-directory; it is hidden here.
    exec("UPDATE tv_directories SET visible = 0 WHERE id = " + std::to_string(setupDir_));
    hidden_ = doc(ann_, guide_, "Hidden", "guide/setup/hidden", 1, 1, 1004);
  }
  virtual bool reviewOn() const { return true; }

  // Whether the list's row of the document carries the public link.
  bool offersLink(const std::string& body, int64_t id) {
    size_t row = body.find("<tr data-id=\"" + std::to_string(id) + "\"");
    EXPECT_NE(row, std::string::npos) << "document " << id << " is listed";
    if (row == std::string::npos) return false;
    std::string html = body.substr(row, body.find("</tr>", row) - row);
    return html.find("bx-link-external") != std::string::npos;
  }

  void expectLinks(bool pendingOpens) {
    Browser b(srv());
    b.signInAs(annSession_);
    auto page = b.get("/user/documents");
    ASSERT_EQ(page.status, 200) << page.body.substr(0, 300);
    struct Case {
      const char* what;
      int64_t id;
      bool link;
    } cases[] = {
        {"published and approved", approved_, true},  {"in review", pending_, pendingOpens},
        {"rejected", rejected_, pendingOpens},        {"a draft", draft_, false},
        {"below a hidden directory", hidden_, false},
    };
    for (const Case& c : cases) EXPECT_EQ(offersLink(page.body, c.id), c.link) << c.what;
  }

  int64_t approved_ = 0, pending_ = 0, rejected_ = 0, draft_ = 0, hidden_ = 0;
};

TEST_F(PublicLinks, OnlyForDocumentsReadersCanOpen) { expectLinks(false); }

class PublicLinksWithoutReview : public PublicLinks {
 protected:
  bool reviewOn() const override { return false; }
};

// With content review off every published document is public, whatever
// its review state.
TEST_F(PublicLinksWithoutReview, EveryPublishedDocumentOutsideHiddenDirectories) { expectLinks(true); }

}  // namespace documents_list_links
