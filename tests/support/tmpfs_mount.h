// A tmpfs of a stated size mounted on a folder for the life of the object
// (the tests run as root; where mounting is not allowed, mounted() is false
// and the test skips), and its free space set to an exact number of bytes
// by a filler file, so that a test can put a volume just above or below a
// bound on free space.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace tvtest {

class TmpfsMount {
 public:
  // Mounts a tmpfs of sizeBytes on dir (made when missing).
  TmpfsMount(std::string dir, uint64_t sizeBytes) : dir_(std::move(dir)) {
    ::mkdir(dir_.c_str(), 0755);
    const std::string opts = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0) mounted_ = true;
    else error_ = errno;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Bytes an unprivileged writer may still take on the volume.
  uint64_t available() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }

  // Grows or shrinks the filler file until exactly freeBytes (a multiple
  // of the page size) are available; false when that cannot be reached.
  bool setAvailable(uint64_t freeBytes) {
    const std::string path = dir_ + "/.filler";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // The volume's other files may change between steps: a few rounds.
    for (int round = 0; ok && round < 4 && available() != freeBytes; ++round) {
      struct stat st {};
      ok = ::fstat(fd, &st) == 0;
      const uint64_t now = available();
      const uint64_t held = static_cast<uint64_t>(st.st_size);
      if (!ok) break;
      if (now > freeBytes) ok = ::posix_fallocate(fd, 0, static_cast<off_t>(held + (now - freeBytes))) == 0;
      else ok = freeBytes - now <= held && ::ftruncate(fd, static_cast<off_t>(held - (freeBytes - now))) == 0;
    }
    ::close(fd);
    return ok && available() == freeBytes;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace tvtest
