// WMA Pro streams of lossless sub-frames from the test-side writer: a recipe
// (format, tiling, which prediction stages), its frames and the samples a
// decoder must rebuild from them (pro_lossless_writer.h's model).
#pragma once

#include <cstdint>
#include <vector>

#include "wma/support/pro_writer.h"

namespace wma_writer {

struct LosslessRecipe {
  const char *name;
  int channels;
  uint32_t mask;
  int bits;
  uint32_t rate;
  std::vector<int> tiling;  // sub-frame sizes of every frame, every channel
  bool lpc_syntax;
  int verbatim_every;       // 1: every sub-frame verbatim; k > 1: sub-frames 1, 1 + k, ...; 0: none
  int reset_every;          // a reset every k-th sub-frame
  std::vector<CascadeFilter> cascade;  // channel c takes the first 1 + (c + g) mod size filters in sub-frame g
  int c;                    // first-order coefficient (LPC syntax off)
  int q;                    // quantisation factor
  int lpc_order;            // 0: LPC filter off (LPC syntax on)
  int uncoded;              // a channel sent uncoded in every second sub-frame, -1 none
  bool half_rate;
};

// Music-like samples with full-scale peaks, both extremes included.
std::vector<std::vector<int32_t>> lossless_source(int channels, int bits, int64_t n, uint32_t rate);

// The stream format of a recipe (large packets: lossless frames are long).
ProFormat lossless_format(const LosslessRecipe &k);

// The frames of a recipe over `src` (whole frames of it) and, per channel,
// the samples a decoder rebuilds from them.
std::vector<FrameSyntax> lossless_frames(const LosslessRecipe &k, const ProFormat &f, int frames,
                                         const std::vector<std::vector<int32_t>> &src,
                                         std::vector<std::vector<int32_t>> &rebuilt);

}  // namespace wma_writer
