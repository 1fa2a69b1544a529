// The user attachments page and its actions against the running site: the
// filters, paging and sort of the list, the detail of own and other users'
// rows, the bulk deletions with their counts, a shared local file kept, the
// image host's delete call with its failure kept visible.
#include <gtest/gtest.h>

#include <cstdlib>

#include "attach/fake_site.h"
#include "db/row.h"

using tvtest::attachListRowIDs;
using tvtest::Browser;
using tvtest::FakeAnswer;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Fixture for the tests below: rows go in through addAttachment rather than through an upload, so
// a test picks the driver, key, status and owner itself. The page and the actions are then read
// through the signed-in author's browser.
class UserAttachments : public tvtest::ImageHostSite {
 protected:
  // By default the key is "local_" plus the name, so addFile("b.pdf") gets local_b.pdf and a
  // document linking to /attach/dl/local_b.pdf names that row. Tests that need a key no document
  // mentions must pass their own attach_key.
  int64_t addFile(const std::string& name, tv::Map extra = {}) {
    tv::Map cols{{"user_id", authorID_}, {"driver", "local"}, {"attach_key", "local_" + name},
                 {"filename", name},     {"size_bytes", 10},  {"kind", "doc_attachment"}};
    // Assigning by key lets extra replace a default as well as add a column: {"driver", "brolac"}
    // overwrites "local", while {"status", 0} is added.
    for (const auto& [k, v] : extra) cols[k] = v;
    return addAttachment(cols);
  }
  std::string page(Browser& b, const std::string& query) {
    auto h = b.get("/user/attachments" + query);
    // EXPECT rather than ASSERT, because an ASSERT needs a void function and this one returns the
    // body. After a wrong status the caller goes on with whatever body came back.
    EXPECT_EQ(h.status, 200) << query << "\n" << h.body.substr(0, 400);
    return h.body;
  }
};

TEST_F(UserAttachments, FiltersSortAndPaging) {
  Browser b = author();
  // The second user's row must not turn up in any expected list below, not even under status=-1.
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  int64_t project = addProject(authorID_, "Handbook");
  int64_t doc = addDocument(project, "Guide", "see [x](/attach/dl/local_b.pdf)");
  int64_t a = addFile("a.pdf");
  int64_t b2 = addFile("b.pdf", {{"document_id", doc}, {"project_id", project}});
  // Status 0 hides this row from the default list; it shows only when the query asks for status 0
  // or for every status with -1.
  int64_t gone = addFile("c.pdf", {{"status", 0}});
  int64_t z = addFile("z50%.pdf", {{"driver", "brolac"}, {"attach_key", "f_1"}});
  addAttachment({{"user_id", other}, {"attach_key", "local_o"}, {"filename", "other.pdf"}});
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // The plain list is newest first, so z, b2, a. Values that cannot be used fall back differently:
  // status=abc acts as 0 and finds the deleted row, while ref=Referenced with a capital,
  // group_id=-5 and page=abc leave the default list. All rows have 10 bytes, so sort=size keeps
  // the newest first. Three rows fit one page, so page 2 and the huge page number answer 200 with
  // no rows.
  const Case cases[] = {
      {"", {z, b2, a}},
      {"?status=-1", {z, gone, b2, a}},
      {"?status=abc", {gone}},
      {"?status=0", {gone}},
      {"?driver=brolac", {z}},
      {"?ref=unreferenced", {z, a}},
      {"?ref=referenced", {b2}},
      {"?ref=Referenced", {z, b2, a}},
      {"?q=50%25", {z}},
      {"?q=Guide", {b2}},
      {"?q=Handbook", {b2}},
      {"?document_id=" + std::to_string(doc), {b2}},
      {"?group_id=-1", {z, b2, a}},
      {"?group_id=-5", {z, b2, a}},
      {"?sort=filename", {z, b2, a}},
      {"?sort=filename&order=asc", {a, b2, z}},
      {"?sort=size&order=asc", {z, b2, a}},
      {"?page=0", {z, b2, a}},
      {"?page=abc", {z, b2, a}},
      {"?page=2", {}},
      {"?page=99999999999999999", {}},
  };
  // Comparing whole vectors checks order, count and absence of other rows at once.
  for (const auto& c : cases) EXPECT_EQ(attachListRowIDs(page(b, c.query)), c.ids) << c.query;
  // The file-name sort links to its other direction.
  EXPECT_NE(page(b, "?sort=filename").find("href=\"/user/attachments?order=asc&amp;sort=filename\""),
            std::string::npos);
  // The link is compared as it stands in the HTML, so the ampersand is written &amp; and the
  // parameter order matters: order comes before sort.
  EXPECT_NE(page(b, "?sort=filename&order=asc").find("href=\"/user/attachments?order=desc&amp;sort=filename\""),
            std::string::npos);
  // Tab and group links keep the other filters as one query.
  std::string filtered = page(b, "?q=a+b&driver=local&ref=unreferenced");
  // The tab's link swaps only the value of ref; driver and q are carried over, with the space in
  // "a b" written as a plus again.
  EXPECT_NE(filtered.find("href=\"/user/attachments?driver=local&amp;q=a+b&amp;ref=referenced\""), std::string::npos);
  // The group link keeps the current ref value and puts group_id at the end.
  EXPECT_NE(filtered.find("href=\"/user/attachments?driver=local&amp;q=a+b&amp;ref=unreferenced&amp;group_id=-1\""),
            std::string::npos);
  // Totals follow the status-1 rows whatever the filters.
  std::string body = page(b, "?driver=brolac");
  // The filter shows z alone, yet the total is 3: a, b2 and z. The status-0 row and the other
  // user's row are left out.
  EXPECT_NE(body.find("<span class=\"tv-uc-stat__value\">3</span>"), std::string::npos);
  // A POST to the page is refused as JSON.
  Reply post = parseReply(b.request("POST", "/user/attachments", {{"Content-Type", "application/json"}}, "{}"));
  EXPECT_FALSE(post.success());
  EXPECT_EQ(post.message(), "Invalid request method.");
}

// 61 rows are the fewest that show two full pages and a third with one row: 30 + 30 + 1.
TEST_F(UserAttachments, PagesOfThirty) {
  Browser b = author();
  std::vector<int64_t> ids;
  for (int i = 0; i < 61; ++i) ids.push_back(addFile("f" + std::to_string(i) + ".txt"));
  std::string p1 = page(b, ""), p3 = page(b, "?page=3");
  EXPECT_EQ(attachListRowIDs(p1).size(), 30u);
  EXPECT_EQ(attachListRowIDs(p1).front(), ids.back());
  // Newest first puts the row added first alone on the last page.
  EXPECT_EQ(attachListRowIDs(p3), (std::vector<int64_t>{ids.front()}));
  EXPECT_NE(p3.find(" 3 / 3</span>"), std::string::npos);
  EXPECT_NE(p1.find("href=\"/user/attachments?page=2\""), std::string::npos);
}

TEST_F(UserAttachments, DetailOfOwnRowsOnly) {
  Browser b = author();
  // A status-0 row of the user's own can still be opened, and its kind doc_video is shown under
  // the label "File".
  int64_t mine = addFile("m.pdf", {{"status", 0}, {"kind", "doc_video"}});
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  int64_t theirs = addAttachment({{"user_id", other}, {"attach_key", "local_t"}, {"filename", "t.pdf"}});
  Reply r = parseReply(b.get("/user/attachment-get?id=" + std::to_string(mine)));
  // ASSERT, because the lines below read the data member, which a refusal need not carry.
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& d = r.json.get("data");
  EXPECT_EQ(d.get("status"), tv::Value(0));
  EXPECT_EQ(d.get("status_label").text(), "Deleted");
  EXPECT_EQ(d.get("kind_label").text(), "File");
  // A row without a document reports id 0 and an empty URL instead of leaving the fields out.
  EXPECT_EQ(d.get("document_id"), tv::Value(0));
  EXPECT_EQ(d.get("document_url").text(), "");
  // The icon follows the .pdf name although the kind is doc_video.
  EXPECT_EQ(d.get("icon_class").text(), "bx bxs-file-pdf text-danger");
  // Another user's id gets the same message as 0, a negative number and text, so the reply does
  // not tell whether that row exists.
  for (const std::string& q : {std::to_string(theirs), std::string("0"), std::string("-3"), std::string("x")})
    EXPECT_EQ(parseReply(b.get("/user/attachment-get?id=" + q)).message(), "The attachment was not found.") << q;
}

TEST_F(UserAttachments, BatchDeleteCountsAndRefusals) {
  Browser b = author();
  // The request sends this id twice and -1 once. The repeat is not merged: the first takes the
  // row, the second counts as a failure like -1, giving 1 and 2. One deleted row is enough for
  // success.
  int64_t five = addFile("five.pdf");
  Reply r =
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({five, five, -1})}}));
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "1 deleted, 2 could not be deleted.");
  EXPECT_EQ(r.json.get("data").get("success_count"), tv::Value(1));
  EXPECT_EQ(r.json.get("data").get("fail_count"), tv::Value(2));
  // An empty list is a well-formed request with its own message; a body that is not an object, or
  // ids given as strings, is "Invalid request." instead.
  EXPECT_EQ(postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::List{}}})).message(),
            "Please select at least one attachment.");
  EXPECT_EQ(postRaw(b, "/user/attachment-batch-delete", "[1,2]").message(), "Invalid request.");
  EXPECT_EQ(postRaw(b, "/user/attachment-batch-delete", R"({"ids":["1"]})").message(), "Invalid request.");
  EXPECT_EQ(parseReply(b.get("/user/attachment-batch-delete")).message(), "Invalid request method.");
  EXPECT_EQ(parseReply(b.get("/user/attachment-delete-unreferenced")).message(), "Invalid request method.");
  // Another user's row is not deleted.
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  int64_t theirs = addAttachment({{"user_id", other}, {"attach_key", "local_t"}, {"filename", "t.pdf"}});
  Reply none = postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({theirs})}}));
  // With no row deleted the reply turns to failure, unlike the mixed batch above.
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.message(), "Nothing could be deleted.");
  // The row is looked up as well, since a refusal message alone would not prove that it stayed.
  EXPECT_EQ(rowCount("id = " + std::to_string(theirs)), 1);
}

TEST_F(UserAttachments, SharedLocalFileStaysUntilItsLastRecord) {
  Browser b = author();
  // Both records are made with this one hash, so they share a single file on disk, named after it.
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  int64_t first = addLocalImage(authorID_, md5, "PNG-BYTES", 1);
  int64_t second = addLocalImage(authorID_, md5, "PNG-BYTES", 2);
  const std::string file = "filestore/attachments/2024/05/07/" + md5 + ".png";
  ASSERT_TRUE(
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({first})}})).success());
  // The second record still points at the file, so only the first row may go.
  EXPECT_TRUE(srv().fileExists(file));
  ASSERT_TRUE(
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({second})}})).success());
  EXPECT_FALSE(srv().fileExists(file));
  // Deleting local attachments sends nothing to the image host.
  EXPECT_EQ(fake_.count(), 0u);
}

TEST_F(UserAttachments, RemoteDeleteIsCalledAndItsFailureKeepsTheRecord) {
  Browser b = author();
  // Key and remote id both derive from id, so two calls with the same id make two records of one
  // remote file; doc only sets them apart by document.
  auto remoteRow = [&](const std::string& id, int64_t doc) {
    return addFile("r" + id + ".pdf",
                   {{"driver", "brolac"}, {"attach_key", "f_" + id}, {"remote_file_id", id}, {"document_id", doc}});
  };
  // Both rows carry the key f_41. Deleting them one after the other shows first the case with a
  // record left, then the case of the last record.
  int64_t shared1 = remoteRow("41", 1), shared2 = remoteRow("41", 2);
  // One of two records of the file: no call.
  ASSERT_TRUE(
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({shared1})}})).success());
  EXPECT_TRUE(fake_.requests("/api.html").empty());
  // The service refuses: the record stays and the reply says so.
  fake_.set("/api.html?act=api-discuz-delete", FakeAnswer{200, R"({"success":false,"message":"locked"})"});
  // shared2 is now the last record of file 41, so this deletion does reach the service. The fake
  // answers HTTP 200, and the refusal is only in the JSON body, so the status code alone must not
  // pass for success.
  Reply kept = postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({shared2})}}));
  EXPECT_FALSE(kept.success());
  EXPECT_NE(kept.message().find("could not be removed from the image-hosting service"), std::string::npos)
      << kept.message();
  EXPECT_EQ(kept.json.get("data").get("remote_fail_count"), tv::Value(1));
  // Keeping the row keeps the remote id, which the repeated request below needs.
  EXPECT_EQ(rowCount("id = " + std::to_string(shared2)), 1);
  // The log line names the remote file id and the service's own message, "locked".
  EXPECT_TRUE(srv().waitForLog("file_id=41 err=locked"));
  // Asked to forget it, the record goes although the service still refuses.
  Reply forgot = postJSON(b, "/user/attachment-batch-delete",
                          tv::Value::object({{"ids", tv::Value::list({shared2})}, {"forget_remote", true}}));
  EXPECT_TRUE(forgot.success()) << forgot.http.body;
  EXPECT_EQ(rowCount("id = " + std::to_string(shared2)), 0);
  // The service agrees: one call with the file id, the record gone.
  fake_.set("/api.html?act=api-discuz-delete", FakeAnswer{200, R"({"success":true})"});
  // A new file id, so the call can be told from the earlier ones for 41.
  int64_t solo = remoteRow("42", 0);
  ASSERT_TRUE(
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({solo})}})).success());
  // The fake's list also holds the refused calls, so the newest is read with back(). That needs a
  // list with at least one entry, hence the ASSERT below.
  auto calls = fake_.requests("/api.html");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().query, "mod=file&act=api-discuz-delete");
  EXPECT_EQ(calls.back().body, "file_id=42");
  // The key travels in this header; query and body are compared whole above, so it appears in
  // neither.
  EXPECT_EQ(calls.back().header("x-api-key"), "secret-key");
}

// "Delete unused" keeps every attachment a document names, in any project
// (a public directory's site project the writer does not own included) and in
// any status that can come back: published, draft and in the recycle bin.
TEST_F(UserAttachments, DeleteUnreferencedKeepsWhatAnyDocumentUses) {
  Browser b = author();
  int64_t mine = addProject(authorID_, "P");
  int64_t owner = addUser("owner", "owner@example.com", bcrypt("Owner#Pass1"), 4);
  // This project belongs to someone else, and the author's public.png is used only there.
  int64_t site = addProject(owner, "Site");
  addDocument(mine, "Pub", "![x](/attach/dl/local_used.png) and also named.pdf");
  addDocument(mine, "Draft", "/attach/dl/local_draft.pdf", 0);
  addDocument(mine, "Bin", "[old](/attach/dl/local_bin.pdf)", -1);
  // More documents than one read holds, the one that matters last.
  for (int i = 0; i < 40; ++i) addDocument(site, "Filler " + std::to_string(i), "nothing here");
  // The link gives a dated path with the hash, not a key. It must still be matched to the row
  // whose key is local_ plus that hash.
  addDocument(site, "Public", "![y](/attach/2024/05/07/0123456789abcdef0123456789abcdef.png)");
  // Each case tests one way of being used. named.pdf has the key local_n, which no text holds, so
  // the file name alone keeps it. USED.PNG differs from the linked used.png only in letter case
  // and counts as unused.
  struct Case {
    std::string name;
    tv::Map extra;
    bool stays;
  } cases[] = {
      {"used.png", {}, true},
      {"named.pdf", {{"attach_key", "local_n"}}, true},
      {"draft.pdf", {}, true},
      {"bin.pdf", {}, true},
      {"public.png", {{"attach_key", "local_0123456789abcdef0123456789abcdef"}}, true},
      {"loose.pdf", {}, false},
      {"USED.PNG", {{"attach_key", "local_USED.png"}}, false},
  };
  std::vector<int64_t> ids;
  // ids and cases share their index, which the loops below rely on.
  for (const Case& c : cases) ids.push_back(addFile(c.name, c.extra));
  // The list counts and filters by the same rule before anything goes.
  const std::string unusedList = page(b, "?ref=unreferenced");
  // Reads a counter by its label. The value stands before the label in the HTML, so the search
  // goes forward to the label and then backward to the nearest value. "?" stands for a missing
  // part and fails the comparison.
  auto stat = [&](const std::string& body, const char* label) {
    size_t at = body.find(label);
    if (at == std::string::npos) return std::string("?");
    size_t v = body.rfind("tv-uc-stat__value\">", at);
    if (v == std::string::npos) return std::string("?");
    v += std::string("tv-uc-stat__value\">").size();
    return body.substr(v, body.find('<', v) - v);
  };
  // Seven rows: five with stays set, and loose.pdf and USED.PNG without.
  EXPECT_EQ(stat(unusedList, "tv-uc-stat__label\">In use"), "5") << unusedList.substr(0, 400);
  EXPECT_EQ(stat(unusedList, "tv-uc-stat__label\">Unused"), "2");
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(unusedList.find(">" + cases[i].name + "<") != std::string::npos, !cases[i].stays) << cases[i].name;
  Reply r = postJSON(b, "/user/attachment-delete-unreferenced", tv::Value::object({}));
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.json.get("data").get("success_count"), tv::Value(2));
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(rowCount("id = " + std::to_string(ids[i])), cases[i].stays ? 1 : 0) << cases[i].name;
  // A second run finds nothing unused and has its own message.
  EXPECT_EQ(postJSON(b, "/user/attachment-delete-unreferenced", tv::Value::object({})).message(),
            "Every attachment is used by a document (drafts and the recycle bin count).");
  EXPECT_EQ(rowCount(), 5);
}

// Removing the last record of f_ABC deletes ABC at the image host although
// another user's f_abc exists: letter case makes another file.
TEST_F(UserAttachments, RemoteDeleteCountsOnlyTheExactKey) {
  Browser b = author();
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  // Were keys compared without regard to case, this row would count as a second record of the file
  // and the call would be skipped.
  addAttachment({{"user_id", other}, {"driver", "brolac"}, {"attach_key", "f_abc"}, {"filename", "a.pdf"}});
  int64_t mine = addFile("A.pdf", {{"driver", "brolac"}, {"attach_key", "f_ABC"}});
  ASSERT_TRUE(
      postJSON(b, "/user/attachment-batch-delete", tv::Value::object({{"ids", tv::Value::list({mine})}})).success());
  auto calls = fake_.requests("/api.html");
  // Exactly one call is required, which also makes back() valid on the next line.
  ASSERT_EQ(calls.size(), 1u);
  // addFile was given no remote_file_id here, so the id sent is the key without its f_ prefix, in
  // its original case.
  EXPECT_EQ(calls.back().body, "file_id=ABC");
  EXPECT_EQ(rowCount(), 1);
}

}  // namespace
