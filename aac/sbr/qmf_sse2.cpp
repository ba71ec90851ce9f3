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

constexpr int rev5(int i) {
  return ((i & 1) << 4) | ((i & 2) << 2) | (i & 4) | ((i & 8) >> 2) | ((i & 16) >> 4);
}

// The twiddle e^(-i pi e / 16) of four butterflies: |cos|, sin (never
// negative) and the 64-bit constants the biased products of the real and
// the imaginary part lack.
struct Twiddle {
  __m128i c, s, k_re, k_im;
};

Twiddle twiddle(int e) {
  const int64_t c = kaacd_tbl_sbr_fft32_w[2 * e], s = kaacd_tbl_sbr_fft32_w[2 * e + 1];
  return {_mm_set1_epi32(static_cast<int32_t>(c < 0 ? -c : c)), _mm_set1_epi32(static_cast<int32_t>(s)),
          _mm_set1_epi64x(-(c + s) * (int64_t{1} << 31)), _mm_set1_epi64x(-(c - s) * (int64_t{1} << 31))};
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

// a +- q, the sums halved by Sh, q = p >> 31 of a 64-bit p given by lo
// (bits 31..62 of p) and hi (bits 32..63). Halved, each is a >> 1 +- hi
// and the carry of the two dropped low bits, as 64-bit sums would give.
template <int Sh>
inline void combine(__m128i &a, __m128i &b, __m128i lo, __m128i hi) {
  if constexpr (Sh == 0) {
    (void)hi;
    b = _mm_sub_epi32(a, lo);
    a = _mm_add_epi32(a, lo);
  } else {
    const __m128i h = _mm_srai_epi32(a, 1), one = _mm_set1_epi32(1);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(h, hi), _mm_and_si128(_mm_and_si128(a, lo), one));
    b = _mm_sub_epi32(_mm_sub_epi32(h, hi), _mm_and_si128(_mm_andnot_si128(a, lo), one));
    a = sum;
  }
}

// Bits 31..62 and 32..63 of the 64-bit lanes of (p01, p23), four words in order.
inline __m128i bits31(__m128i p01, __m128i p23) {
  return pick<kLowWords>(_mm_srli_epi64(p01, 31), _mm_srli_epi64(p23, 31));
}
inline __m128i bits32(__m128i p01, __m128i p23) { return pick<kHighWords>(p01, p23); }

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
    combine<Sh>(are, bre, qre, _mm_srai_epi32(qre, 1));
    combine<Sh>(aim, bim, qim, _mm_srai_epi32(qim, 1));
  } else {
    const __m128i ur = biased(bre), ui = biased(bim);
    const __m128i ur01 = _mm_unpacklo_epi32(ur, ur), ur23 = _mm_unpackhi_epi32(ur, ur);
    const __m128i ui01 = _mm_unpacklo_epi32(ui, ui), ui23 = _mm_unpackhi_epi32(ui, ui);
    __m128i pr[2], pi[2];
    const __m128i urs[2] = {ur01, ur23}, uis[2] = {ui01, ui23};
    for (int h = 0; h < 2; ++h) {
      const __m128i rc = _mm_mul_epu32(urs[h], t.c), rs = _mm_mul_epu32(urs[h], t.s);
      const __m128i ic = _mm_mul_epu32(uis[h], t.c), is = _mm_mul_epu32(uis[h], t.s);
      // re = b_re cos + b_im sin, im = b_im cos - b_re sin; cos is negative
      // past e = 8.
      if constexpr (E < 8) {
        pr[h] = _mm_add_epi64(_mm_add_epi64(rc, is), t.k_re);
        pi[h] = _mm_add_epi64(_mm_sub_epi64(ic, rs), t.k_im);
      } else {
        pr[h] = _mm_add_epi64(_mm_sub_epi64(is, rc), t.k_re);
        pi[h] = _mm_sub_epi64(t.k_im, _mm_add_epi64(ic, rs));
      }
    }
    combine<Sh>(are, bre, bits31(pr[0], pr[1]), Sh ? bits32(pr[0], pr[1]) : __m128i{});
    combine<Sh>(aim, bim, bits31(pi[0], pi[1]), Sh ? bits32(pi[0], pi[1]) : __m128i{});
  }
}

template <int Len, int Sh, int K>
inline void stage_column(__m128i *re, __m128i *im) {
  constexpr int half = Len / 2, e = K * (32 / Len);
  Twiddle t{};
  if constexpr (e != 0 && e != 8) t = twiddle(e);
  for (int g = 0; g < 32; g += Len) butterfly<e, Sh>(re[g + K], im[g + K], re[g + K + half], im[g + K + half], t);
}

template <int Len, int Sh, int... K>
inline void stage(__m128i *re, __m128i *im, std::integer_sequence<int, K...>) {
  (stage_column<Len, Sh, K>(re, im), ...);
}

template <int Len, int Sh>
inline void stage(__m128i *re, __m128i *im) {
  stage<Len, Sh>(re, im, std::make_integer_sequence<int, Len / 2>());
}

}  // namespace

// The five radix-2 stages over the four transforms at once, one register
// pair per point, then each point's lanes into the four transforms' (re, im)
// pairs, two points a store.
void sbr_fft32_x4_sse2(int32_t *z) {
  __m128i re[32], im[32];
  for (int i = 0; i < 32; ++i) {
    re[i] = load(z + 8 * rev5(i));
    im[i] = load(z + 8 * rev5(i) + 4);
  }
  stage<2, 0>(re, im);
  stage<4, 0>(re, im);
  stage<8, 1>(re, im);
  stage<16, 1>(re, im);
  stage<32, 1>(re, im);
  for (int i = 0; i < 32; i += 2) {
    const __m128i lo0 = _mm_unpacklo_epi32(re[i], im[i]), hi0 = _mm_unpackhi_epi32(re[i], im[i]);
    const __m128i lo1 = _mm_unpacklo_epi32(re[i + 1], im[i + 1]), hi1 = _mm_unpackhi_epi32(re[i + 1], im[i + 1]);
    store(z + 2 * i, _mm_unpacklo_epi64(lo0, lo1));
    store(z + 64 + 2 * i, _mm_unpackhi_epi64(lo0, lo1));
    store(z + 128 + 2 * i, _mm_unpacklo_epi64(hi0, hi1));
    store(z + 192 + 2 * i, _mm_unpackhi_epi64(hi0, hi1));
  }
}

}  // namespace olmk::aac

#endif
