// SPDX-License-Identifier: BSD-3-Clause
// A known offender for the x87 check's own test: on 32-bit x86 a double
// returned from a function that is not inlined comes back in st(0).
__attribute__((noinline, used)) double OffenderHalf(double x) { return x * 0.5; }
