// The MPEG audio decoder's hot loops, reached through one table per process:
// filled once from the portable forms and, on AArch64, from the NEON forms (on
// x86-64 with 256-bit vectors, from forms compiled for them).
// Every form of a kernel gives the same output bits for every input its
// contract allows (the kernel harness in the tests holds them to that).
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace olmk::mpa {

struct Kernels {
  // 32 inputs at stride 18 -> A[0..15] and B[0..16] at stride 16.
  void (*sf_dct64)(const int32_t *in, int32_t *out_a, int32_t *out_b);
  // A ring half of 17 rows x 16 columns, index 0..15 -> 32 outputs at stride 18.
  void (*sf_wndowing)(const int32_t *half, int32_t index, int32_t *out);
  // 18 lines in place, outputs to the 18 words before them, 18 overlap words;
  // a 36-word window and 18 output shifts (0..31).
  void (*imdct36)(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts);
  // 18 lines of three short windows, outputs before them, 18 overlap words.
  void (*imdct12)(int32_t *lines, int32_t *overlap, const int32_t *window);
  // Alias butterflies over count (1..31) subband boundaries of 18-line rows.
  void (*alias_reduction)(int32_t *lines, int64_t count);
};

// The synthesis window's taps as doubles (exact; row 16's even taps, which
// no output reads, zero), as stored and, for parity 1, starting one tap on.
const double *sf_window_f64();
const double *sf_window_f64_parity(int parity);

// The synthesis DCT in vectors of four words (GCC and clang vector
// extensions, compiled for every machine): the portable table's form, held to
// kmp123d_sf_dct64.
void sf_dct64_lanes(const int32_t *in, int32_t *out_a, int32_t *out_b);

// The selected forms (the first call also builds the tables they read): the
// widest of runnable_kernels that the build may choose.
const Kernels &kernels();
// Every form this processor can run, the portable one first: the count.
using KernelForms = olmk::KernelForms<Kernels>;
using olmk::kMaxKernelForms;
int runnable_kernels(KernelForms out[kMaxKernelForms]);
// The portable forms, the reference the others are held to.
const Kernels &portable_kernels();

#if defined(__x86_64__) && defined(__GNUC__)
// Forms for 256-bit vectors (the window also with fused multiply-add), chosen
// when the processor has them.
#define OLMK_MPA_X86 1
void sf_dct64_avx2(const int32_t *in, int32_t *out_a, int32_t *out_b);
void sf_wndowing_avx2(const int32_t *half, int32_t index, int32_t *out);
void imdct36_avx2(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts);
void alias_reduction_avx2(int32_t *lines, int64_t count);
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
#define OLMK_MPA_NEON 1
void sf_dct64_neon(const int32_t *in, int32_t *out_a, int32_t *out_b);
void sf_wndowing_neon(const int32_t *half, int32_t index, int32_t *out);
void imdct36_neon(int32_t *lines, int32_t *overlap, const int32_t *window, const int16_t *shifts);
void imdct12_neon(int32_t *lines, int32_t *overlap, const int32_t *window);
void alias_reduction_neon(int32_t *lines, int64_t count);
#endif

}  // namespace olmk::mpa
