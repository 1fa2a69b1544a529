// The admin attachment screens against the running site: the list with its
// filters, query suffix and driver order; the detail; the thumbnail behind
// the image gate; the bulk and unreferenced deletions with the token.
#include <gtest/gtest.h>

#include <cstdlib>

#include "attach/fake_site.h"

using tvtest::attachListRowIDs;
using tvtest::Browser;
using tvtest::FakeAnswer;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Drives the admin console's attachment pages and endpoints on a running test site and compares
// the answers with what the test seeded. Tests insert their records through file() or the
// fixture's helpers, then read pages with admin().get() or send JSON through adminPost(). The
// listing test compares row ids in sequence, so the order of its inserts is part of the
// expectation. In the deletion test the later counts depend on which rows the earlier steps
// removed.
class AdminAttachments : public tvtest::ImageHostSite {
 protected:
  // With withToken false only the X-CSRF-Token header is missing; the request still goes out
  // through the admin browser, so a refusal comes down to the token.
  Reply adminPost(const std::string& act, const std::string& body, bool withToken = true) {
    tvtest::Headers h = {{"Content-Type", "application/json"}};
    if (withToken) h.emplace_back("X-CSRF-Token", token());
    return parseReply(admin().request("POST", "/admin/" + act, h, body));
  }
  // Entries in extra replace a default of the same name or add a column. Without extra, "used.pdf"
  // is stored under the key local_used.pdf. The defaults do not set is_image, which the thumbnail
  // test relies on for its PDF.
  int64_t file(int64_t user, const std::string& name, tv::Map extra = {}) {
    tv::Map cols{{"user_id", user},  {"driver", "local"}, {"attach_key", "local_" + name},
                 {"filename", name}, {"size_bytes", 100}, {"kind", "doc_attachment"}};
    for (const auto& [k, v] : extra) cols[k] = v;
    return addAttachment(cols);
  }
};

TEST_F(AdminAttachments, ListFiltersAndDriverOrder) {
  int64_t other = addUser("bob", "bob@example.com", bcrypt("Bob#Pass1"), 4);
  int64_t project = addProject(authorID_, "Manual");
  // The link in the text carries the key that file() gives used.pdf on the next line, and that row
  // also gets this document's id, so it is the one referenced attachment in the test.
  int64_t doc = addDocument(project, "Intro", "uses [f](/attach/dl/local_used.pdf)");
  int64_t used = file(authorID_, "used.pdf", {{"document_id", doc}, {"project_id", project}});
  int64_t bobs = file(other, "bob50.pdf");
  int64_t zeta = file(other, "z.bin", {{"driver", "zeta"}});
  int64_t beta = file(other, "b.bin", {{"driver", "beta"}});
  int64_t host = file(other, "h.png", {{"driver", "Brolac"}, {"attach_key", "f_5"}});
  int64_t old = file(other, "old.pdf", {{"status", 0}});
  int64_t loose = file(authorID_, "loose.pdf", {{"project_id", project}});
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // Rows come in reverse order of insertion, and old (status 0) is hidden by default. A status of
  // -1 lifts that filter; abc reads as 0 and lists only old. The decoded term 50% finds bob50.pdf,
  // which has no percent sign, so the sign is not matched literally. Intro and Manual match by
  // document title and project name. Referenced with a capital filters nothing. loose has the
  // project but no document, yet appears when both ids are given, so they do not narrow each
  // other.
  const Case cases[] = {
      {"", {loose, host, beta, zeta, bobs, used}},
      {"?status=-1", {loose, old, host, beta, zeta, bobs, used}},
      {"?status=abc", {old}},
      {"?q=bob", {host, beta, zeta, bobs}},  // the uploader's name
      {"?q=50%25", {bobs}},
      {"?q=Intro", {used}},
      {"?q=Manual", {loose, used}},
      {"?ref=unreferenced", {loose, host, beta, zeta, bobs}},
      {"?ref=Referenced", {loose, host, beta, zeta, bobs, used}},
      {"?document_id=" + std::to_string(doc) + "&project_id=" + std::to_string(project), {loose, used}},
      {"?page=x", {loose, host, beta, zeta, bobs, used}},
      {"?page=2", {}},
  };
  for (const auto& c : cases) {
    HttpResponse h = admin().get("/admin/attachments" + c.query);
    ASSERT_EQ(h.status, 200) << c.query;
    EXPECT_EQ(attachListRowIDs(h.body), c.ids) << c.query;
  }
  // The request puts q first, while the expected link has driver, q, status and then the switched
  // ref. Changing one filter must keep the others, with the space still written as + and each
  // ampersand escaped for HTML.
  std::string body = admin().get("/admin/attachments?q=a+b&driver=local&status=0&ref=unreferenced").body;
  EXPECT_NE(body.find("href=\"/admin/attachments?driver=local&amp;q=a+b&amp;status=0&amp;ref=referenced\""),
            std::string::npos);
  // Drivers: local, the image host (Brolac read as brolac), then the others by name.
  std::string all = admin().get("/admin/attachments").body;
  // The closing quote ties each pattern to a link that ends with the driver name. The rows were
  // inserted as zeta, beta, Brolac, so the expected order cannot come from insertion.
  size_t l = all.find("driver=local\""), b = all.find("driver=brolac\""), be = all.find("driver=beta\""),
         z = all.find("driver=zeta\"");
  // Checking z alone is enough: npos is the largest size_t, so a missing earlier driver would
  // break the chain of comparisons below, but a missing last one would satisfy it.
  ASSERT_NE(z, std::string::npos);
  EXPECT_TRUE(l < b && b < be && be < z) << l << " " << b << " " << be << " " << z;
  // Rows of a document link back to this list filtered by it.
  EXPECT_NE(all.find("/admin/attachments?document_id=" + std::to_string(doc)), std::string::npos);
  // A POST is no page.
  EXPECT_EQ(adminPost("attachments", "{}").message(), "Invalid request method.");
  // Without an admin session the console sends the browser away.
  Browser anon(srv());
  EXPECT_NE(anon.get("/admin/attachments").status, 200);
}

TEST_F(AdminAttachments, DetailRow) {
  // Each unusual value has a visible result: status 0 reads Deleted, created_at 0 gives an empty
  // string instead of a 1970 date, and having no document leaves the document link empty.
  int64_t id = file(authorID_, "clip.mp4", {{"kind", "doc_video"}, {"status", 0}, {"created_at", 0}});
  Reply r = parseReply(admin().get("/admin/attachment-get?id=" + std::to_string(id)));
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& d = r.json.get("data");
  EXPECT_EQ(d.get("kind_label").text(), "File");
  EXPECT_EQ(d.get("status_label").text(), "Deleted");
  EXPECT_EQ(d.get("username").text(), "author");
  EXPECT_EQ(d.get("document_admin_url").text(), "");
  EXPECT_EQ(d.get("created_at_str").text(), "");
  EXPECT_EQ(d.get("icon_class").text(), "bx bxs-videos text-purple");
  // Zero, negative, non-numeric and unknown ids must all end in the same message.
  for (const std::string& q : {std::string("0"), std::string("-1"), std::string("abc"), std::string("999999")})
    EXPECT_EQ(parseReply(admin().get("/admin/attachment-get?id=" + q)).message(), "The attachment was not found.") << q;
}

TEST_F(AdminAttachments, ThumbnailGateAndSources) {
  const std::string md5 = "00112233445566778899aabbccddeeff";
  int64_t local = addLocalImage(authorID_, md5, "LOCALPNG");
  HttpResponse ok = admin().get("/admin/attachment-thumb?id=" + std::to_string(local));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "LOCALPNG");
  // This row has no local file; its image comes from the fake host, whose default answer here is
  // PNGDATA followed by the requested path.
  int64_t remote = addAttachment({{"user_id", authorID_},
                                  {"driver", "brolac"},
                                  {"attach_key", "f_3"},
                                  {"filename", "r.png"},
                                  {"is_image", 1},
                                  {"thumb_url", "/thumb/r.png"}});
  EXPECT_EQ(admin().get("/admin/attachment-thumb?id=" + std::to_string(remote)).body, "PNGDATA/thumb/r.png");
  // The same thumbnail was fetched successfully just before, so the error text also shows that the
  // earlier image is not served again from a stored copy.
  fake_.set("/thumb/r.png", FakeAnswer{404, "", "text/plain"});
  EXPECT_EQ(admin().get("/admin/attachment-thumb?id=" + std::to_string(remote)).body, "Upstream Error\n");
  int64_t pdf = file(authorID_, "doc.pdf");
  EXPECT_EQ(admin().get("/admin/attachment-thumb?id=" + std::to_string(pdf)).status, 404);
  // A signed-in user who is not the administrator gets no image.
  Browser user = author();
  EXPECT_NE(user.get("/admin/attachment-thumb?id=" + std::to_string(local)).status, 200);
}

TEST_F(AdminAttachments, DeletionsNeedTheTokenAndCount) {
  int64_t five = file(authorID_, "five.pdf");
  // The upper-case key is accepted too. The list holds a valid id, a zero and the same id again:
  // the first is deleted, 0 matches no record and the repeat finds the row gone, which gives 1
  // deleted and 2 failed.
  const std::string body = "{\"IDS\":[" + std::to_string(five) + ",0," + std::to_string(five) + "]}";
  Reply noToken = adminPost("attachment-batch-delete", body, false);
  EXPECT_FALSE(noToken.success());
  EXPECT_EQ(rowCount("id = " + std::to_string(five)), 1);
  Reply r = adminPost("attachment-batch-delete", body);
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "1 deleted, 2 could not be deleted.");
  EXPECT_EQ(r.json.get("data").get("success_count"), tv::Value(1));
  EXPECT_EQ(r.json.get("data").get("fail_count"), tv::Value(2));
  // Ids sent as strings, and a body that is not JSON, get the permission message even though the
  // token is valid; a well-formed empty list gets its own message.
  EXPECT_EQ(adminPost("attachment-batch-delete", R"({"ids":["1"]})").message(),
            "Permission denied. Only the administrator can do this.");
  EXPECT_EQ(adminPost("attachment-batch-delete", "nope").message(),
            "Permission denied. Only the administrator can do this.");
  EXPECT_EQ(adminPost("attachment-batch-delete", R"({"ids":[]})").message(), "Nothing is selected.");
  // A record of status 0 goes by the batch, but never as unreferenced.
  int64_t hidden = file(authorID_, "hidden.pdf", {{"status", 0}});
  int64_t project = addProject(authorID_, "P");
  // The text holds only the plain file name, with no link and no document_id on the row, and that
  // is enough to keep kept.pdf from counting as unreferenced.
  addDocument(project, "Pub", "mentions kept.pdf by name");
  int64_t kept = file(authorID_, "kept.pdf");
  int64_t loose = file(authorID_, "loose.pdf");
  // five.pdf is already gone, hidden.pdf has status 0 and kept.pdf is mentioned, so loose.pdf is
  // the single deletion. A second run finds nothing, although the hidden row still exists.
  Reply unref = adminPost("attachment-delete-unreferenced", "");
  EXPECT_TRUE(unref.success()) << unref.http.body;
  EXPECT_EQ(unref.json.get("data").get("success_count"), tv::Value(1));
  EXPECT_EQ(rowCount("id = " + std::to_string(loose)), 0);
  EXPECT_EQ(rowCount("id IN (" + std::to_string(kept) + "," + std::to_string(hidden) + ")"), 2);
  EXPECT_EQ(adminPost("attachment-delete-unreferenced", "").message(),
            "Every active attachment is used by a document (drafts and the recycle bin count).");
  EXPECT_TRUE(adminPost("attachment-batch-delete", "{\"ids\":[" + std::to_string(hidden) + "]}").success());
  EXPECT_EQ(rowCount("id = " + std::to_string(hidden)), 0);
}

}  // namespace
