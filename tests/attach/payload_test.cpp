// Attachment links, payloads, the serving rules and the reference index.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attach/delivery.h"
#include "attach/payload.h"
#include "attach/references.h"
#include "attach/user_attachments.h"
#include "support/db_fixture.h"

namespace tv::attach {
namespace {

// Checks how stored attachments turn into links, payload maps, serving headers and reference
// counts. The tests of links, payloads and serving call pure functions with small tables or
// hand-built records, while the last test runs on a SQLite database. There one reference index
// built from the documents is handed to the id selection, the row loading and the statistics, and
// its answers are compared with the deletion query on the same keys.
const std::string kHash = "0123456789abcdef0123456789abcdef";

// The reader hands back the default it is given for each key, so these are the settings of an
// empty table, read without a database.
UploadSettings defaults() {
  return UploadSettings::read([](std::string_view, std::string_view def) { return std::string(def); }, false);
}

// Outer blanks of the link and trailing slashes of the base go before the two are joined with one
// slash. A link with its own scheme stays unchanged, a scheme-relative one takes the scheme of the
// base, or http when the base has none, and an empty base leaves the link relative.
TEST(AttachLinks, AbsoluteURLs) {
  struct Case {
    const char* base;
    const char* link;
    const char* out;
  } cases[] = {
      {"http://h", "a/b", "http://h/a/b"},
      {"http://h", "/a", "http://h/a"},
      {"http://h///", "/a", "http://h/a"},
      {"https://h", "//cdn/x", "https://cdn/x"},
      {"h", "//cdn/x", "http://cdn/x"},
      {"http://h", " HTTPS://X/y ", "HTTPS://X/y"},
      {"", " /a ", "/a"},
      {"http://h", "  ", ""},
  };
  for (auto& c : cases) EXPECT_EQ(toAbsoluteURL(c.base, c.link), c.out) << c.base << " " << c.link;
}

TEST(AttachLinks, GatewayKeys) {
  // The slash inside the key is escaped so that the key stays one path segment; the outer blanks
  // are trimmed first, or they would turn into %20.
  EXPECT_EQ(gatewayPath(" a/b c "), "/attach/dl/a%2Fb%20c");
  EXPECT_EQ(gatewayPath("k$&+:=@-_.~"), "/attach/dl/k$&+:=@-_.~");
  EXPECT_EQ(gatewayPath(" "), "");
  // Parsing drops a trailing slash and the query, then decodes the escapes, but a plus sign stays
  // a plus. A broken escape such as %zz keeps the raw text, a key that is blank after decoding
  // counts as none, and the prefix is matched with its letter case.
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {{"/attach/dl/local_x/", "local_x"},
               {"/attach/dl/a%2Fb", "a/b"},
               {"/attach/dl/%zz", "%zz"},
               {"/attach/dl/a+b?x=1", "a+b"},
               {"/attach/dl/", ""},
               {"/attach/dl/%20", ""},
               {"/Attach/dl/x", ""}};
  for (auto& c : cases) EXPECT_EQ(parseGatewayKey(c.path), c.key) << c.path;
  EXPECT_EQ(lookupCandidates(kHash), (std::vector<std::string>{kHash, "local_" + kHash}));
  EXPECT_EQ(lookupCandidates("local_" + kHash), (std::vector<std::string>{"local_" + kHash, kHash}));
  EXPECT_TRUE(lookupCandidates("  ").empty());
}

TEST(AttachLinks, RecordTestsAndPayloads) {
  UploadSettings s = defaults();
  Attachment png;
  png.id = 4;
  png.attachKey = "local_" + kHash;
  png.filename = "SHOT.PNG";
  // The three links are the same dated path, so a payload address that differs from it was made
  // from the key, as in the clip's gateway link below.
  png.embedURL = png.externalLink = png.directLink = "/attach/2024/05/07/" + kHash + ".png";
  EXPECT_TRUE(recordIsImage(png, s));
  tv::Map p = recordPayload(png, nullptr, s);
  EXPECT_EQ(p["doc_link_url"].text(), "");
  EXPECT_EQ(p["download_url"].text(), png.embedURL);
  EXPECT_EQ(p["thumb_url"].text(), png.embedURL);
  EXPECT_EQ(p["page_url"].text(), "");
  EXPECT_EQ(p.size(), 29u);

  Attachment clip = png;
  clip.filename = "clip.mp4";
  clip.kind = "doc_attachment";
  EXPECT_TRUE(recordIsVideo(clip, s));
  EXPECT_FALSE(recordIsImage(clip, s));
  EXPECT_EQ(recordPayload(clip, nullptr, s)["doc_link_url"].text(), "/attach/dl/local_" + kHash);

  Attachment vid = png;
  vid.kind = "DOC_VIDEO";
  EXPECT_FALSE(recordIsImage(vid, s)) << "a video is never an image";

  Attachment keyless;
  keyless.id = 9;
  keyless.filename = "a.zip";
  EXPECT_EQ(recordPayload(keyless, nullptr, s)["id"].text(), "att_9");

  tv::Map abs = recordPayload(clip, nullptr, s);
  abs["page_url"] = "<nil>";
  absolutePayloadURLs("https://site", abs, s);
  EXPECT_EQ(abs["download_url"].text(), "https://site/attach/dl/local_" + kHash);
  EXPECT_EQ(abs["open_url"].text(), "https://site" + png.embedURL);
  EXPECT_EQ(abs["page_url"].text(), "<nil>");
}

// Types that can carry script are not shown in place: SVG keeps its image type but is not inline,
// while HTML, XML and JS are served as plain octet-stream, which leaves a browser no markup to
// render.
TEST(AttachServing, TypesAndDisposition) {
  struct Case {
    const char* ext;
    const char* type;
    bool inlineSafe;
  } cases[] = {{".png", "image/png", true},
               {".PDF", "application/pdf", true},
               {".svg", "image/svg+xml", false},
               {".html", "application/octet-stream", false},
               {".xml", "application/octet-stream", false},
               {".js", "application/octet-stream", false},
               {".zip", "application/zip", false},
               {"", "application/octet-stream", false}};
  for (auto& c : cases) {
    ServeType t = serveTypeForExtension(c.ext);
    EXPECT_EQ(t.contentType, c.type) << c.ext;
    EXPECT_EQ(t.inlineSafe, c.inlineSafe) << c.ext;
  }
  EXPECT_EQ(contentDisposition(true, "report.pdf"), "attachment; filename=report.pdf");
  EXPECT_EQ(contentDisposition(false, "my \"file\".png"), "inline; filename=\"my \\\"file\\\".png\"");
  // A name outside ASCII takes the filename* form with its UTF-8 bytes percent-encoded, E4 B8 AD
  // giving %E4%B8%AD.
  EXPECT_EQ(contentDisposition(true, "\xE4\xB8\xAD.pdf"), "attachment; filename*=utf-8''%E4%B8%AD.pdf");
}

TEST(AttachReferences, KeysFromLinks) {
  // A key ends at the closing bracket, the query or the next slash, so ax9, ay1 and az2 lose their
  // tails. Valid escapes are decoded, a%5Fb giving a_b. A dated path yields local_ plus its file
  // stem, letter case kept.
  ReferenceIndex idx(
      {"see [x](/attach/dl/ax9) and /attach/dl/ay1?x=1 and /attach/dl/az2/name.png",
       "/attach/dl/a%5Fb and /attach/dl/c%zz and /attach/dl/p+q",
       "![](/attach/2024/01/05/" + kHash + ".png) /attach/2024/01/05/ABCDEF0123456789ABCDEF0123456789.png", "   ",
       "the file Report-Final.pdf is attached"});
  for (const char* k : {"ax9", "ay1", "az2", "a_b", "c%zz", "p+q"}) EXPECT_TRUE(idx.keys().count(k)) << k;
  EXPECT_TRUE(idx.isReferenced("local_" + kHash, ""));
  EXPECT_TRUE(idx.keys().count("local_ABCDEF0123456789ABCDEF0123456789"));
  EXPECT_FALSE(idx.isReferenced("local_abcdef0123456789abcdef0123456789", ""));
  // No document holds this key, so the file name is looked for in the texts. A blank name must not
  // count, or the all-blank document would match it.
  EXPECT_TRUE(idx.isReferenced("other", "Report-Final.pdf")) << "named only by its file name";
  EXPECT_FALSE(idx.isReferenced("other", "report-final.pdf"));
  EXPECT_FALSE(idx.isReferenced("other", "  "));
}

// The lists count a file as used by the rule the deletion of unreferenced
// files applies: every document of every project in any status names it,
// the last of many documents too.
TEST(AttachReferences, ListsCountWithTheDeletionRule) {
  auto db = testsupport::OpenSQLiteTestDatabase();
  ASSERT_TRUE(db) << testsupport::lastFixtureError();
  ASSERT_TRUE(db->InsertPrepared("INSERT INTO tv_projects (id, user_id, name, status) VALUES (1, 5, 'p', 1), "
                                 "(2, 6, 'q', 1), (3, 5, 'closed', 0)")
                  .ok());
  // The rows vary document status, project owner and project status. A query that filtered on one
  // of them would lose a key and let a file still linked be deleted.
  struct Doc {
    int project;
    int status;
    const char* md;
  } docs[] = {{1, 1, "published /attach/dl/pub1"},
              {1, 0, "draft /attach/dl/draft1"},
              {1, -1, "bin /attach/dl/bin1"},
              {2, 1, "other user /attach/dl/other1"},
              {3, 1, "closed project /attach/dl/closed1"}};
  for (auto& d : docs)
    ASSERT_TRUE(db->InsertPrepared("INSERT INTO tv_documents (project_id, status, content_md) VALUES (?, ?, ?)",
                                   {d.project, d.status, d.md})
                    .ok());
  // The link sits in the last of forty further documents, so a build that stopped after a first
  // batch of rows would miss late1.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(db->InsertPrepared("INSERT INTO tv_documents (project_id, status, content_md) VALUES (1, 0, ?)",
                                   {i == 39 ? std::string("last /attach/dl/late1") : "filler " + std::to_string(i)})
                    .ok());
  auto site = buildReferenceIndex(db);
  ASSERT_TRUE(site.ok());
  std::vector<RefCandidate> candidates;
  int64_t id = 0;
  // As the seventh candidate nowhere1 gets id 7, the one id the deletion query has to return.
  for (const char* k : {"pub1", "draft1", "bin1", "other1", "closed1", "late1", "nowhere1"}) {
    candidates.push_back({++id, k, ""});
    EXPECT_EQ(site.value.isReferenced(k, ""), std::string(k) != "nowhere1") << k;
  }
  auto unused = unreferencedByAnyDocument(db, candidates);
  ASSERT_TRUE(unused.ok());
  EXPECT_EQ(unused.value, (std::vector<int64_t>{7})) << "the deletion takes what the lists count as unused";

  ASSERT_TRUE(db->InsertPrepared("INSERT INTO tv_doc_attachments (id, user_id, attach_key, filename, status) VALUES "
                                 "(5, 5, 'pub1', 'one.zip', 1), (3, 5, 'x', 'two.zip', 1), (9, 5, 'y', 'three.zip', 1)")
                  .ok());
  data::documents::AttachmentListFilter ofUser5, ofAll;
  ofUser5.userID = 5;
  ofUser5.status.reset();
  ofAll.status.reset();
  IDSelection sel = selectAttachmentIDs(db, ofUser5, site.value, "unreferenced");
  EXPECT_EQ(sel.ids, (std::vector<int64_t>{9, 3}));
  EXPECT_EQ(sel.referenced, 1);
  EXPECT_EQ(sel.unreferenced, 2);
  // With a capital the word is no known filter, so nothing is filtered and three ids come back
  // instead of one.
  IDSelection same = selectAttachmentIDs(db, ofAll, site.value, "Referenced");
  EXPECT_EQ(same.ids.size(), 3u) << "the filter is exact";
  std::vector<AttachListRow> rows = loadAttachListRows(db, {5, 4, 9}, site.value, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].a.id, 5);
  EXPECT_TRUE(rows[0].referenced);
  EXPECT_EQ(rows[1].a.id, 9);
  auto [referenced, unreferenced] = attachRefStats(db, 5, site.value);
  EXPECT_EQ(referenced + unreferenced, 3);

  // An empty index would make each file look unused, so a build that cannot read the documents
  // must report failure.
  ASSERT_TRUE(db->UpdatePrepared("DROP TABLE tv_documents").ok());
  EXPECT_FALSE(buildReferenceIndex(db).ok()) << "a failed build is told apart from an empty one";
}

}  // namespace
}  // namespace tv::attach
