// The cache rebuild after an import, on the real binary: a writer rebuilds
// only their own documents whose cache is missing or older than their
// text, ten per request, and one who owns nothing in the category converts
// nothing however many documents others keep there. Conversions are
// counted as the cache files the server writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "docs/html_cache.h"
#include "save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

class UploadCacheSync : public tvtest::WriterSite {
 protected:
  Reply rebuild(Browser& b, int64_t project) {
    return b.post("/user/document_upload_cache_sync", {{"project_id", std::to_string(project)}},
                  {{"Accept-Language", "en"}});
  }
  std::string cacheRoot() { return srv().dir() + "/cache/doc_html"; }
  // Every cache file the server has written, with its last change.
  std::set<std::pair<std::string, int64_t>> cacheFiles() {
    std::set<std::pair<std::string, int64_t>> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(cacheRoot(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      auto when = std::filesystem::last_write_time(it->path(), ec).time_since_epoch().count();
      out.emplace(it->path().string(), static_cast<int64_t>(when));
    }
    return out;
  }
  bool cached(int64_t id) { return tv::docs::readDocumentHTMLCache(id, "", cacheRoot()).hit; }
};

TEST_F(UploadCacheSync, AWriterWhoOwnsNothingConvertsNothing) {
  for (int i = 0; i < 40; ++i) doc(site_, "docs/o" + std::to_string(i), i % 2, 1, i % 3 ? ann_ : bob_);
  int64_t cara = addUser("cara", "cara@example.com", bcrypt("Cara#Pass1"));
  Browser c = as(seedSession(cara, "cara"));
  const auto before = cacheFiles();
  for (int round = 0; round < 3; ++round) {
    Reply r = rebuild(c, site_);
    ASSERT_TRUE(r.success()) << r.http.body;
    EXPECT_EQ(r.json.get("data").get("synced_count"), tv::Value(0));
    EXPECT_EQ(r.json.get("data").get("remaining"), tv::Value(0));
  }
  EXPECT_EQ(cacheFiles(), before) << "no document of another writer converted";
}

TEST_F(UploadCacheSync, OnlyTheCallersStaleDocumentsInBatches) {
  std::vector<int64_t> anns, bobs;
  for (int i = 0; i < 25; ++i) anns.push_back(doc(site_, "docs/a" + std::to_string(i), i % 2, 1, ann_));
  for (int i = 0; i < 5; ++i) bobs.push_back(doc(site_, "docs/b" + std::to_string(i), 1, 1, bob_));
  doc(site_, "docs/binned", -1, 1, ann_);
  Browser ann = as(annSession_);
  struct Step {
    int64_t synced, remaining;
  } steps[] = {{10, 15}, {10, 5}, {5, 0}, {0, 0}};
  for (const Step& s : steps) {
    Reply r = rebuild(ann, site_);
    ASSERT_TRUE(r.success()) << r.http.body;
    EXPECT_EQ(r.json.get("data").get("synced_count"), tv::Value(s.synced));
    EXPECT_EQ(r.json.get("data").get("remaining"), tv::Value(s.remaining));
  }
  for (int64_t id : anns) EXPECT_TRUE(cached(id)) << id;
  for (int64_t id : bobs) EXPECT_FALSE(cached(id)) << "another writer's document " << id;

  // A text changed since its conversion is stale again; the others are not
  // converted a second time.
  exec("UPDATE tv_documents SET content_md = 'changed', file_hash = 'changed' WHERE id = " + std::to_string(anns[3]));
  const auto before = cacheFiles();
  Reply r = rebuild(ann, site_);
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.json.get("data").get("synced_count"), tv::Value(1));
  size_t changed = 0;
  for (const auto& f : cacheFiles()) changed += before.count(f) == 0;
  EXPECT_EQ(changed, 2u) << "the HTML and meta files of the one document";
  EXPECT_TRUE(tv::docs::readDocumentHTMLCache(anns[3], "changed", cacheRoot()).hit);
}

}  // namespace
