// 128-bit forms of the WMA kernels for every x86-64 processor (SSE2 is part
// of the architecture's baseline, so they need no run-time check). SSE2 has
// only an unsigned 32x32->64 product; the signed one differs from it by
// 2^32 (sa b + sb a) modulo 2^64, sa and sb the operands' sign bits, so a
// high word is the unsigned one less that correction, modulo 2^32. A Q30
// result (bits 30..61) comes cheaper from the operands with their sign bits
// flipped (see Flipped). Every result is the portable form's bit for bit.
// Points are split into real and imaginary registers, four butterflies or
// rotations a step.
#include "wma/core/kernels.h"

#ifdef OLMK_WMA_SSE2
#include "common/sse2_lanes.h"

namespace olmk::wma {

namespace {

using sse2::kEvenWords;
using sse2::kOddWords;
using sse2::load;
using sse2::pick;
using sse2::sign_fix;
using sse2::store;

// The products below leave their lanes in the order 0 2 1 3; this puts them
// back (the order is its own inverse).
inline __m128i unpermute(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)); }

inline __m128i odd(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 1, 1)); }

// Q30 products without sign corrections: with a' = a + 2^31 and b' = b + 2^31
// (sign bits flipped, so both read as unsigned), ab = a'b' - 2^31 (a' + b') +
// 2^62, and the offsets are whole multiples of 2^30: bits 30..61 of ab are
// those of the unsigned a'b' less 2 (a + b), modulo 2^32, for every pair of
// words. A factor is kept flipped beside its odd lanes moved down, which the
// unsigned multiply of lanes 0 and 2 reads.
struct Flipped {
  __m128i v, odd;
};
inline Flipped flipped(__m128i a) {
  const __m128i f = _mm_xor_si128(a, _mm_set1_epi32(INT32_MIN));
  return {f, odd(f)};
}

// Bits 30..61 of the unsigned products of flipped factors, lanes 0 2 1 3.
inline __m128i q30_flipped(Flipped a, Flipped b) {
  return pick<kEvenWords>(_mm_srli_epi64(_mm_mul_epu32(a.v, b.v), 30),
                          _mm_srli_epi64(_mm_mul_epu32(a.odd, b.odd), 30));
}

// The twiddles (c, s) of four lanes, flipped, with c - s and c + s (the
// offsets of the rotation's two outputs).
struct Rotation {
  Flipped c, s;
  __m128i diff, sum;
};
inline Rotation rotation(__m128i c, __m128i s) {
  return {flipped(c), flipped(s), _mm_sub_epi32(c, s), _mm_add_epi32(c, s)};
}

// (dr, di) turned by the rotation: c dr - s di and c di + s dr, every product
// truncated to Q30, the sums wrapping.
inline void rotate(const Rotation &t, __m128i &dr, __m128i &di) {
  const Flipped r = flipped(dr), i = flipped(di);
  const __m128i re = _mm_sub_epi32(unpermute(_mm_sub_epi32(q30_flipped(t.c, r), q30_flipped(t.s, i))),
                                   _mm_slli_epi32(_mm_add_epi32(t.diff, _mm_sub_epi32(dr, di)), 1));
  const __m128i im = _mm_sub_epi32(unpermute(_mm_add_epi32(q30_flipped(t.c, i), q30_flipped(t.s, r))),
                                   _mm_slli_epi32(_mm_add_epi32(t.sum, _mm_add_epi32(dr, di)), 1));
  dr = re;
  di = im;
}

// ab + cd of Q30 products, in lane order.
inline __m128i q30_sum(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_sub_epi32(
      unpermute(_mm_add_epi32(q30_flipped(flipped(a), flipped(b)), q30_flipped(flipped(c), flipped(d)))),
      _mm_slli_epi32(_mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d)), 1));
}

// High words of the unsigned products, lanes 0 2 1 3.
inline __m128i hi_unsigned(__m128i a, __m128i b) {
  return pick<kOddWords>(_mm_mul_epu32(a, b), _mm_mul_epu32(odd(a), odd(b)));
}

// The doubled high words of ab - cd and ab + cd: a sum of high words doubled
// once wraps as doubling each would.
inline __m128i hi_diff2(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_slli_epi32(_mm_sub_epi32(unpermute(_mm_sub_epi32(hi_unsigned(a, b), hi_unsigned(c, d))),
                                      _mm_sub_epi32(sign_fix(a, b), sign_fix(c, d))),
                        1);
}
inline __m128i hi_sum2(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_slli_epi32(_mm_sub_epi32(unpermute(_mm_add_epi32(hi_unsigned(a, b), hi_unsigned(c, d))),
                                      _mm_add_epi32(sign_fix(a, b), sign_fix(c, d))),
                        1);
}

// Which lanes of a butterfly step take no rotation: none, lane 0 alone (a
// group's first butterfly, kept by one move), or those `keep` sets.
enum class Unturned { kNone, kFirst, kMasked };

// Four butterflies: the points at u0 and u1 (two each) with their partners
// at v0 and v1, the differences turned by t lane by lane except in the
// lanes kKeep leaves unturned.
template <Unturned kKeep>
inline void butterflies(int32_t *u0, int32_t *u1, int32_t *v0, int32_t *v1, const Rotation &t, __m128i keep) {
  const __m128i a0 = _mm_srai_epi32(load(u0), 1), a1 = _mm_srai_epi32(load(u1), 1);
  const __m128i b0 = _mm_srai_epi32(load(v0), 1), b1 = _mm_srai_epi32(load(v1), 1);
  store(u0, _mm_add_epi32(a0, b0));
  store(u1, _mm_add_epi32(a1, b1));
  const __m128i d0 = _mm_sub_epi32(a0, b0), d1 = _mm_sub_epi32(a1, b1);
  const __m128i dr = pick<kEvenWords>(d0, d1), di = pick<kOddWords>(d0, d1);
  __m128i re = dr, im = di;
  rotate(t, re, im);
  if constexpr (kKeep == Unturned::kFirst) {
    auto first_of = [](__m128i kept, __m128i turned) {
      return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(turned), _mm_castsi128_ps(kept)));
    };
    re = first_of(dr, re);
    im = first_of(di, im);
  } else if constexpr (kKeep == Unturned::kMasked) {
    re = _mm_or_si128(_mm_and_si128(keep, dr), _mm_andnot_si128(keep, re));
    im = _mm_or_si128(_mm_and_si128(keep, di), _mm_andnot_si128(keep, im));
  }
  store(v0, _mm_unpacklo_epi32(re, im));
  store(v1, _mm_unpackhi_epi32(re, im));
}

// |v| as unsigned (-2^31 gives 2^31).
inline __m128i magnitude(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

inline __m128i reversed(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

}  // namespace

void fft_stage_sse2(int32_t *x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  if (half >= 4) {
    // Four twiddles at a time across every group: their flipped forms,
    // sums and differences are made once (the stores to x could alias the
    // twiddles, so the compiler cannot hoist them out of a group loop).
    const __m128i none = _mm_setzero_si128();
    for (int32_t k = 0; k < half; k += 4) {
      const Rotation t = rotation(load(cw + k), load(sw + k));
      int32_t *u = x + 2 * k, *v = x + 2 * (k + half);
      if (k == 0) {
        for (int32_t g = 0; g < n; g += m)
          butterflies<Unturned::kFirst>(u + 2 * g, u + 2 * g + 4, v + 2 * g, v + 2 * g + 4, t, none);
      } else {
        for (int32_t g = 0; g < n; g += m)
          butterflies<Unturned::kNone>(u + 2 * g, u + 2 * g + 4, v + 2 * g, v + 2 * g + 4, t, none);
      }
    }
    return;
  }
  if (n < 8) {
    fft_stage_portable(x, n, m, cw, sw);
    return;
  }
  // Groups of four points, whose second butterfly alone is rotated, by
  // (cw[1], sw[1]): four groups a step, their rotated differences gathered
  // into one register pair; two groups a step where fewer are left.
  const Rotation t1 = rotation(_mm_set1_epi32(cw[1]), _mm_set1_epi32(sw[1]));
  int32_t g = 0;
  for (; g + 16 <= n; g += 16) {
    int32_t *p = x + 2 * g;
    __m128i d[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i a = _mm_srai_epi32(load(p + 8 * j), 1), b = _mm_srai_epi32(load(p + 8 * j + 4), 1);
      store(p + 8 * j, _mm_add_epi32(a, b));
      d[j] = _mm_sub_epi32(a, b);
    }
    // The second point of each difference pair: real and imaginary parts.
    const __m128i t01 = pick<_MM_SHUFFLE(3, 2, 3, 2)>(d[0], d[1]), t23 = pick<_MM_SHUFFLE(3, 2, 3, 2)>(d[2], d[3]);
    __m128i re = pick<kEvenWords>(t01, t23), im = pick<kOddWords>(t01, t23);
    rotate(t1, re, im);
    const __m128i r01 = _mm_unpacklo_epi32(re, im), r23 = _mm_unpackhi_epi32(re, im);
    store(p + 4, _mm_unpacklo_epi64(d[0], r01));
    store(p + 12, _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(d[1]), _mm_castsi128_pd(r01), 2)));
    store(p + 20, _mm_unpacklo_epi64(d[2], r23));
    store(p + 28, _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(d[3]), _mm_castsi128_pd(r23), 2)));
  }
  const Rotation t = rotation(_mm_set_epi32(cw[1], 0, cw[1], 0), _mm_set_epi32(sw[1], 0, sw[1], 0));
  const __m128i first = _mm_set_epi32(0, -1, 0, -1);
  for (; g < n; g += 8) {
    int32_t *p = x + 2 * g;
    butterflies<Unturned::kMasked>(p, p + 8, p + 4, p + 12, t, first);
  }
}

// Four groups a step (the contract's sizes have a multiple of four): their
// stage as fft_stage_sse2's groups of four, then each group's two pairs
// side by side, their sums and differences stored point by point.
void fft_last_two_sse2(int32_t *x, int32_t *out, int32_t L, int32_t c, int32_t s) {
  const int32_t n = 1 << L, shift = kReversalBits + 2 - L;
  const Rotation t = rotation(_mm_set1_epi32(c), _mm_set1_epi32(s));
  auto store_lo = [](int32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); };
  auto store_hi = [](int32_t *p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double *>(p), _mm_castsi128_pd(v)); };
  for (int32_t g = 0; g < n / 4; g += 4) {
    const int32_t *p = x + 8 * g;
    __m128i sum[4], d[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i a = _mm_srai_epi32(load(p + 8 * j), 1), b = _mm_srai_epi32(load(p + 8 * j + 4), 1);
      sum[j] = _mm_add_epi32(a, b);
      d[j] = _mm_sub_epi32(a, b);
    }
    const __m128i t01 = pick<_MM_SHUFFLE(3, 2, 3, 2)>(d[0], d[1]), t23 = pick<_MM_SHUFFLE(3, 2, 3, 2)>(d[2], d[3]);
    __m128i re = pick<kEvenWords>(t01, t23), im = pick<kOddWords>(t01, t23);
    rotate(t, re, im);
    const __m128i r01 = _mm_unpacklo_epi32(re, im), r23 = _mm_unpackhi_epi32(re, im);
    const __m128i diff[4] = {_mm_unpacklo_epi64(d[0], r01),
                             _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(d[1]), _mm_castsi128_pd(r01), 2)),
                             _mm_unpacklo_epi64(d[2], r23),
                             _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(d[3]), _mm_castsi128_pd(r23), 2))};
    for (int j = 0; j < 4; ++j) {
      // The pairs' first points, then their second: (0, 2) and (1, 3).
      const __m128i first = _mm_unpacklo_epi64(sum[j], diff[j]), second = _mm_unpackhi_epi64(sum[j], diff[j]);
      const __m128i plus = _mm_add_epi32(first, second), minus = _mm_sub_epi32(first, second);
      int32_t *o = out + 2 * (kBitReversal.v[g + j] >> shift);
      store_lo(o, plus);
      store_hi(o + n / 2, plus);
      store_lo(o + n, minus);
      store_hi(o + 3 * n / 2, minus);
    }
  }
}

// Four rotations a step (the contract's sizes are multiples of four); the
// imaginary parts come from the far end, four points read and reversed.
void pre_rotate_sse2(int32_t *y, const int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  for (int32_t k = 0; k < half; k += 4) {
    const int32_t *back = x + 2 * (half - 4 - k);
    const __m128i a = load(ta + k), b = load(tb + k);
    const __m128i r = sse2::real_parts(load(x + 2 * k), load(x + 2 * k + 4));
    const __m128i i = reversed(sse2::imag_parts(load(back), load(back + 4)));
    sse2::store_complex(y + 2 * k, hi_diff2(a, r, b, i), hi_sum2(b, r, a, i));
  }
}

// Four pairs of rotations a step (the contract's sizes are multiples of
// four); the back points are read and written four at a time, reversed.
uint32_t post_rotate_sse2(int32_t *x, const int32_t *ta, const int32_t *tb, int32_t half) {
  const int32_t pairs = half / 2;
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int32_t j = 0; j < pairs; j += 4) {
    int32_t *back = x + 2 * (half - 4 - j);
    const __m128i f0 = load(x + 2 * j), f1 = load(x + 2 * j + 4), b0 = load(back), b1 = load(back + 4);
    const __m128i fr = pick<kEvenWords>(f0, f1), fi = pick<kOddWords>(f0, f1);
    const __m128i a = load(ta + j), b = load(tb + j), na = load(ta + j + 1), nb = load(tb + j + 1);
    const __m128i r = reversed(sse2::real_parts(b0, b1)), i = reversed(sse2::imag_parts(b0, b1));
    const __m128i o0 = hi_diff2(a, fr, b, fi);
    const __m128i o1 = hi_sum2(nb, i, na, r);
    const __m128i o2 = hi_sum2(na, i, _mm_sub_epi32(zero, nb), r);
    const __m128i o3 = hi_diff2(_mm_sub_epi32(zero, b), fr, a, fi);
    store(x + 2 * j, _mm_unpacklo_epi32(o0, o1));
    store(x + 2 * j + 4, _mm_unpackhi_epi32(o0, o1));
    sse2::store_complex(back, reversed(o2), reversed(o3));
    acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(magnitude(o0), magnitude(o1)),
                                         _mm_or_si128(magnitude(o2), magnitude(o3))));
  }
  const __m128i q = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(q, _mm_srli_si128(q, 4))));
}

void window_turn_sse2(int32_t *lo, int32_t *hi, const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift) {
  const __m128i zero = _mm_setzero_si128(), count = _mm_cvtsi32_si128(shift);
  int32_t j = 0;
  for (; j + 4 <= len; j += 4) {
    const __m128i x = load(lo + j), y = reversed(load(hi - j - 3)), c = load(wc + j), s = load(ws + j);
    store(lo + j, _mm_sra_epi32(q30_sum(x, c, y, _mm_sub_epi32(zero, s)), count));
    store(hi - j - 3, reversed(_mm_sra_epi32(q30_sum(x, s, y, c), count)));
  }
  if (j < len) window_turn_portable(lo + j, hi - j, wc + j, ws + j, len - j, shift);
}

}  // namespace olmk::wma

#endif
