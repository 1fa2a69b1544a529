// The pure rules of the writing road: file names, extensions, paths, the
// stored state and reply keys, the permission predicates and the preview key.
#include <gtest/gtest.h>

#include <string>

#include "author/document_store.h"
#include "author/write_rules.h"
#include "support/db_fixture.h"

namespace tv::author {
namespace {

// A wished name wins; a blank one falls back to the last segment of the stored slug. Outer blanks
// and slashes are trimmed, while a slash inside is refused. The part after the last dot is dropped
// as an extension, even in "release-1.2", which becomes "release-1".
TEST(WriteRules, SlugNames) {
  struct Case {
    std::string wished, stored;
    bool ok;
    std::string name;
  } cases[] = {
      {"intro.md", "", true, "intro"},
      {"  \\intro\\  ", "", true, "intro"},
      {"/intro/", "", true, "intro"},
      {"release-1.2", "", true, "release-1"},
      {"a/b", "", false, ""},
      {"a\\b", "", false, ""},
      {"x..y", "", false, ""},
      {".md", "", false, ""},
      {".", "", false, ""},
      {"", "docs/guide/page", true, "page"},
      {"  ", "docs/guide/page.md", true, "page"},
      {"", "", false, ""},
      {"", "/", false, ""},
  };
  for (const auto& c : cases) {
    auto r = resolveDocumentSlugNameForSave(c.wished, c.stored);
    EXPECT_EQ(r.ok(), c.ok) << c.wished << "|" << c.stored;
    // The name is compared only for accepted input; a refused case is judged by ok() alone.
    if (c.ok) {
      EXPECT_EQ(r.value, c.name) << c.wished << "|" << c.stored;
    }
  }
  EXPECT_EQ(sanitizeDocumentSlugName("").err.message(), "empty slug");
  EXPECT_EQ(sanitizeDocumentSlugName("a/b").err.message(), "slug must not contain path");
  EXPECT_EQ(sanitizeDocumentSlugName(".md").err.message(), "invalid slug name");
  // The wording differs from the "empty slug" of sanitizeDocumentSlugName, so the message tells
  // which of the two functions refused.
  EXPECT_EQ(resolveDocumentSlugNameForSave("", "").err.message(), "empty slug name");
}

TEST(WriteRules, ExtensionsAndBasenames) {
  core::Config cfg;
  // ".markdown" stands first so that the configured default can be told from the ".md" given when
  // there is no config.
  cfg.document.allowed_extensions = {".markdown", ".md"};
  // ".txt" is not in the allowed list, yet a document that already has it keeps it.
  tv::Map legacy{{"slug", tv::Value("docs/old.txt")}};
  tv::Map plain{{"slug", tv::Value("docs/old")}};
  // A null row gets no extension, even though the name carries one.
  EXPECT_EQ(documentSlugExtensionForSave(nullptr, "a.md", &cfg), "");
  EXPECT_EQ(documentSlugExtensionForSave(&legacy, "a", &cfg), ".txt");
  EXPECT_EQ(documentSlugExtensionForSave(&plain, "a", &cfg), ".markdown");
  EXPECT_EQ(documentSlugExtensionForSave(&plain, "a", nullptr), ".md");

  struct Case {
    std::string path, name, out;
  } cases[] = {
      {"", "new", "new"},
      {"guide/old.md", "new", "guide/new.md"},
      {"\\guide\\old.md\\", "new.txt", "guide/new.md"},
      {"old.md", "new", "new.md"},
      {"guide/old", "new", "guide/new"},
      {"guide/old.md", ".md", "guide/old.md"},
  };
  // The new name replaces only the stem; directory and extension come from the old path, so
  // "new.txt" over guide/old.md gives guide/new.md. A name with nothing before its dot leaves the
  // path as it was.
  for (const auto& c : cases) EXPECT_EQ(replaceLogicalPathBasename(c.path, c.name), c.out) << c.path << "|" << c.name;
}

TEST(WriteRules, StatesAndReplyKeys) {
  EXPECT_EQ(documentStateFor("draft", true).status, 0);
  // A draft gets audit 1 even where an audit is required; only a published text gets audit 0 and
  // has to wait.
  EXPECT_EQ(documentStateFor("draft", true).audit, 1);
  // The action is matched by case, so "Draft" is not a draft and is stored with status 1.
  EXPECT_EQ(documentStateFor("Draft", true).status, 1);
  EXPECT_EQ(documentStateFor("publish", true).audit, 0);
  EXPECT_EQ(documentStateFor("", false).audit, 1);

  struct Case {
    std::string action;
    // published is the state before the save. It alone separates a resubmission (republish) from a
    // first submission when audit is on and the document isn't new.
    bool audit, isNew, published;
    std::string key;
  } cases[] = {
      {"draft", true, false, true, "user_draft_saved_hidden"},
      {"draft", false, true, false, "user_draft_saved"},
      {"publish", true, true, false, "user_submit_review_success"},
      {"publish", true, false, false, "user_submit_review_success"},
      {"publish", true, false, true, "user_submit_review_republish"},
      {"publish", false, true, false, "user_publish_success"},
      {"publish", false, false, true, "user_document_updated"},
  };
  for (const auto& c : cases) EXPECT_EQ(saveSuccessKey(c.action, c.audit, c.isNew, c.published), c.key) << c.key;

  // The second argument chooses between the submit and publish keys and makes no difference to a
  // draft; the third chooses the partial key.
  EXPECT_EQ(importSummaryKey("draft", true, false), "user_upload_draft_success");
  EXPECT_EQ(importSummaryKey("draft", false, true), "user_upload_draft_partial");
  EXPECT_EQ(importSummaryKey("submit", true, true), "user_upload_submit_partial");
  EXPECT_EQ(importSummaryKey("submit", false, false), "user_upload_publish_success");
}

TEST(WriteRules, Permissions) {
  WriterFacts own;
  own.userID = 7;
  own.create = own.editOwn = own.deleteOwn = true;
  EXPECT_TRUE(canEditDocument(own, 7));
  EXPECT_FALSE(canEditDocument(own, 8));
  EXPECT_FALSE(canEditDocument(own, 0)) << "a document without author belongs to nobody";
  EXPECT_TRUE(canDeleteDocument(own, 7));
  EXPECT_FALSE(canDeleteDocument(own, 0));
  // auditSetting was not touched above, so this also pins its default to on.
  EXPECT_TRUE(requiresDocumentAudit(own));
  own.auditSetting = false;
  EXPECT_FALSE(requiresDocumentAudit(own));

  WriterFacts admin;
  admin.admin = true;
  EXPECT_TRUE(canCreateDocument(admin));
  // An admin needs neither a matching user id nor an author: author 0, refused to the writer
  // above, is accepted here.
  EXPECT_TRUE(canEditDocument(admin, 0));
  EXPECT_FALSE(requiresDocumentAudit(admin));
  WriterFacts reader;
  EXPECT_FALSE(canCreateDocument(reader));
  // skipAudit lifts the audit by itself, without the right to create.
  reader.skipAudit = true;
  EXPECT_FALSE(requiresDocumentAudit(reader));
}

TEST(WriteRules, ImportPathsTitlesAndLimits) {
  EXPECT_EQ(cleanImportPath("./guide/intro.md"), "guide/intro.md");
  // Only one leading "./" is removed, so the second stays.
  EXPECT_EQ(cleanImportPath("././a.md"), "./a.md");
  EXPECT_EQ(cleanImportPath("a\\b\\c.md"), "a/b/c.md");
  EXPECT_EQ(importTitleFromPath("dir/Getting Started.md"), "Getting Started");
  // Nothing is left once the extension is dropped, so the fixed title steps in.
  EXPECT_EQ(importTitleFromPath(".md"), "Untitled");
  EXPECT_EQ(importTitleFromPath("dir/ v1.2.md "), "v1.2");
  core::Config cfg;
  // 10485760 is 10 MiB (10 * 1024 * 1024), given for an untouched config and for a null one alike.
  EXPECT_EQ(importFileLimit(&cfg), 10485760);
  cfg.document.max_file_size = 100;
  EXPECT_EQ(importFileLimit(&cfg), 100);
  EXPECT_EQ(importFileLimit(nullptr), 10485760);
}

// The prefix has 15 characters and the whole key may have 80, so 65 more pass and 66 fail.
// Letters, digits and underscores are accepted after it; a hyphen or a non-ASCII byte is refused.
TEST(WriteRules, PreviewKeys) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"tv_doc_preview_", true},
      {"tv_doc_preview_abcXYZ_09", true},
      {"tv_doc_preview_" + std::string(65, 'a'), true},
      {"tv_doc_preview_" + std::string(66, 'a'), false},
      {"tv_doc_preview_a-b", false},
      {"tv_doc_preview_\xc3\xa9", false},
      {"tv_doc_previe", false},
      {"xv_doc_preview_abc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validPreviewKey(c.key), c.ok) << c.key;
}

// A database that only reports its statement limit.
class LimitedDB final : public db::Database {
 public:
  explicit LimitedDB(int64_t limit) : limit_(limit) {}
  Error Close() override { return {}; }
  // Every statement answers with an error, so the size rule has to work from the limit and the
  // document alone.
  Result<int64_t> DeletePrepared(std::string_view, const db::Args&) override { return {0, Error::make("none")}; }
  Result<db::Rows> GetAllPrepared(std::string_view, const db::Args&) override { return {{}, Error::make("none")}; }
  std::shared_ptr<db::RawDB> GetDB() override { return nullptr; }
  Result<tv::Value> GetOnePrepared(std::string_view, const db::Args&) override { return {{}, Error::make("none")}; }
  Result<std::optional<tv::Map>> GetRowPrepared(std::string_view, const db::Args&) override {
    return {std::nullopt, Error::make("none")};
  }
  Result<int64_t> InsertPrepared(std::string_view, const db::Args&) override { return {0, Error::make("none")}; }
  Result<int64_t> UpdatePrepared(std::string_view, const db::Args&) override { return {0, Error::make("none")}; }
  db::Dialect dialect() const override { return db::Dialect::MySQL; }
  const std::string& prefix() const override { return prefix_; }
  int64_t maxStatementBytes() const override { return limit_; }

 private:
  int64_t limit_;
  // A member because prefix() returns a reference, which needs a string that outlives the call.
  std::string prefix_ = "tv_";
};

// The text is written twice in one statement: a document fits when twice
// its text and the other columns stay under the server's packet limit.
TEST(WriteRules, DocumentsMustFitOneStatement) {
  constexpr int64_t MiB = 1 << 20;
  DocumentWrite d;
  d.title = "Title";
  d.slug = "docs/title";
  d.fileHash = std::string(32, 'f');
  d.authorName = "ann";
  struct Case {
    int64_t limit, text;
    bool fits;
  } cases[] = {
      {16 * MiB, 7 * MiB, true},   {16 * MiB, 9 * MiB, false},  // fits the column, not the 16 MiB packet
      {64 * MiB, 10 * MiB, true},                               // the import's default limit
      {64 * MiB, 32 * MiB, false}, {0, 100 * MiB, true},        // no limit (SQLite)
  };
  // With a 16 MiB limit, 7 MiB counts as 14 and fits, while 9 MiB counts as 18 and doesn't. 32 MiB
  // under a 64 MiB limit fills it exactly and leaves no room for the other columns.
  for (const Case& c : cases) {
    d.content.assign(static_cast<size_t>(c.text), 'a');
    EXPECT_EQ(documentFitsDatabase(LimitedDB(c.limit), d), c.fits) << c.limit << " " << c.text;
    // The largest text that fits is the boundary of the same rule.
    const int64_t most = maxDocumentTextBytes(c.limit, d);
    // Here 0 means no limit, not no room, so there is no boundary to test: one more byte would
    // still fit.
    if (c.limit == 0) {
      EXPECT_EQ(most, 0);
      continue;
    }
    // The two functions must agree to the byte: this length fits and one byte more doesn't.
    d.content.assign(static_cast<size_t>(most), 'a');
    EXPECT_TRUE(documentFitsDatabase(LimitedDB(c.limit), d)) << c.limit;
    d.content.push_back('a');
    EXPECT_FALSE(documentFitsDatabase(LimitedDB(c.limit), d)) << c.limit;
  }
  // The description travels in the same statement.
  d.content.assign(4 * MiB, 'a');
  // The text alone would fit at 8 MiB for its two copies; 9 MiB of description brings the
  // statement to 17 MiB, over the limit of 16.
  d.description.assign(9 * MiB, 'd');
  EXPECT_FALSE(documentFitsDatabase(LimitedDB(16 * MiB), d));
}

// The test server allows 64 MiB packets as the run command's does: the handle
// reads the limit when it opens, a document of 12 MiB (24 MiB in its row, past
// what a 16 MiB packet holds) is written, and one past the limit is told apart.
TEST(DocumentStore, LargeDocumentsFitTheServersPacket) {
  TOLVEX_REQUIRE_MYSQL();
  auto mysql = testsupport::MySQLTestDatabase::Create("author_large");
  ASSERT_TRUE(mysql) << testsupport::lastFixtureError();
  db::DatabasePtr db = mysql->db();
  // Stops here on a smaller limit, because the sizes below count on 64 MiB.
  ASSERT_GE(db->maxStatementBytes(), int64_t{64} << 20);
  DocumentWrite d;
  d.projectID = 1;
  d.title = "Big";
  d.slug = "docs/big";
  d.content.assign(size_t{12} << 20, 'a');
  d.now = 1700000000;
  ASSERT_TRUE(documentFitsDatabase(*db, d));
  auto id = data::documents::insertWritten(*db, d.columns());
  ASSERT_TRUE(id.ok()) << id.err.message();
  // LENGTH counts bytes, and the text is stored in both columns, so 12 MiB of text must add up to
  // 24 MiB. This shows that neither copy was cut short.
  auto n = db->GetOnePrepared("SELECT LENGTH(content) + LENGTH(content_md) FROM tv_documents WHERE id = ?", {id.value});
  EXPECT_EQ(toInt64(n.value), int64_t{24} << 20);
  // One byte past the limit the real handle reported. Only the rule is asked; this text is never
  // sent to the server.
  d.content.assign(static_cast<size_t>(maxDocumentTextBytes(db->maxStatementBytes(), d)) + 1, 'a');
  EXPECT_FALSE(documentFitsDatabase(*db, d));
}

}  // namespace
}  // namespace tv::author
