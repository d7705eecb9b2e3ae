// SPDX-License-Identifier: BSD-3-Clause
#include "chain.h"

#include <cstddef>

namespace nuvsfilter {

void appendSection(std::vector<Stage>& chain, const double c[6], const std::string& effect) {
  if (chain.empty() || chain.back().direct) chain.emplace_back();
  Section s;
  for (int i = 0; i < 6; ++i) s.c[i] = c[i];
  s.effect = effect;
  chain.back().sections.push_back(s);
}

namespace {

// The library checks a0 and then b0, section after section; the first
// section that fails names the effect in the message.
std::string failingEffect(const Stage& stage) {
  if (stage.direct) return stage.effect;
  for (const Section& s : stage.sections)
    if (s.c[3] == 0.0 || s.c[0] == 0.0) return s.effect;
  return stage.sections.front().effect;
}

[[noreturn]] void initFailed(const Stage& stage, NuvStatus st) {
  throw UsageError(failingEffect(stage) + ": " + nuvGetStatusString(st));
}

// Room the direct form needs for order N: align16(40N) + 272N + 16512.
std::size_t directBufferSize(int order) {
  std::size_t n = static_cast<std::size_t>(order);
  return (40 * n + 15) / 16 * 16 + 272 * n + 16512;
}

}  // namespace

ChannelFilter::ChannelFilter(const std::vector<Stage>& chain) {
  buffers_.reserve(chain.size());
  for (const Stage& stage : chain) {
    NuvsIIRState_64f* state = nullptr;
    NuvStatus st;
    if (stage.direct) {
      buffers_.emplace_back(directBufferSize(stage.order));
      st = nuvsIIRInit_64f(&state, stage.taps.data(), stage.order, nullptr, buffers_.back().data());
    } else {
      std::vector<double> taps;
      taps.reserve(6 * stage.sections.size());
      for (const Section& s : stage.sections) taps.insert(taps.end(), s.c, s.c + 6);
      int numBq = static_cast<int>(stage.sections.size());
      int size = 0;
      st = nuvsIIRGetStateSize_BiQuad_64f(numBq, &size);
      if (st != nuvStsNoErr) initFailed(stage, st);
      buffers_.emplace_back(static_cast<std::size_t>(size));
      st = nuvsIIRInit_BiQuad_64f(&state, taps.data(), numBq, nullptr, buffers_.back().data());
    }
    if (st != nuvStsNoErr) initFailed(stage, st);
    states_.push_back(state);
  }
}

void ChannelFilter::run(double* x, int n) {
  if (n < 1) return;
  for (NuvsIIRState_64f* state : states_) {
    NuvStatus st = nuvsIIR_64f(x, x, n, state);
    // Every argument was checked when the states were made.
    if (st != nuvStsNoErr) throw std::runtime_error(nuvGetStatusString(st));
  }
}

}  // namespace nuvsfilter
