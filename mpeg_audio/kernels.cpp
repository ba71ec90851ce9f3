// The MPEG audio kernel table: the one place that chooses each kernel's form.
#include "mpeg_audio/kernels.h"

#include "common/cpu.h"
#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

const Kernels &portable_kernels() {
  static const Kernels k = {sf_dct64_lanes, kmp123d_sf_wndowing, kmp123d_imdct36, kmp123d_imdct12,
                                 kmp123d_alias_reduction};
  return k;
}

int runnable_kernels(KernelForms out[kMaxKernelForms]) {
  int n = 0;
  out[n++] = {"portable", portable_kernels(), true};
#ifdef OLMK_MPA_X86
  if (olmk::x86_has_avx2()) {
    // The window's form also needs fused multiply-add; without it the
    // portable window stays.
    Kernels t = portable_kernels();
    t.sf_dct64 = sf_dct64_avx2;
    t.imdct36 = imdct36_avx2;
    t.alias_reduction = alias_reduction_avx2;
    if (__builtin_cpu_supports("fma")) t.sf_wndowing = sf_wndowing_avx2;
    out[n++] = {"avx2", t, olmk::kChooseAvx2};
  }
#endif
#ifdef OLMK_MPA_NEON
  out[n++] = {"neon", {sf_dct64_neon, sf_wndowing_neon, imdct36_neon, imdct12_neon, alias_reduction_neon}, true};
#endif
  return n;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    (void)sf_window_f64();
    KernelForms all[kMaxKernelForms];
    return olmk::widest_selectable(all, runnable_kernels(all));
  }();
  return k;
}

}  // namespace olmk::mpa
