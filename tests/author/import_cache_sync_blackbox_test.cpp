// The user centre's cache rebuilds against the running server: batches and
// offsets over every project the user writes in, the clamps, the empty
// scope, a directory's run limited to the documents the caller may edit,
// and the one-shot rebuild after an import.
#include <gtest/gtest.h>

#include <string>

#include "docs/html_cache.h"
#include "save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

class CacheSync : public tvtest::WriterSite {
 protected:
  Reply batch(Browser& b, const tvtest::Fields& fields) {
    return b.post("/user/document_cache_sync", fields, {{"Accept-Language", "en"}});
  }
  std::string cacheRoot() { return srv().dir() + "/cache/doc_html"; }
};

TEST_F(CacheSync, BatchesOverTheUsersProjects) {
  for (int i = 0; i < 44; ++i) doc(site_, "docs/p" + std::to_string(i), i % 2, 1, ann_);
  const int64_t bin = doc(site_, "docs/binned", -1, 1, ann_);
  const int64_t own = doc(bobCategory_, "docs/bobnotes/x", 1, 1, bob_);
  // Ann's document in bob's category counts bob's category in her scope.
  const int64_t guest = doc(bobCategory_, "docs/bobnotes/guest", 0, 1, ann_);
  Browser ann = as(annSession_);

  // Bob's category is bound to the docs directory, so ann's document there
  // makes the scope the site project: its 44 live documents (the guest
  // document and bob's own stay in the category, which is not re-rendered).
  struct Step {
    int offset, size;
    int64_t processed, batchCount, batchSize;
    bool done;
  } steps[] = {
      {0, 20, 20, 20, 20, false}, {20, 20, 40, 20, 20, false}, {40, 20, 44, 4, 20, true},
      {50, 20, 50, 0, 20, true},  {-5, 0, 10, 10, 10, false},  {0, 100, 30, 30, 30, false},
  };
  for (const auto& s : steps) {
    Reply r = batch(ann, {{"offset", std::to_string(s.offset)}, {"batch_size", std::to_string(s.size)}});
    ASSERT_TRUE(r.success()) << r.http.body;
    const tv::Value& d = r.json.get("data");
    EXPECT_EQ(d.get("total"), tv::Value(44)) << s.offset;
    EXPECT_EQ(d.get("processed"), tv::Value(s.processed)) << s.offset;
    EXPECT_EQ(d.get("batch_count"), tv::Value(s.batchCount)) << s.offset;
    EXPECT_EQ(d.get("batch_size"), tv::Value(s.batchSize)) << s.offset;
    EXPECT_EQ(d.get("success_count"), tv::Value(s.batchCount)) << s.offset;
    EXPECT_EQ(d.get("fail_count"), tv::Value(0)) << s.offset;
    EXPECT_EQ(d.get("done"), tv::Value(s.done)) << s.offset;
    EXPECT_EQ(d.get("scope_label").text(), "All my categories");
  }
  EXPECT_FALSE(tv::docs::readDocumentHTMLCache(bin, "", cacheRoot()).hit) << "the recycle bin is left out";
  EXPECT_FALSE(tv::docs::readDocumentHTMLCache(own, "", cacheRoot()).hit);
  EXPECT_FALSE(tv::docs::readDocumentHTMLCache(guest, "", cacheRoot()).hit);
}

TEST_F(CacheSync, ScopesAndRefusals) {
  for (int i = 0; i < 3; ++i) doc(site_, "docs/a" + std::to_string(i), 1, 1, ann_);
  const int64_t bobs = doc(site_, "docs/b", 1, 1, bob_);
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);

  // A directory holds everyone's documents: bob may rebuild only his own,
  // the administrator all of them.
  Reply mine = batch(bob, {{"directory_id", std::to_string(docsDir_)}, {"project_id", "999999"}});
  ASSERT_TRUE(mine.success()) << mine.http.body;
  EXPECT_EQ(mine.json.get("data").get("total"), tv::Value(1));
  EXPECT_EQ(mine.json.get("data").get("scope_label").text(), "Directory: Docs");
  EXPECT_TRUE(tv::docs::readDocumentHTMLCache(bobs, "", cacheRoot()).hit);
  Browser admin = as(adminSession());
  Reply all = batch(admin, {{"directory_id", std::to_string(docsDir_)}});
  EXPECT_EQ(all.json.get("data").get("total"), tv::Value(4));

  // So does a category's project: ann's three, never bob's.
  Reply project = batch(ann, {{"project_id", std::to_string(site_)}});
  EXPECT_EQ(project.json.get("data").get("total"), tv::Value(3));
  EXPECT_EQ(project.json.get("data").get("scope_label").text(), "Category: Docs");

  struct Case {
    tvtest::Fields fields;
    std::string message;
  } refusals[] = {
      {{{"project_id", std::to_string(bobCategory_)}}, "You may not write in this category."},
      {{{"directory_id", "999999"}}, "The directory was not found."},
  };
  for (const auto& c : refusals) {
    Reply r = batch(ann, c.fields);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
  }

  // Nothing written yet: the empty scope stops the script.
  int64_t cara = addUser("cara", "cara@example.com", bcrypt("Cara#Pass1"));
  Browser c = as(seedSession(cara, "cara"));
  Reply empty = batch(c, {});
  EXPECT_FALSE(empty.success());
  EXPECT_EQ(empty.message(), "There are no documents to rebuild.");
  EXPECT_EQ(empty.json.get("data").get("total"), tv::Value(0));
  EXPECT_EQ(empty.json.get("data").get("done"), tv::Value(true));
  Reply get = tvtest::parseReply(c.request("GET", "/user/document_cache_sync", {{"Accept-Language", "en"}}));
  EXPECT_EQ(get.message(), "Invalid request method.");
}

TEST_F(CacheSync, RebuildAfterImport) {
  for (int i = 0; i < 3; ++i) doc(site_, "docs/i" + std::to_string(i), 0, 1, ann_);
  doc(site_, "docs/gone", -1, 1, ann_);
  Browser ann = as(annSession_);
  Reply r = ann.post("/user/document_upload_cache_sync", {{"project_id", std::to_string(site_)}},
                     {{"Accept-Language", "en"}});
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.json.get("data").get("synced_count"), tv::Value(3));
  Reply refused = ann.post("/user/document_upload_cache_sync", {{"project_id", std::to_string(bobCategory_)}},
                           {{"Accept-Language", "en"}});
  EXPECT_EQ(refused.message(), "Please choose a category you may write in.");
}

}  // namespace
