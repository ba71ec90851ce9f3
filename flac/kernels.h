// The FLAC decoder's hot loops, reached through one table per process:
// filled once from the portable forms and, on AArch64, from the NEON forms.
// Every form of a kernel gives the same output bits for every input its
// contract allows (the kernel harness in the tests holds them to that).
#pragma once

#include <cstdint>

namespace olmk::flac {

struct Kernels {
  // Contract: 1 <= order <= 32, order < n <= 65535, 0 <= shift <= 63;
  // coef[order..order+2] are zero. x[order..n) += the prediction from the
  // samples before, summed exactly in 64 bits; the addition wraps.
  void (*lpc_wide)(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift);
  // Contract as lpc_wide, plus 0 <= shift <= 31, limit >= 1, the sum of
  // |coef[j]| times limit at most 2^31 - 1, and |x[j]| <= limit for j < order:
  // the same samples summed in 32 bits (no partial sum can overflow while
  // every sample stays within +-limit), up to and including the first sample
  // outside +-limit; returns the index after it (n when none was).
  int32_t (*lpc_narrow)(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit);
  // Contract: 1 <= n <= 65535. The low 16 bits of a[i] and b[i], little-endian,
  // as the pairs of a stereo 16-bit block (4n bytes).
  void (*pack2_s16)(const int32_t *a, const int32_t *b, int32_t n, uint8_t *dst);
};

// The selected forms.
const Kernels &kernels();
// The portable forms, the reference the others are held to (the 64-bit
// predictor's own reference is kflac_pred_lpc, its plainest form).
const Kernels &portable_kernels();

void lpc_wide_portable(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift);
int32_t lpc_narrow_portable(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit);
void pack2_s16_portable(const int32_t *a, const int32_t *b, int32_t n, uint8_t *dst);
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define OLMK_FLAC_NEON 1
void lpc_wide_neon(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift);
int32_t lpc_narrow_neon(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t limit);
void pack2_s16_neon(const int32_t *a, const int32_t *b, int32_t n, uint8_t *dst);
#endif

}  // namespace olmk::flac
