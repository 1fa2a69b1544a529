// The local file store: paths, writes, removal and the public-path checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attach/local_store.h"
#include "base/crypto.h"
#include "base/fs.h"

namespace tv::attach {
namespace {

// Exercises the local attachment store: a path is built from a root, a content hash, an extension
// and a time, bytes are written there, and copies are found again by their hash. The time is
// passed in, not read from the clock, so two fixed noons stand for two day folders. One content
// can thus have a copy per day and extension, which the lookup tests at the end depend on. The
// fixture tests work on disk in a temporary directory, and the LocalPublicPaths tests mostly check
// path strings.
constexpr int64_t k7May2024 = 1715083200;  // 12:00 UTC (tests run with TZ=UTC)
constexpr int64_t k8May2024 = k7May2024 + 86400;
const std::string kHash = "0123456789abcdef0123456789abcdef";

class LocalStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tv-attach-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The folder itself is not created here, so a test that writes a file by hand has to make it
    // first.
    root_ = dir_ + "/attachments";
  }
  // Runs even when SetUp failed; dir_ is then empty and the command removes nothing.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, root_;
};

TEST_F(LocalStore, PathsFollowDayHashAndExtension) {
  // The extension is lower-cased, and its leading dot is optional, as the later calls with txt
  // show.
  auto p = buildLocalAttachPaths(root_, kHash, ".JPG", nullptr, k7May2024);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.publicPath, "/attach/2024/05/07/" + kHash + ".jpg");
  EXPECT_EQ(p.value.diskPath, root_ + "/2024/05/07/" + kHash + ".jpg");

  // An empty set allows no extension, while a null set still lets ordinary ones such as jpg and
  // txt through.
  ExtensionSet empty;
  EXPECT_EQ(buildLocalAttachPaths(root_, kHash, "png", &empty, k7May2024).err.message(), "extension not allowed");
  EXPECT_EQ(buildLocalAttachPaths(root_, kHash, "", nullptr, k7May2024).err.message(), "extension not allowed");
  // A missing extension is refused under the null set above but passes once the set holds .bin.
  ExtensionSet bin{".bin"};
  EXPECT_TRUE(buildLocalAttachPaths(root_, kHash, "", &bin, k7May2024).ok());
}

TEST_F(LocalStore, SameContentWrittenOncePerDay) {
  std::string bytes = "hello";
  std::string md5 = crypto::md5Hex(bytes);
  auto a = buildLocalAttachPaths(root_, md5, "txt", nullptr, k7May2024);
  auto b = buildLocalAttachPaths(root_, md5, "txt", nullptr, k7May2024);
  auto c = buildLocalAttachPaths(root_, md5, "txt", nullptr, k8May2024);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Same content on the same day means the same path; a day later the folder differs, and so does
  // the path.
  EXPECT_EQ(a.value.publicPath, b.value.publicPath);
  EXPECT_NE(a.value.diskPath, c.value.diskPath);
  ASSERT_TRUE(writeLocalAttachFile(a.value.diskPath, bytes).ok());
  struct stat st1;
  ASSERT_EQ(::stat(a.value.diskPath.c_str(), &st1), 0);
  EXPECT_EQ(st1.st_mode & 0777, 0644u);
  ASSERT_TRUE(writeLocalAttachFile(b.value.diskPath, bytes).ok());
  struct stat st2;
  ASSERT_EQ(::stat(b.value.diskPath.c_str(), &st2), 0);
  // Replacing the file through a temporary and a rename would give it a new inode, so an equal
  // inode shows that the second write was skipped.
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "a complete copy is not written again";
  ASSERT_TRUE(writeLocalAttachFile(c.value.diskPath, bytes).ok());
  EXPECT_TRUE(fs::exists(c.value.diskPath));
}

TEST_F(LocalStore, ShortCopyIsReplacedAndNoTemporaryStays) {
  auto p = buildLocalAttachPaths(root_, crypto::md5Hex("complete"), "txt", nullptr, k7May2024);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(fs::mkdirAll(fs::dirName(p.value.diskPath)).ok());
  // The name carries the hash of the full content but the file holds only 4 of its 8 bytes, so a
  // file that merely exists must not count as a finished copy.
  ASSERT_TRUE(fs::writeFileAtomic(p.value.diskPath, "comp").ok());  // a truncated earlier copy
  ASSERT_TRUE(writeLocalAttachFile(p.value.diskPath, "complete").ok());
  std::string got;
  ASSERT_TRUE(fs::readFile(p.value.diskPath, got).ok());
  EXPECT_EQ(got, "complete");
  std::string other;
  EXPECT_FALSE(findLocalAttachDiskPathByHash(root_, crypto::md5Hex("nothing"), &other, nullptr));
  // Only the final file is in the day folder.
  int n = 0;
  // The -A option lists hidden names too, so a leftover temporary starting with a dot would be
  // counted.
  std::string cmd = "ls -A '" + fs::dirName(p.value.diskPath) + "' | wc -l";
  FILE* f = ::popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%d", &n), 1);
  ::pclose(f);
  EXPECT_EQ(n, 1);
}

TEST_F(LocalStore, FailedWriteLeavesNothing) {
  // The day folder's place is taken by a file: the write fails, nothing is left.
  ASSERT_TRUE(fs::mkdirAll(root_ + "/2024/05").ok());
  // A plain file stands where the day folder has to be, so the folder cannot be made.
  ASSERT_TRUE(fs::writeFileAtomic(root_ + "/2024/05/07", "x").ok());
  auto p = buildLocalAttachPaths(root_, kHash, "txt", nullptr, k7May2024);
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(writeLocalAttachFile(p.value.diskPath, "data").ok());
  EXPECT_FALSE(fs::exists(p.value.diskPath));
}

TEST_F(LocalStore, RemoveIsIdempotent) {
  // A blank path and a missing file both count as removed, so a delete can be repeated.
  EXPECT_TRUE(removeLocalAttachFile("  ").ok());
  EXPECT_TRUE(removeLocalAttachFile(root_ + "/missing.txt").ok());
  ASSERT_TRUE(fs::mkdirAll(root_).ok());
  ASSERT_TRUE(fs::writeFileAtomic(root_ + "/f", "x").ok());
  EXPECT_TRUE(removeLocalAttachFile(root_ + "/f").ok());
  EXPECT_FALSE(fs::exists(root_ + "/f"));
}

TEST(LocalPublicPaths, HashFromPublicPath) {
  // An empty hash means the path is refused. Percent-encoded slashes are decoded first. The month
  // needs two digits, the hash exactly 32 lower-case hex digits (substr(1) leaves 31), and an
  // extension must follow.
  struct Case {
    std::string path;
    std::string hash;
  } cases[] = {
      {"/attach/2024/05/07/" + kHash + ".png", kHash},
      {"/attach%2F2024%2F05%2F07%2F" + kHash + ".png", kHash},
      {"/attach/2024/5/07/" + kHash + ".png", ""},
      {"/attach/2024/05/07/" + kHash.substr(1) + ".png", ""},
      {"/attach/2024/05/07/0123456789ABCDEF0123456789ABCDEF.png", ""},
      {"/attach/2024/05/07/" + kHash, ""},
  };
  for (auto& c : cases) EXPECT_EQ(attachHashFromPublicURL(c.path), c.hash) << c.path;
}

TEST(LocalPublicPaths, ValidateStaysUnderRoot) {
  std::string disk;
  ASSERT_TRUE(validateAttachPublicPath("/attach/2024/05/07/" + kHash + ".png", "/srv/a", &disk));
  EXPECT_EQ(disk, "/srv/a/2024/05/07/" + kHash + ".png");
  // A relative root gives a relative disk path; it is not made absolute.
  ASSERT_TRUE(validateAttachPublicPath("/attach/2024/05/07/" + kHash + ".png", "filestore/attachments", &disk));
  EXPECT_EQ(disk, "filestore/attachments/2024/05/07/" + kHash + ".png");
  // Four steps up from /srv/a/2024/05/07 end in /srv, outside the root. The last path hides the
  // same steps as %2e%2e, so the check has to see the decoded text. The others fail on the
  // characters of the extension, the folder layout and a name that is no hash.
  for (std::string bad :
       std::vector<std::string>{"/attach/2024/05/07/../../../../etc/" + kHash + ".png",
                                "/attach/2024/05/07/" + kHash + ".c++", "/attach/dl/x", "/attach/2024/05/07/x.png",
                                "/attach/2024/05/07/%2e%2e/%2e%2e/%2e%2e/%2e%2e/x/" + kHash + ".png"}) {
    EXPECT_FALSE(validateAttachPublicPath(bad, "/srv/a", &disk)) << bad;
  }
}

TEST(LocalPublicPaths, KeysAndRootChecks) {
  EXPECT_EQ(localAttachHashFromKey("local_" + kHash), kHash);
  // The local_ prefix is optional and outer blanks are trimmed, but upper-case digits are refused
  // here too.
  EXPECT_EQ(localAttachHashFromKey(" " + kHash + " "), kHash);
  EXPECT_EQ(localAttachHashFromKey("local_0123456789ABCDEF0123456789ABCDEF"), "");
  EXPECT_EQ(localAttachHashFromKey("f_12"), "");
  EXPECT_TRUE(fs::pathInsideRoot("/a/b", "/a/b/c"));
  // /a/bc begins with the same text as /a/b but is a sibling, so comparing prefixes without the
  // slash would be wrong.
  EXPECT_FALSE(fs::pathInsideRoot("/a/b", "/a/bc"));
  EXPECT_FALSE(fs::pathInsideRoot("a", "/a/b"));
  EXPECT_FALSE(fs::pathInsideRoot(".", "../x"));
}

TEST_F(LocalStore, FindByHashTakesTheFirstPath) {
  std::string md5 = crypto::md5Hex("same");
  auto later = buildLocalAttachPaths(root_, md5, "txt", nullptr, k8May2024);
  auto first = buildLocalAttachPaths(root_, md5, "txt", nullptr, k7May2024);
  // The later day is written first, so the result below cannot come from the order of writing.
  ASSERT_TRUE(writeLocalAttachFile(later.value.diskPath, "same").ok());
  ASSERT_TRUE(writeLocalAttachFile(first.value.diskPath, "same").ok());
  std::string disk, pub;
  ASSERT_TRUE(findLocalAttachDiskPathByHash(root_, md5, &disk, &pub));
  EXPECT_EQ(disk, first.value.diskPath);
  EXPECT_EQ(pub, first.value.publicPath);
  // The star must not act as a pattern that matches any file.
  EXPECT_FALSE(findLocalAttachDiskPathByHash(root_, "*", &disk, &pub));
  EXPECT_FALSE(findLocalAttachDiskPathByHash("", md5, &disk, &pub));
}

// Every copy of a content, in any day folder and under any extension, and
// the copy an upload of the same content under one extension reuses.
TEST_F(LocalStore, CopiesOfAContent) {
  std::string md5 = crypto::md5Hex("same");
  auto may8 = buildLocalAttachPaths(root_, md5, "txt", nullptr, k8May2024);
  auto may7 = buildLocalAttachPaths(root_, md5, "txt", nullptr, k7May2024);
  auto png = buildLocalAttachPaths(root_, md5, "png", nullptr, k8May2024);
  auto other = buildLocalAttachPaths(root_, crypto::md5Hex("other"), "txt", nullptr, k7May2024);
  // The file named other gets the same bytes under another hash, so finding it would mean that the
  // search goes by content and not by name.
  for (auto* p : {&may8, &may7, &png, &other}) ASSERT_TRUE(writeLocalAttachFile(p->value.diskPath, "same").ok());
  std::vector<std::string> found;
  for (const LocalPaths& p : findLocalAttachCopiesByHash(root_, md5)) {
    found.push_back(p.diskPath);
    EXPECT_EQ(p.md5, md5);
  }
  // Sorted by path: the folder of the 7th comes first, and within the 8th png comes before txt.
  EXPECT_EQ(found, (std::vector<std::string>{may7.value.diskPath, png.value.diskPath, may8.value.diskPath}));
  LocalPaths reuse;
  // Two txt copies exist, and the one from the earlier day is taken.
  ASSERT_TRUE(findLocalAttachCopy(root_, md5, ".txt", &reuse));
  EXPECT_EQ(reuse.publicPath, may7.value.publicPath);
  ASSERT_TRUE(findLocalAttachCopy(root_, md5, ".png", &reuse));
  EXPECT_EQ(reuse.diskPath, png.value.diskPath);
  // There is no falling back to a copy under another extension.
  EXPECT_FALSE(findLocalAttachCopy(root_, md5, ".gif", &reuse));
  EXPECT_TRUE(findLocalAttachCopiesByHash(root_, "*").empty());
}

}  // namespace
}  // namespace tv::attach
