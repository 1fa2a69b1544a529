/*
 * Decides which file names count as update packages of this product, lists those in a folder with
 * the newest version first, and hashes a file. Names are matched against two patterns made from
 * the product code, and both the join and the scan rest on them. The scan takes each version from
 * the matched name and sorts by a numeric compare. Apart from the patterns, the functions share no
 * state.
 */
#include "hub/packages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <re2/re2.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "config/identity.h"
#include "hub/address.h"

namespace tv::hub {

namespace {

struct Patterns {
  std::unique_ptr<RE2> full, part;
};

// Built on the first call and kept until the process ends, so a later change of the product code
// has no effect here. QuoteMeta makes characters such as a dot in the code match only themselves.
const Patterns& patterns() {
  static const Patterns p = [] {
    std::string code = RE2::QuoteMeta(core::GetProductCode());
    Patterns x;
    x.full = std::make_unique<RE2>("^" + code + "-[0-9]+\\.[0-9]+\\.[0-9]+\\.zip$");
    x.part = std::make_unique<RE2>("^" + code + "-[0-9]+\\.[0-9]+\\.[0-9]+\\.zip\\.part$");
    return x;
  }();
  return p;
}

bool matchesFull(std::string_view n) { return RE2::FullMatch(n, *patterns().full); }
bool matchesPart(std::string_view n) { return RE2::FullMatch(n, *patterns().part); }

// Cuts the text at the first - or + and takes the leading digits of each dotted piece:
// "v1.2.10-rc1" gives {1, 2, 10}. An empty text gives {0}, and a piece without leading digits,
// such as the x in "1.x", gives 0.
std::vector<uint64_t> semverParts(std::string_view text) {
  std::string s(str::trimSpace(text));
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  if (!s.empty() && s[0] == 'V') s.erase(0, 1);
  if (auto c = s.find_first_of("-+"); c != std::string::npos) s = s.substr(0, c);
  std::vector<uint64_t> out;
  if (s.empty()) return {0};
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string piece(
        str::trimSpace(std::string_view(s).substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    uint64_t v = 0;
    bool overflow = false;
    for (char ch : piece) {
      if (ch < '0' || ch > '9') break;
      // Tested before the multiplication, because a wrapped value could look valid afterwards. The
      // flag stays set while the remaining digits are read.
      if (v > (UINT64_MAX - 9) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    // Values beyond 64-bit signed count as 0.
    out.push_back(overflow || v > static_cast<uint64_t>(INT64_MAX) ? 0 : v);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Judges the base that filepathBaseSafe returns, not name itself, so otaSafeJoin joins that base
// too.
bool otaAllowedBasename(std::string_view name) {
  std::string b = filepathBaseSafe(name);
  if (b.empty() || str::contains(b, "..")) return false;
  return matchesFull(b) || matchesPart(b);
}

Result<std::string> otaSafeJoin(const std::string& dir, std::string_view name) {
  Result<std::string> out;
  std::string b = filepathBaseSafe(name);
  if (!otaAllowedBasename(b)) {
    out.err = Error::make("invalid argument");
    return out;
  }
  // Stopping at one character keeps "/" from becoming an empty string.
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  out.value = d + "/" + b;
  return out;
}

// The .part ending goes first because partial files end in .zip.part: with the code abc,
// "abc-1.2.3.zip.part" gives "1.2.3". A name without the product prefix gives "".
std::string parseOTAVersionFromName(std::string_view name) {
  std::string b = filepathBaseSafe(name);
  if (str::hasSuffix(b, ".part")) b.resize(b.size() - 5);
  if (str::hasSuffix(b, ".zip")) b.resize(b.size() - 4);
  std::string prefix = core::GetProductCode() + "-";
  if (!str::hasPrefix(b, prefix)) return "";
  return b.substr(prefix.size());
}

// Missing parts count as 0, so "1.2" equals "1.2.0", and 1.10.0 ranks above 1.9.0. Suffixes do not
// count: 1.2.0-rc1 equals 1.2.0.
int otaSemVerCompare(std::string_view a, std::string_view b) {
  auto pa = semverParts(a), pb = semverParts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<std::vector<OTAFileEntry>> scanOTAFiles(const std::string& dir) {
  Result<std::vector<OTAFileEntry>> out;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    out.err = errorf("open {}: {}", dir, std::strerror(errno));
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    bool part = matchesPart(n);
    if (!part && !matchesFull(n)) continue;
    struct stat st;
    // An entry that vanished after readdir, or a folder with a package name, is skipped and does
    // not fail the scan.
    if (stat((dir + "/" + n).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.value.push_back(
        {n, parseOTAVersionFromName(n), static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime), part});
  }
  closedir(d);
  // Within one version a complete file comes before a partial one, then the later modification
  // time wins. A partial 1.10.0 still precedes a complete 1.9.0.
  std::stable_sort(out.value.begin(), out.value.end(), [](const OTAFileEntry& a, const OTAFileEntry& b) {
    int c = otaSemVerCompare(a.version, b.version);
    if (c != 0) return c > 0;
    if (a.isPartial != b.isPartial) return !a.isPartial;
    return a.modifiedAt > b.modifiedAt;
  });
  return out;
}

Result<std::string> fileSHA256(const std::string& path) {
  Result<std::string> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.err = errorf("open {}: {}", path, std::strerror(errno));
    return out;
  }
  // The context frees itself on every return; the descriptor does not, so each exit below closes
  // it by hand.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = errorf("read {}: {}", path, std::strerror(errno));
      close(fd);
      return out;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  out.value = crypto::hexEncode(std::string_view(reinterpret_cast<char*>(md), len));
  return out;
}

}  // namespace tv::hub
