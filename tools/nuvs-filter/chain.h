// SPDX-License-Identifier: BSD-3-Clause
// The filter chain of nuvs-filter: what the effects on the command line
// become, and the pipeline of per-channel states and channel mixes that runs
// it.
#ifndef NUVS_FILTER_CHAIN_H
#define NUVS_FILTER_CHAIN_H

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nuvs.h>

#include "lanes/lanes.h"

namespace nuvsfilter {

class Team;

// A mistake on the command line or in a file it names: the message is shown
// as it stands, after the program's name.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A mistake in the effects and their arguments (exit status 2).
struct EffectError : UsageError {
  using UsageError::UsageError;
};

// One second-order section, b0 b1 b2 a0 a1 a2, and the effect it came from.
struct Section {
  double c[6];
  std::string effect;
};

enum class StageKind {
  kCascade,    // sections, then a delay of `delay` samples
  kDirect,     // taps b0..bN then a0..aN, order N
  kGain,       // every sample times `gain`
  kNormalise,  // a gain of `level` over the peak of the signal reaching it
  kRemix       // output channel j is the sum over i of mix[j][i] times input channel i
};

struct Stage {
  StageKind kind = StageKind::kCascade;
  std::vector<Section> sections;
  // Samples of delay after the sections: a section whose numerator starts
  // with zeros runs as the rest of its numerator and a delay, since the
  // library's sections need b0 != 0.
  int delay = 0;
  std::vector<double> taps;
  int order = 0;
  // gain, a normalise stage once its peak is known, and a cascade's gain
  // after its sections (0 when a section has no numerator)
  double gain = 1.0;
  double level = 1.0;  // normalise: the peak wanted
  std::vector<std::vector<double>> mix;
  std::string effect;  // of every stage but a cascade
};

struct Chain {
  std::vector<Stage> stages;
  int inChannels = 0, outChannels = 0;
  bool dither = false;    // the chain ends with `dither`
  bool exactCopy = true;  // every stage only selects channels: no new bits
};

// Appends a section to the chain: to the last stage when it is a cascade,
// else to a new cascade. Leading zeros of the numerator become a delay.
void AppendSection(std::vector<Stage>& stages, const double c[6], const std::string& effect);

// Channels from this count on go through the lanes; fewer, each through
// the library's single-channel call: the library's rule (lanes.h). On the
// AVX paths two channels fill half a vector, and the lanes' one thread
// then takes longer over a stereo block than two threads of the
// single-channel methods (docs/command-line.md).
constexpr int kLanesChannels = nuv::kLanesFromChannels;
// The lanes' channels go to threads in whole groups of this many: a whole
// number of vectors on every path (two lanes each on the SSE paths, four on
// the AVX paths); one group runs on one thread, where handing the block to
// a second core would cost more than the second core saves.
constexpr int kThreadChannels = 4;

// The filters of a run of stages without a remix, for `channels` channels:
// below kLanesChannels, a state of the library per channel, whose
// single-channel call takes the library's single-channel methods; from
// kLanesChannels on, the lanes: one state for the filter and a delay line
// per channel, each channel the per-sample recursion's bits whatever its
// neighbours.
class SegmentFilter {
 public:
  // Throws EffectError with the library's status text when a stage cannot
  // be initialised.
  SegmentFilter(const std::vector<Stage>& stages, std::size_t begin, std::size_t end, int channels);
  SegmentFilter(const SegmentFilter&) = delete;
  SegmentFilter& operator=(const SegmentFilter&) = delete;
  SegmentFilter(SegmentFilter&&) = default;

  int Channels() const { return channels_; }
  // The rows it filters: its channels, and in the lanes as many more rows
  // of zeros as fill the last group, so that every group goes through the
  // lanes in place rather than through a gathering buffer.
  int Rows() const { return lanes_ ? Padded(channels_) : channels_; }
  // The channels that go to a thread together: the rows first .. first +
  // count - 1 of a call to Run start at a multiple of this.
  int GroupChannels() const { return lanes_ ? kThreadChannels : 1; }
  // The threads worth giving the channels, at most `threads`.
  int Threads(int threads) const;
  // Filters rows first .. first + count - 1 of the planar block (row c at
  // planar + c * stride), n samples each, in place; the rows past
  // Channels() must hold zeros. Calls for disjoint rows may run at once.
  void Run(double* planar, std::size_t stride, int first, int count, int n);

 private:
  struct Step {
    // One per channel, or one for all in the lanes; none for a gain or a
    // delay alone.
    std::vector<NuvsIIRState_64f*> states;
    int delayLength = 0;             // lanes: the values of a channel's delay line
    std::vector<double> delayLines;  // lanes: delayLength values per channel
    double gain = 1.0;
    std::size_t delay = 0;
    std::vector<double> held;  // the last `delay` samples of each channel, for the next call
  };
  static int Padded(int channels) { return (channels + kThreadChannels - 1) / kThreadChannels * kThreadChannels; }
  NuvsIIRState_64f* MakeState(const Stage& stage);
  void Filter(Step& step, double* planar, std::size_t stride, int first, int count, int n);
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<Step> steps_;
  int channels_ = 0;
  bool lanes_ = false;
};

// The whole chain over every channel: runs of per-channel stages, their
// channels split across threads in the segments' groups, and the remixes
// between them. Rows of the planar block: Rows() of `stride` samples each,
// zeros before the first call.
class Pipeline {
 public:
  // Runs chain.stages[0, end).
  explicit Pipeline(const Chain& chain, std::size_t end = static_cast<std::size_t>(-1));

  int InChannels() const { return in_; }
  int OutChannels() const { return out_; }
  int Rows() const { return rows_; }
  // The members of a team that runs the pipeline with up to `threads`
  // threads: as many as its segment that takes the most.
  int Threads(int threads) const;
  // Fills each of InChannels() rows with n frames by load(channel, row),
  // on the thread that then filters it, and runs them through the chain,
  // leaving OutChannels() rows. Throws std::runtime_error when the result
  // holds a value that is not finite although no input so far did.
  void Run(double* planar, std::size_t stride, int n, Team& team, const std::function<void(int, double*)>& load);

 private:
  struct Segment {
    SegmentFilter filter;
    const std::vector<std::vector<double>>* mix = nullptr;  // after the filters
  };
  std::vector<Segment> segments_;
  std::vector<double> scratch_;
  int in_ = 0, out_ = 0, rows_ = 0;
  int widest_ = 0;  // the most channels of a segment
  bool inputNonFinite_ = false;
  long long frames_ = 0;
};

// Whether every value of x[0..n-1] is finite.
bool AllFinite(const double* x, std::size_t n);

}  // namespace nuvsfilter

#endif
