#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/fs.h"

TEST(FS, AtomicWriteReplacesWholeFileWithMode) {
  char tmpl[] = "/tmp/tvfsXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/sub/dir/state.json";
  ASSERT_TRUE(tv::fs::mkdirAll(dir + "/sub/dir").ok());
  ASSERT_TRUE(tv::fs::writeFileAtomic(path, "first version, longer", 0600).ok());
  ASSERT_TRUE(tv::fs::writeFileAtomic(path, "second", 0600).ok());
  std::string got;
  ASSERT_TRUE(tv::fs::readFile(path, got).ok());
  EXPECT_EQ(got, "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  tv::Error e = tv::fs::readFile(dir + "/missing", got);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("No such file"), std::string::npos);
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(FS, PathParts) {
  EXPECT_EQ(tv::fs::dirName("a/b/c.json"), "a/b");
  EXPECT_EQ(tv::fs::dirName("c.json"), ".");
  EXPECT_EQ(tv::fs::dirName("/c"), "/");
  EXPECT_EQ(tv::fs::baseName("/x/y/"), "y");
}

// A NUL would make open(2) see a shorter name: "a.json\0.svg" would read or
// replace "a.json". Such names, and other control bytes, are refused.
TEST(FS, NamesWithControlBytesAreRefused) {
  char tmpl[] = "/tmp/tvfsXXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(tv::fs::writeFileAtomic(dir + "/a.json", "secret").ok());
  for (std::string bad : {dir + std::string("/a.json\0.svg", 12), dir + "/a.json\n", dir + "/a\x7f"}) {
    std::string got;
    EXPECT_FALSE(tv::fs::readFile(bad, got).ok());
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(tv::fs::writeFileAtomic(bad, "replaced").ok());
  }
  std::string got;
  ASSERT_TRUE(tv::fs::readFile(dir + "/a.json", got).ok());
  EXPECT_EQ(got, "secret");
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// Containment is decided on the cleaned paths, segment by segment: a
// sibling sharing the root's letters, a climb out or a path of the other
// kind (absolute against relative) is outside.
TEST(FS, PathInsideRoot) {
  struct Case {
    const char* root;
    const char* target;
    bool inside;
  } cases[] = {
      {"/srv/static", "/srv/static/a/b.css", true},
      {"/srv/static", "/srv/static", true},
      {"/srv/static/", "/srv/static/a", true},
      {"/srv/static", "/srv/static/a/../b", true},
      {"/srv/static", "/srv/staticx/a.css", false},
      {"/srv/static", "/srv/a.css", false},
      {"/srv/static", "/srv/static/../x", false},
      {"/", "/anything/at/all", true},
      {".", "a/b", true},
      {".", "..", false},
      {".", "../x", false},
      {"a", "a/b", true},
      {"a", "/a/b", false},
      {"/a", "a/b", false},
      {"a/b", "a/bc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tv::fs::pathInsideRoot(c.root, c.target), c.inside) << c.root << " " << c.target;
}
