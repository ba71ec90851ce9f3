// The MPEG audio kernel table: the one place that chooses each kernel's form.
#include "mpeg_audio/kernels.h"

#include "olmkac/exports/mpeg_audio.h"

namespace olmk::mpa {

const Kernels &portable_kernels() {
  static const Kernels k = {kmp123d_sf_dct64, kmp123d_sf_wndowing, kmp123d_imdct36, kmp123d_imdct12,
                                 kmp123d_alias_reduction};
  return k;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    (void)sf_window_f64();
    Kernels t = portable_kernels();
#if defined(OLMK_MPA_X86) && !defined(OLMK_NO_AVX2)
    if (__builtin_cpu_supports("avx2")) {
      t.sf_dct64 = sf_dct64_avx2;
      t.imdct36 = imdct36_avx2;
      t.alias_reduction = alias_reduction_avx2;
      if (__builtin_cpu_supports("fma")) t.sf_wndowing = sf_wndowing_avx2;
    }
#endif
#ifdef OLMK_MPA_NEON
    t.sf_dct64 = sf_dct64_neon;
    t.sf_wndowing = sf_wndowing_neon;
    t.imdct36 = imdct36_neon;
    t.imdct12 = imdct12_neon;
    t.alias_reduction = alias_reduction_neon;
#endif
    return t;
  }();
  return k;
}

}  // namespace olmk::mpa
