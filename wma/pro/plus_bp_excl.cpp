// Base plus exclusive tiles: the spectrum from the base's coded bandwidth on,
// with base plus's own channel groups, steps and scale factors.
#include <cstdio>

#include "wma/pro/plus_bp.h"

namespace wma {

int32_t bp_exclusive_tile(DecCtx *) {
  std::fprintf(stderr, "WMA Pro: base-plus exclusive tile decoding is not available\n");
  return kErrNotSupported;
}

}  // namespace wma
