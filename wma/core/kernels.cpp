// The WMA kernel table: the one place that chooses each kernel's form.
#include "wma/core/kernels.h"

namespace olmk::wma {

const Kernels &portable_kernels() {
  static const Kernels k = {fft_stage_portable, pre_rotate_portable, post_rotate_portable,
                              window_turn_portable};
  return k;
}

#ifdef OLMK_WMA_X86
namespace {

bool has_avx2() {
#ifdef OLMK_NO_AVX2
  return false;
#else
  return __builtin_cpu_supports("avx2");
#endif
}

}  // namespace
#endif

int runnable_kernels(KernelForms out[kMaxKernelForms]) {
  int n = 0;
  out[n++] = {"portable", portable_kernels()};
#ifdef OLMK_WMA_SSE2
  out[n++] = {"sse2", {fft_stage_sse2, pre_rotate_sse2, post_rotate_sse2, window_turn_sse2}};
#endif
#ifdef OLMK_WMA_X86
  if (has_avx2()) out[n++] = {"avx2", {fft_stage_avx2, pre_rotate_avx2, post_rotate_avx2, window_turn_avx2}};
#endif
#ifdef OLMK_WMA_NEON
  out[n++] = {"neon", {fft_stage_neon, pre_rotate_neon, post_rotate_neon, window_turn_neon}};
#endif
  return n;
}

// The last runnable form is the widest.
const Kernels &kernels() {
  static const Kernels k = [] {
    KernelForms all[kMaxKernelForms];
    return all[runnable_kernels(all) - 1].forms;
  }();
  return k;
}

}  // namespace olmk::wma
