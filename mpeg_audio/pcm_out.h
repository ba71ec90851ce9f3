// Shared body of the sixteen output functions: one frame of 32-bit PCM from
// the sample block to 16- or 8-bit samples, interleaved in buffer 0 or one
// plane per channel in buffers 1 and 2. The geometry is a template constant
// so every loop has a fixed trip count.
//
// The block holds each subband's slots in a row (stride 18) while the output
// runs slot by slot across the subbands: a transposition. It is taken in tiles
// of four subbands by two slots, two words from each of four rows swapped into
// two vectors of four, so every load and store moves whole vectors instead of
// gathering one word per subband.
#pragma once

#include <cstdint>
#include <cstring>

#include "mpeg_audio/fixed_point.h"

namespace olmk {
namespace mpa {

namespace pcm_vec {

typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef int64_t I64x2 __attribute__((vector_size(16)));

// round_off on four lanes: x + 0x8000, INT32_MAX where that would pass it.
inline I32x4 round_off4(I32x4 x) {
  const I32x4 top = x > (INT32_MAX - 0x8000);
  const I32x4 r = reinterpret_cast<I32x4>(reinterpret_cast<U32x4>(x) + 0x8000u);
  return (r & ~top) | (top & INT32_MAX);
}

// Slots t and t + 1 of four subband rows (row stride 18), rounded and shifted:
// s0 holds slot t of the four subbands, s1 slot t + 1.
inline int64_t two_words(const int32_t *p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int Shift>
inline void tile(const int32_t *p, I32x4 &s0, I32x4 &s1) {
  // Built from 64-bit lanes in registers (not through memory, where two
  // narrow stores and one wide load stall the store forwarding).
  const I32x4 a = reinterpret_cast<I32x4>(I64x2{two_words(p), two_words(p + 18)});
  const I32x4 b = reinterpret_cast<I32x4>(I64x2{two_words(p + 36), two_words(p + 54)});
  s0 = round_off4(__builtin_shufflevector(a, b, 0, 2, 4, 6)) >> Shift;
  s1 = round_off4(__builtin_shufflevector(a, b, 1, 3, 5, 7)) >> Shift;
}

// Four samples (already shifted into the sample's range) to memory.
template <typename S>
inline void store4(S *o, I32x4 v) {
  typedef S Sx4 __attribute__((vector_size(4 * sizeof(S))));
  const Sx4 n = __builtin_convertvector(v, Sx4);
  std::memcpy(o, &n, sizeof n);
}
// Four sample pairs, l and r alternating.
template <typename S>
inline void store4x2(S *o, I32x4 l, I32x4 r) {
  typedef S Sx8 __attribute__((vector_size(8 * sizeof(S))));
  const I32x8 lr = __builtin_shufflevector(l, r, 0, 4, 1, 5, 2, 6, 3, 7);
  const Sx8 n = __builtin_convertvector(lr, Sx8);
  std::memcpy(o, &n, sizeof n);
}

}  // namespace pcm_vec

template <typename S, int Shift, int Blocks, int Slots, int Coded, bool Planar>
inline void mux_frame(const int32_t *pcm, int32_t out_ch, void *const *buf) {
  using namespace pcm_vec;
  static_assert(Slots % 2 == 0, "tiles are two slots wide");
  S *o0 = static_cast<S *>(Planar ? buf[1] : buf[0]);
  S *o1 = (Planar && out_ch == 2) ? static_cast<S *>(buf[2]) : nullptr;
  // Sample n of output channel 0 (and 1) from the two channels' values.
  const auto emit = [&](int n, I32x4 l, I32x4 r) {
    if (out_ch == 1) {
      store4(o0 + n, Coded == 1 ? l : (l + r) >> 1);
    } else if (Planar) {
      store4(o0 + n, l);
      store4(o1 + n, r);
    } else {
      store4x2(o0 + 2 * n, l, r);
    }
  };
  for (int b = 0; b < Blocks; ++b) {
    for (int t = 0; t < Slots; t += 2) {
      for (int k = 0; k < 32; k += 4) {
        const int32_t *p = pcm + b * 1152 + 18 * k + t;
        const int n = (b * Slots + t) * 32 + k;
        I32x4 l0, l1, r0, r1;
        tile<Shift>(p, l0, l1);
        if (Coded == 1) {
          r0 = l0;
          r1 = l1;
        } else {
          tile<Shift>(p + 576, r0, r1);
        }
        emit(n, l0, r0);
        emit(n + 32, l1, r1);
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
