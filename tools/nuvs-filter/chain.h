// SPDX-License-Identifier: BSD-3-Clause
// The filter chain of nuvs-filter: what the effects on the command line
// become, and the per-channel states that run it.
#ifndef NUVS_FILTER_CHAIN_H
#define NUVS_FILTER_CHAIN_H

#include <stdexcept>
#include <string>
#include <vector>

#include <nuvs.h>

namespace nuvsfilter {

// A mistake on the command line or in a file it names: the message is shown
// as it stands, after the program's name.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One second-order section, b0 b1 b2 a0 a1 a2, and the effect it came from.
struct Section {
  double c[6];
  std::string effect;
};

// A run of consecutive biquad-type effects (one cascade) or one direct-form
// filter (tf). direct: taps b0..bN then a0..aN, order N.
struct Stage {
  bool direct = false;
  std::vector<Section> sections;
  std::vector<double> taps;
  int order = 0;
  std::string effect;  // of a direct-form stage
};

// Appends a section to the chain: to the last stage when it is a cascade,
// else to a new cascade.
void appendSection(std::vector<Stage>& chain, const double c[6], const std::string& effect);

// The states of one channel, in one buffer each, for every stage.
class ChannelFilter {
 public:
  // Throws UsageError with the library's status text when a stage cannot be
  // initialised (a0 = 0, or b0 = 0 in a section).
  explicit ChannelFilter(const std::vector<Stage>& chain);
  ChannelFilter(const ChannelFilter&) = delete;
  ChannelFilter& operator=(const ChannelFilter&) = delete;
  ChannelFilter(ChannelFilter&&) = default;

  // Filters x[0..n-1] in place, one library call per stage.
  void run(double* x, int n);

 private:
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<NuvsIIRState_64f*> states_;
};

}  // namespace nuvsfilter

#endif
