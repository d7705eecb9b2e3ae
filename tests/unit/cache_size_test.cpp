// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "cache_fake_cpu.h"
#include "vector/bytes.h"
#include "vector/cache_size.h"

namespace {

using nuvtest::FakeCacheCpu;
using nuvtest::Leaf2With;
using nuvtest::Leaf4Cache;
using nuvtest::ScopedFakeCpu;

// Runs the library's cache size detection against a fake processor whose CPUID answers each test
// sets. Most tests fill a FakeCacheCpu, install it with ScopedFakeCpu and then call the library,
// using the fake's counters to see which leaves were read. GetCacheSize is expected to ask the
// processor once and keep its answer, so these tests need an empty cached result once the fake is
// in place. The streaming lookups of the three SSE paths are expected to ask again on each call.
// The remaining tests tie the full descriptor table to the compact ones.
constexpr std::int32_t KiB = 1024, MiB = 1024 * 1024;

struct Profile {
  const char* name;
  bool hasCpuid;
  std::uint32_t maxLeaf;
  bool genuine;
  nuv::CpuidRegs leaf2;
  std::vector<nuv::CpuidRegs> leaf4;
  // Checked on failure as well: -1 goes with an unsupported processor, 0 with a supported one
  // whose size can't be found.
  std::int32_t size;
  NuvStatus status;
};

// GoogleTest prints a parameter when it registers the tests; by default as its
// bytes, whose padding nothing initialises (valgrind reports the read).
void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

std::vector<Profile> Profiles() {
  // The low byte of eax is a count of 1, and the other registers hold no descriptor.
  const nuv::CpuidRegs noLeaf2{1, 0, 0, 0};
  // Leaf 4 sizes are ways * partitions * line size * sets, so Leaf4Cache(3, 16, 2, 64, 4096) is 8
  // MiB. The saturating row multiplies to 2^32, which would wrap to 0 in 32 bits. Type 2 is an
  // instruction cache and must not count, even at 16 MiB. In the Bit31 row the top bit of ebx
  // hides 0x49, which leaves 0x41 in edx and gives 128 KiB.
  return {
      {"FourLevelsByLeaf4", true, 0xB, true, noLeaf2, nuvtest::FourLevelLeaf4(), 8 * MiB, 0},
      {"Leaf4EmptyFromTheStart", true, 4, true, Leaf2With({0x4D}), {}, 0, nuv::nuvStsUnknownCacheSize},
      {"Leaf4ListsOnlyInstructionCaches",
       true,
       4,
       true,
       noLeaf2,
       {Leaf4Cache(2, 8, 1, 64, 64)},
       0,
       nuv::nuvStsUnknownCacheSize},
      {"Leaf4PassesOverALargeInstructionCache",
       true,
       4,
       true,
       noLeaf2,
       {Leaf4Cache(2, 16, 1, 64, 16384), Leaf4Cache(3, 4, 1, 64, 1024)},
       256 * KiB,
       0},
      {"Leaf4KeepsTheLargestWhateverItsPlace",
       true,
       4,
       true,
       noLeaf2,
       {Leaf4Cache(3, 16, 2, 64, 4096), Leaf4Cache(1, 8, 1, 64, 64), Leaf4Cache(3, 4, 1, 64, 1024)},
       8 * MiB,
       0},
      {"Leaf4ProductBeyondTheSignedRangeSaturates",
       true,
       4,
       true,
       noLeaf2,
       {Leaf4Cache(3, 1024, 1024, 64, 64)},
       0x7FFFFFFF,
       0},
      {"OtherVendor", true, 0xB, false, noLeaf2, nuvtest::FourLevelLeaf4(), -1, nuv::nuvStsNotSupportedCpu},
      {"NoCpuid", false, 0xB, true, noLeaf2, nuvtest::FourLevelLeaf4(), -1, nuv::nuvStsNotSupportedCpu},
      {"HighestLeafOne", true, 1, true, Leaf2With({0x4D}), {}, -1, nuv::nuvStsNotSupportedCpu},
      {"Leaf2SkipsUnknownDescriptors", true, 2, true, Leaf2With({0x2C, 0x30, 0x7D}), {}, 2 * MiB, 0},
      {"Leaf2FirstRowWins", true, 3, true, Leaf2With({0x43, 0x46}), {}, 4 * MiB, 0},
      {"Leaf2SmallRowsCount", true, 2, true, Leaf2With({0x30, 0x41}), {}, 128 * KiB, 0},
      {"Leaf2DescriptorInEdx", true, 2, true, {1, 0, 0, 0x4D}, {}, 16 * MiB, 0},
      {"Leaf2Bit31HidesARegister", true, 2, true, {1, 0x80000049u, 0, 0x00000041u}, {}, 128 * KiB, 0},
      {"Leaf2CountByteNotOne", true, 2, true, {0x4902, 0, 0, 0}, {}, 0, nuv::nuvStsUnknownCacheSize},
      {"Leaf2NoDescriptors", true, 2, true, {1, 0, 0, 0}, {}, 0, nuv::nuvStsUnknownCacheSize},
      {"Leaf2OnlyUnknownDescriptors", true, 2, true, Leaf2With({0x30, 0x2C, 0xF0}), {}, 0, nuv::nuvStsUnknownCacheSize},
  };
}

class CacheSize : public ::testing::TestWithParam<Profile> {};

TEST_P(CacheSize, FirstCallQueriesAndLaterCallsAnswerFromTheCache) {
  const Profile& p = GetParam();
  FakeCacheCpu cpu;
  cpu.hasCpuid = p.hasCpuid;
  cpu.maxLeaf = p.maxLeaf;
  cpu.genuine = p.genuine;
  cpu.leaf2 = p.leaf2;
  cpu.leaf4 = p.leaf4;
  ScopedFakeCpu fake(cpu);

  // No profile expects 12345, so a call that leaves size unwritten fails the check below.
  std::int32_t size = 12345;
  EXPECT_EQ(nuv::GetCacheSize(&size), p.status);
  EXPECT_EQ(size, p.size);
  EXPECT_GT(cpu.questions.load(), 0);
  // Leaf 4 is read only with a highest leaf of 4 or more, leaf 2 only below.
  if (p.status == 0 || p.status == nuv::nuvStsUnknownCacheSize) {
    // There is no fallback from leaf 4 to leaf 2: Leaf4EmptyFromTheStart offers descriptor 0x4D in
    // leaf 2 and still expects size 0.
    EXPECT_EQ(cpu.leaf4Reads.load() > 0, p.maxLeaf >= 4);
    EXPECT_EQ(cpu.leaf2Reads.load() > 0, p.maxLeaf < 4);
  }

  const int asked = cpu.questions.load();
  // Failures must be kept like successes: an unsupported processor answers -1 and its status again
  // without another question.
  for (int again = 0; again < 3; ++again) {
    size = 12345;
    EXPECT_EQ(nuv::GetCacheSize(&size), p.status);
    EXPECT_EQ(size, p.size);
  }
  EXPECT_EQ(cpu.questions.load(), asked) << "no CPUID after the first call";
}

// The profile name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Profiles, CacheSize, ::testing::ValuesIn(Profiles()),
                         [](const ::testing::TestParamInfo<Profile>& i) { return std::string(i.param.name); });

TEST(CacheSizeQuery, NullPointerLeavesTheCacheUntouched) {
  FakeCacheCpu cpu;
  cpu.leaf4 = nuvtest::FourLevelLeaf4();
  ScopedFakeCpu fake(cpu);
  EXPECT_EQ(nuv::GetCacheSize(nullptr), nuvStsNullPtrErr);
  EXPECT_EQ(cpu.questions.load(), 0);
  std::int32_t size = 0;
  EXPECT_EQ(nuv::GetCacheSize(&size), 0);
  EXPECT_EQ(size, 8 * MiB);
  // Null is refused even when a cached answer is ready.
  EXPECT_EQ(nuv::GetCacheSize(nullptr), nuvStsNullPtrErr);
}

TEST(CacheSizeQuery, EnumeratesAtMostThirtyTwoSubleaves) {
  // Every sub-leaf reports a unified cache, each larger than the one before.
  FakeCacheCpu cpu;
  // Sub-leaf i reports 64 KiB * (i + 1). Reading all 40 would give 2.5 MiB, stopping after 32
  // gives 2 MiB.
  for (std::uint32_t i = 0; i < 40; ++i) cpu.leaf4.push_back(Leaf4Cache(3, 1, 1, 64, 1024 * (i + 1)));
  ScopedFakeCpu fake(cpu);
  std::int32_t size = 0;
  EXPECT_EQ(nuv::GetCacheSize(&size), 0);
  EXPECT_EQ(size, 64 * 1024 * 32);
  // Sub-leaves count from 0, so the 32nd read is number 31.
  EXPECT_EQ(cpu.highestLeaf4Subleaf.load(), 31u);
}

TEST(CacheSizeQuery, StatusSeenBeforeItsSizeIsNotAnsweredWithMinusOne) {
  // A concurrent first query publishes its status before its size; a call
  // that sees the status alone must still answer with the size.
  FakeCacheCpu cpu;
  cpu.leaf4 = nuvtest::FourLevelLeaf4();
  ScopedFakeCpu fake(cpu);
  // Size still -1, status already 0. No other thread runs here to store the size, so the call has
  // to find it by itself; waiting for it would hang.
  nuv::StoreCacheStateForTest(-1, 0);
  std::int32_t size = 0;
  EXPECT_EQ(nuv::GetCacheSize(&size), 0);
  EXPECT_EQ(size, 8 * MiB);
}

TEST(CacheSizeQuery, ConcurrentFirstCallsAgree) {
  FakeCacheCpu cpu;
  cpu.leaf4 = nuvtest::FourLevelLeaf4();
  ScopedFakeCpu fake(cpu);
  // -7 is neither an expected size nor an expected status, so a slot that was never written shows
  // up. Each thread writes only its own elements, and they are read after the joins.
  std::vector<std::int32_t> sizes(4, -7);
  std::vector<NuvStatus> statuses(4, -7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { statuses[t] = nuv::GetCacheSize(&sizes[t]); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(statuses[t], 0);
    EXPECT_EQ(sizes[t], 8 * MiB);
  }
}

TEST(CacheDescriptorTable, FallsInSizeAndEndsWithItsTerminatingRow) {
  // Equal neighbours are allowed. The falling order is what makes the first matching row the
  // largest cache, as in Leaf2FirstRowWins, where 0x46 (4 MiB) beats 0x43 (512 KiB).
  for (int r = 1; r < nuv::kCacheDescriptorRows; ++r)
    EXPECT_LE(nuv::CacheDescriptorTable[r].size, nuv::CacheDescriptorTable[r - 1].size) << "row " << r;
  for (int r = 0; r < nuv::kCacheDescriptorRows; ++r) EXPECT_NE(nuv::CacheDescriptorTable[r].descriptor, 0u);
  // The terminator lies at index kCacheDescriptorRows, so the array holds one element more than
  // that constant says.
  EXPECT_EQ(nuv::CacheDescriptorTable[nuv::kCacheDescriptorRows].descriptor, 0u);
  EXPECT_EQ(nuv::CacheDescriptorTable[nuv::kCompactCacheRows - 1].descriptor, 0x43u);
  // The compact tables cover the leading rows down to 512 KiB; the first row they leave out is 384
  // KiB.
  EXPECT_EQ(nuv::CacheDescriptorTable[nuv::kCompactCacheRows].size, 384u * 1024u);
}

TEST(CacheDescriptorTable, LookupStopsAtTheTerminatingRow) {
  FakeCacheCpu cpu;
  cpu.maxLeaf = 2;
  cpu.leaf2 = Leaf2With({0x41});
  ScopedFakeCpu fake(cpu);
  EXPECT_EQ(nuv::LookupLeaf2CacheSize(nuv::CacheDescriptorTable), 128 * KiB);
  // The same rows with the terminator moved up before 0x41: no match.
  const nuv::CacheDescriptor shortTable[] = {{0x4D, 16u * MiB}, {0x43, 512u * KiB}, {0, 0}, {0x41, 128u * KiB}};
  // The row for 0x41 lies behind the zero descriptor and is never reached; -1 means no match.
  EXPECT_EQ(nuv::LookupLeaf2CacheSize(shortTable), -1);
  // Only the low byte of a row's descriptor is compared.
  const nuv::CacheDescriptor wideRow[] = {{0x7741, 3u * MiB}, {0, 0}};
  EXPECT_EQ(nuv::LookupLeaf2CacheSize(wideRow), 3 * MiB);
}

// The compact rows of every SSE path name the same caches as the first 43
// rows of the full table.
TEST(CompactCacheTable, DecodesToTheLargeRowsOfTheFullTable) {
  const nuv::CompactCacheRow* tables[] = {nuv::sse2::kCompactCacheTable, nuv::ssse3::kCompactCacheTable,
                                          nuv::sse42::kCompactCacheTable};
  for (const nuv::CompactCacheRow* t : tables)
    for (int r = 0; r < nuv::kCompactCacheRows; ++r) {
      EXPECT_EQ(t[r].descriptor, nuv::CacheDescriptorTable[r].descriptor) << "row " << r;
      EXPECT_EQ(nuv::DecodeCompactCacheSize(t[r].size), static_cast<std::int32_t>(nuv::CacheDescriptorTable[r].size))
          << "row " << r;
    }
  // These literal codes test the decoder without relying on the tables.
  EXPECT_EQ(nuv::DecodeCompactCacheSize(0xC3), 24 * MiB);
  EXPECT_EQ(nuv::DecodeCompactCacheSize(0x11), 512 * KiB);
}

// Has no status field, since the streaming lookups return just a number, with -1 for each kind of
// failure.
struct CompactCase {
  bool genuine;
  std::uint32_t maxLeaf;
  nuv::CpuidRegs leaf2;
  std::int32_t size;
};

TEST(CompactCacheLookup, AsksTheProcessorOnEveryCall) {
  using StreamingFn = std::int32_t (*)();
  const StreamingFn paths[] = {nuv::sse2::StreamingCacheSize, nuv::ssse3::StreamingCacheSize,
                               nuv::sse42::StreamingCacheSize};
  // Unlike GetCacheSize, these lookups use leaf 2 even when the highest leaf is 4 or more.
  const CompactCase cases[] = {
      {true, 4, Leaf2With({0x43, 0x46}), 4 * MiB},
      {true, 2, Leaf2With({0x2C, 0x30, 0x7D}), 2 * MiB},
      {true, 0xB, Leaf2With({0x4D, 0x2C, 0x30, 0x7D}), 16 * MiB},
      {true, 4, Leaf2With({0xD0}), 512 * KiB},
      {true, 4, Leaf2With({0x3D, 0x42}), -1},  // below 512 KiB: not among the compact rows
      {true, 4, {2, 0x4D, 0, 0}, -1},          // leaf 2 would have to be read twice
      {false, 4, Leaf2With({0x4D}), -1},
      {true, 1, Leaf2With({0x4D}), -1},
  };
  for (StreamingFn lookup : paths)
    for (const CompactCase& c : cases) {
      FakeCacheCpu cpu;
      cpu.genuine = c.genuine;
      cpu.maxLeaf = c.maxLeaf;
      cpu.leaf2 = c.leaf2;
      // Leaf 4 would answer 8 MiB, a size that no case expects, so a lookup that used it would
      // also give a wrong result.
      cpu.leaf4 = nuvtest::FourLevelLeaf4();
      ScopedFakeCpu fake(cpu);
      EXPECT_EQ(lookup(), c.size);
      const int first = cpu.questions.load();
      EXPECT_GT(first, 0);
      EXPECT_EQ(lookup(), c.size);
      EXPECT_EQ(cpu.questions.load(), 2 * first) << "nothing is cached";
      EXPECT_EQ(cpu.leaf4Reads.load(), 0);
      // The vendor must be checked before leaf 2 is read, because descriptors are only meaningful
      // for the expected vendor.
      if (!c.genuine) {
        EXPECT_EQ(cpu.leaf2Reads.load(), 0);
      }
    }
}

}  // namespace
