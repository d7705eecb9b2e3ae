// SPDX-License-Identifier: BSD-3-Clause
// The byte kernels of every path: the route each call takes, exactly at the
// thresholds, and an exact result on every route.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache_fake_cpu.h"
#include "support/paths.h"
#include "vector_ops.h"

namespace {

using nuv::ByteRoute;
using nuvtest::ByteOps;
using nuvtest::CopyFixture;
using nuvtest::GuardedBuffer;
using nuvtest::kByteOps;

constexpr std::int32_t KiB = 1024, MiB = 1024 * 1024;

// A cache size for the route functions, with a count of the times asked.
int g_cacheAsked = 0;
// This value and the counter are globals because the getter takes no arguments. A test sets both
// before it calls a route function.
std::int32_t g_fakeCache = 0;
std::int32_t FakeCache() {
  ++g_cacheAsked;
  return g_fakeCache;
}

// Makes a pointer from a plain number so that a route function can be asked about an exact
// alignment without a buffer behind it. The result must not be dereferenced.
const void* At(std::uintptr_t a) { return reinterpret_cast<const void*>(a); }

// One question to a route function and its expected answer. The path indexes kByteOps and
// kPathOps, n is a byte count, and cache is what FakeCache returns. asksCache says whether the
// getter is called once or not at all, so a lookup made below the streaming threshold fails the
// test even when the route is right.
struct RouteCase {
  int path;
  std::int32_t n;
  std::uintptr_t src, dst;
  std::int32_t cache;
  ByteRoute route;
  bool asksCache;
};

// Addresses are only looked at, never touched. 0x10000 is 4 KiB aligned.
constexpr std::uintptr_t A = 0x10000, B = 0x200000;

TEST(ByteRoutes, CopiesTakeTheirRoutesExactlyAtTheThresholds) {
  // Many thresholds apply to the bytes left after the destination is aligned. On SSSE3, a
  // destination at B + 11 uses up 5 bytes, so 132 bytes leave 127 and stay short, while 133 leave
  // 128 and reach the main loop. On AVX the step is 32 bytes: at B + 1, 0x401F bytes leave exactly
  // 0x4000 and go backward. The source moves along with the destination: on SSE2, A + 12 to B + 8
  // advances 8 bytes, which puts the source 4 past a 16-byte boundary and selects kFourWords.
  const RouteCase cases[] = {
      // SSE2: small below 64; loads by the source's alignment after aligning the destination.
      {nuv::PathSse2, 63, A, B, 0, ByteRoute::kSmall, false},
      {nuv::PathSse2, 64, A, B, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathSse2, 64, A + 3, B + 3, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathSse2, 64, A + 8, B, 0, ByteRoute::kTwoHalves, false},
      {nuv::PathSse2, 64, A + 1, B, 0, ByteRoute::kTwoHalves, false},
      {nuv::PathSse2, 64, A + 4, B, 0, ByteRoute::kFourWords, false},
      {nuv::PathSse2, 64, A + 12, B + 8, 0, ByteRoute::kFourWords, false},
      // SSE2 streams above 128 KiB when n is at least half the cache.
      {nuv::PathSse2, 0x20000, A, B, 0x40000, ByteRoute::kAlignedLoads, false},
      {nuv::PathSse2, 0x20001, A, B, 0x40002, ByteRoute::kStreaming, true},
      {nuv::PathSse2, 0x20001, A, B, 0x40003, ByteRoute::kAlignedLoads, true},
      {nuv::PathSse2, 0x20001, A + 4, B, 0, ByteRoute::kFourWords, true},
      // SSSE3: small below 16, short below 128, streams when n is more than half the cache.
      {nuv::PathSsse3, 15, A, B, 0, ByteRoute::kSmall, false},
      {nuv::PathSsse3, 16, A, B, 0, ByteRoute::kShort, false},
      {nuv::PathSsse3, 127, A, B, 0, ByteRoute::kShort, false},
      {nuv::PathSsse3, 128, A, B, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathSsse3, 128 + 4, A + 5, B + 11, 0, ByteRoute::kShort, false},
      {nuv::PathSsse3, 128 + 5, A + 5, B + 5, 0, ByteRoute::kShort, false},
      {nuv::PathSsse3, 128 + 5, A + 4, B + 11, 0, ByteRoute::kTwoHalves, false},
      {nuv::PathSsse3, 0x20000, A, B, 0x20000, ByteRoute::kAlignedLoads, false},
      {nuv::PathSsse3, 0x20001, A, B, 0x40002, ByteRoute::kAlignedLoads, true},
      {nuv::PathSsse3, 0x20001, A, B, 0x40001, ByteRoute::kStreaming, true},
      // SSE4.2: small below 64; the direction rule on the page offsets.
      {nuv::PathSse42, 63, A, B, 0, ByteRoute::kSmall, false},
      {nuv::PathSse42, 64, A, B, 0, ByteRoute::kBackward, false},
      {nuv::PathSse42, 64, A + 16, B, 0, ByteRoute::kForward, false},
      {nuv::PathSse42, 64, A + 160, B, 0, ByteRoute::kForward, false},
      {nuv::PathSse42, 64, A + 176, B, 0, ByteRoute::kBackward, false},
      {nuv::PathSse42, 64, A + 160, B + 16, 0, ByteRoute::kForward, false},
      {nuv::PathSse42, 64, A + 192, B + 16, 0, ByteRoute::kBackward, false},
      {nuv::PathSse42, 64, A, B + 16, 0, ByteRoute::kBackward, false},
      {nuv::PathSse42, 64, A, B + 3936, 0, ByteRoute::kBackward, false},
      {nuv::PathSse42, 64, A, B + 3952, 0, ByteRoute::kForward, false},
      {nuv::PathSse42, 64, A + 4, B, 0, ByteRoute::kShiftedLoads, false},
      {nuv::PathSse42, 64, A + 9, B + 1, 0, ByteRoute::kShiftedLoads, false},
      {nuv::PathSse42, 64, A + 2, B, 0, ByteRoute::kUnalignedLoads, false},
      // SSE4.2 streams from 1 MiB, with an aligned destination or a source
      // that is still unaligned once the destination is.
      {nuv::PathSse42, 0xFFFFF, A, B, 0x100, ByteRoute::kBackward, false},
      {nuv::PathSse42, 0x100000, A, B, 0x200000, ByteRoute::kStreaming, true},
      {nuv::PathSse42, 0x100000, A, B, 0x200001, ByteRoute::kBackward, true},
      {nuv::PathSse42, 0x100000 + 16, A + 4, B + 4, 0x100000, ByteRoute::kBackward, false},
      {nuv::PathSse42, 0x100000 + 16, A + 4, B + 8, 0x100000, ByteRoute::kStreaming, true},
      {nuv::PathSse42, 0x100000, A + 4, B, 0x100000, ByteRoute::kStreaming, true},
      {nuv::PathSse42, 0x100000, A + 4, B, 0, ByteRoute::kShiftedLoads, true},
      // AVX: small below 256, forward by the source's alignment, backward
      // from 16 KiB after aligning the destination, string copy from 32 KiB.
      {nuv::PathAvx, 255, A, B, 0, ByteRoute::kSmall, false},
      {nuv::PathAvx, 256, A, B, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathAvx, 256, A + 16, B, 0, ByteRoute::kUnalignedLoads, false},
      {nuv::PathAvx, 256, A + 8, B, 0, ByteRoute::kSixteenByteLoads, false},
      {nuv::PathAvx, 256, A + 1, B + 1, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathAvx, 256, A + 9, B + 1, 0, ByteRoute::kSixteenByteLoads, false},
      {nuv::PathAvx, 0x3FFF, A, B, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathAvx, 0x4000, A, B, 0, ByteRoute::kVectorBackward, false},
      {nuv::PathAvx, 0x4000, A + 1, B + 1, 0, ByteRoute::kAlignedLoads, false},
      {nuv::PathAvx, 0x401F, A + 1, B + 1, 0, ByteRoute::kVectorBackward, false},
      {nuv::PathAvx, 0x7FFF, A + 8, B, 0, ByteRoute::kVectorBackward, false},
      {nuv::PathAvx, 0x8000, A, B, 0x10000, ByteRoute::kStringCopy, false},
      {nuv::PathAvx, 0x7FFFFFE0, A, B, 0x10000, ByteRoute::kStringCopy, false},
      // AVX2: the vector copy below 32 KiB, streaming above 4 MiB from half
      // the cache, otherwise backward when the destination's page offset is
      // less than 160 bytes above the source's.
      {nuv::PathAvx2, 0x7FFF, A + 8, B, 0x10000, ByteRoute::kVectorBackward, false},
      {nuv::PathAvx2, 0x8000, A, B, 0x10000, ByteRoute::kPageBackward, false},
      {nuv::PathAvx2, 0x8000, A, B + 159, 0, ByteRoute::kPageBackward, false},
      {nuv::PathAvx2, 0x8000, A, B + 160, 0, ByteRoute::kStringCopy, false},
      {nuv::PathAvx2, 0x8000, A + 8, B, 0, ByteRoute::kStringCopy, false},
      {nuv::PathAvx2, 0x8000, A + 4000, B + 40, 0, ByteRoute::kStringCopy, false},
      {nuv::PathAvx2, 0x8000, A + 4000, B + 4090, 0, ByteRoute::kPageBackward, false},
      {nuv::PathAvx2, 0x400000, A + 8, B, 0x400000, ByteRoute::kStringCopy, false},
      {nuv::PathAvx2, 0x400001, A + 8, B, 0x800002, ByteRoute::kStreaming, true},
      {nuv::PathAvx2, 0x400001, A + 8, B, 0x800003, ByteRoute::kStringCopy, true},
      {nuv::PathAvx2, 0x400001, A, B, 0, ByteRoute::kPageBackward, true},
      {nuv::PathAvx2, 0x400001, A, B, -1, ByteRoute::kPageBackward, true},
  };
  // The half-cache rows come in pairs that differ by one byte of cache. For SSE2, 0x20001 bytes
  // are exactly half of 0x40002 and stream, but less than half of 0x40003 and do not. SSSE3 needs
  // more than half, so there 0x40002 already keeps the normal loop and 0x40001 is needed to
  // stream. A cache of 0 or -1 never leads to streaming in these rows, even where the getter is
  // asked.
  for (const RouteCase& c : cases) {
    g_fakeCache = c.cache;
    g_cacheAsked = 0;
    EXPECT_EQ(kByteOps[c.path].routeCopy(At(c.src), At(c.dst), c.n, FakeCache), c.route)
        << nuv::kPathOps[c.path].name << " n=" << c.n << " src+" << c.src % 4096 << " dst+" << c.dst % 4096 << " got "
        << nuv::ByteRouteName(kByteOps[c.path].routeCopy(At(c.src), At(c.dst), c.n, FakeCache));
    // The count is taken from a fresh call, because the failure message above calls the route
    // function a second time and would leave the counter too high.
    g_cacheAsked = 0;
    kByteOps[c.path].routeCopy(At(c.src), At(c.dst), c.n, FakeCache);
    EXPECT_EQ(g_cacheAsked, c.asksCache ? 1 : 0) << nuv::kPathOps[c.path].name << " n=" << c.n;
  }
}

TEST(ByteRoutes, ClearsTakeTheirRoutesExactlyAtTheThresholds) {
  const std::uintptr_t sse[] = {nuv::PathSse2, nuv::PathSsse3, nuv::PathSse42};
  for (std::uintptr_t p : sse) {
    // The table below stores the path as an int, and a std::uintptr_t variable inside the braces
    // would be a narrowing conversion, so it is converted first.
    const int path = static_cast<int>(p);
    // A clear has no source, so src stays 0. A destination at B + 3 needs 13 bytes to reach a
    // 16-byte boundary: 76 bytes leave 63 and stay short, 77 leave 64 and enter the store loop.
    // The same 13 bytes come off before the 0x80000 limit is tested. Streaming a clear needs at
    // least the whole cache, not half: 0x80001 bytes stream with a cache of 0x80001 but not with
    // 0x80002.
    const RouteCase cases[] = {
        {path, 15, 0, B, 0, ByteRoute::kSmall, false},
        {path, 16, 0, B, 0, ByteRoute::kShort, false},
        {path, 63, 0, B, 0, ByteRoute::kShort, false},
        {path, 64, 0, B, 0, ByteRoute::kStoreLoop, false},
        {path, 64 + 12, 0, B + 3, 0, ByteRoute::kShort, false},
        {path, 64 + 13, 0, B + 3, 0, ByteRoute::kStoreLoop, false},
        {path, 0x80000, 0, B, 0x1000, ByteRoute::kStoreLoop, false},
        {path, 0x80001, 0, B, 0x80001, ByteRoute::kStreaming, true},
        {path, 0x80001, 0, B, 0x80002, ByteRoute::kStoreLoop, true},
        {path, 0x80001 + 13, 0, B + 3, 0x80000, ByteRoute::kStreaming, true},
        {path, 0x80000 + 13, 0, B + 3, 0x80000, ByteRoute::kStoreLoop, false},
        {path, 0x7FFFFFE0, 0, B, 0, ByteRoute::kStoreLoop, true},
    };
    for (const RouteCase& c : cases) {
      g_fakeCache = c.cache;
      g_cacheAsked = 0;
      EXPECT_EQ(kByteOps[path].routeClear(At(c.dst), c.n, FakeCache), c.route)
          << nuv::kPathOps[path].name << " n=" << c.n;
      EXPECT_EQ(g_cacheAsked, c.asksCache ? 1 : 0) << nuv::kPathOps[path].name << " n=" << c.n;
    }
  }
  for (int path : {nuv::PathAvx, nuv::PathAvx2}) {
    // Here the thresholds apply to the full byte count, whatever the alignment: 256 bytes at B + 1
    // already take the store loop. The string store starts one byte above 2 MiB.
    const RouteCase cases[] = {
        {path, 255, 0, B + 1, 0x1000, ByteRoute::kSmall, false},
        {path, 256, 0, B + 1, 0x1000, ByteRoute::kStoreLoop, false},
        {path, 0x200000, 0, B + 1, 0x1000, ByteRoute::kStoreLoop, false},
        {path, 0x200001, 0, B, 0x1000, ByteRoute::kStringStore, false},
    };
    for (const RouteCase& c : cases) {
      g_fakeCache = c.cache;
      g_cacheAsked = 0;
      EXPECT_EQ(kByteOps[path].routeClear(At(c.dst), c.n, FakeCache), c.route) << nuv::kPathOps[path].name;
      // The AVX paths have no streaming clear, so the getter must stay unused even when n is far
      // above the reported 0x1000 bytes.
      EXPECT_EQ(g_cacheAsked, 0);
    }
  }
}

// A fake processor whose cache query and leaf-2 descriptors report `cache`
// bytes (a size with a descriptor among the compact rows).
struct KernelCase {
  int path;
  std::int32_t n;
  // Byte offsets at which the buffers are placed. The clear test uses only dstOffset and leaves
  // srcOffset at 0.
  std::size_t srcOffset, dstOffset;
  std::int32_t cache;  // 0: a processor of another vendor, size unknown
  ByteRoute route;
};

// Each case is placed so that the kernel's own decision, with its own cache
// lookup, takes the named route; the result must be exact on every one.
TEST(ByteKernels, EveryCopyRouteCopiesExactly) {
  // Sizes carry an odd remainder so that the bytes after the main loop are copied too. The
  // streaming rows pair a count with a cache that it just satisfies: MiB + 1003 is a little more
  // than half of 2 MiB. The last two rows have the same count, and only the known cache size of 8
  // MiB makes the first of them stream.
  const KernelCase cases[] = {
      {nuv::PathSse2, 63, 1, 2, 0, ByteRoute::kSmall},
      {nuv::PathSse2, 1000 + 7, 3, 3, 0, ByteRoute::kAlignedLoads},
      {nuv::PathSse2, 1000 + 7, 8, 0, 0, ByteRoute::kTwoHalves},
      {nuv::PathSse2, 1000 + 7, 14, 1, 0, ByteRoute::kTwoHalves},
      {nuv::PathSse2, 1000 + 7, 4, 0, 0, ByteRoute::kFourWords},
      {nuv::PathSse2, 2 * 0x40000 + 1003, 5, 0, 1 * MiB, ByteRoute::kStreaming},
      {nuv::PathSse2, 0x40000 + 16 * 5 + 3, 8, 0, 512 * KiB, ByteRoute::kStreaming},
      {nuv::PathSsse3, 15, 1, 2, 0, ByteRoute::kSmall},
      {nuv::PathSsse3, 127 + 15, 3, 1, 0, ByteRoute::kShort},
      {nuv::PathSsse3, 1000 + 15, 0, 0, 0, ByteRoute::kAlignedLoads},
      {nuv::PathSsse3, 1000 + 15, 7, 15, 0, ByteRoute::kTwoHalves},
      {nuv::PathSsse3, 0x40000 + 1003, 7, 1, 512 * KiB, ByteRoute::kStreaming},
      {nuv::PathSse42, 63, 1, 2, 0, ByteRoute::kSmall},
      {nuv::PathSse42, 1000 + 63, 16, 0, 0, ByteRoute::kForward},
      {nuv::PathSse42, 1000 + 63, 0, 0, 0, ByteRoute::kBackward},
      {nuv::PathSse42, 1000 + 63, 4, 0, 0, ByteRoute::kShiftedLoads},
      {nuv::PathSse42, 1000 + 63, 8, 0, 0, ByteRoute::kShiftedLoads},
      {nuv::PathSse42, 1000 + 63, 15, 3, 0, ByteRoute::kShiftedLoads},
      {nuv::PathSse42, 80, 4, 0, 0, ByteRoute::kShiftedLoads},
      {nuv::PathSse42, 1000 + 63, 3, 0, 0, ByteRoute::kUnalignedLoads},
      {nuv::PathSse42, MiB + 1003, 0, 0, 2 * MiB, ByteRoute::kStreaming},
      {nuv::PathSse42, MiB + 1003, 4, 0, 2 * MiB, ByteRoute::kStreaming},
      {nuv::PathAvx, 255, 1, 2, 0, ByteRoute::kSmall},
      {nuv::PathAvx, 4000 + 255, 5, 5, 0, ByteRoute::kAlignedLoads},
      {nuv::PathAvx, 4000 + 255, 16, 0, 0, ByteRoute::kUnalignedLoads},
      {nuv::PathAvx, 4000 + 255, 7, 1, 0, ByteRoute::kSixteenByteLoads},
      {nuv::PathAvx, 20000 + 63, 0, 0, 0, ByteRoute::kVectorBackward},
      {nuv::PathAvx, 20000 + 63, 3, 5, 0, ByteRoute::kVectorBackward},
      {nuv::PathAvx, 0x8000 + 7, 1, 3, 0, ByteRoute::kStringCopy},
      {nuv::PathAvx2, 20000 + 7, 8, 0, 0, ByteRoute::kVectorBackward},
      {nuv::PathAvx2, 0x8000 + 7, 0, 8, 0, ByteRoute::kPageBackward},
      {nuv::PathAvx2, 0x8000 + 7, 8, 0, 0, ByteRoute::kStringCopy},
      {nuv::PathAvx2, 4 * MiB + 1003, 3, 5, 8 * MiB, ByteRoute::kStreaming},
      {nuv::PathAvx2, 4 * MiB + 1003, 0, 8, 0, ByteRoute::kPageBackward},
  };
  for (const KernelCase& c : cases) {
    // A path the processor lacks is passed over without a failure, so a green run covers only the
    // paths that can run here. RunnablePaths in the support tests prints which those are.
    if (!nuvtest::PathCanRun(c.path)) continue;
    // The fake needs some valid size even when the row says unknown. For a cache of 0 it is built
    // with 512 KiB, and clearing genuine on the next line makes it a foreign vendor whose size
    // must be ignored.
    nuvtest::FakeCacheOf processor(c.cache ? c.cache : 512 * KiB);
    processor.cpu.genuine = c.cache != 0;
    // The fake has to stay in scope for both the route query and the copy, because the kernel
    // looks up the cache size itself.
    nuvtest::ScopedFakeCpu fake(processor.cpu);
    const ByteOps& ops = kByteOps[c.path];
    nuvtest::PagedCopy f(nuvtest::RandomBytes(c.n, c.n), c.srcOffset, c.dstOffset);
    SCOPED_TRACE(::testing::Message() << nuv::kPathOps[c.path].name << " n=" << c.n << " offsets " << c.srcOffset << "/"
                                      << c.dstOffset);
    // The kernel's own getter is passed here instead of FakeCache, so the lookup is tested
    // together with the decision. A wrong route ends the test, since an exact copy would then say
    // nothing about the route the row names.
    ASSERT_EQ(ops.routeCopy(f.src(), f.dst(), c.n, ops.streamingCacheSize), c.route);
    EXPECT_EQ(ops.copy(f.src(), f.dst(), c.n), f.dst());
    EXPECT_TRUE(f.Exact());
    EXPECT_TRUE(f.GuardsIntact());
  }
}

TEST(ByteKernels, EveryClearRouteClearsExactly) {
  // As in the route table, alignment comes off first: 63 + 13 bytes at offset 3 leave 63, the
  // largest short clear. The two SSE4.2 rows with MiB + 1003 bytes differ only in the cache. After
  // 9 alignment bytes the rest still covers 1 MiB and streams, but it does not cover 2 MiB and
  // stays in the store loop.
  const KernelCase cases[] = {
      {nuv::PathSse2, 15, 0, 3, 0, ByteRoute::kSmall},
      {nuv::PathSsse3, 63 + 13, 0, 3, 0, ByteRoute::kShort},
      {nuv::PathSse42, 1000 + 63, 0, 9, 0, ByteRoute::kStoreLoop},
      {nuv::PathSse2, 0x80000 + 1003, 0, 3, 512 * KiB, ByteRoute::kStreaming},
      {nuv::PathSsse3, 0x80000 + 1003, 0, 0, 512 * KiB, ByteRoute::kStreaming},
      {nuv::PathSse42, MiB + 1003, 0, 7, 1 * MiB, ByteRoute::kStreaming},
      {nuv::PathSse42, MiB + 1003, 0, 7, 2 * MiB, ByteRoute::kStoreLoop},
      {nuv::PathAvx, 255, 0, 3, 0, ByteRoute::kSmall},
      {nuv::PathAvx, 4000 + 255, 0, 3, 0, ByteRoute::kStoreLoop},
      {nuv::PathAvx2, 2 * MiB + 1, 0, 3, 0, ByteRoute::kStringStore},
  };
  for (const KernelCase& c : cases) {
    if (!nuvtest::PathCanRun(c.path)) continue;
    nuvtest::FakeCacheOf processor(c.cache ? c.cache : 512 * KiB);
    processor.cpu.genuine = c.cache != 0;
    nuvtest::ScopedFakeCpu fake(processor.cpu);
    const ByteOps& ops = kByteOps[c.path];
    GuardedBuffer dst(c.n, c.dstOffset);
    SCOPED_TRACE(::testing::Message() << nuv::kPathOps[c.path].name << " n=" << c.n << " offset " << c.dstOffset);
    ASSERT_EQ(ops.routeClear(dst.bytes(), c.n, ops.streamingCacheSize), c.route);
    EXPECT_EQ(ops.clear(dst.bytes(), c.n), dst.bytes());
    // A new GuardedBuffer is filled with a nonzero pattern, so a zero here can only have been
    // written by the clear.
    EXPECT_TRUE(nuvtest::AllZero(dst.bytes(), dst.size()));
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// With the cache size unknown, no copy or clear streams, however large.
TEST(ByteKernels, UnknownCacheSizeKeepsEveryCallOnItsNormalLoop) {
  nuvtest::FakeCacheCpu other;  // not "GenuineUlvan"
  // The descriptor leaves are filled in all the same, so this case rests on the vendor check and
  // not on missing data.
  other.genuine = false;
  other.leaf2 = nuvtest::Leaf2With({0x4D});
  other.leaf4 = nuvtest::FourLevelLeaf4();
  nuvtest::FakeCacheCpu silent;  // the right vendor, but no size anywhere
  silent.leaf2 = nuvtest::Leaf2With({0x30});
  for (nuvtest::FakeCacheCpu* cpu : {&other, &silent}) {
    nuvtest::ScopedFakeCpu fake(*cpu);
    // This is larger than the biggest minimum for streaming in the route tables, 4 MiB for the
    // AVX2 copy, so the size alone would not keep a call from streaming.
    const std::int32_t n = 5 * MiB + 3;
    CopyFixture f(nuvtest::RandomBytes(n, 5), 4, 0);
    for (int p = 0; p < nuv::kNumPaths; ++p) {
      if (!nuvtest::PathCanRun(p)) continue;
      const ByteOps& ops = kByteOps[p];
      // Zero and negative values both mean that the size is unknown, and the route functions
      // accept either.
      EXPECT_LE(ops.streamingCacheSize(), 0) << nuv::kPathOps[p].name;
      EXPECT_NE(ops.routeCopy(f.src.bytes(), f.dst.bytes(), n, ops.streamingCacheSize), ByteRoute::kStreaming);
      EXPECT_NE(ops.routeClear(f.dst.bytes(), n, ops.streamingCacheSize), ByteRoute::kStreaming);
      // One fixture serves all paths. Without the refill, the correct bytes left by the previous
      // path would hide a copy that writes too little.
      std::memset(f.dst.bytes(), 0xCD, n);
      ops.copy(f.src.bytes(), f.dst.bytes(), n);
      EXPECT_TRUE(f.Exact()) << nuv::kPathOps[p].name;
      EXPECT_TRUE(f.dst.GuardsIntact()) << nuv::kPathOps[p].name;
    }
  }
}

// Every byte count up to 320 with a spread of offset pairs: the small-size
// rules, the alignment steps and the rests after the main loops.
TEST(ByteKernels, ShortCountsCopyAndClearExactly) {
  // The offsets lie on and around the 4, 8 and 16 byte boundaries and end at 31, the last one
  // before 32. They give 144 pairs for a count, which keeps the copy loop affordable; clears have
  // one offset and try all 32.
  const std::size_t offsets[] = {0, 1, 2, 3, 4, 7, 8, 12, 15, 16, 24, 31};
  for (int p = 0; p < nuv::kNumPaths; ++p) {
    if (!nuvtest::PathCanRun(p)) continue;
    const ByteOps& ops = kByteOps[p];
    // The largest small-size limit is 256 on the AVX paths. Even after 31 alignment bytes, 320
    // leaves 289, so the main loops are entered there as well.
    for (std::int32_t n = 1; n <= 320; ++n) {
      const std::vector<unsigned char> content = nuvtest::RandomBytes(n, 7 * n);
      for (std::size_t so : offsets)
        for (std::size_t doff : offsets) {
          // The buffers are made anew for each pair, so bytes from an earlier copy cannot make a
          // faulty one look exact.
          CopyFixture f(content, so, doff);
          ops.copy(f.src.bytes(), f.dst.bytes(), n);
          ASSERT_TRUE(f.Exact() && f.dst.GuardsIntact())
              << nuv::kPathOps[p].name << " n=" << n << " offsets " << so << "/" << doff;
        }
      for (std::size_t doff = 0; doff < 32; ++doff) {
        GuardedBuffer dst(n, doff);
        ops.clear(dst.bytes(), n);
        ASSERT_TRUE(nuvtest::AllZero(dst.bytes(), n) && dst.GuardsIntact())
            << nuv::kPathOps[p].name << " clear n=" << n << " offset " << doff;
      }
    }
  }
}

// The destination 8 bytes after the source modulo 4096 copies backward, 8
// bytes before it forward with the string copy.
TEST(ByteKernels, Avx2BackwardAndForwardCopiesOfNearbyPageOffsets) {
  NUV_REQUIRE_PATH(nuv::PathAvx2);
  const ByteOps& ops = kByteOps[nuv::PathAvx2];
  // The counts start at 0x8000, where AVX2 begins to choose by page offset, and stay below the 4
  // MiB above which streaming is considered.
  for (std::int32_t n : {0x8000, 0x8000 + 13, 100 * KiB + 7, 3 * MiB + 1})
    for (std::size_t so : {std::size_t{0}, std::size_t{5}, std::size_t{2000}})
      for (int delta : {8, -8}) {
        // The destination offset wraps within the page: a source at 0 with delta -8 gives 4088.
        // That is far more than 160 above the source, so the copy goes forward. With delta 8 the
        // distance is 8 and the copy goes backward.
        nuvtest::PagedCopy f(nuvtest::RandomBytes(n, n + static_cast<unsigned>(so)), so, (so + 4096 + delta) % 4096);
        SCOPED_TRACE(::testing::Message() << "n=" << n << " src+" << so << " delta " << delta);
        // The getter returns -1, an unknown size, so streaming cannot replace either expected
        // route.
        EXPECT_EQ(ops.routeCopy(f.src(), f.dst(), n, [] { return -1; }),
                  delta > 0 ? ByteRoute::kPageBackward : ByteRoute::kStringCopy);
        ops.copy(f.src(), f.dst(), n);
        EXPECT_TRUE(f.Exact());
        EXPECT_TRUE(f.GuardsIntact());
      }
}

TEST(ByteKernels, AvxStringCopyAtEveryAlignmentModuloFour) {
  NUV_REQUIRE_PATH(nuv::PathAvx);
  const ByteOps& ops = kByteOps[nuv::PathAvx];
  // 4096 * 8 is 0x8000, the first count that takes the string copy on AVX. Together the loops
  // cover all 64 combinations of count, source and destination modulo 4.
  for (std::int32_t n : {4096 * 8, 4096 * 8 + 1, 4096 * 8 + 2, 4096 * 8 + 3})
    for (std::size_t so = 0; so < 4; ++so)
      for (std::size_t doff = 0; doff < 4; ++doff) {
        CopyFixture f(nuvtest::RandomBytes(n, static_cast<unsigned>(n + so)), so, doff);
        ASSERT_EQ(ops.routeCopy(f.src.bytes(), f.dst.bytes(), n, [] { return -1; }), ByteRoute::kStringCopy);
        ops.copy(f.src.bytes(), f.dst.bytes(), n);
        ASSERT_TRUE(f.Exact() && f.dst.GuardsIntact()) << "n=" << n << " offsets " << so << "/" << doff;
      }
}

// The string instructions run upwards even when the caller left the
// direction flag set, and the flag is set again on return.
__attribute__((noinline)) bool CallWithDirectionFlagSet(void* (*copy)(const void*, void*, std::int32_t),
                                                        void* (*clear)(void*, std::int32_t), const void* src, void* dst,
                                                        std::int32_t n) {
  // Exactly one of the two functions is used: a null copy selects clear, and src is then ignored.
  std::uintptr_t flags = 0;
  if (copy) {
    // The calling convention expects the flag to be clear on entry to a function, so it is set
    // directly before the call and no other work is placed in between.
    __asm__ volatile("std" ::: "cc", "memory");
    copy(src, dst, n);
  } else {
    __asm__ volatile("std" ::: "cc", "memory");
    clear(dst, n);
  }
#if defined(__x86_64__)
  // On x86-64 a function may keep data in the 128 bytes below the stack pointer, which pushfq
  // would overwrite, so the pointer is first moved past them. It is moved with lea because lea
  // leaves the flags as they are. The final cld restores the state that the compiler and the
  // library rely on.
  __asm__ volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp\n\tcld"
                   : "=r"(flags)::"cc", "memory");
#else
  // The 32-bit convention reserves nothing below the stack pointer, so the push needs no detour.
  __asm__ volatile("pushfl\n\tpopl %0\n\tcld" : "=r"(flags)::"cc", "memory");
#endif
  // Bit 10 of the flags register, 0x400, is the direction flag.
  return (flags & 0x400) != 0;
}

TEST(ByteKernels, StringInstructionsIgnoreAndKeepASetDirectionFlag) {
  NUV_REQUIRE_PATH(nuv::PathAvx);
  for (int p : {nuv::PathAvx, nuv::PathAvx2}) {
    if (!nuvtest::PathCanRun(p)) continue;
    for (std::size_t so = 0; so < 4; ++so) {
      // The count is just above 0x8000, and the destination at page offset 1001 lies at least 998
      // bytes above the source. That rules out the backward copy on AVX2, so both paths use the
      // string copy.
      const std::int32_t n = 0x8000 + 3;
      nuvtest::PagedCopy f(nuvtest::RandomBytes(n, 3), so, 1001);
      ASSERT_EQ(kByteOps[p].routeCopy(f.src(), f.dst(), n, [] { return -1; }), ByteRoute::kStringCopy);
      EXPECT_TRUE(CallWithDirectionFlagSet(kByteOps[p].copy, nullptr, f.src(), f.dst(), n));
      EXPECT_TRUE(f.Exact() && f.GuardsIntact()) << nuv::kPathOps[p].name << " src+" << so;
    }
    // Clears switch to the string store only above 2 MiB, so this part needs a much larger buffer
    // than the copies.
    const std::int32_t n = 2 * MiB + 5;
    GuardedBuffer dst(n, 3);
    // The returned flag and the cleared bytes are checked separately: a kernel could restore the
    // flag and still have stored downwards, which would damage the guard or leave bytes unwritten.
    EXPECT_TRUE(CallWithDirectionFlagSet(nullptr, kByteOps[p].clear, nullptr, dst.bytes(), n));
    EXPECT_TRUE(nuvtest::AllZero(dst.bytes(), n) && dst.GuardsIntact()) << nuv::kPathOps[p].name;
  }
}

}  // namespace
