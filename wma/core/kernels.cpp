// The WMA kernel table: the one place that chooses each kernel's form.
#include "wma/core/kernels.h"

namespace olmk::wma {

const Kernels &portable_kernels() {
  static const Kernels k = {fft_stage_portable, pre_rotate_portable, post_rotate_portable,
                              window_turn_portable};
  return k;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    Kernels t = portable_kernels();
#if defined(OLMK_WMA_X86) && !defined(OLMK_NO_AVX2)
    if (__builtin_cpu_supports("avx2")) {
      t.fft_stage = fft_stage_avx2;
      t.pre_rotate = pre_rotate_avx2;
      t.post_rotate = post_rotate_avx2;
      t.window_turn = window_turn_avx2;
    }
#endif
#ifdef OLMK_WMA_NEON
    t.fft_stage = fft_stage_neon;
    t.pre_rotate = pre_rotate_neon;
    t.post_rotate = post_rotate_neon;
    t.window_turn = window_turn_neon;
#endif
    return t;
  }();
  return k;
}

}  // namespace olmk::wma
