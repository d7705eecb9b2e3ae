// SPDX-License-Identifier: BSD-3-Clause
// Run on an emulated processor model: checks that the path chosen at load
// (and again by the lazy selection) is the expected one, and exercises every
// export on that path and every operation of the paths below it, so that an
// instruction the model lacks faults here.
//
//   probe EXPECTED_PATH      (sse2, ssse3, sse42, avx or avx2)
//
// Exit status 0 when all holds; a message and status 1 otherwise.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int path = -1) {
  if (ok) return;
  ++g_failures;
  std::fprintf(stderr, "probe: FAILED: %s%s%s\n", what, path >= 0 ? " on path " : "",
               path >= 0 ? nuv::kPathOps[path].name : "");
}

// The probe compares strings and arrays itself. The 32-bit C library picks
// its SSE4.2 strcmp and memcmp on the SSE4.2 bit alone, and they use SSE4.1's
// ptest: on a processor masked to SSE4.2 without SSE4.1 they fault before the
// library is reached.
bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

int PathByName(const char* name) {
  for (int p = 0; p < nuv::kNumPaths; ++p)
    if (SameText(nuv::kPathOps[p].name, name)) return p;
  return -1;
}

// What one path's operations make of a fixed workload.
struct Outcome {
  std::vector<NuvStatus> statuses;
  std::vector<double> outputs;
};

// Aligned to 64 bytes plus `shift`, so that the state's alignment gap varies.
struct Buffer {
  Buffer(int bytes, int shift) : storage(bytes + 128) {
    std::size_t lead = (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64;
    data = storage.data() + lead + shift;
  }
  std::vector<unsigned char> storage;
  unsigned char* data;
};

void Filter(const nuv::PathOps& ops, NuvStatus initStatus, NuvsIIRState_64f* state, const std::vector<double>& x,
            Outcome& out) {
  std::vector<double> y(x.size(), -7.0);
  if (initStatus == nuvStsNoErr) {
    // Two calls, so that the delay line carries over; the second in place.
    out.statuses.push_back(ops.filter(x.data(), y.data(), 123, state));
    std::memcpy(y.data() + 123, x.data() + 123, (x.size() - 123) * sizeof(double));
    out.statuses.push_back(ops.filter(y.data() + 123, y.data() + 123, static_cast<int>(x.size()) - 123, state));
  } else {
    out.statuses.push_back(ops.filter(x.data(), y.data(), static_cast<int>(x.size()), state));
  }
  out.outputs.insert(out.outputs.end(), y.begin(), y.end());
}

Outcome Exercise(const nuv::PathOps& ops) {
  Outcome out;
  std::vector<double> x(400);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05 * i) + (i % 7 == 0 ? 0.5 : -0.125);

  int size = 0;
  out.statuses.push_back(ops.getStateSizeBiQuad(5, &size));
  out.outputs.push_back(size);

  // A cascade of five stable sections, from zeros and from a given delay line.
  std::vector<double> bq;
  for (int s = 0; s < 5; ++s) {
    const double r = 0.5 + 0.09 * s, w = 0.3 + 0.4 * s;
    const double sec[6] = {0.2 + 0.1 * s, -0.1, 0.05 * s, 1.0, -2 * r * std::cos(w), r * r};
    bq.insert(bq.end(), sec, sec + 6);
  }
  const std::vector<double> bqDly(10, 0.125);
  for (int shift : {0, 9}) {
    Buffer buf(size, shift);
    NuvsIIRState_64f* state = nullptr;
    const NuvStatus st = ops.initBiQuad(&state, bq.data(), 5, shift ? bqDly.data() : nullptr, buf.data);
    out.statuses.push_back(st);
    Filter(ops, st, state, x, out);
  }

  // Direct filters of order 3 (the small-order method on the AVX paths) and 10.
  for (int order : {3, 10}) {
    std::vector<double> taps(2 * (order + 1));
    for (int k = 0; k <= order; ++k) taps[k] = 1.0 / (k + 2);
    // Denominator (1 - 0.3z^-1)^order expanded: all poles at 0.3, stable and,
    // with the gain sum|h| = (1/0.7)^order, well enough conditioned that the
    // block methods of the paths stay far inside the comparison's 1e-9.
    std::vector<double> a(order + 1, 0.0);
    a[0] = 1.0;
    for (int m = 0; m < order; ++m)
      for (int k = m + 1; k >= 1; --k) a[k] -= 0.3 * a[k - 1];
    for (int k = 0; k <= order; ++k) taps[order + 1 + k] = a[k];
    const std::vector<double> dly(order, -0.25);
    int bytes = 0;
    nuv::IIRStateSize(order, nuv::NuvIIRKindArbitrary, &bytes);
    for (int shift : {0, 31}) {
      Buffer buf(bytes, shift);
      NuvsIIRState_64f* state = nullptr;
      const NuvStatus st = ops.init(&state, taps.data(), order, shift ? dly.data() : nullptr, buf.data);
      out.statuses.push_back(st);
      Filter(ops, st, state, x, out);
    }
  }

  // The path's vector copy and clear, at lengths around their vector widths.
  for (int len : {1, 3, 8, 33, 1000}) {
    std::vector<double> src(len + 1), dst(len + 1, 9.0);
    for (int i = 0; i < len; ++i) src[i + 1] = i + 0.5;
    out.statuses.push_back(ops.copy(src.data() + 1, dst.data() + 1, len));
    out.outputs.insert(out.outputs.end(), dst.begin(), dst.end());
    out.statuses.push_back(ops.clear(dst.data() + 1, len));
    out.outputs.insert(out.outputs.end(), dst.begin(), dst.end());
  }
  return out;
}

// The paths compute the same mathematics and may differ in the last bits;
// for these short stable filters with outputs of order 1 a difference far
// below 1e-9 is rounding, anything larger a fault.
bool SameOutcome(const Outcome& a, const Outcome& b) {
  if (a.statuses.size() != b.statuses.size() || a.outputs.size() != b.outputs.size()) return false;
  for (std::size_t i = 0; i < a.statuses.size(); ++i)
    if (a.statuses[i] != b.statuses[i]) return false;
  for (std::size_t i = 0; i < a.outputs.size(); ++i) {
    const double d = std::fabs(a.outputs[i] - b.outputs[i]);
    if (!(d <= 1e-9 * (1.0 + std::fabs(a.outputs[i])))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int expected = argc == 2 ? PathByName(argv[1]) : -1;
  if (expected < 0) {
    std::fprintf(stderr, "usage: probe sse2|ssse3|sse42|avx|avx2\n");
    return 2;
  }
  const int atLoad = nuv::CpuPath();
  std::printf("probe: path at load %s, expected %s\n", atLoad >= 0 ? nuv::kPathOps[atLoad].name : "none",
              nuv::kPathOps[expected].name);
  Check(atLoad == expected, "the path chosen at load");

  // The lazy selection of a first call chooses the same.
  nuv::ResetCpuSelectionForTest();
  Check(nuv::CpuPath() == -1, "no path after the reset");
  int size = 0;
  Check(nuvsIIRGetStateSize_BiQuad_64f(3, &size) == nuvStsNoErr && size == 9264, "the size query");
  Check(nuv::CpuPath() == expected, "the path chosen by the first call");

  // The exports on the chosen path, then every path up to it directly.
  nuv::PathOps exports = nuv::kPathOps[expected];
  exports.name = "exports";
  exports.getStateSizeBiQuad = nuvsIIRGetStateSize_BiQuad_64f;
  exports.init = nuvsIIRInit_64f;
  exports.initBiQuad = nuvsIIRInit_BiQuad_64f;
  exports.filter = nuvsIIR_64f;
  const Outcome viaExports = Exercise(exports);
  for (int p = 0; p <= expected; ++p) Check(SameOutcome(Exercise(nuv::kPathOps[p]), viaExports), "same results", p);
  Check(nuvGetStatusString(nuvStsIIROrderErr) != nullptr, "the message lookup");

  if (g_failures) return 1;
  std::printf("probe: ok, paths sse2 to %s ran; first init status %d\n", nuv::kPathOps[expected].name,
              viaExports.statuses[1]);
  return 0;
}
