// The image-host upload relay against the real binary and the fake service:
// the driver rule, init's refusals and limits, instant uploads, chunks to
// issued and unissued upload URLs, and merges with their record.
#include <gtest/gtest.h>

#include "attach/fake_site.h"
#include "db/row.h"

using tvtest::Browser;
using tvtest::FakeAnswer;
using tvtest::FakeRequest;
using tvtest::Fields;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Leaves the hash field out altogether when it is empty, so the relay sees a request without a
// hash and not one with a blank hash. The default kind suits the PDF cases; image and video cases
// pass their own.
tv::Value initBody(const std::string& name, int64_t size, const std::string& kind = "doc_attachment",
                   const std::string& hash = "") {
  tv::Value v = tv::Value::object({{"filename", name}, {"size_bytes", size}, {"kind", kind}});
  if (!hash.empty()) v["hash"] = hash;
  return v;
}

// Changes nothing but the configured driver, so a refusal in this suite comes down to that setting
// and not to a different site setup.
class LocalDriverSite : public tvtest::ImageHostSite {
  std::string driver() const override { return "local"; }
};

TEST_F(LocalDriverSite, EveryRelayCallRefusesTheDriver) {
  Browser b = author();
  EXPECT_EQ(postJSON(b, "/api/user/brolac/init", initBody("a.pdf", 10)).message(),
            "Uploads go to another storage right now. Reload the page and try again.");
  // Task T1 was not issued by any init here, yet the driver message is expected and not "Invalid
  // request.". The driver check therefore has to run before the task lookup, in this call and in
  // the merge below.
  EXPECT_EQ(postChunk(b, {{"task_id", "T1"}, {"chunk_index", "0"}}, "x").message(),
            "Uploads go to another storage right now. Reload the page and try again.");
  EXPECT_EQ(postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", "T1"}, {"kind", "doc_attachment"}}))
                .message(),
            "Uploads go to another storage right now. Reload the page and try again.");
  // The refusal has to come before any outgoing request, since a file started at the service under
  // the wrong driver would have no use here.
  EXPECT_EQ(fake_.count(), 0u);
}

// Adds nothing to the fixture and serves as the suite name for its default settings. The suites
// that need another driver or limit override just that one method.
class ImageHostRelay : public tvtest::ImageHostSite {};

TEST_F(ImageHostRelay, GateComesFirst) {
  Browser anon(srv());
  // The body would pass init for a signed-in user, so the missing session is the sole reason left
  // for a refusal.
  Reply r = postJSON(anon, "/api/user/brolac/init", initBody("a.pdf", 10));
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.message(), "Please sign in first.");
  // The route takes POST only; a GET gets the router's unknown-route reply.
  EXPECT_FALSE(parseReply(anon.get("/api/user/brolac/init")).success());
  EXPECT_EQ(fake_.count(), 0u);
}

TEST_F(ImageHostRelay, InitRefusalsAndTheSizeEdge) {
  Browser b = author();
  // Pairs a request body with the exact message expected. The message also decides success: an
  // empty one means the reply must succeed and carry no message.
  struct Case {
    tv::Value body;
    const char* message;  // "" = passes
  };
  // The size edge is inclusive: kLimit passes and kLimit + 1 does not, while 0 gets the same
  // message as a file that is too large. The padded, upper-case kind passes because the relay
  // trims and lowers it before comparing. A size sent as the string "10" is refused, so numbers
  // are not read out of text.
  const Case cases[] = {
      {initBody("a.pdf", 0), "The file is larger than the upload limit."},
      {initBody("a.pdf", kLimit + 1), "The file is larger than the upload limit."},
      {initBody("a.pdf", kLimit), ""},
      {initBody("", 10), "Invalid request."},
      {initBody("download.bin", 10), "Invalid request."},
      {initBody("tool.exe", 10, "doc_image"), "This file type is not allowed."},
      {initBody("photo.png", 10, " DOC_IMAGE "), ""},
      {initBody("photo.png", 10, "image"), "Invalid request."},
      {tv::Value::object({{"filename", "a.pdf"}, {"size_bytes", "10"}, {"kind", "doc_attachment"}}),
       "Invalid request."},
  };
  size_t passed = 0;
  for (const auto& c : cases) {
    Reply r = postJSON(b, "/api/user/brolac/init", c.body);
    std::string want = c.message;
    EXPECT_EQ(r.message(), want) << tv::json::encode(c.body);
    EXPECT_EQ(r.success(), want.empty()) << tv::json::encode(c.body);
    if (want.empty()) {
      ++passed;
      EXPECT_FALSE(r.json.get("data").get("task_id").text().empty());
      // The reply must hold the normalised kind. The search is for upper-case IMAGE, which matches
      // just the " DOC_IMAGE " case; the lower-case "doc_image" and "image" cases are refused and
      // do not reach this line.
      EXPECT_EQ(
          r.json.get("data").get("kind").text(),
          std::string(c.body.get("kind").text()).find("IMAGE") != std::string::npos ? "doc_image" : "doc_attachment");
    }
  }
  // Only the passing ones reached the service, with the key and the folder.
  auto inits = fake_.requests("/api/init");
  // Two cases pass, so two init calls are expected. This is an ASSERT because inits[0] is read
  // below and would be out of range on an empty list.
  ASSERT_EQ(inits.size(), passed);
  tv::Value sent;
  ASSERT_TRUE(tv::json::parse(inits[0].body, sent));
  EXPECT_EQ(inits[0].header("x-api-key"), "secret-key");
  // The first passing case is a.pdf at kLimit, hence size 4096. The browser sent size_bytes and
  // kind, but the service gets size and a folder_id that the relay adds. Parsing and encoding
  // again keeps whitespace in the sent body out of the comparison.
  EXPECT_EQ(tv::json::encode(sent), R"({"filename":"a.pdf","folder_id":3,"size":4096})");
  // Counts requests to every path, so a refused case cannot have reached the service by another
  // call either.
  EXPECT_EQ(fake_.count(), passed);
}

TEST_F(ImageHostRelay, QuotaRefusalShowsTheServiceMessage) {
  Browser b = author();
  Reply r = postJSON(b, "/api/user/brolac/init", initBody("quota.pdf", 10));
  EXPECT_FALSE(r.success());
  // The service's own wording has to come through unchanged, because the relay cannot know the
  // reason for a quota refusal by itself.
  EXPECT_EQ(r.message(), "quota exceeded");
  EXPECT_TRUE(attachmentRows().empty());
}

TEST_F(ImageHostRelay, InstantUploadRecordsAtOnce) {
  Browser b = author();
  // The spaces around the hash test trimming: " known " has to reach the service as "known", which
  // is checked on the sent body below. The service then finds the file, and init answers with
  // finished links where it would otherwise hand out a task.
  Reply r = postJSON(b, "/api/user/brolac/init", initBody("photo.png", 10, "doc_image", " known "));
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& d = r.json.get("data");
  EXPECT_EQ(d.get("id").text(), "f_55");
  EXPECT_EQ(d.get("embed_url").text(), fake_.base() + "/directlink/Im55.png");
  EXPECT_EQ(d.get("thumb_url").text(), fake_.base() + "/thumb/55_200.png");
  EXPECT_EQ(d.get("driver").text(), "brolac");
  EXPECT_TRUE(d.get("is_image").asBool());
  // No group was sent, so the field must be absent from the reply, not present with a 0.
  EXPECT_FALSE(d.contains("group_id"));
  auto rows = attachmentRows();
  ASSERT_EQ(rows.size(), 1u);
  // The key is the service's file id with an f_ prefix, the same value the reply gives as id.
  EXPECT_EQ(tv::db::Row(rows[0]).text("attach_key"), "f_55");
  EXPECT_EQ(tv::db::Row(rows[0]).text("driver"), "brolac");
  EXPECT_EQ(tv::db::Row(rows[0]).int64("user_id"), authorID_);
  tv::Value sent;
  ASSERT_TRUE(tv::json::parse(fake_.requests("/api/init")[0].body, sent));
  EXPECT_EQ(sent.get("hash").text(), "known");
  // The record is written during init itself, so an instant upload must not go through a merge as
  // well.
  EXPECT_TRUE(fake_.requests("/api/merge").empty());
}

// A file stored at the service whose record cannot be written is deleted
// there again, unless another record names it.
TEST_F(ImageHostRelay, AFailedRecordTakesItsFileAtTheServiceAlong) {
  Browser b = author();
  // Makes the database refuse a record for document 99 and accept other documents. The failure
  // thus happens after the service has already answered, which is the moment that needs the
  // clean-up.
  ASSERT_TRUE(
      db().UpdatePrepared("ALTER TABLE tv_doc_attachments ADD CONSTRAINT tv_test_no_99 CHECK (document_id <> 99)")
          .ok());
  // Each call sends the same known hash, so all of them resolve to the same file at the service,
  // number 55. Only the document differs, and with it whether the record can be written.
  auto initFor = [&](int64_t document) {
    tv::Value body = initBody("photo.png", 10, "doc_image", "known");
    body["document_id"] = document;
    return postJSON(b, "/api/user/brolac/init", body);
  };
  // The path /api.html serves several actions, told apart by the query, so the list is filtered
  // down to the deletes. It is read afresh on each call and covers all requests since the test
  // began.
  auto deletes = [&] {
    std::vector<std::string> bodies;
    for (const auto& c : fake_.requests("/api.html"))
      if (c.query == "mod=file&act=api-discuz-delete") bodies.push_back(c.body);
    return bodies;
  };
  EXPECT_FALSE(initFor(99).success());
  // The delete carries the bare service id, 55, without the f_ prefix used in the record.
  EXPECT_EQ(deletes(), std::vector<std::string>{"file_id=55"});
  EXPECT_TRUE(attachmentRows().empty());

  // Recorded once for document 1, the file stays when document 99's record fails.
  ASSERT_TRUE(initFor(1).success());
  EXPECT_FALSE(initFor(99).success());
  // Still the one delete from the first attempt, as the request log was not cleared. A second one
  // would have removed the file that document 1's record points to.
  EXPECT_EQ(deletes().size(), 1u);
  EXPECT_EQ(attachmentRows().size(), 1u);
}

TEST_F(ImageHostRelay, ChunksGoOnlyToIssuedAddressesOfOwnTasks) {
  Browser b = author();
  Reply init = postJSON(b, "/api/user/brolac/init", initBody("report.pdf", 2048));
  ASSERT_TRUE(init.success()) << init.http.body;
  std::string task = init.json.get("data").get("task_id").text();
  // Position 1 in the list is the address for chunk 1, the index sent with it below.
  std::string issued = init.json.get("data").get("upload_urls").at(1).text();
  ASSERT_FALSE(issued.empty());
  // Drops the init call from the log so that the counts below cover chunk traffic alone.
  fake_.clear();

  // The issued address: a PUT of the bytes, without the key.
  Reply ok = postChunk(b, {{"task_id", task}, {"chunk_index", "1"}, {"upload_url", issued}}, "CHUNK-ONE");
  EXPECT_TRUE(ok.success()) << ok.http.body;
  EXPECT_EQ(ok.json.get("data").get("ok"), tv::Value(true));
  // The fake logs by path without the query, so the issued address is found under its task and
  // chunk number.
  auto puts = fake_.requests("/presigned/" + task + "/1");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].body, "CHUNK-ONE");
  EXPECT_EQ(puts[0].header("x-api-key"), "");
  // The log must be empty here for the check after the refusals to demand exactly zero requests.
  fake_.clear();

  // Refused with nothing sent: an address never issued, another task's
  // address, a task this user did not start, another user's task.
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  Browser ob(srv());
  ob.signInAs(seedSession(other, "other"));
  struct Case {
    Browser* who;
    std::string task, url;
  };
  // The first three have the right user and task but a wrong address: one shaped like an issued
  // one, one elsewhere on the service's host, one on a foreign host. Passing them needs an exact
  // match with an issued address, so comparing the host or a prefix is not enough. The last row
  // shows that a truly issued address does not help a user who does not own the task.
  const Case refused[] = {
      {&b, task, fake_.base() + "/presigned/" + task + "/9?sig=z"},
      {&b, task, fake_.base() + "/elsewhere"},
      {&b, task, "http://169.254.169.254/latest/meta-data"},
      {&b, "T999", ""},
      {&ob, task, ""},
      {&ob, task, issued},
  };
  for (const auto& c : refused) {
    Fields f{{"task_id", c.task}, {"chunk_index", "0"}};
    // An empty url leaves the field out, which takes the route through the service. Task ownership
    // is thereby tested on both routes.
    if (!c.url.empty()) f.emplace_back("upload_url", c.url);
    Reply r = postChunk(*c.who, f, "X");
    EXPECT_FALSE(r.success()) << c.task << " " << c.url;
    EXPECT_EQ(r.message(), "Invalid request.") << c.task << " " << c.url;
  }
  EXPECT_EQ(fake_.count(), 0u);

  // Without an address the chunk goes to the service; a non-number index is 0.
  Reply relayed = postChunk(b, {{"task_id", task}, {"chunk_index", "x1"}}, "CHUNK-ZERO");
  EXPECT_TRUE(relayed.success()) << relayed.http.body;
  auto chunks = fake_.requests("/api/upload/chunk");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].header("x-api-key"), "secret-key");
  // In a multipart body a part's value follows a blank line and ends with a line break. Matching
  // both ends proves the value is exactly 0, where "x1" was sent.
  EXPECT_NE(chunks[0].body.find("name=\"chunk_index\"\r\n\r\n0\r\n"), std::string::npos);
  EXPECT_NE(chunks[0].body.find("CHUNK-ZERO"), std::string::npos);

  // Missing fields and the size limit.
  EXPECT_EQ(postChunk(b, {{"task_id", task}}, "X").message(), "Invalid request.");
  EXPECT_EQ(postChunk(b, {{"task_id", task}, {"chunk_index", "0"}}, "", false).message(), "Invalid request.");
  EXPECT_EQ(postChunk(b, {{"task_id", task}, {"chunk_index", "0"}}, std::string(kLimit + 1, 'z')).message(),
            "The file is larger than the upload limit.");
  EXPECT_TRUE(postChunk(b, {{"task_id", task}, {"chunk_index", "0"}}, std::string(kLimit, 'z')).success());
  // Two requests: CHUNK-ZERO and the chunk of exactly kLimit bytes. The three refused ones in
  // between did not go out.
  EXPECT_EQ(fake_.requests("/api/upload/chunk").size(), 2u);
}

// A chunk larger than the server's default body limit reaches the relay
// when the image-host limit allows it.
class LargeChunkRelay : public tvtest::ImageHostSite {
  // 3 << 20 is 3145728 bytes, or 3 MiB, leaving room for the 2 MiB chunk below.
  int64_t limit() const override { return 3 << 20; }
};

TEST_F(LargeChunkRelay, ChunkAboveTheDefaultBodyLimitIsRelayed) {
  Browser b = author();
  Reply init = postJSON(b, "/api/user/brolac/init", initBody("big.pdf", 3 << 20));
  ASSERT_TRUE(init.success()) << init.http.body;
  std::string task = init.json.get("data").get("task_id").text();
  std::string chunk(2 << 20, 'q');
  Reply r = postChunk(b, {{"task_id", task}, {"chunk_index", "0"}}, chunk);
  // Cuts the printed body to 200 characters to keep a failure readable.
  EXPECT_TRUE(r.success()) << r.http.body.substr(0, 200);
  auto got = fake_.requests("/api/upload/chunk");
  ASSERT_EQ(got.size(), 1u);
  // Looks for the whole 2 MiB run, so a truncated or split chunk fails the test even if the reply
  // reports success.
  EXPECT_NE(got[0].body.find(chunk), std::string::npos);
  // One byte over the limit must still get the worded refusal, so the server's body limit needs
  // room for a slightly larger request plus its form fields.
  EXPECT_EQ(postChunk(b, {{"task_id", task}, {"chunk_index", "1"}}, std::string((3 << 20) + 1, 'q')).message(),
            "The file is larger than the upload limit.");
}

TEST_F(ImageHostRelay, ServiceChunkFailureIsShown) {
  Browser b = author();
  Reply init = postJSON(b, "/api/user/brolac/init", initBody("report.pdf", 100));
  std::string task = init.json.get("data").get("task_id").text();
  // The HTTP status is 200, so the relay has to read the success flag in the body. That body has
  // no message, which leaves the general text.
  fake_.set("/api/upload/chunk", FakeAnswer{200, R"({"success":false})"});
  EXPECT_EQ(postChunk(b, {{"task_id", task}, {"chunk_index", "0"}}, "x").message(), "chunk upload failed");
  std::string issued = init.json.get("data").get("upload_urls").at(0).text();
  fake_.set("/presigned/" + task + "/0", FakeAnswer{403, "", "", "Forbidden"});
  // The address route reports differently: the status code stands in brackets, and as the body is
  // empty, the status and reason phrase follow as the detail.
  EXPECT_EQ(postChunk(b, {{"task_id", task}, {"chunk_index", "0"}, {"upload_url", issued}}, "x").message(),
            "r2 chunk upload failed (403): 403 Forbidden");
}

TEST_F(ImageHostRelay, MergedPDFGetsGatewayLinksAndOneRecord) {
  Browser b = author();
  // Starts a fresh task on each call, because a merged task cannot be merged again. The spaces
  // around the task id check that merge trims it, and a group of 0 leaves group_id out of the
  // request.
  auto upload = [&](int64_t group) {
    Reply init = postJSON(b, "/api/user/brolac/init", initBody("report.pdf", 500));
    std::string task = init.json.get("data").get("task_id").text();
    tv::Value m = tv::Value::object({{"task_id", " " + task + " "}, {"kind", "doc_attachment"}, {"document_id", 0}});
    if (group) m["group_id"] = group;
    return postJSON(b, "/api/user/brolac/merge", m);
  };
  // Every task of this test describes the same file at the service.
  fake_.set("/api/merge", [this](const FakeRequest&) {
    // The answer has a download and a page address but no direct link, which is what makes the
    // relay ask for the missing links afterwards.
    return FakeAnswer{200,
                      ok(R"({"file_id":"77","filename":"report.pdf","size":500,"download_url":")" + fake_.base() +
                         R"(/api.html?act=file-download&id=77","page_url":")" + fake_.base() + R"(/detail/pdf77"})")};
  });
  Reply r = upload(0);
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& d = r.json.get("data");
  const std::string site = "http://127.0.0.1:" + std::to_string(srv().port());
  EXPECT_EQ(d.get("id").text(), "f_77");
  // Links for a PDF lead to this server's own /attach/dl/ route with the record key. The service's
  // download_url must not reach the reader, while page_url is passed on as it came.
  EXPECT_EQ(d.get("doc_link_url").text(), site + "/attach/dl/f_77");
  EXPECT_EQ(d.get("download_url").text(), site + "/attach/dl/f_77");
  EXPECT_EQ(d.get("page_url").text(), fake_.base() + "/detail/pdf77");
  EXPECT_EQ(d.get("remote_file_id").text(), "77");
  EXPECT_FALSE(d.get("is_image").asBool());
  EXPECT_FALSE(d.contains("group_id"));
  // The missing links were asked for once, with the escaped id.
  auto links = fake_.requests("/api.html");
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links[0].query, "mod=file&act=api-discuz-access-links&file_id=77");
  // A second upload of the same file refreshes the one record.
  ASSERT_TRUE(upload(0).success());
  auto rows = attachmentRows();
  // The record is found by its key, f_77, so the second upload updates the row and does not add
  // one. The two merge requests counted below show that the second upload really ran.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(tv::db::Row(rows[0]).text("attach_key"), "f_77");
  EXPECT_EQ(tv::db::Row(rows[0]).int64("group_id"), 0);
  EXPECT_EQ(fake_.requests("/api/merge").size(), 2u);
}

TEST_F(ImageHostRelay, MergeRefusalsAndTaskOwnership) {
  Browser b = author();
  Reply init = postJSON(b, "/api/user/brolac/init", initBody("report.pdf", 500));
  std::string task = init.json.get("data").get("task_id").text();
  // Not this user's task, an unknown task, a bad kind: nothing leaves.
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  Browser ob(srv());
  ob.signInAs(seedSession(other, "other"));
  // Clears the init call so that the three refusals can be checked against a count of zero.
  fake_.clear();
  EXPECT_EQ(postJSON(ob, "/api/user/brolac/merge", tv::Value::object({{"task_id", task}, {"kind", "doc_attachment"}}))
                .message(),
            "Invalid request.");
  EXPECT_EQ(postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", "T404"}, {"kind", "doc_attachment"}}))
                .message(),
            "Invalid request.");
  EXPECT_EQ(postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", task}, {"kind", "file"}})).message(),
            "Invalid request.");
  EXPECT_EQ(fake_.count(), 0u);
  // A reply without a link, then an image-only kind for a PDF.
  fake_.set("/api/merge", FakeAnswer{200, ok(R"({"file_id":"5"})")});
  // A file id alone is not enough to finish an upload. The failure must also leave the task in
  // place, since the same task is merged again further down.
  EXPECT_EQ(postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", task}, {"kind", "doc_attachment"}}))
                .message(),
            "The upload could not be completed.");
  fake_.set("/api/merge", FakeAnswer{200, ok(R"({"file_id":"5","filename":"r.pdf","external_link":"/f/5"})")});
  // The task was started as doc_attachment, but the kind sent with the merge decides here, checked
  // against the file name the service returns.
  EXPECT_EQ(
      postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", task}, {"kind", "doc_image"}})).message(),
      "Only images can be uploaded here.");
  // A merged task is forgotten: merging it again is refused.
  Reply done = postJSON(b, "/api/user/brolac/merge",
                        tv::Value::object({{"task_id", task}, {"kind", "doc_attachment"}, {"group_id", 0}}));
  // The last fake answer still applies, so the same r.pdf is accepted once the kind fits. This
  // also proves that the earlier refusals did not use up the task.
  ASSERT_TRUE(done.success()) << done.http.body;
  EXPECT_EQ(postJSON(b, "/api/user/brolac/merge", tv::Value::object({{"task_id", task}, {"kind", "doc_attachment"}}))
                .message(),
            "Invalid request.");
  // One row from the single successful merge; the failed attempts must leave no record behind.
  EXPECT_EQ(attachmentRows().size(), 1u);
}

TEST_F(ImageHostRelay, MergedVideoUsesTheDirectLinkEverywhere) {
  Browser b = author();
  Reply init = postJSON(b, "/api/user/brolac/init", initBody("clip.mp4", 500, "doc_video"));
  std::string task = init.json.get("data").get("task_id").text();
  fake_.set("/api/merge", [this](const FakeRequest&) {
    return FakeAnswer{200, ok(R"({"file_id":"9","filename":"clip.mp4","size":500,"external_link":")" + fake_.base() +
                              R"(/f/9","detail_slug":"vid9","thumbnail_link_200":"/t.png","direct_link":")" +
                              fake_.base() + R"(/directlink/vid9.mp4"})")};
  });
  Reply r = postJSON(b, "/api/user/brolac/merge",
                     tv::Value::object({{"task_id", task}, {"kind", "doc_video"}, {"group_id", 0}}));
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& d = r.json.get("data");
  // The service's direct link ends in vid9.mp4, but the expected one stops at vid9: a video's link
  // is given without its extension, unlike the image link ending in Im55.png above.
  const std::string direct = fake_.base() + "/directlink/vid9";
  // A video gets the same address in all five fields, so none of them may point to the /attach/dl/
  // route used for the PDF. Printing the field name tells which one failed.
  for (const char* k : {"embed_url", "open_url", "direct_link", "doc_link_url", "download_url"})
    EXPECT_EQ(d.get(k).text(), direct) << k;
  EXPECT_TRUE(d.get("is_video").asBool());
}

}  // namespace
