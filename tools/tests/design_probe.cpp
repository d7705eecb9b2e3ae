// SPDX-License-Identifier: BSD-3-Clause
// Prints the sections of a Butterworth design, one row b0 b1 b2 a0 a1 a2
// each, to 17 significant digits, for comparison with scipy's designs:
//   nuvs_butter_probe TYPE ORDER RATE F1 [F2]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "butter.h"

int main(int argc, char** argv) {
  using namespace nuvsfilter;
  if (argc < 5) {
    std::fprintf(stderr, "usage: nuvs_butter_probe lowpass|highpass|bandpass|bandstop ORDER RATE F1 [F2]\n");
    return 2;
  }
  BandType type = !std::strcmp(argv[1], "lowpass")    ? BandType::kLowpass
                  : !std::strcmp(argv[1], "highpass") ? BandType::kHighpass
                  : !std::strcmp(argv[1], "bandpass") ? BandType::kBandpass
                                                      : BandType::kBandstop;
  double f1 = std::atof(argv[4]);
  double f2 = argc > 5 ? std::atof(argv[5]) : f1;
  for (const Sos& s : ButterSos(type, std::atoi(argv[2]), f1, f2, std::atof(argv[3])))
    std::printf("%.17g %.17g %.17g %.17g %.17g %.17g\n", s[0], s[1], s[2], s[3], s[4], s[5]);
  return 0;
}
