/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Streams five seconds of a generated 48 kHz signal (a pass-band tone, a
 * stop-band tone and white noise) through a built-in low-pass cascade of four
 * biquad sections, a few hundred samples per call, and prints the level of
 * each tone before and after the filter and the filtering throughput. Then
 * does the same with one direct-form filter of order 8 whose numerator and
 * denominator are the sections' multiplied out: the same response.
 * Uses only the public header. Exits with 1 if a call fails or the filter
 * does not behave like a low-pass.
 */
#define _POSIX_C_SOURCE 199309L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "nuvs.h"

#define SAMPLE_RATE 48000.0
#define SECONDS 5
#define NUM_SAMPLES (SECONDS * 48000)
#define CHUNK 480 /* 10 ms per call */
#define SECTIONS 4
#define CUTOFF_HZ 4000.0
#define PASS_HZ 1000.0
#define STOP_HZ 12000.0
#define SETTLE 48000 /* levels are measured after the first second */
#define TIMING_PASSES 10

static const double kPi = 3.14159265358979323846;

/* An 8th-order Butterworth low-pass as four second-order sections, each from
 * the bilinear transform with the cutoff prewarped, with the quality factor
 * of one conjugate pole pair of the analog prototype. Six taps per section:
 * b0, b1, b2, a0, a1, a2 (a0 is not 1: the library normalises). */
static void LowPassTaps(double taps[6 * SECTIONS]) {
  const double w0 = 2.0 * kPi * CUTOFF_HZ / SAMPLE_RATE;
  const double c = cos(w0), s = sin(w0);
  for (int k = 0; k < SECTIONS; ++k) {
    const double q = 1.0 / (2.0 * cos((2 * k + 1) * kPi / (4.0 * SECTIONS)));
    const double alpha = s / (2.0 * q);
    double* t = taps + 6 * k;
    t[0] = (1.0 - c) / 2.0;
    t[1] = 1.0 - c;
    t[2] = (1.0 - c) / 2.0;
    t[3] = 1.0 + alpha;
    t[4] = -2.0 * c;
    t[5] = 1.0 - alpha;
  }
}

/* The cascade multiplied out into one direct-form filter of order
 * 2*SECTIONS: b0..bN then a0..aN, the products of the sections' polynomials. */
#define ORDER (2 * SECTIONS)
static void DirectFormTaps(const double bq[6 * SECTIONS], double taps[2 * (ORDER + 1)]) {
  double num[ORDER + 1] = {1.0}, den[ORDER + 1] = {1.0};
  for (int k = 0; k < SECTIONS; ++k) {
    const double* t = bq + 6 * k;
    for (int i = 2 * k + 2; i >= 0; --i) {
      double n = 0.0, d = 0.0;
      for (int j = 0; j < 3; ++j) {
        if (i - j < 0 || i - j > 2 * k) continue;
        n += num[i - j] * t[j];
        d += den[i - j] * t[3 + j];
      }
      num[i] = n;
      den[i] = d;
    }
  }
  for (int i = 0; i <= ORDER; ++i) {
    taps[i] = num[i];
    taps[ORDER + 1 + i] = den[i];
  }
}

/* The buffer an arbitrary-order state needs; no function returns it. */
static int ArbitraryStateSize(int order) { return ((40 * order + 15) & ~15) + 272 * order + 16512; }

/* A small deterministic generator, so that every run shows the same numbers. */
static unsigned long long rngState = 0x9E3779B97F4A7C15ull;
static double UniformNoise(void) {
  rngState ^= rngState << 13;
  rngState ^= rngState >> 7;
  rngState ^= rngState << 17;
  return (double)(rngState >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

/* Amplitude of the tone at `hz` in x[from..to), in dB relative to 1.0. The
 * measured span holds a whole number of cycles of both tones, so neither
 * leaks into the other's measurement. */
static double ToneLevelDb(const double* x, int from, int to, double hz) {
  double re = 0.0, im = 0.0;
  for (int i = from; i < to; ++i) {
    const double phase = 2.0 * kPi * hz * (double)i / SAMPLE_RATE;
    re += x[i] * cos(phase);
    im += x[i] * sin(phase);
  }
  const double amplitude = 2.0 * sqrt(re * re + im * im) / (double)(to - from);
  return 20.0 * log10(amplitude);
}

static double Seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static int Check(NuvStatus status, const char* what) {
  if (status != nuvStsNoErr) {
    fprintf(stderr, "%s failed: %s\n", what, nuvGetStatusString(status));
    return 0;
  }
  return 1;
}

/* Streams the whole signal through a fresh state, CHUNK samples per call:
 * the biquad cascade, or (direct != 0) the direct form of order ORDER. */
static int Stream(int direct, const double* taps, unsigned char* buf, const double* in, double* out) {
  NuvsIIRState_64f* state = NULL;
  if (direct) {
    if (!Check(nuvsIIRInit_64f(&state, taps, ORDER, NULL, buf), "nuvsIIRInit_64f")) return 0;
  } else {
    if (!Check(nuvsIIRInit_BiQuad_64f(&state, taps, SECTIONS, NULL, buf), "nuvsIIRInit_BiQuad_64f")) return 0;
  }
  for (int at = 0; at < NUM_SAMPLES; at += CHUNK) {
    const int n = NUM_SAMPLES - at < CHUNK ? NUM_SAMPLES - at : CHUNK;
    if (!Check(nuvsIIR_64f(in + at, out + at, n, state), "nuvsIIR_64f")) return 0;
  }
  return 1;
}

/* Filters the signal through one form and prints its measurements; 0 when a
 * call fails or the levels are not those of the designed low-pass. */
static int Run(int direct, const double* taps, unsigned char* buf, const double* in, double* out) {
  if (!Stream(direct, taps, buf, in, out)) return 0;

  /* Throughput: the best of several passes over the same signal. */
  double best = 1e30;
  for (int pass = 0; pass < TIMING_PASSES; ++pass) {
    const double t0 = Seconds();
    if (!Stream(direct, taps, buf, in, out)) return 0;
    const double dt = Seconds() - t0;
    best = dt < best ? dt : best;
  }

  const double passIn = ToneLevelDb(in, SETTLE, NUM_SAMPLES, PASS_HZ);
  const double passOut = ToneLevelDb(out, SETTLE, NUM_SAMPLES, PASS_HZ);
  const double stopIn = ToneLevelDb(in, SETTLE, NUM_SAMPLES, STOP_HZ);
  const double stopOut = ToneLevelDb(out, SETTLE, NUM_SAMPLES, STOP_HZ);

  if (direct)
    printf("\nthe same response as one direct-form filter of order %d (the sections multiplied out)\n", ORDER);
  else
    printf("nuvs low-pass demo: %d biquad sections (8th-order Butterworth), cutoff %.0f Hz, %.0f Hz sampling\n",
           SECTIONS, CUTOFF_HZ, SAMPLE_RATE);
  printf("signal: %d s = %d samples, %.0f Hz and %.0f Hz tones plus white noise, streamed %d samples per call\n",
         SECONDS, NUM_SAMPLES, PASS_HZ, STOP_HZ, CHUNK);
  printf("%-22s %10s %10s %10s\n", "tone", "before", "after", "change");
  printf("%-22s %7.2f dB %7.2f dB %7.2f dB\n", "1000 Hz (pass band)", passIn, passOut, passOut - passIn);
  printf("%-22s %7.2f dB %7.2f dB %7.2f dB\n", "12000 Hz (stop band)", stopIn, stopOut, stopOut - stopIn);
  printf("throughput: %.1f million samples per second (%.2f ns per sample, best of %d passes)\n",
         NUM_SAMPLES / best / 1e6, best / NUM_SAMPLES * 1e9, TIMING_PASSES);

  if (fabs(passOut - passIn) > 0.5 || stopOut - stopIn > -60.0) {
    fprintf(stderr, "unexpected levels: the filter does not behave like the designed low-pass\n");
    return 0;
  }
  return 1;
}

int main(void) {
  double taps[6 * SECTIONS], direct[2 * (ORDER + 1)];
  LowPassTaps(taps);
  DirectFormTaps(taps, direct);

  double* in = malloc(sizeof(double) * NUM_SAMPLES);
  double* out = malloc(sizeof(double) * NUM_SAMPLES);
  int bufSize = 0;
  if (!in || !out) return 1;
  if (!Check(nuvsIIRGetStateSize_BiQuad_64f(SECTIONS, &bufSize), "nuvsIIRGetStateSize_BiQuad_64f")) return 1;
  if (ArbitraryStateSize(ORDER) > bufSize) bufSize = ArbitraryStateSize(ORDER);
  unsigned char* buf = malloc((size_t)bufSize);
  if (!buf) return 1;

  for (int i = 0; i < NUM_SAMPLES; ++i) {
    const double t = (double)i / SAMPLE_RATE;
    in[i] = 0.5 * sin(2.0 * kPi * PASS_HZ * t) + 0.25 * sin(2.0 * kPi * STOP_HZ * t) + 0.05 * UniformNoise();
  }

  const int ok = Run(0, taps, buf, in, out) && Run(1, direct, buf, in, out);

  free(buf);
  free(out);
  free(in);
  return ok ? 0 : 1;
}
