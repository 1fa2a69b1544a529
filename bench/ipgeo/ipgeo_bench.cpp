// Lookups over a synthetic IPv4 database of the real one's shape (about
// 650,000 records over all two-byte prefixes, a few thousand region texts):
// the in-memory searcher, the pooled file-backed searchers the server uses
// (records read from the page cache), the whole lookup with its special
// address test and region parsing, and the label. Threaded runs show that
// lookups share no lock: the pool hands out searchers with atomic claims.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ipgeo/labels.h"
#include "ipgeo/lookup.h"
#include "ipgeo/service.h"
#include "xdb_writer.h"

namespace {

using namespace tv::ipgeo;

struct Fixture {
  std::string dir, path;
  std::vector<IP> ips;
  std::vector<std::string> texts;
  std::unique_ptr<Ip2Region> pooled, inMemory;

  Fixture() {
    char tmpl[] = "/tmp/tolvex-ipgeo-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/ip2region_v4.xdb";
    std::mt19937 rng(42);
    testing::XdbWriter w(4);
    const char* provinces[] = {"广东省", "北京", "上海", "浙江省", "江苏省", "四川省", "湖北省", "0"};
    const char* cities[] = {"深圳市", "北京市", "上海市", "杭州市", "南京市", "成都市", "武汉市", "0"};
    const char* isps[] = {"电信", "联通", "移动", "0"};
    for (uint32_t prefix = 1; prefix < 65536; ++prefix) {
      // 1 to 19 records per prefix, about ten on average.
      uint32_t n = 1 + rng() % 19;
      uint32_t step = 65536 / n;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t lo = (prefix << 16) | (k * step);
        uint32_t hi = k + 1 == n ? (prefix << 16) | 0xFFFF : (prefix << 16) | ((k + 1) * step - 1);
        uint32_t r = rng();
        std::string region =
            fmt::format("中国|{}|{}|{}|CN", provinces[r % 8], cities[(r >> 3) % 8], isps[(r >> 6) % 4]);
        if ((r >> 8) % 16 == 0) region = fmt::format("国家{}|0|0|0|X{}", (r >> 12) % 200, char('A' + (r >> 20) % 26));
        w.add(text(lo), text(hi), region);
      }
    }
    std::ofstream(path, std::ios::binary) << w.build();
    for (int i = 0; i < 4096; ++i) {
      uint32_t a = 0x01000000u + rng() % 0xDE000000u;  // 1.0.0.0 up to below 224.0.0.0
      texts.push_back(text(a));
      ips.push_back(ParseIP(texts.back()).value);
    }
    auto pc = newConfig(kVectorIndexPolicy, IPv4(), path, kDefaultSearchers);
    auto mc = newConfig(kContentPolicy, IPv4(), path, 1);
    if (!pc.ok() || !mc.ok()) std::abort();
    pooled = std::move(NewIp2Region(&pc.value, nullptr).value);
    inMemory = std::move(NewIp2Region(&mc.value, nullptr).value);
    if (!InitIPGeo("", path, dir + "/none.xdb").ok()) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  static std::string text(uint32_t a) {
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InMemorySearch(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = size_t(state.thread_index()) * 997;
  for (auto _ : state) {
    auto r = f.inMemory->searchBytes(f.ips[i++ & 4095].span());
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_InMemorySearch)->ThreadRange(1, 16)->UseRealTime();

void BM_PooledFileSearch(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = size_t(state.thread_index()) * 997;
  for (auto _ : state) {
    auto r = f.pooled->searchBytes(f.ips[i++ & 4095].span());
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_PooledFileSearch)->ThreadRange(1, 32)->UseRealTime();

void BM_LookupIPGeo(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = size_t(state.thread_index()) * 997;
  for (auto _ : state) {
    IPGeoInfo info = LookupIPGeo(f.texts[i++ & 4095]);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_LookupIPGeo)->ThreadRange(1, 16)->UseRealTime();

void BM_LabelEnglish(benchmark::State& state) {
  IPGeoInfo info = ParseIPRegion("中国|广东省|深圳市|电信|CN");
  for (auto _ : state) benchmark::DoNotOptimize(FormatGeoLabelLang("en", info));
}
BENCHMARK(BM_LabelEnglish);

void BM_LoadDatabase(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = NewIp2RegionWithPath(f.path, "");
    if (!r.ok()) state.SkipWithError(r.err.message().c_str());
  }
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
