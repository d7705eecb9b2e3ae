// SPDX-License-Identifier: BSD-3-Clause
// A known offender for the linkage check's own test: a plain inline function
// emitted, as a weak definition, by two objects built with different flags.
inline __attribute__((noinline)) double OffenderInline(const double* p, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += p[i] * p[i];
  return s;
}

__attribute__((used)) static double UseOffender(const double* p, int n) { return OffenderInline(p, n); }
