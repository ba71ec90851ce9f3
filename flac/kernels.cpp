// The FLAC kernel table: the one place that chooses each kernel's form.
#include "flac/kernels.h"

#include "olmkac/exports/flac.h"

namespace olmk::flac {

const Kernels &portable_kernels() {
  static const Kernels k = {lpc_wide_portable, lpc_narrow_portable, pack2_s16_portable};
  return k;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    Kernels t = portable_kernels();
#ifdef OLMK_FLAC_NEON
    t.lpc_wide = lpc_wide_neon;
    t.lpc_narrow = lpc_narrow_neon;
    t.pack2_s16 = pack2_s16_neon;
#endif
    return t;
  }();
  return k;
}

}  // namespace olmk::flac
