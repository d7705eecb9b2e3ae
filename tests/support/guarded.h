// SPDX-License-Identifier: BSD-3-Clause
// A byte buffer with guard bytes on both sides, for tests that let the
// library write through a pointer: the region may start at any offset from a
// 64-byte boundary, and the guards must stay untouched.
#ifndef NUV_TEST_SUPPORT_GUARDED_H
#define NUV_TEST_SUPPORT_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nuvtest {

class GuardedBuffer {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr unsigned char kPattern = 0xA5;

  // `bytes` usable bytes starting `offset` bytes past a 64-byte boundary.
  GuardedBuffer(std::size_t bytes, std::size_t offset = 0, unsigned char fill = 0xCD)
      : bytes_(bytes), storage_(bytes + offset + 2 * kGuard + 128) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::size_t lead = (64 - base % 64) % 64;  // to a 64-byte boundary
    start_ = lead + kGuard + offset;
    std::memset(storage_.data(), kPattern, storage_.size());
    std::memset(storage_.data() + start_, fill, bytes_);
  }

  unsigned char* bytes() { return storage_.data() + start_; }
  double* doubles() { return reinterpret_cast<double*>(bytes()); }
  std::size_t size() const { return bytes_; }

  // True while the kGuard bytes just before and just after the region hold the pattern.
  bool GuardsIntact() const {
    for (std::size_t i = start_ - kGuard; i < start_; ++i)
      if (storage_[i] != kPattern) return false;
    for (std::size_t i = start_ + bytes_; i < start_ + bytes_ + kGuard; ++i)
      if (storage_[i] != kPattern) return false;
    return true;
  }

 private:
  std::size_t bytes_;
  std::vector<unsigned char> storage_;
  std::size_t start_ = 0;
};

// Loads and stores of samples at any byte address.
inline double LoadAt(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreAt(unsigned char* p, double v) { std::memcpy(p, &v, sizeof v); }

}  // namespace nuvtest

#endif
