// SPDX-License-Identifier: BSD-3-Clause
// Speed of every path's copy and clear of double vectors against the C
// library's memcpy and memset, from 8 bytes to 64 MiB, with both addresses
// 64-byte aligned and with both only 8-byte aligned.
//
//   nuvs_vector_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//                     --benchmark_out=vector.json --benchmark_out_format=json
//   bench/vector_report.py vector.json
//
// Names: copy|clear / path|libc / aligned|misaligned / bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"

namespace {

// Called through pointers, as the paths are, so that the compiler cannot
// specialise the library calls for a known size.
void* (*volatile g_memcpy)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile g_memset)(void*, int, std::size_t) = std::memset;

constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

struct Buffers {
  Buffers() : storage(2 * kMaxBytes + 4096) {
    const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(storage.data()) + 63) & ~std::uintptr_t{63};
    alignedSrc = reinterpret_cast<unsigned char*>(base);
    alignedDst = reinterpret_cast<unsigned char*>(base + kMaxBytes + 1024);
    for (std::size_t i = 0; i < kMaxBytes; ++i) alignedSrc[i] = static_cast<unsigned char>(i * 131u);
  }
  std::vector<unsigned char> storage;
  unsigned char* alignedSrc;
  unsigned char* alignedDst;
};

Buffers& Memory() {
  static Buffers b;
  return b;
}

// Aligned: both at 64-byte boundaries. Misaligned: the source 8 bytes and the
// destination 40 bytes past one, valid doubles on no vector boundary.
void Addresses(bool misaligned, const double** src, double** dst) {
  Buffers& m = Memory();
  *src = reinterpret_cast<const double*>(m.alignedSrc + (misaligned ? 8 : 0));
  *dst = reinterpret_cast<double*>(m.alignedDst + (misaligned ? 40 : 0));
}

void Copy(benchmark::State& state, int path, bool misaligned) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const double* src;
  double* dst;
  Addresses(misaligned, &src, &dst);
  const int len = static_cast<int>(bytes / 8);
  for (auto _ : state) {
    if (path < 0)
      g_memcpy(dst, src, bytes);
    else
      nuv::kPathOps[path].copy(src, dst, len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Clear(benchmark::State& state, int path, bool misaligned) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const double* src;
  double* dst;
  Addresses(misaligned, &src, &dst);
  const int len = static_cast<int>(bytes / 8);
  for (auto _ : state) {
    if (path < 0)
      g_memset(dst, 0, bytes);
    else
      nuv::kPathOps[path].clear(dst, len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Register() {
  nuv::SelectCpuPath();
  const int best = nuv::CpuPath();
  for (const char* op : {"copy", "clear"})
    for (int path = -1; path < nuv::kNumPaths; ++path) {
      if (path > best) continue;
      for (bool misaligned : {false, true}) {
        const std::string name = std::string(op) + "/" + (path < 0 ? "libc" : nuv::kPathOps[path].name) + "/" +
                                 (misaligned ? "misaligned" : "aligned");
        auto* b = std::strcmp(op, "copy") == 0 ? benchmark::RegisterBenchmark(name.c_str(), Copy, path, misaligned)
                                               : benchmark::RegisterBenchmark(name.c_str(), Clear, path, misaligned);
        b->RangeMultiplier(2)->Range(8, static_cast<std::int64_t>(kMaxBytes))->MinTime(0.02);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
