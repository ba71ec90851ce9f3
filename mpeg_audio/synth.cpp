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

// GCC's cost model leaves the products' loops of the vector DCT scalar,
// multiplying each lane by its factor apart; they run faster in vectors.
#if defined(__GNUC__) && !defined(__clang__)
#define OLMK_VECTORISE_PRODUCTS __attribute__((optimize("vect-cost-model=unlimited")))
#else
#define OLMK_VECTORISE_PRODUCTS
#endif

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

}  // extern "C"

namespace olmk::mpa {

namespace {

// The DCT four lanes at a time in vectors of words. Where every input is
// below 2^25 in magnitude, no saturating step of the DCT can reach the int32
// bounds (the largest gain of any value of stages 2 to 4 over the inputs'
// bound is 50.7, and 50.7 * 2^25 < 2^31; stage 1 cannot wrap either), so
// those steps are the plain sums and shifts; other blocks take the scalar
// form. Sums and products wrap in unsigned lanes.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t S32x4 __attribute__((vector_size(16)));
constexpr uint32_t kDctFastBound = 1u << 25;

inline U32x4 reversed(U32x4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
// mul_q31 by factors c in [0, 2^31): a with its sign bit flipped is a +
// 2^31, whose product with c is a c + 2^31 c, so bits 31..62 of the
// unsigned product less c are floor(a c / 2^31) (no sign masks). Written as
// a loop over words, which GCC turns into the baseline's unsigned widening
// multiplies.
inline U32x4 q31_by_nonneg(U32x4 a, U32x4 c) {
  uint32_t va[4], vc[4], vh[4];
  std::memcpy(va, &a, sizeof va);
  std::memcpy(vc, &c, sizeof vc);
  for (int l = 0; l < 4; ++l) vh[l] = static_cast<uint32_t>((static_cast<uint64_t>(va[l] ^ 0x80000000u) * vc[l]) >> 31);
  U32x4 h;
  std::memcpy(&h, vh, sizeof h);
  return h - c;
}
// The same for a factor of any sign: a negative c's word is c + 2^32, whose
// product holds 2^32 (a + 2^31) more, 2 (a + 2^31) in bits 31..62.
inline U32x4 q31_by_any(U32x4 a, U32x4 c) {
  const U32x4 u = a ^ 0x80000000u;
  return q31_by_nonneg(a, c) - (reinterpret_cast<U32x4>(reinterpret_cast<S32x4>(c) >> 31) & (u + u));
}
inline U32x4 splat(int32_t c) { return U32x4{} + static_cast<uint32_t>(c); }

// The DCT's factors by lane, built once with the kernel table (a table the
// compiler cannot see into, so that it keeps the products in vectors
// instead of multiplying each lane by its constant apart).
struct DctLanes {
  U32x4 c16[4], c8[2], c4, c28, c29, c30, c31;
};
const DctLanes &dct_lanes() {
  static const DctLanes t = [] {
    const int32_t *C = kmp123d_tbl_sf_dct64_coef;
    DctLanes r{};
    for (int l = 0; l < 4; ++l) {
      for (int q = 0; q < 4; ++q) {
        r.c16[q][l] = static_cast<uint32_t>(C[4 * q + l]);
      }
      for (int q = 0; q < 2; ++q) {
        r.c8[q][l] = static_cast<uint32_t>(C[16 + 4 * q + l]);
      }
      r.c4[l] = static_cast<uint32_t>(C[24 + l]);
    }
    r.c28 = splat(C[28]);
    r.c29 = splat(C[29]);
    r.c30 = splat(C[30]);
    r.c31 = splat(C[31]);
    return r;
  }();
  return t;
}

// Four words at stride 18.
inline U32x4 gather4(const int32_t *p) {
  return U32x4{static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[18]), static_cast<uint32_t>(p[36]),
               static_cast<uint32_t>(p[54])};
}
// v, or its complement where negative: below 2^25 exactly where v lies in
// [-2^25, 2^25).
inline U32x4 magnitude_bits(U32x4 v) { return v ^ reinterpret_cast<U32x4>(reinterpret_cast<S32x4>(v) >> 31); }

// A shift table's four words from p as factors 2^s (constants to the
// compiler, which folds the factors of 1).
inline U32x4 pow2_lanes(const int32_t *p) { return U32x4{1u << p[0], 1u << p[1], 1u << p[2], 1u << p[3]}; }

inline void store_pairs(int32_t *out, U32x4 even, U32x4 odd) {
  const U32x4 lo = __builtin_shufflevector(even, odd, 0, 4, 1, 5), hi = __builtin_shufflevector(even, odd, 2, 6, 3, 7);
  std::memcpy(out, &lo, sizeof lo);
  std::memcpy(out + 4, &hi, sizeof hi);
}

}  // namespace

// Block contract: as kmp123d_sf_dct64's.
OLMK_VECTORISE_PRODUCTS void sf_dct64_lanes(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  U32x4 x[8], y[8];
  U32x4 big{};
  for (int q = 0; q < 8; ++q) {
    x[q] = gather4(in + 72 * q);
    big |= magnitude_bits(x[q]);
  }
  const U32x4 big2 = big | __builtin_shufflevector(big, big, 2, 3, 0, 1);
  if ((big2[0] | big2[1]) >= kDctFastBound) {
    kmp123d_sf_dct64(in, out_a, out_b);
    return;
  }
  const DctLanes &k = dct_lanes();
  // Stage 1: i against 31 - i.
  for (int q = 0; q < 4; ++q) {
    const U32x4 r = reversed(x[7 - q]);
    y[q] = x[q] + r;
    y[4 + q] = q31_by_nonneg(x[q] - r, k.c16[q]) * pow2_lanes(kmp123d_tbl_sf_dct64_shf16 + 4 * q);
  }
  // Stage 2: within each half, i against 15 - i.
  for (int h = 0; h < 8; h += 4) {
    for (int q = 0; q < 2; ++q) {
      const U32x4 a = y[h + q], r = reversed(y[h + 3 - q]);
      x[h + q] = a + r;
      x[h + 2 + q] = q31_by_nonneg(a - r, k.c8[q]) * pow2_lanes(kmp123d_tbl_sf_dct64_shf8 + 4 * q);
    }
  }
  // Stage 3: within each group of eight, i against 7 - i.
  for (int g = 0; g < 8; g += 2) {
    const U32x4 a = x[g], r = reversed(x[g + 1]);
    y[g] = a + r;
    y[g + 1] = q31_by_nonneg(a - r, k.c4) * pow2_lanes(kmp123d_tbl_sf_dct64_shf4);
  }
  // Stage 4 on the eight groups of four, a group to a lane: the groups'
  // words transposed, four groups at a time.
  alignas(16) int32_t S[16], D[16];
  for (int h = 0; h < 2; ++h) {
    const U32x4 *g = y + 4 * h;
    const U32x4 t0 = __builtin_shufflevector(g[0], g[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(g[2], g[3], 0, 4, 1, 5);
    const U32x4 t2 = __builtin_shufflevector(g[0], g[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(g[2], g[3], 2, 6, 3, 7);
    const U32x4 a0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5), a1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    const U32x4 a2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5), a3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    const U32x4 u0 = a0 + a3, v0 = a1 + a2;
    const U32x4 u1 = q31_by_nonneg(a0 - a3, k.c28);
    const U32x4 m1 = q31_by_nonneg(a1 - a2, k.c29);
    const U32x4 v1 = m1 + m1;
    store_pairs(S + 8 * h, u0 + v0, u1 + v1);
    store_pairs(D + 8 * h, q31_by_nonneg(u0 - v0, k.c30), q31_by_any(v1 - u1, k.c31));
  }
  sf_dct64_sums(S, D, out_a, out_b);
}

}  // namespace olmk::mpa

extern "C" {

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

const double *sf_window_f64() {
  (void)dct_lanes();
  return window_f64().w[0];
}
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
