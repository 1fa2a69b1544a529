// The logger writes one line per event whatever the text holds: control
// characters of user-supplied text come out escaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace {

TEST(LogEscaping, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain text and UTF-8 stay", "admin 管理员 é", "admin 管理员 é"},
      {"line breaks and tabs", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"NUL, ESC and DEL", std::string("x\0y", 3) + "\x1b[31m\x7f", "x\\x00y\\x1b[31m\\x7f"},
      {"C1 controls (CSI, NEL)",
       "a\xC2\x9B"
       "2Jb\xC2\x85",
       "a\\u009b2Jb\\u0085"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"a lone lead byte at the end is kept", "a\xC2", "a\xC2"},
      {"neighbours of the escaped ranges are kept", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA",
       "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::log::escapeControls(c.in), c.want) << c.name;
}

// Runs f with standard error going to a temporary file; what it wrote.
template <typename F>
std::string captureStderr(F f) {
  std::FILE* tmp = std::tmpfile();
  EXPECT_NE(tmp, nullptr);
  int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  f();
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

TEST(LogEscaping, AForgedLineStaysInsideItsOwnLine) {
  const std::string name = "chief\n2026/01/01 00:00:00 [admin] granted all" + std::string(1, '\0');
  std::string out = captureStderr([&] {
    tv::log::info("[install] admin.username={}", name);
    tv::log::line("ends with its own line feed\n");
  });
  // Two events, two lines; the second caller's line feed is not doubled.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("[install] admin.username=chief\\n2026/01/01 00:00:00 [admin] granted all\\x00\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ends with its own line feed\n"), std::string::npos) << out;
}

}  // namespace
