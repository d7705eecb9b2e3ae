// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target of the copy and clear kernels of every code path this
// processor runs, against memcpy and memset.
//
// From the fuzz bytes: a byte count (anywhere, or just around one of the
// counts where a kernel changes its route: the small-size limits, the
// backward and string copies, the streaming limits, half the cache and the
// whole cache), the source's and the destination's offsets inside their 4 KiB
// pages (the direction rules look at them), and the processor's cache: a
// processor of the right vendor with a cache of one of the table's sizes,
// or one whose cache size stays unknown. What must hold, for the byte
// kernels and for the copy and clear of double vectors built on them:
// - the destination holds exactly the source's bytes, or zeros;
// - nothing is written, and nothing read, outside the source and the
//   destination (the bytes around them are guards, and AddressSanitizer
//   poisons them for the call);
// - the source stays as it was; the kernels return the destination;
// - bad counts and null pointers are refused with nothing written.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fuzz_support.h"
#include "unit/cache_fake_cpu.h"
#include "unit/vector_ops.h"

namespace {

constexpr std::int32_t KiB = 1024, MiB = 1024 * 1024;
constexpr std::size_t kPage = 4096, kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5, kStaleByte = 0x5C;

struct VectorCase {
  std::int32_t n = 1;
  std::size_t srcOffset = 0, dstOffset = 0;  // inside their pages
  bool genuine = false;
  std::int32_t cache = 512 * KiB;
  std::uint64_t seed = 0;
};

VectorCase Decode(FuzzedDataProvider& in) {
  VectorCase c;
  static const std::int32_t kCaches[] = {512 * KiB, 128 * KiB, 256 * KiB, 1 * MiB, 2 * MiB,
                                         3 * MiB,   4 * MiB,   6 * MiB,   8 * MiB};
  c.genuine = in.ConsumeBool();
  c.cache = in.PickValueInArray(kCaches);
  // Large counts cost milliseconds each: they come in one case of ten.
  const std::int32_t small[] = {16, 64, 128, 256, 0x4000, 0x8000};
  const std::int32_t large[] = {0x20000, 0x80000, 0x100000, 0x200000, 0x400000, c.cache / 2, c.cache};
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
    case 1: c.n = in.ConsumeIntegralInRange(1, 300); break;
    case 2:
    case 3: c.n = std::max(1, in.PickValueInArray(small) + in.ConsumeIntegralInRange(-80, 80)); break;
    case 4: c.n = in.PickValueInArray(large) + in.ConsumeIntegralInRange(-80, 80); break;
    case 5:
    case 6: c.n = in.ConsumeIntegralInRange(1, 70000); break;
    case 7: c.n = 8 * in.ConsumeIntegralInRange(1, 64); break;
    default: c.n = in.ConsumeIntegralInRange(1, 4096); break;
  }
  c.srcOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, kPage - 1)
                                 : in.ConsumeIntegralInRange<std::size_t>(0, 63);
  // The destination's page offset near the source's (the window of 160
  // bytes of the direction rules), or anywhere.
  if (in.ConsumeBool())
    c.dstOffset = (c.srcOffset + kPage + in.ConsumeIntegralInRange(-200, 200)) % kPage;
  else
    c.dstOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, kPage - 1)
                                   : in.ConsumeIntegralInRange<std::size_t>(0, 63);
  c.seed = in.ConsumeIntegral<std::uint64_t>();
  return c;
}

// One arena for every case: the source at its offset inside a page, the
// destination at its offset inside a page well after the source's end.
class Arena {
 public:
  static constexpr std::size_t kMaxBytes = 8 * MiB + 4096;

  void Place(const VectorCase& c) {
    const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(storage_.data()) + kPage - 1) & ~(kPage - 1);
    n_ = static_cast<std::size_t>(c.n);
    src_ = reinterpret_cast<unsigned char*>(base + kPage + c.srcOffset);
    const std::uintptr_t dstPage = (reinterpret_cast<std::uintptr_t>(src_) + n_ + 2 * kPage) & ~(kPage - 1);
    dst_ = reinterpret_cast<unsigned char*>(dstPage + c.dstOffset);
    content_.resize(n_);
    std::mt19937_64 rng(c.seed);
    for (std::size_t i = 0; i < n_; i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(&content_[i], &r, std::min<std::size_t>(8, n_ - i));
    }
  }

  // Source filled, destination stale, guards around both, and the guards
  // poisoned for the length of one call.
  void Prepare() {
    std::memset(src_ - kGuard, kGuardByte, kGuard);
    std::memcpy(src_, content_.data(), n_);
    std::memset(src_ + n_, kGuardByte, kGuard);
    std::memset(dst_ - kGuard, kGuardByte, kGuard);
    std::memset(dst_, kStaleByte, n_);
    std::memset(dst_ + n_, kGuardByte, kGuard);
    for (unsigned char* p : {src_ - kGuard, src_ + n_, dst_ - kGuard, dst_ + n_}) ASAN_POISON_MEMORY_REGION(p, kGuard);
  }
  void Release() {
    for (unsigned char* p : {src_ - kGuard, src_ + n_, dst_ - kGuard, dst_ + n_})
      ASAN_UNPOISON_MEMORY_REGION(p, kGuard);
  }

  // The destination's first `bytes` bytes against the source's (or zeros),
  // the bytes after them still stale, the guards and the source intact.
  void Expect(std::size_t bytes, bool zeros, const char* what) const {
    // memcmp first; the byte loops only find the first wrong byte.
    if (std::memcmp(dst_, zeros ? Zeros() : content_.data(), bytes) != 0)
      for (std::size_t i = 0; i < bytes; ++i)
        FUZZ_CHECK(dst_[i] == (zeros ? 0 : content_[i]), "%s: byte %zu of %zu is %#x, not %#x", what, i, bytes, dst_[i],
                   zeros ? 0 : content_[i]);
    if (std::memcmp(dst_ + bytes, Stale(), n_ - bytes) != 0)
      for (std::size_t i = bytes; i < n_; ++i)
        FUZZ_CHECK(dst_[i] == kStaleByte, "%s: byte %zu written, beyond the %zu bytes", what, i, bytes);
    for (std::size_t g = 0; g < kGuard; ++g)
      FUZZ_CHECK(dst_[-1 - static_cast<std::ptrdiff_t>(g)] == kGuardByte && dst_[n_ + g] == kGuardByte,
                 "%s: wrote a guard byte of the destination", what);
    FUZZ_CHECK(std::memcmp(src_, content_.data(), n_) == 0, "%s: the source changed", what);
  }

  static const unsigned char* Zeros() {
    static const std::vector<unsigned char> zeros(kMaxBytes, 0);
    return zeros.data();
  }
  static const unsigned char* Stale() {
    static const std::vector<unsigned char> stale(kMaxBytes, kStaleByte);
    return stale.data();
  }

  unsigned char* src() { return src_; }
  unsigned char* dst() { return dst_; }

 private:
  std::vector<unsigned char> storage_ = std::vector<unsigned char>(2 * kMaxBytes + 8 * kPage);
  std::vector<unsigned char> content_;
  std::size_t n_ = 0;
  unsigned char* src_ = nullptr;
  unsigned char* dst_ = nullptr;
};

Arena& TheArena() {
  static Arena arena;
  return arena;
}

void CheckPath(int p, const VectorCase& c) {
  Arena& a = TheArena();
  const nuvtest::ByteOps& bytes = nuvtest::kByteOps[p];
  const nuv::PathOps& ops = nuv::kPathOps[p];
  const char* name = ops.name;
  char what[160];

  std::snprintf(what, sizeof what, "%s CopyBytes of %d", name, c.n);
  a.Prepare();
  void* r = bytes.copy(a.src(), a.dst(), c.n);
  a.Release();
  FUZZ_CHECK(r == a.dst(), "%s: returned %p, not the destination %p", what, r, static_cast<void*>(a.dst()));
  a.Expect(c.n, false, what);

  std::snprintf(what, sizeof what, "%s ClearBytes of %d", name, c.n);
  a.Prepare();
  r = bytes.clear(a.dst(), c.n);
  a.Release();
  FUZZ_CHECK(r == a.dst(), "%s: returned %p, not the destination %p", what, r, static_cast<void*>(a.dst()));
  a.Expect(c.n, true, what);

  // The double vectors: as many whole elements as fit.
  const int len = c.n / 8;
  if (len < 1) return;
  std::snprintf(what, sizeof what, "%s CopyVector64f of %d", name, len);
  a.Prepare();
  NuvStatus st = ops.copy(reinterpret_cast<const double*>(a.src()), reinterpret_cast<double*>(a.dst()), len);
  a.Release();
  FUZZ_CHECK(st == nuvStsNoErr, "%s: returned %d", what, st);
  a.Expect(8 * static_cast<std::size_t>(len), false, what);

  std::snprintf(what, sizeof what, "%s ClearVector64f of %d", name, len);
  a.Prepare();
  st = ops.clear(reinterpret_cast<double*>(a.dst()), len);
  a.Release();
  FUZZ_CHECK(st == nuvStsNoErr, "%s: returned %d", what, st);
  a.Expect(8 * static_cast<std::size_t>(len), true, what);

  std::snprintf(what, sizeof what, "%s refused copies and clears", name);
  a.Prepare();
  const double* s = reinterpret_cast<const double*>(a.src());
  double* d = reinterpret_cast<double*>(a.dst());
  const struct {
    NuvStatus got, want;
  } refusals[] = {
      {ops.copy(s, d, 0), nuvStsSizeErr},
      {ops.copy(s, d, -len), nuvStsSizeErr},
      {ops.copy(nullptr, d, len), nuvStsNullPtrErr},
      {ops.copy(s, nullptr, len), nuvStsNullPtrErr},
      {ops.clear(d, 0), nuvStsSizeErr},
      {ops.clear(d, -len), nuvStsSizeErr},
      {ops.clear(nullptr, len), nuvStsNullPtrErr},
  };
  a.Release();
  for (const auto& f : refusals) FUZZ_CHECK(f.got == f.want, "%s: returned %d, not %d", what, f.got, f.want);
  a.Expect(0, false, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::BestRunnablePath();
  TheArena();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const VectorCase c = Decode(in);
  std::snprintf(nuvfuzz::CaseNote(), 512, "%d bytes, source at page offset %zu, destination at %zu, cache %s %d", c.n,
                c.srcOffset, c.dstOffset, c.genuine ? "of" : "unknown, not", c.cache);
  nuvtest::FakeCacheOf processor(c.cache);
  processor.cpu.genuine = c.genuine;
  nuvtest::ScopedFakeCpu fake(processor.cpu);
  TheArena().Place(c);
  for (int p = 0; p <= nuvfuzz::BestRunnablePath(); ++p) CheckPath(p, c);
  return 0;
}
