// SPDX-License-Identifier: BSD-3-Clause
#include "chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "lanes/lanes.h"
#include "pool.h"

namespace nuvsfilter {

// Runs a chain of filter stages over planar blocks of doubles, in place. AppendSection gathers
// second-order sections into cascade stages. Pipeline cuts the stage list at each remix, and the
// stages between two remixes become one SegmentFilter, which sets up its library states once and
// carries them, with the samples held by its delays, from block to block. Pipeline::Run has the
// team load and filter groups of rows, then applies the segment's remix itself. Blocks must
// therefore come in stream order, and the Chain must outlive the Pipeline, which keeps pointers to
// its mixes.
void AppendSection(std::vector<Stage>& stages, const double c[6], const std::string& effect) {
  // A default Stage is already a cascade with gain 1 and no delay, so emplace_back alone opens a
  // new one.
  if (stages.empty() || stages.back().kind != StageKind::kCascade) stages.emplace_back();
  Stage& st = stages.back();
  // b0 + b1 z^-1 + b2 z^-2 with k leading zeros is z^-k times the rest; a
  // delay commutes with every section of the cascade, so the cascade carries
  // the sum of them once, after its sections.
  int k = 0;
  while (k < 3 && c[k] == 0.0) ++k;
  Section s;
  if (k == 3) {
    // No numerator at all: the cascade's output is silence, a gain of 0
    // after a section that passes its input.
    const double identity[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    std::memcpy(s.c, identity, sizeof s.c);
    st.gain = 0.0;
  } else {
    // With b = {0, 0.5, 0.2}, k is 1: the section gets {0.5, 0.2, 0} and the stage one more sample
    // of delay.
    for (int i = 0; i < 3; ++i) s.c[i] = i + k < 3 ? c[i + k] : 0.0;
    for (int i = 3; i < 6; ++i) s.c[i] = c[i];
    st.delay += k;
  }
  s.effect = effect;
  st.sections.push_back(s);
}

namespace {

[[noreturn]] void InitFailed(const std::string& effect, NuvStatus st) {
  if (st == nuvStsDivByZeroErr) throw EffectError(effect + ": a0 must not be 0");
  throw EffectError(effect + ": " + nuvGetStatusString(st));
}

// Room the direct form needs for order N: align16(40N) + 272N + 16512.
std::size_t DirectBufferSize(int order) {
  std::size_t n = static_cast<std::size_t>(order);
  // For order 3: 120 rounds up to 128, plus 816, plus 16512, gives 17456 bytes.
  return (40 * n + 15) / 16 * 16 + 272 * n + 16512;
}

}  // namespace

// The state lives in a buffer that buffers_ owns, so nothing frees it separately. When buffers_
// grows or the SegmentFilter is moved, the inner vectors move without their heap blocks changing
// address, so earlier state pointers stay valid; a copy would break that, hence the deleted copy
// operations.
NuvsIIRState_64f* SegmentFilter::MakeState(const Stage& stage) {
  NuvsIIRState_64f* state = nullptr;
  NuvStatus st = nuvStsNoErr;
  if (stage.kind == StageKind::kDirect) {
    buffers_.emplace_back(DirectBufferSize(stage.order));
    st = nuvsIIRInit_64f(&state, stage.taps.data(), stage.order, nullptr, buffers_.back().data());
    if (st != nuvStsNoErr) InitFailed(stage.effect, st);
    return state;
  }
  std::vector<double> taps;
  taps.reserve(6 * stage.sections.size());
  for (const Section& s : stage.sections) taps.insert(taps.end(), s.c, s.c + 6);
  int numBq = static_cast<int>(stage.sections.size());
  int size = 0;
  st = nuvsIIRGetStateSize_BiQuad_64f(numBq, &size);
  if (st != nuvStsNoErr) InitFailed(stage.sections.front().effect, st);
  buffers_.emplace_back(static_cast<std::size_t>(size));
  st = nuvsIIRInit_BiQuad_64f(&state, taps.data(), numBq, nullptr, buffers_.back().data());
  if (st != nuvStsNoErr) {
    // The status does not tell which section failed, so the first one with a0 = 0 is blamed, and
    // failing that the first of the cascade.
    for (const Section& s : stage.sections)
      if (s.c[3] == 0.0) InitFailed(s.effect, st);
    InitFailed(stage.sections.front().effect, st);
  }
  return state;
}

// Takes stages[begin, end). An empty range, as between two adjacent remixes, gives a filter with
// no steps that leaves its rows as they are.
SegmentFilter::SegmentFilter(const std::vector<Stage>& stages, std::size_t begin, std::size_t end, int channels)
    : channels_(channels), lanes_(channels >= kLanesChannels) {
  const std::size_t rows = static_cast<std::size_t>(Rows());
  for (std::size_t i = begin; i < end; ++i) {
    const Stage& stage = stages[i];
    Step step;
    switch (stage.kind) {
      case StageKind::kDirect:
      case StageKind::kCascade:
        for (int c = 0; c < (lanes_ ? 1 : channels); ++c) step.states.push_back(MakeState(stage));
        if (lanes_) {
          // Zero delay lines: the zero initial state, as a state starts.
          step.delayLength = nuv::ChannelDelayLength(step.states.front());
          step.delayLines.assign(static_cast<std::size_t>(step.delayLength) * rows, 0.0);
        }
        // A direct stage keeps the step's gain of 1 and delay of 0, so Run does nothing more after
        // filtering it.
        if (stage.kind == StageKind::kDirect) break;
        step.gain = stage.gain;
        step.delay = static_cast<std::size_t>(stage.delay);
        // Row c owns the delay values from c * delay on; the zeros make the first `delay` output
        // samples silent.
        step.held.assign(step.delay * rows, 0.0);
        break;
      case StageKind::kGain:
      // The gain is copied here, so a normalise stage needs its final gain before the filter is
      // built.
      case StageKind::kNormalise: step.gain = stage.gain; break;
      case StageKind::kRemix: throw std::logic_error("a remix inside a run of per-channel stages");
    }
    steps_.push_back(std::move(step));
  }
}

int SegmentFilter::Threads(int threads) const {
  // Rounded up: 10 channels in groups of 4 make 3 groups, so a fourth thread would have nothing to
  // do.
  const int groups = (channels_ + GroupChannels() - 1) / GroupChannels();
  return std::max(1, std::min(threads, groups));
}

void SegmentFilter::Filter(Step& step, double* planar, std::size_t stride, int first, int count, int n) {
  // Every argument was checked when the states were made.
  if (!lanes_) {
    for (int c = first; c < first + count; ++c) {
      double* x = planar + static_cast<std::size_t>(c) * stride;
      NuvStatus st = nuvsIIR_64f(x, x, n, step.states[static_cast<std::size_t>(c)]);
      if (st != nuvStsNoErr) throw std::runtime_error(nuvGetStatusString(st));
    }
    return;
  }
  const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(stride * sizeof(double));
  const std::ptrdiff_t lineBytes = static_cast<std::ptrdiff_t>(sizeof(double)) * step.delayLength;
  double* rows = planar + static_cast<std::size_t>(first) * stride;
  // Delay lines lie one after another by row, so calls for disjoint rows touch disjoint lines.
  double* lines = step.delayLines.data() + static_cast<std::size_t>(first) * static_cast<std::size_t>(step.delayLength);
  const nuv::ChannelsCall call{step.states.front(),
                               count,
                               n,
                               {rows, rowBytes, sizeof(double)},
                               {rows, rowBytes, sizeof(double)},
                               {lines, lineBytes, sizeof(double)}};
  NuvStatus st = nuv::FilterChannels(call);
  if (st != nuvStsNoErr) throw std::runtime_error(nuvGetStatusString(st));
}

void SegmentFilter::Run(double* planar, std::size_t stride, int first, int count, int n) {
  if (n < 1 || count < 1) return;
  const std::size_t len = static_cast<std::size_t>(n);
  for (Step& step : steps_) {
    if (!step.states.empty()) Filter(step, planar, stride, first, count, n);
    const std::size_t d = step.delay;
    if (step.gain == 1.0 && d == 0) continue;
    std::vector<double> joined;
    // Padding rows are left out: they hold zeros, which neither a gain nor a delay would change.
    for (int c = first; c < std::min(first + count, channels_); ++c) {
      double* x = planar + static_cast<std::size_t>(c) * stride;
      // The gain comes before the delay, so samples kept in held are already scaled and must not
      // be scaled again in the next call.
      if (step.gain != 1.0) {
        for (std::size_t i = 0; i < len; ++i) x[i] *= step.gain;
      }
      if (d == 0) continue;
      // x becomes held, then x without its last d samples; held becomes
      // x's last d samples (or, for a short block, what is left of both).
      double* held = step.held.data() + static_cast<std::size_t>(c) * d;
      // With d = 2, held {7, 8} and x {1, 2, 3}, x becomes {7, 8, 1} and held {2, 3}. With x {1}
      // alone, x becomes {7} and held {8, 1}.
      joined.assign(held, held + d);
      joined.insert(joined.end(), x, x + len);
      std::memcpy(x, joined.data(), len * sizeof(double));
      std::memcpy(held, joined.data() + len, d * sizeof(double));
    }
  }
}

bool AllFinite(const double* x, std::size_t n) {
  // x * 0 is a zero for a finite x and NaN for an infinity or NaN, and a sum
  // of zeros is a zero; four independent sums keep pace with the loads.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * 0.0;
    s1 += x[i + 1] * 0.0;
    s2 += x[i + 2] * 0.0;
    s3 += x[i + 3] * 0.0;
  }
  for (; i < n; ++i) s0 += x[i] * 0.0;
  // NaN equals nothing, so a single bad value makes this false; n = 0 gives true. Compiler options
  // that assume finite arithmetic would defeat the test.
  return (s0 + s1) + (s2 + s3) == 0.0;
}

Pipeline::Pipeline(const Chain& chain, std::size_t end) {
  end = std::min(end, chain.stages.size());
  in_ = chain.inChannels;
  int channels = in_;
  std::size_t begin = 0;
  // i reaches end itself to close the last segment. For gain, remix, cascade this gives [0, 1)
  // with the mix and [2, 3) without one.
  for (std::size_t i = 0; i <= end; ++i) {
    if (i < end && chain.stages[i].kind != StageKind::kRemix) continue;
    Segment seg{SegmentFilter(chain.stages, begin, i, channels)};
    // A segment follows each remix, even one with no steps, so the rows a remix writes are counted
    // here too.
    rows_ = std::max(rows_, seg.filter.Rows());
    widest_ = std::max(widest_, channels);
    if (i < end) {
      seg.mix = &chain.stages[i].mix;
      channels = static_cast<int>(seg.mix->size());
    }
    segments_.push_back(std::move(seg));
    begin = i + 1;
  }
  out_ = channels;
}

int Pipeline::Threads(int threads) const {
  int most = 1;
  for (const Segment& seg : segments_) most = std::max(most, seg.filter.Threads(threads));
  return most;
}

void Pipeline::Run(double* planar, std::size_t stride, int n, Team& team,
                   const std::function<void(int, double*)>& load) {
  if (n < 1) return;
  const std::size_t len = static_cast<std::size_t>(n);
  auto row = [&](int c) { return planar + static_cast<std::size_t>(c) * stride; };
  // Atomic because several team members may set them during the same block.
  std::atomic<bool> inputBad{false}, outputBad{false};
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    Segment& seg = segments_[k];
    const int channels = seg.filter.Channels();
    const bool first = k == 0, last = k + 1 == segments_.size();
    // Member m takes a stretch of whole groups.
    const int members = seg.filter.Threads(team.Size());
    const int size = seg.filter.GroupChannels();
    const int rows = seg.filter.Rows();
    const int groups = (rows + size - 1) / size;
    // A wider segment or a remix wrote the rows past this one's channels.
    if (widest_ > channels)
      for (int c = channels; c < rows; ++c) std::fill(row(c), row(c) + len, 0.0);
    team.Run([&](int m) {
      if (m >= members) return;
      // With 12 rows in groups of 4 and 2 members, member 0 takes rows 0 to 3 and member 1 rows 4
      // to 11. One member's end is the next one's start, so no row is missed or shared.
      const int from = std::min(rows, groups * m / members * size);
      const int to = std::min(rows, groups * (m + 1) / members * size);
      const int own = std::min(to, channels);
      for (int c = from; c < own; ++c) {
        double* x = row(c);
        if (first) {
          load(c, x);
          // Checked before filtering, which overwrites the input in place.
          if (!AllFinite(x, len)) inputBad = true;
        }
      }
      seg.filter.Run(planar, stride, from, to - from, n);
      if (last)
        for (int c = from; c < own; ++c)
          if (!AllFinite(row(c), len)) outputBad = true;
    });
    if (!seg.mix) continue;
    const auto& mix = *seg.mix;
    // Each output may need any input row, so the sums go to scratch first; swapping two channels
    // directly in the block would lose one of them.
    scratch_.assign(mix.size() * len, 0.0);
    for (std::size_t j = 0; j < mix.size(); ++j) {
      double* y = scratch_.data() + j * len;
      for (std::size_t i = 0; i < mix[j].size(); ++i) {
        const double g = mix[j][i];
        // Skipping a zero gain also keeps an infinity or NaN in an unused channel out of the sum,
        // since 0 times either is NaN.
        if (g == 0.0) continue;
        const double* x = row(static_cast<int>(i));
        for (std::size_t t = 0; t < len; ++t) y[t] += g * x[t];
      }
    }
    for (std::size_t j = 0; j < mix.size(); ++j)
      std::memcpy(row(static_cast<int>(j)), scratch_.data() + j * len, len * sizeof(double));
  }
  // Stays set for later blocks, because a recursive filter can carry a bad input value on in its
  // state.
  inputNonFinite_ = inputNonFinite_ || inputBad;
  if (outputBad && !inputNonFinite_) {
    std::size_t first = len;
    for (int c = 0; c < out_; ++c) {
      const double* y = row(c);
      // The bound shrinks with each find: if channel 0 fails at frame 40, channel 1 is searched
      // only up to frame 39.
      for (std::size_t t = 0; t < first; ++t)
        if (!std::isfinite(y[t])) first = t;
    }
    std::ostringstream m;
    m << "the result is not finite (infinity or NaN) from frame " << frames_ + static_cast<long long>(first)
      << " on, where the input is finite: the filter is unstable or overflows; nothing written";
    throw std::runtime_error(m.str());
  }
  // Counts the frames of finished blocks, so the message above gives a position in the whole
  // stream, counted from 0.
  frames_ += n;
}

}  // namespace nuvsfilter
