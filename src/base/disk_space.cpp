/*
 * Measures a volume with statvfs, or with the probe when one is set, and works out whether a write
 * would eat into the reserve. volumeOf climbs from a missing path to its nearest existing parent;
 * the reserve functions are pure arithmetic on the figures it returns.
 */
#include "base/disk_space.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/fs.h"

namespace tv::disk {

namespace {
std::atomic<VolumeProbe> gProbe{nullptr};
}  // namespace

void setVolumeProbe(VolumeProbe probe) { gProbe.store(probe); }

Result<Volume> volumeOf(const std::string& path) {
  if (VolumeProbe probe = gProbe.load()) return probe(path);
  std::string p = path.empty() ? std::string(".") : path;
  // At most one step per path component: dirName ends in "." or "/".
  for (;;) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0) {
      // Block counts are in units of f_frsize; f_bsize stands in where that is reported as 0.
      const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
      return {Volume{static_cast<uint64_t>(st.f_blocks) * unit, static_cast<uint64_t>(st.f_bavail) * unit}, {}};
    }
    const int err = errno;
    const std::string parent = fs::dirName(p);
    // Only a missing component is worth climbing past; other errors, such as denied access, are
    // returned. parent equals p at "." or "/", which ends the loop.
    if ((err != ENOENT && err != ENOTDIR) || parent == p) {
      return {Volume{}, Error::make("statvfs " + p + ": " + std::strerror(err))};
    }
    p = parent;
  }
}

uint64_t reserveBytes(uint64_t volumeSize, int percent, uint64_t minBytes) {
  // Dividing before multiplying keeps a huge size from overflowing, and the remainder term keeps
  // the result exact: 10 percent of 250 is 2 * 10 + 50 * 10 / 100 = 25.
  const uint64_t share = percent <= 0     ? 0
                         : percent >= 100 ? volumeSize
                                          : volumeSize / 100 * percent + volumeSize % 100 * percent / 100;
  return share > minBytes ? share : minBytes;
}

bool wouldPassReserve(const Volume& v, uint64_t incoming, int percent, uint64_t minBytes) {
  const uint64_t keep = reserveBytes(v.size, percent, minBytes);
  // The first test guards the unsigned subtraction. With 100 available and 30 kept, 70 incoming
  // bytes still fit and 71 do not.
  return v.available < keep || v.available - keep < incoming;
}

}  // namespace tv::disk
