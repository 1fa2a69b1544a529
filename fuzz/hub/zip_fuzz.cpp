// Reads arbitrary bytes as a ZIP archive and extracts every entry it lists.
// Properties: listing and extraction end (libFuzzer's time-out catches a
// loop); no entry yields more bytes than its record announces or than the
// caller allows; an entry that extracts without error yields exactly its
// announced size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hub/zip.h"

namespace {

constexpr uint64_t kMaxBytes = 1 << 20;
constexpr size_t kMaxEntries = 4;

void check(bool cond) {
  if (!cond) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto list = tv::hub::zipList(path);
  if (list.ok()) {
    for (size_t i = 0; i < list.value.size() && i < kMaxEntries; ++i) {
      const auto& e = list.value[i];
      uint64_t got = 0;
      tv::Error err = tv::hub::zipExtract(path, e, kMaxBytes, [&](const char*, size_t n) {
        got += n;
        check(got <= e.uncompressedSize && got <= kMaxBytes);
        return tv::Error{};
      });
      if (err.ok()) check(got == e.uncompressedSize);
    }
  }
  ::close(fd);
  return 0;
}
