// SPDX-License-Identifier: BSD-3-Clause
// Plain transposed-direct-form loops for the filter benchmark. taps are
// (b0 b1 b2 a0 a1 a2) per section, or b[0..order] then a[0..order], with
// a0 = 1; z holds two delay values per section, or order of them.
#ifndef NUV_BENCH_PLAIN_LOOPS_H
#define NUV_BENCH_PLAIN_LOOPS_H

// Sample by sample through all sections (the method of scipy.signal.sosfilt).
void PlainSosfilt(const double* taps, int sections, double* z, const double* x, double* y, int n);
// The same recursion, section by section over the whole piece.
void PlainSections(const double* taps, int sections, double* z, const double* x, double* y, int n);
// Any order (the method of scipy.signal.lfilter).
void PlainLfilter(const double* taps, int order, double* z, const double* x, double* y, int n);

#endif
