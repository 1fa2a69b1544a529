// The xdb reader: address parsing, header rules, searches over fixture
// files in both cache policies, refusal of truncated and corrupt files,
// and the searcher pool.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ipgeo/service.h"
#include "ipgeo/xdb.h"

namespace tv::ipgeo {
namespace {

using testing::kBeijing;
using testing::kShenzhen;
using testing::kZeros;
using testing::TempDir;
using testing::XdbWriter;

// Writes two lower-case digits for each of the len bytes in use, so the length of the text also
// tells the family: 8 digits for IPv4, 32 for IPv6.
std::string hex(const IP& ip) {
  std::string s;
  for (int i = 0; i < ip.len; ++i) s += fmt::format("{:02x}", ip.bytes[i]);
  return s;
}

TEST(XdbParseIP, Forms) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: refused
  } cases[] = {
      {"1.2.3.4", "01020304"},
      {"255.255.255.255", "ffffffff"},
      {"::ffff:113.88.1.7", "71580107"},
      {"::FFFF:7158:0107", "71580107"},
      {"::1", "00000000000000000000000000000001"},
      {"240e:3b0::1", "240e03b0000000000000000000000001"},
      {"::", "00000000000000000000000000000000"},
      {"::1.2.3.4", "00000000000000000000000001020304"},  // compatible, not mapped: stays IPv6
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.256", nullptr},
      {"01.2.3.4", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4:80", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"1::2::3", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseIP(c.text);
    if (!c.bytes) {
      ASSERT_FALSE(r.ok()) << c.text;
      // The message repeats the refused text unchanged, even when it is empty.
      EXPECT_EQ(r.err.message(), std::string("invalid ip address: ") + c.text);
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.err.message();
      EXPECT_EQ(hex(r.value), c.bytes) << c.text;
    }
  }
  // The view is eight bytes long and so takes in the NUL after the seven visible characters. The
  // NUL has to count as a bad character, not as the end of the text.
  EXPECT_FALSE(ParseIP(std::string_view("1.2.3.4\0", 8)).ok());
  // Far longer than any written address, so a parser that copies into a fixed buffer has to check
  // the length first.
  EXPECT_FALSE(ParseIP(std::string(200, '1')).ok());
}

TEST(XdbHeader, FamiliesAndLimits) {
  struct Case {
    // The limit is the largest number that fits the pointer width: 2 bytes give 65535, 4 bytes
    // give 4294967295, 0 bytes give 0, while widths 8 and 9 give -1. For structure version 2 the
    // width field is ignored and 4 bytes are assumed, so the first row ends at 4294967295 in spite
    // of its 8.
    uint16_t structure, ipVersion, width;
    const char* family;  // or the error
    int64_t limit;
  } cases[] = {
      {2, 6, 8, "IPv4", 4294967295},  // version 2 ignores bytes 16 to 19
      {3, 4, 4, "IPv4", 4294967295},
      {3, 6, 4, "IPv6", 4294967295},
      {3, 6, 2, "IPv6", 65535},
      {3, 5, 4, "invalid version `5`", 4294967295},
      {1, 4, 4, "invalid version `1`", 4294967295},
      {3, 4, 0, "IPv4", 0},
      {3, 4, 8, "IPv4", -1},
      {3, 4, 9, "IPv4", -1},
  };
  for (const auto& c : cases) {
    // The three fields are set at offsets 0, 16 and 18, low byte first; the rest of the block
    // stays zero and has no part in these checks.
    std::string block(256, '\0');
    XdbWriter::set16(block, 0, c.structure);
    XdbWriter::set16(block, 16, c.ipVersion);
    XdbWriter::set16(block, 18, c.width);
    auto h = NewHeader({reinterpret_cast<const uint8_t*>(block.data()), block.size()});
    ASSERT_TRUE(h.ok());
    auto v = VersionFromHeader(h.value);
    // One column holds either the family name or the error text, whichever the call returns.
    EXPECT_EQ(v.ok() ? v.value->name : v.err.message(), c.family) << c.structure << "/" << c.ipVersion;
    EXPECT_EQ(maxFileSize(h.value), c.limit) << c.structure << "/" << c.width;
  }
  // The width field takes up bytes 18 and 19, so 19 bytes are one too few to hold it.
  uint8_t shortBlock[19] = {};
  EXPECT_EQ(NewHeader(shortBlock).err.message(), "invalid input buffer");
}

// Verify runs on the file's descriptor: header, structure version, size limit.
TEST(XdbVerify, RefusesBadFiles) {
  TempDir dir;
  // A writer without segments still puts out the header and the full vector index, 256 + 524288 =
  // 524544 bytes. That is more than the 65535 which a 2-byte pointer can reach, so narrowing the
  // width alone makes the file too large.
  std::string good = XdbWriter(4).build();
  std::string v1 = good;
  XdbWriter::set16(v1, 0, 1);
  std::string narrow = good;
  XdbWriter::set16(narrow, 18, 2);  // files up to 65,535 bytes
  std::string zeroWidth = good;
  XdbWriter::set16(zeroWidth, 18, 0);
  std::string wide = good;
  XdbWriter::set16(wide, 18, 8);
  struct Case {
    std::string data;
    const char* error;
  } cases[] = {
      {good, ""},
      {"", "loading header: EOF"},
      {std::string(100, 'x'), "loading header: incomplete read: readed bytes should be 256"},
      {v1, "invalid version: 1"},
      {narrow, "xdb file exceeds the maximum supported bytes: 65535"},
      {zeroWidth, "xdb file exceeds the maximum supported bytes: 0"},
      {wide, "xdb file exceeds the maximum supported bytes: -1"},
  };
  // An empty file and one that ends inside the header give different messages: EOF for no bytes at
  // all, an incomplete read for 100 of 256.
  for (const auto& c : cases) {
    std::string path = dir.write("f.xdb", c.data);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Error e = Verify(fd);
    ::close(fd);
    EXPECT_EQ(e.ok() ? "" : e.message(), c.error);
  }
}

// Writes one fixture file for each family on construction and keeps their full paths.
struct Built {
  TempDir dir;
  std::string v4, v6;
  Built() {
    v4 = dir.write("v4.xdb", testing::v4Fixture().build());
    v6 = dir.write("v6.xdb", testing::v6Fixture().build());
  }
};

// Each search runs through a file-backed searcher and an in-memory one.
class XdbSearch : public ::testing::TestWithParam<int> {
 protected:
  // The policy decides what the config holds, the vector index or the whole file; both members are
  // handed on and the searcher works with what it gets. Failures are noted with EXPECT because
  // ASSERT needs a function that returns void.
  std::unique_ptr<Searcher> open(const Version& family, const std::string& path) {
    auto c = newConfig(GetParam(), family, path, 1);
    EXPECT_TRUE(c.ok()) << c.err.message();
    auto s = NewSearcher(family, path, c.value.vIndex, c.value.cBuffer);
    EXPECT_TRUE(s.ok()) << s.err.message();
    return std::move(s.value);
  }
  // GoogleTest builds a new fixture object for each test run, so a test may add files here without
  // touching those of another.
  Built files;
};

TEST_P(XdbSearch, V4Rows) {
  auto s = open(IPv4(), files.v4);
  struct Case {
    const char* ip;
    std::string region;
  } cases[] = {
      {"113.88.1.0", kShenzhen},
      {"113.88.1.128", kShenzhen},
      {"113.88.1.255", kShenzhen},
      {"113.88.2.9", ""},  // between two records of one prefix
      {"113.88.3.1", kBeijing},
      {"113.88.0.255", ""},
      {"113.88.4.0", ""},
      {"123.112.0.1", kBeijing},
      {"123.120.200.3", kBeijing},
      {"123.127.255.255", kBeijing},
      {"123.128.0.0", ""},
      {"8.8.8.8", kZeros},
      {"1.0.0.1", ""},  // zero-length record
      {"9.9.9.9", ""},  // prefix without records
      {"::ffff:113.88.1.7", kShenzhen},
  };
  for (const auto& c : cases) {
    auto r = s->search(std::string_view(c.ip));
    // An address without a record is a successful search with an empty region, not an error.
    ASSERT_TRUE(r.ok()) << c.ip << ": " << r.err.message();
    EXPECT_EQ(r.value, c.region) << c.ip;
  }
}

TEST_P(XdbSearch, V6RowsAndWrongFamily) {
  auto s = open(IPv6(), files.v6);
  EXPECT_EQ(s->search(std::string_view("240e:3b0:1::5")).value, kShenzhen);
  EXPECT_EQ(s->search(std::string_view("2001:da8:ffff::1")).value, kBeijing);
  EXPECT_EQ(s->search(std::string_view("2001:db8::1")).value, "");
  auto wrong = s->search(std::string_view("1.2.3.4"));
  // A single searcher refuses an address of the other family, whereas Ip2Region picks the searcher
  // by family before it gets this far.
  EXPECT_EQ(wrong.err.message(), "invalid ip address(IPv6 expected)");
  auto v4 = open(IPv4(), files.v4);
  EXPECT_EQ(v4->search(std::string_view("2001:da8::1")).err.message(), "invalid ip address(IPv4 expected)");
  // The parse error is wrapped with the address, which therefore shows up twice in the message.
  EXPECT_EQ(v4->search(std::string_view("nope")).err.message(), "parse ip nope: invalid ip address: nope");
}

TEST_P(XdbSearch, ZeroPointerCellFindsNothing) {
  std::string data = testing::v4Fixture().build();
  // The cell for 113.88 starts at 256 + (113 * 256 + 88) * 8 = 232384 and holds two 4-byte
  // offsets, first and last record, so the end pointer is at 232388.
  XdbWriter::set32(data, XdbWriter::cellOffset(113, 88) + 4, 0);  // end pointer 0, start kept
  std::string path = files.dir.write("zero.xdb", data);
  // Such a cell passes the checks at load and is read as a prefix without records.
  EXPECT_EQ(open(IPv4(), path)->search(std::string_view("113.88.1.1")).value, "");
}

// Each TEST_P above runs once per policy, so both ways of reading must give the same answers.
INSTANTIATE_TEST_SUITE_P(Policies, XdbSearch, ::testing::Values(kVectorIndexPolicy, kContentPolicy));

// A lookup costs one binary search over the records of its prefix plus one
// region read, however many records the file holds.
TEST(XdbSearchCost, BinarySearchWithinOnePrefix) {
  // Puts 256 * 4 = 1024 records of 64 addresses each under the prefix 100.100.
  XdbWriter w(4);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 4; ++j) {
      std::string a = fmt::format("100.100.{}.{}", i, j * 64), b = fmt::format("100.100.{}.{}", i, j * 64 + 63);
      // Each record gets its own text, because the writer stores equal texts once and a wrong hit
      // would then go unnoticed.
      w.add(a, b, fmt::format("r{}-{}", i, j));
    }
  }
  w.add("100.101.0.0", "100.101.255.255", "next");
  TempDir dir;
  std::string path = dir.write("many.xdb", w.build());
  auto c = newConfig(kVectorIndexPolicy, IPv4(), path, 1);
  ASSERT_TRUE(c.ok()) << c.err.message();
  // Without a content buffer the searcher has to read from the file, which is what ioCount counts.
  auto s = NewSearcher(IPv4(), path, c.value.vIndex, nullptr);
  ASSERT_TRUE(s.ok());
  // The first record, one near the middle and the last, so the halving is tested at both ends of
  // the prefix.
  for (const char* ip : {"100.100.0.0", "100.100.127.200", "100.100.255.255"}) {
    auto r = s.value->search(std::string_view(ip));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value.empty());
    // The bound holds after each of three searches on the same searcher, so the count has to start
    // again with every search.
    EXPECT_LE(s.value->ioCount(), 12) << ip;  // log2(1024) + 1 record reads + 1 region read
  }
  // 200 / 64 is 3, so the address lies in the fourth quarter of 100.100.127.
  EXPECT_EQ(s.value->search(std::string_view("100.100.127.200")).value, "r127-3");
}

// Every offset and length is checked against the file size at load: a cut
// or corrupt file is refused before any search.
TEST(XdbConfig, RefusesTruncatedAndCorruptFiles) {
  const std::string good = testing::v4Fixture().build();
  const size_t cell = XdbWriter::cellOffset(113, 88);
  // The first half of a cell is the offset of the prefix's first record.
  const uint32_t firstRec = XdbWriter::get32(good, cell);
  std::string pastRegion = good;
  // A record is two 4-byte addresses, a 2-byte length and a 4-byte data pointer, which puts the
  // pointer at 10. With three bytes left before the end of the file, any longer text runs past it.
  XdbWriter::set32(pastRegion, firstRec + 10, static_cast<uint32_t>(good.size() - 3));  // data pointer near the end
  std::string backwards = good;
  // The start is moved on by one 14-byte record and the end set to the first, so the cell runs
  // backwards although both offsets lie inside the file.
  XdbWriter::set32(backwards, cell, firstRec + 14);
  XdbWriter::set32(backwards, cell + 4, firstRec);
  std::string farCell = good;
  // Far beyond the size of the file, and so near the 32-bit limit that adding a record length in
  // 32 bits could wrap round.
  XdbWriter::set32(farCell, cell + 4, 0xFFFFFFF0u);
  struct Case {
    const char* name;
    std::string data;
    const char* error;  // prefix after "corrupt xdb file <path>: " or the whole message
  } cases[] = {
      {"header only", good.substr(0, 256), "incomplete read: readed bytes should be 524288"},
      {"cut in the vector index", good.substr(0, 4096), "incomplete read: readed bytes should be 524288"},
      {"cut in the records", good.substr(0, good.size() - 20), "corrupt xdb file"},
      {"region past the end", pastRegion, "corrupt xdb file"},
      {"cell ends before it starts", backwards, "corrupt xdb file"},
      {"cell past the end", farCell, "corrupt xdb file"},
  };
  TempDir dir;
  // Both policies have to refuse the same files, though one reads the index and the other the
  // whole content.
  for (int policy : {kVectorIndexPolicy, kContentPolicy}) {
    for (const auto& c : cases) {
      std::string path = dir.write("bad.xdb", c.data);
      auto r = newConfig(policy, IPv4(), path, 1);
      ASSERT_FALSE(r.ok()) << c.name;
      // rfind with start 0 matches only at the beginning, so this tests for a prefix; the rest of
      // the message holds details that vary.
      EXPECT_EQ(r.err.message().rfind(c.error, 0), 0u) << c.name << ": " << r.err.message();
    }
  }
  // Twenty bytes are one whole record and part of the one before it, so the message must speak of
  // records that run past the end.
  auto r = newConfig(kVectorIndexPolicy, IPv4(), dir.write("cut.xdb", good.substr(0, good.size() - 20)), 1);
  EXPECT_NE(r.err.message().find("run past the end of the file"), std::string::npos) << r.err.message();
}

TEST(XdbConfig, FamilyAndPoolSize) {
  Built files;
  auto mismatch = newConfig(kVectorIndexPolicy, IPv4(), files.v6, 20);
  EXPECT_EQ(mismatch.err.message(),
            "ip verison not match: xdb file " + files.v6 + " with ip version=IPv6, as IPv4 expected");
  // The file itself is good here, so the refusal comes from the searcher count alone.
  EXPECT_EQ(newConfig(kVectorIndexPolicy, IPv4(), files.v4, 0).err.message(), "searchers=0, > 0 expected");
  EXPECT_EQ(newConfig(kVectorIndexPolicy, IPv4(), files.dir.file("none.xdb"), 1).err.message(),
            "open " + files.dir.file("none.xdb") + ": No such file or directory");

  // A v6 file given as the v4 database fails the whole build.
  auto both = NewIp2RegionWithPath(files.v6, files.v6);
  ASSERT_FALSE(both.ok());
  // The wrapping text says which of the two databases failed, since both were given the same path.
  EXPECT_EQ(both.err.message().rfind("failed to create v4 config: ip verison not match", 0), 0u);

  // Structure version 2 is IPv4 with 4-byte pointers, whatever bytes 16 to 19 hold.
  XdbWriter old = testing::v4Fixture();
  // With structure version 3 the values 6 and 0 below would mean IPv6 and a size limit of 0, and
  // the file would be refused. Loading it as IPv4 proves that version 2 ignores them.
  old.structureVersion = 2;
  old.ipVersionField = 6;
  old.pointerBytes = 0;
  std::string v2 = files.dir.write("v2.xdb", old.build());
  auto v2config = newConfig(kVectorIndexPolicy, IPv4(), v2, 1);
  ASSERT_TRUE(v2config.ok()) << v2config.err.message();
  auto v2region = NewIp2Region(&v2config.value, nullptr);
  ASSERT_TRUE(v2region.ok());
  EXPECT_EQ(v2region.value->search("113.88.1.1").value, kShenzhen);

  // The pool checks the count itself, because a Config can also be filled in by hand without
  // newConfig.
  Config bad;
  bad.searchers = 0;
  EXPECT_EQ(NewSearcherPool(bad).err.message(), "config.searchers must > 0");
}

// The length of the parsed address picks the database: 4 bytes go to IPv4, 16 to IPv6. A mapped
// address is down to 4 bytes by then and so is answered by the IPv4 file.
TEST(XdbRegion, DispatchByFamily) {
  Built files;
  auto r = NewIp2RegionWithPath(files.v4, files.v6);
  ASSERT_TRUE(r.ok()) << r.err.message();
  const Ip2Region& region = *r.value;
  EXPECT_EQ(region.search("113.88.1.9").value, kShenzhen);
  EXPECT_EQ(region.search("::ffff:113.88.1.9").value, kShenzhen);
  EXPECT_EQ(region.search("240e:3b0::9").value, kShenzhen);
  EXPECT_EQ(region.search("x").err.message(), "parse ip x: invalid ip address: x");
  uint8_t five[5] = {};
  // searchBytes skips the text parser, so a length that belongs to neither family has to be
  // refused here.
  EXPECT_EQ(region.searchBytes(five).err.message(), "invalid byte ip address with len=5");
  ASSERT_NE(region.v4Pool(), nullptr);
  EXPECT_EQ(region.v4Pool()->size(), 20u);
  // Each search borrows a searcher and hands it back; a count above 0 here would mean one was lost
  // on the way.
  EXPECT_EQ(region.v4Pool()->loanCount(), 0);

  auto v6Only = NewIp2RegionWithPath("", files.v6);
  ASSERT_TRUE(v6Only.ok());
  // A family without a database answers with an empty region and no error, which callers can treat
  // like an address that is not listed.
  auto off = v6Only.value->search("113.88.1.9");
  EXPECT_TRUE(off.ok());
  EXPECT_EQ(off.value, "");
}

// A searcher keeps reading the file it opened after another file replaces it.
TEST(XdbRegion, KeepsReadingReplacedFile) {
  Built files;
  auto r = NewIp2RegionWithPath(files.v4, "");
  ASSERT_TRUE(r.ok());
  XdbWriter other(4);
  other.add("113.88.1.0", "113.88.1.255", "other");
  // The new file gets its own name first. The rename then replaces the directory entry, while the
  // open descriptor still refers to the old file; writing over v4.xdb in place would have changed
  // the bytes under the searcher.
  std::string tmp = files.dir.write("v4.new", other.build());
  ASSERT_EQ(std::rename(tmp.c_str(), files.v4.c_str()), 0);
  EXPECT_EQ(r.value->search("113.88.1.9").value, kShenzhen);
}

// Polls until the condition holds and returns false after 60 seconds, so a hang becomes a failed
// check. The condition is tested before the clock, and the steady clock is not affected by changes
// of the system time.
template <typename F>
bool waitUntil(F cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(XdbPool, BorrowerBeyondThePoolWaitsForAReturn) {
  Built files;
  auto c = newConfig(kVectorIndexPolicy, IPv4(), files.v4, 20);
  ASSERT_TRUE(c.ok());
  auto pool = NewSearcherPool(c.value);
  ASSERT_TRUE(pool.ok());
  const SearcherPool& p = *pool.value;
  // The loans keep their searchers out of the pool for as long as they stay in this vector.
  std::vector<SearcherPool::Loan> loans;
  for (int i = 0; i < 20; ++i) loans.push_back(p.borrow());
  EXPECT_EQ(p.loanCount(), 20);
  // Runs on a thread of its own, since a 21st borrow on this one would block for good: nobody
  // would be left to return a loan.
  auto late = std::async(std::launch::async, [&] { return p.borrow()->search(std::string_view("8.8.8.8")).value; });
  // Waiting for the borrower to be queued comes first; otherwise the timeout below could just mean
  // that its thread had not started.
  ASSERT_TRUE(waitUntil([&] { return p.waiting() == 1; }));
  EXPECT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Destroying one loan gives its searcher back, which lets the waiting borrower go on.
  loans.pop_back();
  // get() returns after the lambda has ended, and with it the temporary loan, so the count below
  // can reach 0.
  EXPECT_EQ(late.get(), kZeros);
  loans.clear();
  EXPECT_EQ(p.loanCount(), 0);
  EXPECT_EQ(p.waiting(), 0);
}

// Many threads over a small pool: every lookup gets its own searcher and the
// right answer, and every searcher comes back.
TEST(XdbPool, ConcurrentLookupsOverFewSearchers) {
  Built files;
  // Three searchers for eight threads force borrowers to wait and searchers to change hands all
  // the time.
  auto c = newConfig(kVectorIndexPolicy, IPv4(), files.v4, 3);
  ASSERT_TRUE(c.ok());
  auto region = NewIp2Region(&c.value, nullptr);
  ASSERT_TRUE(region.ok());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Thread and step numbers are mixed so that both addresses are asked for at the same time;
        // state shared between searchers would then show up as the other city's text.
        bool sz = (i + t) % 2 == 0;
        auto r = region.value->search(sz ? "113.88.1.77" : "123.115.4.4");
        if (!r.ok() || r.value != (sz ? kShenzhen : kBeijing)) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // With all threads joined, no lookup can still hold a searcher.
  EXPECT_EQ(region.value->v4Pool()->loanCount(), 0);
}

}  // namespace
}  // namespace tv::ipgeo
