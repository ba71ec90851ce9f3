// Polyphase synthesis: a 32-point fast DCT per slot into the channel's ring,
// then a 16-tap window per output over the ring. Stage 1 and the output sums
// of the DCT wrap, stages 2 to 5 saturate: the PCM depends on exactly these
// truncations.
#include <cstdint>
#include <cstring>

#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/kernels.h"
#include "mpeg_audio/synth_dct.h"
#include "mpeg_audio/records.h"

using namespace olmk::mpa;
using olmk::add_wrap;
using olmk::sat_add;
using olmk::sat_shl;
using olmk::sat_sub;
using olmk::shl_wrap;
using olmk::sub_wrap;

namespace {

constexpr int kRingHalf = 17 * 16;       // values per half
constexpr int kRingChannel = 2 * kRingHalf;

}  // namespace

extern "C" {

// Block contract: 32 inputs at stride 18; A[0..15] and B[0..16] at stride 16.
KCMN_API void kmp123d_sf_dct64(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  int32_t x[32], y[32];
  for (int k = 0; k < 32; ++k) x[k] = in[18 * k];

  for (int i = 0; i < 16; ++i) {
    y[i] = add_wrap(x[i], x[31 - i]);
    y[16 + i] = shl_wrap(mul_q31(sub_wrap(x[i], x[31 - i]), C[i]), kmp123d_tbl_sf_dct64_shf16[i]);
  }
  for (int g = 0; g < 32; g += 16) {
    for (int i = 0; i < 8; ++i) {
      x[g + i] = sat_add(y[g + i], y[g + 15 - i]);
      x[g + 8 + i] = shl_wrap(mul_q31(sat_sub(y[g + i], y[g + 15 - i]), C[16 + i]), kmp123d_tbl_sf_dct64_shf8[i]);
    }
  }
  for (int g = 0; g < 32; g += 8) {
    for (int i = 0; i < 4; ++i) {
      y[g + i] = sat_add(x[g + i], x[g + 7 - i]);
      y[g + 4 + i] = sat_shl(mul_q31(sat_sub(x[g + i], x[g + 7 - i]), C[24 + i]), kmp123d_tbl_sf_dct64_shf4[i]);
    }
  }
  // Stage 4 on: y holds the stage-3 values.
  sf_dct64_finish(y, out_a, out_b);
}

namespace {

// The window as doubles (built once, with the kernel table). Every tap is a multiple of 2^14 below 2^31, so a
// product with a ring word has at most 49 significant bits, and every partial
// sum of a row is a multiple of 2^14 below 1.37 * 2^62 (the largest row's
// magnitudes sum to 1.37 * 2^31): all of them are exact in a double, in any
// order. The sums are thus the exact 64-bit integer sums, taken two lanes at a
// time where the machine has vector doubles and no 64-bit integer products.
// The top word of the exact sum, then the output shift.
inline int32_t window_out(double s) { return sat_shl(static_cast<int32_t>(static_cast<int64_t>(s) >> 32), 6); }

// Pairs of doubles: vector code on every machine that has it, two scalar
// operations elsewhere.
typedef double F64x2 __attribute__((vector_size(16)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef int64_t I64x2 __attribute__((vector_size(16)));

// The taps come from a table whose rows start on 16-byte boundaries for the
// ring index's parity, so each pair is one aligned load (a memory operand of
// the multiply rather than a load of its own).
inline F64x2 taps2(const double *p) { return *reinterpret_cast<const F64x2 *>(__builtin_assume_aligned(p, 16)); }
// Ring words p[0] and p[1] as a pair of doubles. Where the two words after
// them are in the buffer too (wide = true), four are loaded and the upper two
// dropped, which compilers turn into one conversion straight from memory.
inline F64x2 widen2(const int32_t *p, bool wide) {
  I32x4 v;
  if (wide) {
    std::memcpy(&v, p, sizeof v);
  } else {
    int64_t w;
    std::memcpy(&w, p, sizeof w);
    v = reinterpret_cast<I32x4>(I64x2{w, 0});
  }
  const F64x4 d = __builtin_convertvector(v, F64x4);
  return F64x2{d[0], d[1]};
}
// A ring row as eight pairs of doubles; the row's last pair is loaded alone
// (row 16 ends the buffer).
inline void widen16(const int32_t *row, F64x2 *v) {
  for (int q = 0; q < 7; ++q) v[q] = widen2(row + 2 * q, true);
  v[7] = widen2(row + 14, false);
}

// 16 exact products as two partial sums.
inline F64x2 dot16(const F64x2 *v, const double *w) {
  F64x2 a = v[0] * taps2(w), b = v[1] * taps2(w + 2);
  for (int q = 2; q < 8; q += 2) {
    a += v[q] * taps2(w + 2 * q);
    b += v[q + 1] * taps2(w + 2 * q + 2);
  }
  return a + b;
}

// Two outputs from their partial sums, the pairs added across in one step.
inline void put2(F64x2 a, F64x2 b, int32_t *out_a, int32_t *out_b) {
  const F64x2 s = F64x2{a[0], b[0]} + F64x2{a[1], b[1]};
  *out_a = window_out(s[0]);
  *out_b = window_out(s[1]);
}

}  // namespace

// Block contract: a ring half of 17 rows x 16 columns, index 0..15, 32 outputs at stride 18.
KCMN_API void kmp123d_sf_wndowing(const int32_t *half, int32_t index, int32_t *out) {
  const int i = index & 15;
  const double *W = sf_window_f64_parity(i & 1) + 16 - i - (i & 1);
  F64x2 v[8], u[8];
  // Row 0 holds one output; so does row 16, whose taps of the other parity
  // are zero in the table (their products add nothing).
  widen16(half, v);
  widen16(half + 16 * 16, u);
  put2(dot16(v, W), dot16(u, W + 512), out, out + 18 * 16);
  // Rows 1..15 give two outputs each, from one conversion of the row.
  for (int r = 1; r < 16; ++r) {
    widen16(half + 16 * r, v);
    put2(dot16(v, W + 32 * r), dot16(v, W + 32 * (16 + r)), out + 18 * r, out + 18 * (32 - r));
  }
}

}  // extern "C"

namespace olmk::mpa {

namespace {

// The window as doubles twice: as stored, and one tap on, so that the taps of
// either ring-index parity start on a 16-byte boundary. Row 16's output reads
// only its odd taps; the others are zero here.
struct WindowF64 {
  alignas(64) double w[2][1024];
};

const WindowF64 &window_f64() {
  static const WindowF64 t = [] {
    WindowF64 r{};
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k + p < 1024; ++k) {
        const int m = k + p;
        const bool unread = m >= 512 && m < 544 && (m & 1) == 0;
        r.w[p][k] = unread ? 0.0 : kmp123d_tbl_sf_win[m];
      }
    return r;
  }();
  return t;
}

}  // namespace

const double *sf_window_f64() { return window_f64().w[0]; }
const double *sf_window_f64_parity(int parity) { return window_f64().w[parity]; }

// The ring index lives in bits 2..5 of sf_ring, so the base must be 64-byte aligned.
int32_t *synthesis_ring_base(kmp123d_work *w) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(w->sf_ring_buf);
  const uintptr_t base = (a + 60) & ~uintptr_t{63};
  return w->sf_ring_buf + (base - a) / sizeof(int32_t);
}

void polyphase_synthesis(kmp123d_hdl *h, kmp123d_work *w) {
  const int blocks = h->layer_id == 2 ? 3 : h->granules;
  const int slots = h->layer_id == 1 ? 18 : 12;
  const int nch = h->channels == 2 ? 2 : 1;
  int32_t *base = synthesis_ring_base(w);
  const Kernels &k = kernels();
  for (int b = 0; b < blocks; ++b) {
    const int i0 = static_cast<int>((w->sf_ring - base) & 15);
    for (int c = 0; c < nch; ++c) {
      int32_t *ring = base + c * kRingChannel;
      int i = i0;
      for (int t = 0; t < slots; ++t) {
        i = (i + 15) & 15;
        int32_t *p = ring + (i & 1) * kRingHalf;
        int32_t *q = ring + ((i & 1) ^ 1) * kRingHalf;
        int32_t *col = w->pcm + b * 1152 + c * 576 + t;
        k.sf_dct64(col, p + i, q + i);
        k.sf_wndowing(p, i, col);
      }
      if (c == 0) w->sf_ring = base + ((i0 - slots) & 15);
    }
  }
}

}  // namespace olmk::mpa
