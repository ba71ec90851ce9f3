// 128-bit forms of the SBR QMF kernels for every x86-64 processor (SSE2 is
// part of the architecture's baseline, so they need no run-time check).
// SSE2 multiplies only unsigned 32-bit words into 64 bits. A signed word x
// is the unsigned word x ^ 2^31 less 2^31, so a product with a constant c
// is the unsigned product less 2^31 c: where every product of a sum meets
// a constant, the sum is unsigned products plus one constant, exact modulo
// 2^64 and so bit for bit the portable form's.
#include "aac/decoder/kernels.h"

#ifdef OLMK_AAC_SSE2
#include <climits>
#include <initializer_list>
#include <utility>

#include "aac/sbr/sbr_tables.h"
#include "common/sse2_lanes.h"

namespace olmk::aac {

namespace {

using sse2::load;
using sse2::pick;
using sse2::store;
// The low and the high words of two registers' 64-bit lanes.
constexpr int kLowWords = sse2::kEvenWords;
constexpr int kHighWords = sse2::kOddWords;

// A signed word as the unsigned word that is 2^31 more.
inline __m128i biased(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi32(INT_MIN)); }


// 5-bit indices in bit-reversed order, worked out where compiled.
struct Reversed32 {
  uint8_t at[32];
};
constexpr Reversed32 reversed32() {
  Reversed32 r{};
  for (int i = 0; i < 32; ++i)
    r.at[i] = static_cast<uint8_t>(((i & 1) << 4) | ((i & 2) << 2) | (i & 4) | ((i & 8) >> 2) | ((i & 16) >> 4));
  return r;
}
constexpr Reversed32 kRev32 = reversed32();

constexpr int64_t kCosQuarterPi = 1518500250;  // cos pi/4 = sin pi/4, Q31, as the portable form takes it

// The twiddle e^(-i pi e / 16) of four butterflies: |cos|, sin (never
// negative) and the 64-bit constants the biased products of the real and
// the imaginary part lack.
struct Twiddle {
  __m128i c, s, k_re, k_im;
};

Twiddle twiddle(int e) {
  const bool quarter = e == 4 || e == 12;
  const int64_t c = quarter ? (e == 4 ? kCosQuarterPi : -kCosQuarterPi) : kaacd_tbl_sbr_fft32_w[2 * e];
  const int64_t s = quarter ? kCosQuarterPi : kaacd_tbl_sbr_fft32_w[2 * e + 1];
  const int64_t k_re = -(c + s) * (int64_t{1} << 31), k_im = -(c - s) * (int64_t{1} << 31);
  return {_mm_set1_epi32(static_cast<int32_t>(c < 0 ? -c : c)),
          _mm_set1_epi32(static_cast<int32_t>(s)),
          _mm_set1_epi64x(k_re),
          _mm_set1_epi64x(k_im)};
}

// x times cos 0 (2^31 - 1), shifted down by 31: x less one where x is
// positive, plus one at -2^31; it never leaves 32 bits.
inline __m128i times_cos0(__m128i x) {
  const __m128i pos = _mm_cmpgt_epi32(x, _mm_setzero_si128());
  return _mm_sub_epi32(_mm_add_epi32(x, pos), _mm_cmpeq_epi32(x, _mm_set1_epi32(INT_MIN)));
}

// -x times cos 0, shifted down by 31, in 32 bits: -x, less one where x is
// negative (at -2^31 the wrapped -x less one is 2^31 - 1).
inline __m128i neg_times_cos0(__m128i x) {
  return _mm_add_epi32(_mm_sub_epi32(_mm_setzero_si128(), x), _mm_srai_epi32(x, 31));
}

// a +- q, wrapping.
inline void combine(__m128i &a, __m128i &b, __m128i q) {
  b = _mm_sub_epi32(a, q);
  a = _mm_add_epi32(a, q);
}

// The same halved, as 64-bit sums shifted down by one give it, from q's
// halves h = q >> 1 and q0 = q & 1 (0 or 1; for q = p >> 31, h is p's high
// word and q0 its bit 31): with a = 2(a >> 1) + a0, (a + q) >> 1 is
// (a >> 1) + h + (a0 & q0), and (a - q) >> 1 is (a >> 1) - h - q0 +
// (a0 & q0).
inline void combine_halved(__m128i &a, __m128i &b, __m128i h, __m128i q0) {
  const __m128i u = _mm_add_epi32(_mm_srai_epi32(a, 1), _mm_and_si128(a, q0));
  b = _mm_sub_epi32(_mm_sub_epi32(u, h), q0);
  a = _mm_add_epi32(u, h);
}

template <int Sh>
inline void combine_small(__m128i &a, __m128i &b, __m128i q) {
  if constexpr (Sh == 0) {
    combine(a, b, q);
  } else {
    combine_halved(a, b, _mm_srai_epi32(q, 1), _mm_and_si128(q, _mm_set1_epi32(1)));
  }
}


// The constant k plus the 64-bit sums x (lanes 0 and 1, then 2 and 3), or
// less them where Neg, and what that gives the butterfly's pair. Only the
// stages that halve have twiddles other than 1 and -i.
template <bool Neg>
inline __m128i with(__m128i x, __m128i k) {
  return Neg ? _mm_sub_epi64(k, x) : _mm_add_epi64(x, k);
}
// The 64-bit lanes' bits 32..63 are h and bit 31 q0, four words in order.
template <int Sh, bool Neg = false>
inline void finish(__m128i &a, __m128i &b, const __m128i x[2], __m128i k) {
  static_assert(Sh == 1, "a stage that does not halve has no such twiddle");
  const __m128i p01 = with<Neg>(x[0], k), p23 = with<Neg>(x[1], k);
  combine_halved(a, b, pick<kHighWords>(p01, p23), _mm_srli_epi32(pick<kLowWords>(p01, p23), 31));
}

// Words 0, 1 and words 2, 3 of x into even lanes, by shuffles that copy
// (an unpacking of x with itself would overwrite it).
inline __m128i spread_low(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0)); }
inline __m128i spread_high(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 2, 2)); }

// One butterfly of the four transforms, a and b one point of each (real
// parts in re, imaginary in im). Lanes 0 and 1 are multiplied from the low
// half unpacked, 2 and 3 from the high half, so the products' words come
// out in lane order.
template <int E, int Sh>
inline void butterfly(__m128i &are, __m128i &aim, __m128i &bre, __m128i &bim, const Twiddle &t) {
  if constexpr (E == 0 || E == 8) {
    // The products by cos 0 alone fit in 32 bits.
    const __m128i qre = E == 0 ? times_cos0(bre) : times_cos0(bim);
    const __m128i qim = E == 0 ? times_cos0(bim) : neg_times_cos0(bre);
    combine_small<Sh>(are, bre, qre);
    combine_small<Sh>(aim, bim, qim);
  } else {
    const __m128i ur = biased(bre), ui = biased(bim);
    const __m128i urs[2] = {spread_low(ur), spread_high(ur)};
    const __m128i uis[2] = {spread_low(ui), spread_high(ui)};
    __m128i xr[2], xi[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i rc = _mm_mul_epu32(urs[h], t.c), ic = _mm_mul_epu32(uis[h], t.c);
      // cos and sin equal in size: the same products serve both.
      const __m128i rs = E == 4 || E == 12 ? rc : _mm_mul_epu32(urs[h], t.s);
      const __m128i is = E == 4 || E == 12 ? ic : _mm_mul_epu32(uis[h], t.s);
      // re = b_re cos + b_im sin, im = b_im cos - b_re sin; cos is negative
      // past e = 8.
      xr[h] = E < 8 ? _mm_add_epi64(rc, is) : _mm_sub_epi64(is, rc);
      xi[h] = E < 8 ? _mm_sub_epi64(ic, rs) : _mm_add_epi64(ic, rs);
    }
    finish<Sh>(are, bre, xr, t.k_re);
    finish<Sh, (E > 8)>(aim, bim, xi, t.k_im);
  }
}

// The butterfly of points a and b with twiddle e^(-i pi E / 16), its
// factors in t unless they are 1 or -i.
template <int E, int Sh>
inline void butterfly_at(__m128i *re, __m128i *im, int a, int b, const Twiddle &t) {
  butterfly<E, Sh>(re[a], im[a], re[b], im[b], t);
}

// Point i of the four transforms, its lanes into each transform's (re, im)
// pair: transform l at z + 64 l.
inline void store_point(int32_t *z, int i, __m128i re, __m128i im) {
  const __m128i lo = _mm_unpacklo_epi32(re, im), hi = _mm_unpackhi_epi32(re, im);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(z + 2 * i), lo);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(z + 64 + 2 * i), _mm_castsi128_ps(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(z + 128 + 2 * i), hi);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(z + 192 + 2 * i), _mm_castsi128_ps(hi));
}

// The last two stages of points k, k + 8, k + 16 and k + 24, which close
// over these four: their results go straight out (the input was read whole
// before).
template <int K>
inline void stages_16_32(const __m128i *re, const __m128i *im, int32_t *z) {
  constexpr int e16 = 2 * K;
  Twiddle t16{}, t32{}, t32b{};
  if constexpr (e16 != 0 && e16 != 8) t16 = twiddle(e16);
  if constexpr (K != 0) {
    t32 = twiddle(K);
    t32b = twiddle(K + 8);
  }
  __m128i r[4] = {re[K], re[K + 8], re[K + 16], re[K + 24]}, m[4] = {im[K], im[K + 8], im[K + 16], im[K + 24]};
  butterfly_at<e16, 1>(r, m, 0, 1, t16);
  butterfly_at<e16, 1>(r, m, 2, 3, t16);
  butterfly_at<K, 1>(r, m, 0, 2, t32);
  butterfly_at<K + 8, 1>(r, m, 1, 3, t32b);
  for (int j = 0; j < 4; ++j) store_point(z, K + 8 * j, r[j], m[j]);
}

template <int... K>
inline void stages_16_32(const __m128i *re, const __m128i *im, int32_t *z, std::integer_sequence<int, K...>) {
  (stages_16_32<K>(re, im, z), ...);
}

}  // namespace

// The five radix-2 stages over the four transforms at once, one register
// pair per point, in two passes that each keep their points in registers:
// the first three stages close over each eight points in a row, the last two
// over points k, k + 8, k + 16 and k + 24, each point's lanes then stored
// into the four transforms' (re, im) pairs.
void sbr_fft32_x4_sse2(int32_t *z) {
  __m128i re[32], im[32];
  const Twiddle none{}, t4 = twiddle(4), t12 = twiddle(12);
#pragma GCC unroll 1
  for (int g = 0; g < 32; g += 8) {
    // The reversed index of g + i is that of g plus that of i (their bits
    // do not meet), so a group's loads lie at fixed offsets from one base.
    const int32_t *zg = z + 8 * kRev32.at[g];
    __m128i r[8], m[8];
    for (int i = 0; i < 8; ++i) {
      r[i] = load(zg + 8 * kRev32.at[i]);
      m[i] = load(zg + 8 * kRev32.at[i] + 4);
    }
    for (int i = 0; i < 8; i += 2) butterfly_at<0, 0>(r, m, i, i + 1, none);
    butterfly_at<0, 0>(r, m, 0, 2, none);
    butterfly_at<8, 0>(r, m, 1, 3, none);
    butterfly_at<0, 0>(r, m, 4, 6, none);
    butterfly_at<8, 0>(r, m, 5, 7, none);
    butterfly_at<0, 1>(r, m, 0, 4, none);
    butterfly_at<4, 1>(r, m, 1, 5, t4);
    butterfly_at<8, 1>(r, m, 2, 6, none);
    butterfly_at<12, 1>(r, m, 3, 7, t12);
    for (int i = 0; i < 8; ++i) {
      re[g + i] = r[i];
      im[g + i] = m[i];
    }
  }
  stages_16_32(re, im, z, std::make_integer_sequence<int, 8>());
}

namespace {

using sse2::sign_fix;

// The value of v as it stands, kept in a register: the compiler may not
// fold the sums before and after it into one tree, which gathers every
// product of a step at once and spills them.
inline void settle(__m128i &v) { __asm__("" : "+x"(v)); }

// Four high words of signed products summed, the products' sign
// corrections summed apart, all modulo 2^32 as the portable sums wrap, and
// brought together once. The even and the odd lanes' 64-bit products are
// summed as 32-bit words (their high words carry nothing between words; the
// low words' sums are dropped) and gathered at the end; the odd words are
// spread by copying shuffles. Each sum takes its terms one by one and the
// even product comes last, overwriting an operand nothing needs any more,
// so the step needs two copies of registers, no more.
struct HiSum {
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128(), fix = _mm_setzero_si128();
  void add(__m128i a, __m128i b) {
    odd = _mm_add_epi32(odd, _mm_mul_epu32(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1)),
                                           _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 3, 1, 1))));
    settle(odd);
    fix = _mm_add_epi32(fix, _mm_and_si128(_mm_srai_epi32(b, 31), a));
    settle(fix);
    fix = _mm_add_epi32(fix, _mm_and_si128(_mm_srai_epi32(a, 31), b));
    settle(fix);
    even = _mm_add_epi32(even, _mm_mul_epu32(a, b));
    settle(even);
  }
  __m128i total() const {
    return _mm_sub_epi32(_mm_shuffle_epi32(pick<kHighWords>(even, odd), _MM_SHUFFLE(3, 1, 2, 0)), fix);
  }
};

// Twiddle factors t of words in [0, 2^31) (the twiddle tables' angles lie
// in [0, pi/2]) made ready for high words of x t: x is the unsigned word
// x ^ 2^31 less 2^31, so x t is that word times t less the 64-bit 2^31 t.
// The products come out in the lane order 0 2 1 3 (lane by lane shifts,
// sums and differences keep it; each result is put in order once).
struct Factor {
  __m128i even, odd, k_even, k_odd;
  // Four factors, one a lane.
  explicit Factor(__m128i t)
      : even(t),
        odd(_mm_srli_epi64(t, 32)),
        k_even(_mm_slli_epi64(_mm_and_si128(t, _mm_set_epi32(0, -1, 0, -1)), 31)),
        k_odd(_mm_slli_epi64(odd, 31)) {}
  // Factors in the even lanes of two registers: those of the products'
  // lanes 0 and 2, and of lanes 1 and 3.
  Factor(__m128i even_lanes, __m128i odd_lanes)
      : even(even_lanes),
        odd(odd_lanes),
        k_even(_mm_slli_epi64(_mm_and_si128(even_lanes, _mm_set_epi32(0, -1, 0, -1)), 31)),
        k_odd(_mm_slli_epi64(_mm_and_si128(odd_lanes, _mm_set_epi32(0, -1, 0, -1)), 31)) {}
  // One factor in every lane.
  explicit Factor(int32_t t)
      : even(_mm_set1_epi32(t)), odd(even), k_even(_mm_set1_epi64x(int64_t{t} << 31)), k_odd(k_even) {}
  // (x t) >> 33, lanes 0 2 1 3, from the biased x's even lanes and its odd
  // lanes moved down.
  __m128i mul_shift33(__m128i ux_even, __m128i ux_odd) const {
    const __m128i e = _mm_sub_epi64(_mm_mul_epu32(ux_even, even), k_even);
    const __m128i o = _mm_sub_epi64(_mm_mul_epu32(ux_odd, odd), k_odd);
    return _mm_srai_epi32(pick<kHighWords>(e, o), 1);
  }
  __m128i mul_shift33(__m128i ux) const { return mul_shift33(ux, _mm_srli_epi64(ux, 32)); }
};

// x with the lanes that m sets negated, wrapping.
inline __m128i negate_where(__m128i x, __m128i m) { return _mm_sub_epi32(_mm_xor_si128(x, m), m); }

// The four words of v in reverse order.
inline __m128i in_reverse(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Rows r[0..3] of a 4 x 4 block of words into its columns c[0..3].
inline void transpose(const __m128i r[4], __m128i c[4]) {
  const __m128i lo01 = _mm_unpacklo_epi32(r[0], r[1]), lo23 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i hi01 = _mm_unpackhi_epi32(r[0], r[1]), hi23 = _mm_unpackhi_epi32(r[2], r[3]);
  c[0] = _mm_unpacklo_epi64(lo01, lo23);
  c[1] = _mm_unpackhi_epi64(lo01, lo23);
  c[2] = _mm_unpacklo_epi64(hi01, hi23);
  c[3] = _mm_unpackhi_epi64(hi01, hi23);
}

}  // namespace

// Four outputs a step, their taps side by side in the window's vector order
// and in the delay line.
void sbr_syn_sums_sse2(const int32_t *win, const int32_t *g, int32_t *sums) {
  for (const int32_t *wa = win; wa < win + 640; wa += 160, g += 16, sums += 16) {
    for (int r = 0; r < 16; r += 4) {
      HiSum acc;
      for (int j = 0; j < 5; ++j) {
        acc.add(load(wa + 32 * j + r), load(g + 256 * j + r));
        acc.add(load(wa + 32 * j + 16 + r), load(g + 256 * j + 192 + r));
      }
      store(sums + r, acc.total());
    }
  }
}

// Four outputs a step: their taps are the even words of eight in the window,
// which the even-lane multiply takes as they lie, against the samples
// spread to even lanes. The products of outputs 0, 1
// and of 2, 3 are summed apart as 32-bit words and their high words
// gathered once, in lane order.
void sbr_ana_sums_sse2(const int32_t *win, const int32_t *x, int32_t *u) {
  // Output n = 32 h + 8 b + i takes its taps from word 160 b + 16 h + 2 i on.
  for (int h = 0; h < 2; ++h) {
    for (const int32_t *wb = win + 16 * h; wb < win + 640; wb += 160, x += 8, u += 8) {
      for (int i = 0; i < 8; i += 4) {
        __m128i p01 = _mm_setzero_si128(), p23 = _mm_setzero_si128(), fix = _mm_setzero_si128();
        for (int j = 0; j < 5; ++j) {
          const int32_t *w = wb + 2 * i + 32 * j;
          const __m128i w01 = load(w), w23 = load(w + 4), xs = load(x + i + 64 * j);
          const __m128i taps = pick<kLowWords>(w01, w23);
          p01 = _mm_add_epi32(p01, _mm_mul_epu32(w01, spread_low(xs)));
          settle(p01);
          p23 = _mm_add_epi32(p23, _mm_mul_epu32(w23, spread_high(xs)));
          settle(p23);
          fix = _mm_add_epi32(fix, _mm_and_si128(_mm_srai_epi32(xs, 31), taps));
          settle(fix);
          fix = _mm_add_epi32(fix, _mm_and_si128(_mm_srai_epi32(taps, 31), xs));
          settle(fix);
        }
        store(u + i, _mm_sub_epi32(pick<kHighWords>(p01, p23), fix));
      }
    }
  }
}

// Four k a step, one a lane: the parts of X(2k) come from four rows' worth
// of words at the front of row and those of X(63 - 2k) from the back, each
// gathered by two shuffles, against four cos and four sin at once. The
// products come out in the lane order 0 2 1 3 (k, k + 2, k + 1, k + 3),
// which the pairs stored into the transform's lanes take as they are.
void sbr_syn_pre_tw_sse2(const int32_t *row, int32_t nb, int32_t *a, int32_t *b) {
  const __m128i nbv = _mm_set1_epi32(nb), step = _mm_set1_epi32(8);
  __m128i band_lo = _mm_set_epi32(6, 4, 2, 0), band_hi = _mm_set_epi32(57, 59, 61, 63);  // 2k and 63 - 2k
  const bool pair = b == a + 1;
  for (int k = 0; k < 32; k += 4) {
    const __m128i lo01 = _mm_unpacklo_epi64(load(row + 4 * k), load(row + 4 * k + 4));
    const __m128i lo23 = _mm_unpacklo_epi64(load(row + 4 * k + 8), load(row + 4 * k + 12));
    const __m128i hi01 = _mm_unpackhi_epi64(load(row + 124 - 4 * k), load(row + 120 - 4 * k));
    const __m128i hi23 = _mm_unpackhi_epi64(load(row + 116 - 4 * k), load(row + 112 - 4 * k));
    const __m128i lo = _mm_cmpgt_epi32(nbv, band_lo), hi = _mm_cmpgt_epi32(nbv, band_hi);
    band_lo = _mm_add_epi32(band_lo, step);
    band_hi = _mm_sub_epi32(band_hi, step);
    // A(m) = Re X(m), B(63 - m) = Im X(m)
    const __m128i ar = biased(_mm_and_si128(pick<kLowWords>(lo01, lo23), lo));
    const __m128i bi = biased(_mm_and_si128(pick<kHighWords>(lo01, lo23), lo));
    const __m128i ai = biased(_mm_and_si128(pick<kLowWords>(hi01, hi23), hi));
    const __m128i br = biased(_mm_and_si128(pick<kHighWords>(hi01, hi23), hi));
    const __m128i t0 = load(kaacd_tbl_sbr_pre_tw + 2 * k), t1 = load(kaacd_tbl_sbr_pre_tw + 2 * k + 4);
    const Factor c(pick<kLowWords>(t0, t1)), sn(pick<kHighWords>(t0, t1));
    const __m128i are = _mm_add_epi32(c.mul_shift33(ar), sn.mul_shift33(ai));
    const __m128i aim = _mm_sub_epi32(c.mul_shift33(ai), sn.mul_shift33(ar));
    const __m128i bre = _mm_add_epi32(c.mul_shift33(br), sn.mul_shift33(bi));
    const __m128i bim = _mm_sub_epi32(c.mul_shift33(bi), sn.mul_shift33(br));
    if (pair) {
      // (A re, B re) of k and k + 2, then of k + 1 and k + 3; the same of im
      const __m128i re02 = _mm_unpacklo_epi32(are, bre), re13 = _mm_unpackhi_epi32(are, bre);
      const __m128i im02 = _mm_unpacklo_epi32(aim, bim), im13 = _mm_unpackhi_epi32(aim, bim);
      const auto half = [](int32_t *p, __m128i v, bool high) {
        if (high)
          _mm_storeh_pi(reinterpret_cast<__m64 *>(p), _mm_castsi128_ps(v));
        else
          _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
      };
      half(a + 8 * k, re02, false);
      half(a + 8 * k + 4, im02, false);
      half(a + 8 * k + 8, re13, false);
      half(a + 8 * k + 12, im13, false);
      half(a + 8 * k + 16, re02, true);
      half(a + 8 * k + 20, im02, true);
      half(a + 8 * k + 24, re13, true);
      half(a + 8 * k + 28, im13, true);
    } else {
      alignas(16) int32_t o[4][4];
      _mm_store_si128(reinterpret_cast<__m128i *>(o[0]), are);
      _mm_store_si128(reinterpret_cast<__m128i *>(o[1]), bre);
      _mm_store_si128(reinterpret_cast<__m128i *>(o[2]), aim);
      _mm_store_si128(reinterpret_cast<__m128i *>(o[3]), bim);
      constexpr int kOf[4] = {0, 2, 1, 3};
      for (int i = 0; i < 4; ++i) {
        const int at = 8 * (k + kOf[i]);
        a[at] = o[0][i];
        b[at] = o[1][i];
        a[at + 4] = o[2][i];
        b[at + 4] = o[3][i];
      }
    }
  }
}

// Four k a step of each slot, one k a lane, the folded values read
// backwards through one reversing shuffle (for k = 0, lane 0 takes v(0) in
// place of v(64), the next slot's first word), against four cos and four sin
// at once; then the four slots' vectors transposed so that each k's real
// and imaginary parts of the four transforms go out in two stores. The
// products' lane order 0 2 1 3 only changes which k a transposed vector is.
void sbr_ana_pre_tw_sse2(const int32_t *u, int32_t *t) {
  const __m128i first_negated = _mm_set_epi32(-1, -1, -1, 0);
  for (int k = 0; k < 32; k += 4) {
    const __m128i t0 = load(kaacd_tbl_sbr_pre_tw + 2 * k), t1 = load(kaacd_tbl_sbr_pre_tw + 2 * k + 4);
    const Factor c(pick<kLowWords>(t0, t1)), sn(pick<kHighWords>(t0, t1));
    __m128i re_out[4], im_out[4];
    for (int l = 0; l < 4; ++l) {
      const int32_t *v = u + 64 * l;
      __m128i re;
      if (k == 0) {
        // (v(0), v(63), v(62), v(61)), only the last three negated
        const __m128i back = _mm_slli_si128(in_reverse(load(v + 60)), 4);
        re = negate_where(_mm_srai_epi32(_mm_or_si128(back, _mm_cvtsi32_si128(v[0])), 1), first_negated);
      } else {
        re = _mm_sub_epi32(_mm_setzero_si128(), _mm_srai_epi32(in_reverse(load(v + 61 - k)), 1));
      }
      const __m128i im = _mm_srai_epi32(in_reverse(load(v + 29 - k)), 1);
      const __m128i ure = biased(re), uim = biased(im);
      const __m128i ure_odd = _mm_srli_epi64(ure, 32), uim_odd = _mm_srli_epi64(uim, 32);
      re_out[l] = _mm_add_epi32(c.mul_shift33(ure, ure_odd), sn.mul_shift33(uim, uim_odd));
      im_out[l] = _mm_sub_epi32(c.mul_shift33(uim, uim_odd), sn.mul_shift33(ure, ure_odd));
    }
    constexpr int kOf[4] = {0, 2, 1, 3};
    __m128i re_k[4], im_k[4];
    transpose(re_out, re_k);
    transpose(im_out, im_k);
    for (int i = 0; i < 4; ++i) {
      store(t + 8 * (k + kOf[i]), re_k[i]);
      store(t + 8 * (k + kOf[i]) + 4, im_k[i]);
    }
  }
}

// Four m a step. The four outputs of m fill v's even words from the front
// (2m, 64 + 2m) and its odd words from the back (63 - 2m, 127 - 2m), so the
// even words of a block of four pair with the odd words of the mirrored
// block, reversed. The even-lane multiply takes m and m + 1 from the first
// register of a block as they lie (their imaginary parts one word down),
// m + 2 and m + 3 from the second, against the table's pairs as they lie:
// the products come out in order, with no shuffles before them.
void sbr_syn_post_tw_sse2(const int32_t *a, const int32_t *b, int32_t *v) {
  __m128i lo_even[8], lo_odd[8], hi_even[8], hi_odd[8];
  for (int q = 0; q < 8; ++q) {
    const __m128i t0 = load(kaacd_tbl_sbr_post_tw + 8 * q), t1 = load(kaacd_tbl_sbr_post_tw + 8 * q + 4);
    const Factor c(t0, t1), s(_mm_srli_epi64(t0, 32), _mm_srli_epi64(t1, 32));
    const __m128i ar0 = biased(load(a + 8 * q)), ar1 = biased(load(a + 8 * q + 4));
    const __m128i br0 = biased(load(b + 8 * q)), br1 = biased(load(b + 8 * q + 4));
    const __m128i ai0 = _mm_srli_epi64(ar0, 32), ai1 = _mm_srli_epi64(ar1, 32);
    const __m128i bi0 = _mm_srli_epi64(br0, 32), bi1 = _mm_srli_epi64(br1, 32);
    const __m128i arc = c.mul_shift33(ar0, ar1), aic = c.mul_shift33(ai0, ai1);
    const __m128i brc = c.mul_shift33(br0, br1), bic = c.mul_shift33(bi0, bi1);
    const __m128i ars = s.mul_shift33(ar0, ar1), ais = s.mul_shift33(ai0, ai1);
    const __m128i brs = s.mul_shift33(br0, br1), bis = s.mul_shift33(bi0, bi1);
    lo_even[q] = _mm_add_epi32(_mm_sub_epi32(brc, arc), _mm_sub_epi32(bis, ais));
    hi_even[q] = _mm_sub_epi32(_mm_sub_epi32(bic, aic), _mm_sub_epi32(brs, ars));
    hi_odd[q] = in_reverse(_mm_add_epi32(_mm_add_epi32(brc, arc), _mm_add_epi32(bis, ais)));
    lo_odd[q] = in_reverse(_mm_sub_epi32(_mm_add_epi32(bic, aic), _mm_add_epi32(brs, ars)));
  }
  // Each block into both copies of the delay line.
  for (int q = 0; q < 8; ++q) {
    const __m128i lo0 = _mm_unpacklo_epi32(lo_even[q], lo_odd[7 - q]), lo1 = _mm_unpackhi_epi32(lo_even[q], lo_odd[7 - q]);
    const __m128i hi0 = _mm_unpacklo_epi32(hi_even[q], hi_odd[7 - q]), hi1 = _mm_unpackhi_epi32(hi_even[q], hi_odd[7 - q]);
    for (int32_t *at : {v, v + kSbrSynDelayCopy}) {
      store(at + 8 * q, lo0);
      store(at + 8 * q + 4, lo1);
      store(at + 64 + 8 * q, hi0);
      store(at + 64 + 8 * q + 4, hi1);
    }
  }
}

}  // namespace olmk::aac

#endif
