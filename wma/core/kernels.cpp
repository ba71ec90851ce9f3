// The WMA kernel table: the one place that chooses each kernel's form.
#include "wma/core/kernels.h"

#include "common/cpu.h"

namespace olmk::wma {

const Kernels &portable_kernels() {
  static const Kernels k = {fft_stage_portable,   fft_stage_pair_portable, pre_rotate_portable,
                            post_rotate_portable, window_turn_portable,    fft_last_two_portable,
                            post_rotate_reversed_portable};
  return k;
}

namespace {

// A stage pair of the vector forms: their stage twice (they keep no more of
// a pair's points in registers than one stage needs).
using FftStage = void (*)(int32_t *, int32_t, int32_t, const int32_t *, const int32_t *);
template <FftStage Stage>
[[maybe_unused]] void two_stages(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  Stage(x, n, m, cw, sw);
  Stage(x, n, m / 2, cw + m / 2, sw + m / 2);
}

// The reversed post-rotation of a form without one: its post-rotation (the
// OR dropped), then the block reversed.
using PostRotate = uint32_t (*)(int32_t *, const int32_t *, const int32_t *, int32_t);
template <PostRotate Rotate>
[[maybe_unused]] void then_reversed(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  Rotate(x, ta, tb, half);
  reverse_words(x, 2 * half);
}

// The two halves of one block, kept apart so the loop runs in vectors.
void swap_reversed(int32_t *__restrict lo, int32_t *__restrict hi, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t t = lo[k];
    lo[k] = hi[-k];
    hi[-k] = t;
  }
}

// The last two passes of a form without their fused kernel: its stage of
// groups of four, then the pass of pairs.
template <FftStage Stage>
[[maybe_unused]] void stage_then_pass(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s) {
  const int32_t cw[2] = {0, c}, sw[2] = {0, s};
  Stage(x, 1 << L, 4, cw, sw);
  fft_last_pass(x, out, L);
}

}  // namespace

void reverse_words(int32_t *b, int32_t n) {
  if (n >= 2) swap_reversed(b, b + n - 1, n / 2);
}

int runnable_kernels(KernelForms out[kMaxKernelForms]) {
  int n = 0;
  out[n++] = {"portable", portable_kernels(), true};
#ifdef OLMK_WMA_SSE2
  out[n++] = {"sse2", {fft_stage_sse2, two_stages<fft_stage_sse2>, pre_rotate_sse2, post_rotate_sse2, window_turn_sse2,
                fft_last_two_sse2, then_reversed<post_rotate_sse2>}, kChooseSse2};
#endif
#ifdef OLMK_WMA_X86
  if (x86_has_avx2())
    out[n++] = {"avx2", {fft_stage_avx2, fft_stage_pair_avx2, pre_rotate_avx2, post_rotate_avx2, window_turn_avx2,
                  fft_last_two_avx2, then_reversed<post_rotate_avx2>}, kChooseAvx2};
#endif
#ifdef OLMK_WMA_NEON
  out[n++] = {"neon", {fft_stage_neon, fft_stage_pair_neon, pre_rotate_neon, post_rotate_neon, window_turn_neon,
              stage_then_pass<fft_stage_neon>, then_reversed<post_rotate_neon>}, true};
#endif
  return n;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    KernelForms all[kMaxKernelForms];
    return widest_selectable(all, runnable_kernels(all));
  }();
  return k;
}

}  // namespace olmk::wma
