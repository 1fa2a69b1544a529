// The site's own absolute addresses (the document page's canonical link,
// og:url and JSON-LD, the read API's breadcrumbs, sitemap.xml and
// robots.txt's Sitemap line) against the running binary: once
// admin.site_url is set they are that address whatever a client's Host or
// forwarding headers say, so a shared cache in front never hands a forged
// host to later readers; while it is empty they follow the request.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "docs/reactions_seed.h"

// Named, not anonymous: the program's sources are compiled together.
namespace site_address_test {

using tvtest::Headers;
using tvtest::HttpResponse;

// Every absolute http(s) address in text, up to a quote, "<" or a blank;
// the vocabularies' own addresses (schema.org, the sitemap namespace) left out.
std::vector<std::string> addressesIn(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = text.find("http"); at != std::string::npos; at = text.find("http", at + 1)) {
    if (text.compare(at, 7, "http://") != 0 && text.compare(at, 8, "https://") != 0) continue;
    size_t end = text.find_first_of("\"'< \n\\", at);
    std::string a = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (tv::str::hasPrefix(a, "https://schema.org") || tv::str::hasPrefix(a, "http://www.sitemaps.org")) continue;
    out.push_back(a);
  }
  return out;
}

// The parts of a document page that carry the site's address.
std::string addressedHead(const std::string& page) {
  std::string out;
  for (const char* open :
       {"<link rel=\"canonical\"", "<meta property=\"og:url\"", "<script type=\"application/ld+json\">"}) {
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
      size_t end = page.find('>', at);
      if (tv::str::hasPrefix(open, "<script")) end = page.find("</script>", at);
      out += page.substr(at, end - at) + "\n";
    }
  }
  return out;
}

class SiteAddress : public tvtest::ReaderSite {
 protected:
  void SetUp() override {
    ReaderSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    seedSite();
    page_ = doc(guide_, "Page", "guide/folder/page", 1, 1, "# Page\n\nThe text.\n");
  }
  tv::Map extraConfig() const override {
    tv::Map admin{{"username", std::string(kAdminName)}};
    if (!siteURL_.empty()) admin["site_url"] = siteURL_;
    return {{"admin", tv::Value(std::move(admin))}};
  }

  std::string siteURL_;
  int64_t page_ = 0;
};

TEST_F(SiteAddress, ASetSiteAddressIsNeverTakenFromTheRequest) {
  const std::string page = "/guide/folder/" + pid(page_) + "/page";
  struct Client {
    const char* what;
    Headers headers;
    // The addresses while admin.site_url is empty: the page's and the read
    // API's (the Host sent), the crawler files' (a forwarded host first).
    std::string sent, forwarded;
  };
  // The harness connects over loopback, a trusted proxy: its forwarding
  // headers are believed as a proxy's would be.
  auto clientsOf = [](const std::string& own) -> std::vector<Client> {
    return {
        {"a forged Host", {{"Host", "evil.example"}}, "http://evil.example", "http://evil.example"},
        {"a forged Host and https",
         {{"Host", "evil.example"}, {"X-Forwarded-Proto", "https"}},
         "https://evil.example",
         "https://evil.example"},
        {"a forged forwarded host",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}},
         "https://" + own,
         "https://evil.example"},
    };
  };
  for (const char* setting : {"", "https://docs.example.org/"}) {
    siteURL_ = setting;
    restart();
    for (const Client& c : clientsOf("127.0.0.1:" + std::to_string(srv().port()))) {
      for (int round = 0; round < 2; round++) {  // the second may come from what the server keeps
        const std::string site = "https://docs.example.org";
        const std::string want = *setting ? site : c.sent, crawlers = *setting ? site : c.forwarded;
        SCOPED_TRACE(std::string("site_url '") + setting + "', " + c.what + ", round " + std::to_string(round));
        Headers h = c.headers;
        h.emplace_back("Accept", "text/html");
        HttpResponse doc = srv().get(page, h);
        ASSERT_EQ(doc.status, 200) << doc.body.substr(0, 300);
        const std::string head = addressedHead(doc.body);
        EXPECT_TRUE(tv::str::contains(head, "<link rel=\"canonical\" href=\"" + want + page + "\"")) << head;
        EXPECT_TRUE(tv::str::contains(head, "<meta property=\"og:url\" content=\"" + want + page + "\"")) << head;

        HttpResponse robots = srv().get("/robots.txt", c.headers);
        EXPECT_TRUE(tv::str::contains(robots.body, "\nSitemap: " + crawlers + "/sitemap.xml\n")) << robots.body;
        HttpResponse sitemap = srv().get("/sitemap.xml", c.headers);
        EXPECT_TRUE(tv::str::contains(sitemap.body, "<loc>" + crawlers + "/guide</loc>")) << sitemap.body;

        HttpResponse api = srv().get("/api/documents/directory/guide/folder/page", c.headers);
        tv::Value v;
        ASSERT_TRUE(tv::json::parse(api.body, v)) << api.body.substr(0, 300);
        const std::string crumbs = tv::json::encode(v.get("data").get("breadcrumbs"));
        EXPECT_TRUE(tv::str::contains(crumbs, "\"url\":\"" + want + "/guide/folder\"")) << crumbs;

        // Every address of them all is the site's.
        size_t n = 0;
        const std::pair<const std::string*, const std::string*> texts[] = {
            {&head, &want}, {&crumbs, &want}, {&robots.body, &crawlers}, {&sitemap.body, &crawlers}};
        for (const auto& [text, base] : texts) {
          for (const std::string& a : addressesIn(*text)) {
            EXPECT_TRUE(a == *base || tv::str::hasPrefix(a, *base + "/")) << a;
            n++;
          }
          if (*setting) {
            EXPECT_FALSE(tv::str::contains(*text, "evil")) << *text;
          }
        }
        EXPECT_GE(n, 10u);
      }
    }
  }
}

}  // namespace site_address_test
