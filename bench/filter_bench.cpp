// SPDX-License-Identifier: BSD-3-Clause
// Filtering speed: nuvs on every code path this processor can run, against
// plain loops compiled into the same binary with the same flags.
//
//   plain_sosfilt   transposed direct form II, sample by sample through all
//                   sections (the method of scipy.signal.sosfilt)
//   plain_sections  the same recursion, section by section over the whole signal
//   plain_lfilter   transposed direct form II of any order (the method of
//                   scipy.signal.lfilter)
//
// Every benchmark reports ns_per_sample (and ns_per_sample_section for
// cascades); bench/report.py turns the JSON output into the ratio table and
// the plots. Run with --benchmark_repetitions and quote medians: the machines
// are shared and noisy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "nuvs.h"
#include "plain_loops.h"
#include "state/size.h"

namespace {

constexpr int kSignalLength = 1 << 20;

const std::vector<double>& Signal() {
  static const std::vector<double> x = [] {
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(kSignalLength);
    for (double& s : v) s = u(rng);
    return v;
  }();
  return x;
}

// Stable sections with poles at radius 0.9 to 0.97, spread over frequency;
// a0 = 1, so the plain loops and nuvs filter the same normalised taps.
std::vector<double> CascadeTaps(int sections) {
  std::vector<double> taps;
  for (int s = 0; s < sections; ++s) {
    const double r = 0.9 + 0.07 * s / (sections > 1 ? sections - 1 : 1);
    const double w = 0.2 + 2.5 * s / (sections > 1 ? sections - 1 : 1);
    taps.insert(taps.end(), {0.2, 0.3, 0.2, 1.0, -2.0 * r * std::cos(w), r * r});
  }
  return taps;
}

// A stable direct-form filter of the given order: the product of the
// sections above (and one real pole for an odd order).
std::vector<double> DirectTaps(int order) {
  std::vector<double> b{1.0}, a{1.0};
  const std::vector<double> sec = CascadeTaps((order + 1) / 2);
  for (int s = 0; s < order / 2; ++s) {
    std::vector<double> nb(b.size() + 2, 0.0), na(a.size() + 2, 0.0);
    for (size_t i = 0; i < b.size(); ++i)
      for (int j = 0; j < 3; ++j) {
        nb[i + j] += b[i] * sec[6 * s + j];
        na[i + j] += a[i] * sec[6 * s + 3 + j];
      }
    b = nb;
    a = na;
  }
  if (order % 2) {
    std::vector<double> nb(b.size() + 1, 0.0), na(a.size() + 1, 0.0);
    for (size_t i = 0; i < b.size(); ++i) {
      nb[i] += b[i] * 0.5;
      nb[i + 1] += b[i] * 0.5;
      na[i] += a[i];
      na[i + 1] += a[i] * -0.8;
    }
    b = nb;
    a = na;
  }
  std::vector<double> taps = b;
  taps.insert(taps.end(), a.begin(), a.end());
  return taps;
}

enum class Form { BiQuad, Direct };

struct Workload {
  Form form;
  int count;  // sections or order
  int chunk;  // samples per call; 0 = the whole signal in one call
};

std::string ChunkName(int chunk) { return chunk ? "chunk" + std::to_string(chunk) : "whole"; }

void SetCounters(benchmark::State& state, const Workload& w) {
  const double samples = kSignalLength;
  state.counters["samples"] = samples;
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (w.form == Form::BiQuad)
    state.counters["ns_per_sample_section"] = benchmark::Counter(
        samples * w.count * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Calls f(src, dst, n) over the signal in pieces of w.chunk samples.
template <class F>
void Stream(const Workload& w, const double* x, double* y, F&& f) {
  const int step = w.chunk ? w.chunk : kSignalLength;
  for (int i = 0; i < kSignalLength; i += step) f(x + i, y + i, std::min(step, kSignalLength - i));
}

void BenchNuvs(benchmark::State& state, Workload w, int path) {
  if (nuv::CpuPath() < 0) nuv::SelectCpuPath();
  const nuv::PathOps& ops = nuv::kPathOps[path];
  const std::vector<double> taps = w.form == Form::BiQuad ? CascadeTaps(w.count) : DirectTaps(w.count);
  int size = 0;
  nuv::IIRStateSize(w.count, w.form == Form::BiQuad ? 0x49493134u : 0x49493133u, &size);
  std::vector<unsigned char> buf(size);
  NuvsIIRState_64f* st = nullptr;
  const NuvStatus init = w.form == Form::BiQuad ? ops.initBiQuad(&st, taps.data(), w.count, nullptr, buf.data())
                                                : ops.init(&st, taps.data(), w.count, nullptr, buf.data());
  if (init != nuvStsNoErr) {
    state.SkipWithError("initialisation failed");
    return;
  }
  const std::vector<double>& x = Signal();
  std::vector<double> y(kSignalLength);
  for (auto _ : state) {
    Stream(w, x.data(), y.data(), [&](const double* s, double* d, int n) { ops.filter(s, d, n, st); });
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w);
}

void BenchPlain(benchmark::State& state, Workload w, int method) {
  const std::vector<double> taps = w.form == Form::BiQuad ? CascadeTaps(w.count) : DirectTaps(w.count);
  std::vector<double> z(w.form == Form::BiQuad ? 2 * w.count : w.count, 0.0);
  const std::vector<double>& x = Signal();
  std::vector<double> y(kSignalLength);
  for (auto _ : state) {
    Stream(w, x.data(), y.data(), [&](const double* s, double* d, int n) {
      if (method == 0)
        PlainSosfilt(taps.data(), w.count, z.data(), s, d, n);
      else if (method == 1)
        PlainSections(taps.data(), w.count, z.data(), s, d, n);
      else
        PlainLfilter(taps.data(), w.count, z.data(), s, d, n);
    });
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, w);
}

int BestPath() {
  nuv::SelectCpuPath();
  return nuv::CpuPath();
}

// The table: every form and count in one call and in calls of 480, 256 and
// 64 samples, on every path, against the plain loops.
void RegisterTable(int best) {
  std::vector<Workload> workloads;
  for (int chunk : {0, 480, 256, 64}) {
    for (int s : {1, 2, 4, 8, 16}) workloads.push_back({Form::BiQuad, s, chunk});
    for (int n : {1, 2, 4, 8, 9, 16, 32}) workloads.push_back({Form::Direct, n, chunk});
  }
  // Calls of 4N, the longest that the direct form filters sample by sample,
  // against one long call of the same order (at order 16 those are the calls
  // of 64 above; registering them twice would merge the two in one name).
  workloads.push_back({Form::Direct, 32, 4 * 32});
  for (const Workload& w : workloads) {
    const std::string base = std::string(w.form == Form::BiQuad ? "biquad/" : "order/") + std::to_string(w.count) +
                             "/" + ChunkName(w.chunk) + "/";
    for (int p = 0; p <= best; ++p)
      benchmark::RegisterBenchmark((base + "nuvs_" + nuv::kPathOps[p].name).c_str(), BenchNuvs, w, p)
          ->Unit(benchmark::kMillisecond);
    if (w.form == Form::BiQuad) {
      benchmark::RegisterBenchmark((base + "plain_sosfilt").c_str(), BenchPlain, w, 0)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "plain_sections").c_str(), BenchPlain, w, 1)->Unit(benchmark::kMillisecond);
    } else {
      benchmark::RegisterBenchmark((base + "plain_lfilter").c_str(), BenchPlain, w, 2)->Unit(benchmark::kMillisecond);
    }
  }
}

// The call-length curve: ns per sample of a cascade against the samples per
// call, from one sample to the whole signal, on the best path against the
// sample-major loop. Names curve/SECTIONS/CHUNK/IMPL.
void RegisterCurve(int best) {
  for (int s : {1, 4, 8, 16})
    for (int chunk : {1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 256, 480, 1024, 4096, 0}) {
      const Workload w{Form::BiQuad, s, chunk};
      const std::string base = "curve/" + std::to_string(s) + "/" + ChunkName(chunk) + "/";
      benchmark::RegisterBenchmark((base + "nuvs_" + nuv::kPathOps[best].name).c_str(), BenchNuvs, w, best)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "plain_sosfilt").c_str(), BenchPlain, w, 0)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  const int best = BestPath();
  RegisterTable(best);
  RegisterCurve(best);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
