// The WMA decoder's hot loops, reached through one table per process: filled
// once from the portable forms and, on AArch64, from the NEON forms (on
// x86-64 from the 128-bit forms every such processor runs, and with 256-bit
// vectors from their forms in kernels_avx2.cpp or the portable code compiled
// for them). Every form of a kernel gives the same
// output bits for every input its contract allows (the kernel harness in the
// tests holds them to that).
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace olmk::wma {

struct Kernels {
  // One radix-2 stage of the version 1/2 DCT-IV's complex FFT: n points
  // (a power of two, 4..1024) interleaved re/im, in groups of m (4..n): each
  // butterfly halves its inputs, and its difference (k > 0) is rotated by
  // (cw[k], sw[k]), products truncated to Q30.
  void (*fft_stage)(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
  // Two of those stages, m then m / 2 (m = 8..n): cw and sw hold stage m's
  // m / 2 twiddles followed by stage m/2's m / 4.
  void (*fft_stage_pair)(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
  // The DCT-IV's pre-twiddle rotations, half = 32..1024: y[2k], y[2k + 1]
  // from x[2k] and x[2 (half - 1 - k) + 1] (the coefficients from both ends)
  // turned by (ta[k], tb[k]), k < half, products as Q31 high words doubled;
  // y and x do not overlap.
  void (*pre_rotate)(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
  // Its post-twiddle rotations in place, j < half / 2: point j (x[2j],
  // x[2j + 1]) and point half - 1 - j from the far end, with the twiddles j
  // and j + 1 (ta and tb hold half / 2 + 1 entries); returns the OR of the
  // outputs' magnitudes.
  uint32_t (*post_rotate)(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
  // The overlap-add's window turn, len = 1..256: lo[j] with hi[-j] rotated
  // by (wc[j], ws[j]), products truncated to Q30, sums shifted right by
  // shift (0..31).
  void (*window_turn)(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift);
  // The FFT's last two passes over x's n = 2^L points (L = 4..10; x is
  // left as scratch), written to out in bit-reversed order: the stage of
  // groups of four (its second butterfly turned by (c, s)), then the pass of
  // pairs without halving or rotation. Group g's four results land at points
  // r, r + n / 4, r + n / 2 and r + 3n / 4, r = kBitReversal.v[g] >>
  // (kReversalBits + 2 - L).
  void (*fft_last_two)(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s);
  // post_rotate's rotations alone, the block's 2 half words left in reverse
  // order, as the decoder's overlap-add takes them: the OR of the
  // magnitudes cost the portable form about a third of its time, and its
  // rotations store the reversed words as cheaply as the others.
  void (*post_rotate_reversed)(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
};

// Every index below 2^kReversalBits with its bits reversed.
constexpr int32_t kReversalBits = 9;
struct BitReversal {
  uint16_t v[1 << kReversalBits];
  constexpr BitReversal() : v() {
    for (int32_t i = 0; i < (1 << kReversalBits); ++i) {
      int32_t r = 0;
      for (int32_t b = 0; b < kReversalBits; ++b) r |= ((i >> b) & 1) << (kReversalBits - 1 - b);
      v[i] = static_cast<uint16_t>(r);
    }
  }
};
inline constexpr BitReversal kBitReversal;

// The selected forms.
const Kernels &kernels();
// The portable forms, the reference the others are held to.
const Kernels &portable_kernels();

// Every form this processor can run (a build can keep the vector forms out
// of the selection to measure the others, yet still check them).
using KernelForms = olmk::KernelForms<Kernels>;
using olmk::kMaxKernelForms;
int runnable_kernels(KernelForms out[kMaxKernelForms]);

void fft_stage_portable(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void fft_stage_pair_portable(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
// fft_stage_pair_portable for twiddles with the signs of the transform's
// tables (every sine never above zero; each stage's cosines never below zero
// in its first quarter, never above in its second), which its later steps
// take as known; the transform runs it where the portable form is selected.
void fft_stage_pair_table_signs(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void pre_rotate_portable(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
uint32_t post_rotate_portable(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
void post_rotate_reversed_portable(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
// The portable rotations for twiddles with the signs of the decoder's
// tables (ta never below zero, tb never above zero nor -2^31), whose
// corrections are the twiddles' own; the transform runs them where the
// portable forms are selected and the tables are in use.
void pre_rotate_table_signs(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
void post_rotate_reversed_table_signs(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
// b[k] swapped with b[n - 1 - k].
void reverse_words(int32_t *b, int32_t n);
void window_turn_portable(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift);
// The portable window turn for factors never below zero (the decoder's
// window tables), whose corrections are the factors' own; the overlap-add
// runs it where the portable form is selected and a table is in use.
void window_turn_table_signs(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len,
                             int32_t shift);
void fft_last_two_portable(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s);
// The pass of pairs alone, out[r], out[r + n / 2] from x's points 2p and
// 2p + 1 (r = kBitReversal.v[p] >> (kReversalBits + 1 - L), L = 1..10).
void fft_last_pass(const int32_t *x, int32_t *out, int32_t L);
#if defined(__x86_64__) && defined(__SSE2__)
#define OLMK_WMA_SSE2 1
void fft_stage_sse2(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void pre_rotate_sse2(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
uint32_t post_rotate_sse2(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
void window_turn_sse2(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift);
void fft_last_two_sse2(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define OLMK_WMA_X86 1
void fft_stage_avx2(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void fft_stage_pair_avx2(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void pre_rotate_avx2(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
uint32_t post_rotate_avx2(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
void window_turn_avx2(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift);
void fft_last_two_avx2(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s);
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define OLMK_WMA_NEON 1
void fft_stage_neon(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void fft_stage_pair_neon(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw);
void pre_rotate_neon(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
uint32_t post_rotate_neon(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half);
void window_turn_neon(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift);
#endif

}  // namespace olmk::wma
