// SPDX-License-Identifier: BSD-3-Clause
// The direct form's choice of method: what the initialisation costs, and
// what the per-sample recursion costs the filters whose block methods would
// lose digits (their chosen route against the block methods forced on them,
// and against a plain transposed-direct-form loop in the same binary).
//
//   init/<order>/nuvs_<path>                   one initialisation, ns
//   route/<design>/nuvs_<path>_{chosen,block}  ns per sample, one call of 2^18
//   route/<design>/plain_lfilter               ns per sample
//   route/chain_floor/avx2                     ns per sample of the chain that
//                                              the route's fused operations allow
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "state/record.h"
#include "state/size.h"

namespace {

struct Design {
  const char* name;
  std::vector<double> taps;
};

// RegisterAll hands out pointers into this array that the benchmarks use later, when they run, so
// it needs static lifetime.
const Design kDesigns[] = {
#include "direct_designs.inc"
};

constexpr int kRouteLength = 1 << 18;

// All poles at radius 0.01 (the direct form of (1 - 0.01 z^-1)^N): a filter
// that keeps the block methods, so its initialisation runs the whole test.
std::vector<double> WellConditioned(int order) {
  std::vector<double> a{1.0};
  for (int k = 0; k < order; ++k) {
    std::vector<double> p(a.size() + 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Multiplies a by (1 - 0.01 z^-1): {1} becomes {1, -0.01}, then {1, -0.02, 0.0001}. The
      // product goes into p because each a[i] feeds two output taps.
      p[i] += a[i];
      p[i + 1] -= 0.01 * a[i];
    }
    a = p;
  }
  // The numerator is order + 1 equal taps that sum to 1; the denominator follows it.
  std::vector<double> taps(order + 1, 1.0 / (order + 1));
  taps.insert(taps.end(), a.begin(), a.end());
  return taps;
}

int BufferBytes(int order) {
  int size = 0;
  nuv::IIRStateSize(order, nuv::NuvIIRKindArbitrary, &size);
  return size;
}

void BenchInit(benchmark::State& state, int order, int path) {
  const std::vector<double> taps = WellConditioned(order);
  std::vector<unsigned char> buf(BufferBytes(order));
  NuvsIIRState_64f* st = nullptr;
  // Taps and buffer are made outside the loop, so only the initialisation is timed; each pass
  // rebuilds the state in the same buffer.
  for (auto _ : state) {
    nuv::kPathOps[path].init(&st, taps.data(), order, nullptr, buf.data());
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  state.counters["per_sample_only"] = nuv::ArbitraryPerSampleOnly(st);
}

const std::vector<double>& Signal() {
  static const std::vector<double> x = [] {
    std::vector<double> v(kRouteLength);
    unsigned s = 12345u;
    for (double& e : v) {
      s = s * 1664525u + 1013904223u;
      // The shift leaves 24 bits, so the quotient lies in [0, 2) and the sample in [-1, 1); s >> 8
      // == 1 << 23 gives exactly 0.
      e = static_cast<double>(s >> 8) / (1u << 23) - 1.0;
    }
    return v;
  }();
  return x;
}

void SetRate(benchmark::State& state) {
  // The rate is samples * 1e-9 per second of run time, and inverting it gives nanoseconds per
  // sample: an iteration of 262.144 us reports 1.
  state.counters["ns_per_sample"] = benchmark::Counter(
      kRouteLength * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BenchRoute(benchmark::State& state, const Design* d, int path, bool forceBlock) {
  const int order = static_cast<int>(d->taps.size() / 2) - 1;
  std::vector<unsigned char> buf(BufferBytes(order));
  NuvsIIRState_64f* st = nullptr;
  nuv::kPathOps[path].init(&st, d->taps.data(), order, nullptr, buf.data());
  // Read before the override below, so the _block runs also report what the initialisation chose.
  state.counters["per_sample_only"] = nuv::ArbitraryPerSampleOnly(st);
  if (forceBlock) st->stepTable = nuv::kArbitraryBlockMethods;  // as before the choice existed
  const std::vector<double>& x = Signal();
  std::vector<double> y(kRouteLength);
  for (auto _ : state) {
    // The state is not reset between iterations, so each pass continues from the delay line the
    // previous one left.
    nuv::kPathOps[path].filter(x.data(), y.data(), kRouteLength, st);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void BenchPlain(benchmark::State& state, const Design* d) {
  const int order = static_cast<int>(d->taps.size() / 2) - 1;
  const double* b = d->taps.data();
  const double* a = b + order + 1;  // a0 = 1 for these designs
  // The loop touches z[0] and z[order - 1], so the order must be at least 1.
  std::vector<double> z(order, 0.0), y(kRouteLength);
  const std::vector<double>& x = Signal();
  for (auto _ : state) {
    for (int t = 0; t < kRouteLength; ++t) {
      const double v = x[t];
      const double out = b[0] * v + z[0];
      // Ascending k matters: z[k + 1] must still hold the previous sample's value when z[k] is
      // formed. For order 1 this loop is empty and the next line alone updates z[0].
      for (int k = 0; k + 1 < order; ++k) z[k] = b[k + 1] * v + z[k + 1] - a[k + 1] * out;
      z[order - 1] = b[order] * v - a[order] * out;
      y[t] = out;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The floor of the per-sample route on the AVX2 path: from one output to
// the next its recursion has three dependent fused operations (the output
// b0*x + d[0], then a1*y - d[1], then b1*x - that, the next d[0]); this
// loop runs exactly that chain, with nothing else on it.
__attribute__((target("avx2,fma"))) void ChainFloor(const double* x, double* y, int n) {
  const __m256d b0 = _mm256_set1_pd(0.5), b1 = _mm256_set1_pd(0.25), a1 = _mm256_set1_pd(0.125);
  const __m256d d1 = _mm256_set1_pd(0.0625);
  __m256d d0 = _mm256_setzero_pd();
  for (int i = 0; i < n; ++i) {
    const __m256d vx = _mm256_set1_pd(x[i]);
    const __m256d vy = _mm256_fmadd_pd(b0, vx, d0);
    d0 = _mm256_fmsub_pd(b1, vx, _mm256_fmsub_pd(a1, vy, d1));
    y[i] = _mm256_cvtsd_f64(vy);
  }
}

void BenchChainFloor(benchmark::State& state) {
  const std::vector<double>& x = Signal();
  std::vector<double> y(kRouteLength);
  for (auto _ : state) {
    ChainFloor(x.data(), y.data(), kRouteLength);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void RegisterAll() {
  nuv::SelectCpuPath();
  const int best = nuv::CpuPath();
  for (int order : {1, 2, 4, 8, 16, 64, 255, 300})
    for (int p = 0; p <= best; ++p)
      benchmark::RegisterBenchmark(("init/" + std::to_string(order) + "/nuvs_" + nuv::kPathOps[p].name).c_str(),
                                   BenchInit, order, p);
  for (const char* name : {"ellip(12, 0.5, 60, 0.15)", "butter(8, 0.01)", "butter(16, 0.2)"}) {
    const Design* d = nullptr;
    for (const Design& k : kDesigns)
      if (std::string(k.name) == name) d = &k;
    if (!d) continue;
    const std::string base = std::string("route/") + name + "/";
    for (int p = 0; p <= best; ++p) {
      const std::string impl = base + "nuvs_" + nuv::kPathOps[p].name;
      benchmark::RegisterBenchmark((impl + "_chosen").c_str(), BenchRoute, d, p, false)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((impl + "_block").c_str(), BenchRoute, d, p, true)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark((base + "plain_lfilter").c_str(), BenchPlain, d)->Unit(benchmark::kMicrosecond);
  }
  if (best >= nuv::PathAvx2)
    benchmark::RegisterBenchmark("route/chain_floor/avx2", BenchChainFloor)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
