// Shared body of the sixteen output functions: one frame of 32-bit PCM from
// the sample block to 16- or 8-bit samples, interleaved in buffer 0 or one
// plane per channel in buffers 1 and 2. The geometry is a template constant
// so every loop has a fixed trip count.
#pragma once

#include <cstdint>

#include "mpeg_audio/fixed_point.h"

namespace olmk {
namespace mpa {

template <typename S, int Shift, int Blocks, int Slots, int Coded, bool Planar>
inline void mux_frame(const int32_t *pcm, int32_t out_ch, void *const *buf) {
  S *o0 = static_cast<S *>(Planar ? buf[1] : buf[0]);
  S *o1 = (Planar && out_ch == 2) ? static_cast<S *>(buf[2]) : nullptr;
  int n = 0;
  for (int b = 0; b < Blocks; ++b) {
    for (int t = 0; t < Slots; ++t) {
      const int32_t *col = pcm + b * 1152 + t;
      for (int k = 0; k < 32; ++k, ++n) {
        const int32_t r0 = round_off(col[18 * k]);
        if (Coded == 1) {
          const S v = static_cast<S>(r0 >> Shift);
          if (out_ch == 1) {
            o0[n] = v;
          } else if (Planar) {
            o0[n] = v;
            o1[n] = v;
          } else {
            o0[2 * n] = v;
            o0[2 * n + 1] = v;
          }
        } else {
          const int32_t r1 = round_off(col[576 + 18 * k]);
          if (out_ch == 1) {
            o0[n] = static_cast<S>(((r0 >> Shift) + (r1 >> Shift)) >> 1);
          } else if (Planar) {
            o0[n] = static_cast<S>(r0 >> Shift);
            o1[n] = static_cast<S>(r1 >> Shift);
          } else {
            o0[2 * n] = static_cast<S>(r0 >> Shift);
            o0[2 * n + 1] = static_cast<S>(r1 >> Shift);
          }
        }
      }
    }
  }
}

// Depth and channel count are decided once per call; other channel counts write nothing.
template <int Blocks, int Slots, int Coded, bool Planar>
inline void mux(const int32_t *pcm, int32_t out_ch, int32_t bits, void *const *buf) {
  if (out_ch != 1 && out_ch != 2) return;
  if (bits == 16)
    mux_frame<int16_t, 16, Blocks, Slots, Coded, Planar>(pcm, out_ch, buf);
  else
    mux_frame<int8_t, 24, Blocks, Slots, Coded, Planar>(pcm, out_ch, buf);
}

}  // namespace mpa
}  // namespace olmk
