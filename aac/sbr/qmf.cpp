// QMF analysis (32 bands) and synthesis (64 bands) of SBR for 1024-sample frames.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "aac/decoder/kernels.h"
#include "aac/sbr/avx2_lanes.h"
#include "aac/sbr/ldqmf.h"
#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"


namespace {

using olmk::mul_q31_sat;
// x times a Q31 cosine, divided by 4 as the twiddle stages scale.
using olmk::mul_shift;
using olmk::add_wrap;
using olmk::sub_wrap;

// The window in vector order: entry 160a + 16b + r holds c(16a + 64b + r).
inline int32_t coef(const int32_t *w, int n) {
  const int b = n >> 6, a = (n >> 4) & 3, r = n & 15;
  return w[160 * a + 16 * b + r];
}

// One radix-2 butterfly of the 32-point FFT: a +- b e^(-i theta), the
// outputs halved by sh.
inline void butterfly(int32_t *a, int32_t *b, int32_t c, int32_t sn, int sh) {
  int64_t br = (static_cast<int64_t>(b[0]) * c + static_cast<int64_t>(b[1]) * sn) >> 31;
  int64_t bi = (static_cast<int64_t>(b[1]) * c - static_cast<int64_t>(b[0]) * sn) >> 31;
  int64_t ar = a[0], ai = a[1];
  a[0] = static_cast<int32_t>((ar + br) >> sh);
  a[1] = static_cast<int32_t>((ai + bi) >> sh);
  b[0] = static_cast<int32_t>((ar - br) >> sh);
  b[1] = static_cast<int32_t>((ai - bi) >> sh);
}

// One radix-2 stage of the 32-point FFT over groups of len points starting
// at first, halving its outputs by sh.
void stage(int32_t *z, int first, int count, int len, int sh) {
  const int half = len >> 1, step = 32 / len;
  for (int s = first; s < first + count; s += len)
    for (int k = 0; k < half; ++k)
      butterfly(z + 2 * (s + k), z + 2 * (s + k + half), kaacd_tbl_sbr_fft32_w[2 * k * step],
                kaacd_tbl_sbr_fft32_w[2 * k * step + 1], sh);
}

constexpr int32_t kCos0 = 0x7FFFFFFF;         // cos 0 of the twiddle table, Q31
constexpr int32_t kCosQuarterPi = 1518500250;  // cos pi/4 = sin pi/4, Q31

// The butterfly with twiddle e^(-i pi e / 16), its products taken as the
// table's would be; where a factor is 0 or cos and sin are equal in size
// the products fold (b0 c + b1 c is (b0 + b1) c exactly in 64 bits).
template <int E, int Sh>
inline void butterfly_at(int32_t *a, int32_t *b) {
  const int64_t b0 = b[0], b1 = b[1];
  int64_t br, bi;
  if constexpr (E == 0) {
    br = (b0 * kCos0) >> 31;
    bi = (b1 * kCos0) >> 31;
  } else if constexpr (E == 8) {
    br = (b1 * kCos0) >> 31;
    bi = (0 - b0 * kCos0) >> 31;
  } else if constexpr (E == 4) {
    br = ((b0 + b1) * kCosQuarterPi) >> 31;
    bi = ((b1 - b0) * kCosQuarterPi) >> 31;
  } else if constexpr (E == 12) {
    br = ((b1 - b0) * kCosQuarterPi) >> 31;
    bi = (0 - (b0 + b1) * kCosQuarterPi) >> 31;
  } else {
    const int64_t c = kaacd_tbl_sbr_fft32_w[2 * E], sn = kaacd_tbl_sbr_fft32_w[2 * E + 1];
    br = (b0 * c + b1 * sn) >> 31;
    bi = (b1 * c - b0 * sn) >> 31;
  }
  const int64_t ar = a[0], ai = a[1];
  a[0] = static_cast<int32_t>((ar + br) >> Sh);
  a[1] = static_cast<int32_t>((ai + bi) >> Sh);
  b[0] = static_cast<int32_t>((ar - br) >> Sh);
  b[1] = static_cast<int32_t>((ai - bi) >> Sh);
}

template <int Len, int Sh, int... K>
inline void stage32_group(int32_t *g, std::integer_sequence<int, K...>) {
  (butterfly_at<K * (32 / Len), Sh>(g + 2 * K, g + 2 * (K + Len / 2)), ...);
}

// The stage over all 32 points with its size fixed: every butterfly's
// twiddle known where it is compiled.
template <int Len, int Sh>
inline void stage32(int32_t *z) {
  for (int s = 0; s < 32; s += Len) stage32_group<Len, Sh>(z + 2 * s, std::make_integer_sequence<int, Len / 2>());
}

// 5-bit indices in bit-reversed order.
constexpr uint8_t kRev32[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

// The first nb bands (0..32) of the analysis from the FFT's output t, into
// out (the other bands untouched).
void post_twiddle(const int32_t *t, int nb, int32_t *out) {
  for (int h = 0; 2 * h < nb; ++h) {
    // band 2h = F(h) e^(-i h pi / 64)
    int32_t c = kaacd_tbl_sbr_post_tw[2 * h], sn = kaacd_tbl_sbr_post_tw[2 * h + 1];
    int32_t fr = t[2 * h], fi = t[2 * h + 1];
    out[4 * h] = add_wrap(mul_shift(fr, c, 33), mul_shift(fi, sn, 33));
    out[4 * h + 1] = sub_wrap(mul_shift(fi, c, 33), mul_shift(fr, sn, 33));
    if (2 * h + 1 < nb) {
      // band 2h + 1 = conj(F(31 - h)) e^(-i (h + 1) pi / 64)
      c = kaacd_tbl_sbr_post_tw[2 * h + 2];
      sn = kaacd_tbl_sbr_post_tw[2 * h + 3];
      fr = t[2 * (31 - h)];
      fi = sub_wrap(0, t[2 * (31 - h) + 1]);
      out[4 * h + 2] = add_wrap(mul_shift(fr, c, 33), mul_shift(fi, sn, 33));
      out[4 * h + 3] = sub_wrap(mul_shift(fi, c, 33), mul_shift(fr, sn, 33));
    }
  }
}

// (y(2k) + i y(63 - 2k)) e^(-i pi (4k + 1) / 256), quartered.
void pre_twiddle(const int32_t *y, int32_t *t) {
  for (int k = 0; k < 32; ++k) {
    const int32_t c = kaacd_tbl_sbr_pre_tw[2 * k], s = kaacd_tbl_sbr_pre_tw[2 * k + 1];
    const int32_t re = y[2 * k], im = y[63 - 2 * k];
    t[2 * k] = add_wrap(mul_shift(re, c, 33), mul_shift(im, s, 33));
    t[2 * k + 1] = sub_wrap(mul_shift(im, c, 33), mul_shift(re, s, 33));
  }
}


}  // namespace

extern "C" {

KCMN_API void kaacd_rad_8_pass(int32_t groups, int32_t *buf) {
  // three radix-2 stages per group of 8, the last one halving
  for (int g = 0; g < groups; ++g) {
    stage(buf, 8 * g, 8, 2, 0);
    stage(buf, 8 * g, 8, 4, 0);
    stage(buf, 8 * g, 8, 8, 1);
  }
}

KCMN_API void kaacd_rad_4_pass(int32_t *buf) {
  stage(buf, 0, 32, 16, 1);
  stage(buf, 0, 32, 32, 1);
}

}  // extern "C"

// The staged transform (bit reversal, three stages per group of 8, two over
// all 32 points) in one pass: a bit-reversed load into a local array, the
// five stages unrolled, the result stored back.
namespace {

// The stages over t, already in bit-reversed order, into z.
inline void fft_32point_stages(int32_t *t, int32_t *z) {
  stage32<2, 0>(t);
  stage32<4, 0>(t);
  stage32<8, 1>(t);
  stage32<16, 1>(t);
  stage32<32, 1>(t);
  std::memcpy(z, t, 64 * sizeof(int32_t));
}

}  // namespace

void olmk::aac::fft_32point(int32_t *z) {
  int32_t t[64];
  for (int i = 0; i < 32; ++i) {
    t[2 * i] = z[2 * kRev32[i]];
    t[2 * i + 1] = z[2 * kRev32[i] + 1];
  }
  fft_32point_stages(t, z);
}

namespace {

// The four transforms at once, as they lie side by side (point n of
// transform l: real part at 8 n + l, imaginary at 8 n + 4 + l), one vector
// of four words per part: vector code where the machine has it, four
// scalar operations elsewhere. Before the bit reversal, the staged
// transform's stages pair points n and n + 16 (twiddle 1), n and n + 8
// (-i where n has bit 4), n and n + 4, n and n + 2, n and n + 1.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
constexpr int kLanes = 4;

inline U32x4 sra(U32x4 x, int n) { return reinterpret_cast<U32x4>(reinterpret_cast<I32x4>(x) >> n); }

// One point of the four transforms.
struct LanePoint {
  U32x4 re, im;
};

inline LanePoint load_point(const int32_t *p) {
  LanePoint v;
  std::memcpy(&v.re, p, sizeof v.re);
  std::memcpy(&v.im, p + kLanes, sizeof v.im);
  return v;
}

// x times cos 0 shifted down by 31: x less one where x is positive, plus
// one at -2^31 (the comparisons give all ones).
inline U32x4 times_cos0(U32x4 x) {
  const I32x4 sx = reinterpret_cast<I32x4>(x);
  return x + reinterpret_cast<U32x4>(sx > 0) - reinterpret_cast<U32x4>(sx == INT32_MIN);
}
// -x times cos 0 shifted down by 31: -x, less one where x is negative
// (-2^31 gives 2^31 - 1).
inline U32x4 neg_times_cos0(U32x4 x) { return sra(x, 31) - x; }

// a +- q, wrapping.
inline void combine(U32x4 &a, U32x4 &b, U32x4 q) {
  b = a - q;
  a = a + q;
}
// The same halved, as 64-bit sums shifted down by one are, from q's halves
// h = q >> 1 and q0 = q & 1 (for q = p >> 31, p's high word and its bit
// 31): with a = 2A + a0, (a + q) >> 1 is A + h + (a0 & q0) and (a - q) >> 1
// is A - h - q0 + (a0 & q0).
inline void combine_halved(U32x4 &a, U32x4 &b, U32x4 h, U32x4 q0) {
  const U32x4 u = sra(a, 1) + (a & q0);
  b = u - h - q0;
  a = u + h;
}

// The same for a 32-bit q: (a + q) >> 1 is the floored average (a & q) +
// ((a ^ q) >> 1), and (a - q) >> 1 is that less q.
inline void combine_average(U32x4 &a, U32x4 &b, U32x4 q) {
  const U32x4 m = (a & q) + sra(a ^ q, 1);
  b = m - q;
  a = m;
}

// The butterfly of points a and b with twiddle 1 (E = 0) or -i (E = 8):
// its products by cos 0 never leave 32 bits.
template <int E, int Sh>
inline void lanes_butterfly_small(LanePoint &a, LanePoint &b) {
  const U32x4 qr = E == 0 ? times_cos0(b.re) : times_cos0(b.im);
  const U32x4 qi = E == 0 ? times_cos0(b.im) : neg_times_cos0(b.re);
  if constexpr (Sh == 0) {
    combine(a.re, b.re, qr);
    combine(a.im, b.im, qi);
  } else {
    combine_average(a.re, b.re, qr);
    combine_average(a.im, b.im, qi);
  }
}

// The 64-bit sum k +- x c +- y s of unsigned products (x c taken away
// where NegX, y s where NegY), lane by lane: its high word and bit 31.
// Written as a loop over words, which the compiler turns into the
// baseline's unsigned widening multiplies (a loop with two such sums of the
// same words it leaves scalar).
template <bool NegX, bool NegY>
inline void product_sum(U32x4 x, U32x4 y, uint32_t c, uint32_t s, uint64_t k, U32x4 &h, U32x4 &q) {
  uint32_t vx[kLanes], vy[kLanes], vh[kLanes], vq[kLanes];
  std::memcpy(vx, &x, sizeof vx);
  std::memcpy(vy, &y, sizeof vy);
  for (int l = 0; l < kLanes; ++l) {
    const uint64_t xc = static_cast<uint64_t>(vx[l]) * c, ys = static_cast<uint64_t>(vy[l]) * s;
    const uint64_t p = (NegX ? k - xc : k + xc) + (NegY ? 0 - ys : ys);
    vh[l] = static_cast<uint32_t>(p >> 32);
    vq[l] = static_cast<uint32_t>(p) >> 31;
  }
  std::memcpy(&h, vh, sizeof h);
  std::memcpy(&q, vq, sizeof q);
}

// The halving butterfly with twiddle cos - i sin (sin never negative, cos
// negative where NegCos; c = |cos|), from the points' words with their sign
// bits flipped (u = x + 2^31): x c is u c less the constant 2^31 c, so each
// signed 64-bit sum of products is a sum of unsigned ones plus a constant,
// kr = -(cos + sin) 2^31 for the real part, ki = -(cos - sin) 2^31 for the
// imaginary, exact modulo 2^64. The butterfly needs the high word and bit 31.
template <bool NegCos>
inline void lanes_butterfly_by(LanePoint &a, LanePoint &b, uint32_t c, uint32_t s, uint64_t kr, uint64_t ki) {
  const U32x4 u0 = b.re ^ 0x80000000u, u1 = b.im ^ 0x80000000u;
  U32x4 hr, qr, hi, qi;
  // re = b0 cos + b1 sin, im = b1 cos - b0 sin
  product_sum<NegCos, false>(u0, u1, c, s, kr, hr, qr);
  product_sum<NegCos, true>(u1, u0, c, s, ki, hi, qi);
  combine_halved(a.re, b.re, hr, qr);
  combine_halved(a.im, b.im, hi, qi);
}

// The same with twiddle e^(-i pi E / 16) fixed where compiled.
template <int E>
inline void lanes_butterfly_mul(LanePoint &a, LanePoint &b) {
  static_assert(E == 4 || E == 12, "the eighth-turn twiddles, whose sine equals |cos|");
  const int64_t cs = kaacd_tbl_sbr_fft32_w[2 * E], ss = kaacd_tbl_sbr_fft32_w[2 * E + 1];
  const uint32_t c = static_cast<uint32_t>(cs < 0 ? -cs : cs);
  uint32_t s = static_cast<uint32_t>(ss);
  // Where sin equals |cos| the compiler would fold the two products into
  // one of a 33-bit sum or difference, which it builds from shifts and adds
  // at twice the cost; the sine hidden, each stays a widening multiply.
  __asm__("" : "+r"(s));
  const uint64_t kr = static_cast<uint64_t>(-(cs + ss)) << 31, ki = static_cast<uint64_t>(-(cs - ss)) << 31;
  lanes_butterfly_by<(E > 8)>(a, b, c, s, kr, ki);
}

// The same with c and s given and the constants of twiddle e read where it
// runs (kaacd_tbl_sbr_fft32_lane_tw).
template <bool NegCos>
inline void lanes_butterfly_at(LanePoint &a, LanePoint &b, uint32_t c, uint32_t s, int e) {
  uint64_t k[2];
  std::memcpy(k, kaacd_tbl_sbr_fft32_lane_tw + 8 * e + 2, sizeof k);
  lanes_butterfly_by<NegCos>(a, b, c, s, k[0], k[1]);
}

template <int E, int Sh>
inline void lanes_butterfly(LanePoint &a, LanePoint &b) {
  if constexpr (E == 0 || E == 8) {
    lanes_butterfly_small<E, Sh>(a, b);
  } else {
    static_assert(Sh == 1, "only the stages that halve have such twiddles");
    lanes_butterfly_mul<E>(a, b);
  }
}

// The first three stages over the eight points n + 4 j (n in 0..3) of the
// four transforms, which close under them, from z + 8 n into t + n. The
// four groups run the same code, kept out of line: the transform unrolled
// whole is too long for the decoded-instruction cache, so each call was
// decoded afresh, and that bounded its speed.
__attribute__((noinline)) void first_stages(const int32_t *z, LanePoint *t) {
  LanePoint p[8];
  for (int j = 0; j < 8; ++j) p[j] = load_point(z + 32 * j);
  for (int j = 0; j < 4; ++j) lanes_butterfly<0, 0>(p[j], p[j + 4]);  // n + 4 j, n + 4 j + 16
  lanes_butterfly<0, 0>(p[0], p[2]);                                  // n + 4 j, n + 4 j + 8
  lanes_butterfly<0, 0>(p[1], p[3]);
  lanes_butterfly<8, 0>(p[4], p[6]);
  lanes_butterfly<8, 0>(p[5], p[7]);
  lanes_butterfly<0, 1>(p[0], p[1]);  // n + 4 j, n + 4 j + 4
  lanes_butterfly<8, 1>(p[2], p[3]);
  lanes_butterfly<4, 1>(p[4], p[5]);
  lanes_butterfly<12, 1>(p[6], p[7]);
  for (int j = 0; j < 8; ++j) t[4 * j] = p[j];
}

// Where the last two stages find the points of output position K + 8 j:
// at m + 0, 2, 1, 3 (m the reversed index of K), four that close under them.
constexpr int kLastAt[4] = {0, 2, 1, 3};

// The last two stages over the points of output positions K + 8 j (K = 0),
// in place.
inline void last_stages_first(LanePoint *t) {
  lanes_butterfly<0, 1>(t[0], t[2]);  // 0, 8
  lanes_butterfly<0, 1>(t[1], t[3]);  // 16, 24
  lanes_butterfly<0, 1>(t[0], t[1]);  // 0, 16
  lanes_butterfly<8, 1>(t[2], t[3]);  // 8, 24
}

// The same for K in 1..7 (q = t + m), one body for every K whose twiddles'
// cosines share their signs: 2K past 8 where Upper (K = 5..7), K never, K + 8
// always. One body run for several K, out of line, keeps the transform short
// enough for the decoded-instruction cache. Twiddle K + 8 is -i times
// twiddle K: its |cos| and sin are K's sin and cos.
template <bool Upper>
__attribute__((noinline)) void last_stages_by(LanePoint *q, int k) {
  const uint32_t *w2 = kaacd_tbl_sbr_fft32_lane_tw + 16 * k, *w1 = kaacd_tbl_sbr_fft32_lane_tw + 8 * k;
  const uint32_t c2 = w2[0], s2 = w2[1], c1 = w1[0], s1 = w1[1];
  LanePoint p0 = q[0], p1 = q[2], p2 = q[1], p3 = q[3];
  lanes_butterfly_at<Upper>(p0, p1, c2, s2, 2 * k);  // K, K + 8
  lanes_butterfly_at<Upper>(p2, p3, c2, s2, 2 * k);  // K + 16, K + 24
  lanes_butterfly_at<false>(p0, p2, c1, s1, k);      // K, K + 16
  lanes_butterfly_at<true>(p1, p3, s1, c1, k + 8);   // K + 8, K + 24
  q[0] = p0;
  q[2] = p1;
  q[1] = p2;
  q[3] = p3;
}

// Positions K and K + 1 (K even) and those 8, 16 and 24 on, out into each
// transform's (re, im) pairs (transform l at z + 64 l): each transform's
// two neighbouring pairs in one store, so that the post-twiddle's loads
// of them are forwarded from the store.
inline void store_pairs(const LanePoint *t, int32_t *z) {
  for (int K = 0; K < 8; K += 2) {
    const LanePoint *qa = t + kRev32[K], *qb = t + kRev32[K + 1];
    for (int j = 0; j < 4; ++j) {
      const LanePoint a = qa[kLastAt[j]], b = qb[kLastAt[j]];
      const U32x4 alo = __builtin_shufflevector(a.re, a.im, 0, 4, 1, 5);
      const U32x4 ahi = __builtin_shufflevector(a.re, a.im, 2, 6, 3, 7);
      const U32x4 blo = __builtin_shufflevector(b.re, b.im, 0, 4, 1, 5);
      const U32x4 bhi = __builtin_shufflevector(b.re, b.im, 2, 6, 3, 7);
      const U32x4 out[4] = {__builtin_shufflevector(alo, blo, 0, 1, 4, 5), __builtin_shufflevector(alo, blo, 2, 3, 6, 7),
                            __builtin_shufflevector(ahi, bhi, 0, 1, 4, 5), __builtin_shufflevector(ahi, bhi, 2, 3, 6, 7)};
      for (int l = 0; l < kLanes; ++l) std::memcpy(z + 64 * l + 2 * (K + 8 * j), &out[l], sizeof out[l]);
    }
  }
}

}  // namespace

namespace olmk::aac {

// The five stages on the four transforms together, in the order they lie
// in: the first three over each eight points that close under them, the
// last two over each four in place, then stored out in pairs.
void sbr_fft32_x4_portable(int32_t *z) {
  LanePoint t[32];
  for (int n = 0; n < 4; ++n) first_stages(z + 8 * n, t + n);
  last_stages_first(t);
  for (int k = 1; k < 5; ++k) last_stages_by<false>(t + kRev32[k], k);
  for (int k = 5; k < 8; ++k) last_stages_by<true>(t + kRev32[k], k);
  store_pairs(t, z);
}

namespace {

// The twiddles: each product shifted down by 33 is the high word halved,
// here from the unsigned product, for loops the compiler vectorises with the
// baseline's unsigned widening multiply. The factors are cosines and sines
// of angles in [0, pi/2], none negative, so only the other operand's sign
// corrects a product.
__attribute__((always_inline)) inline int32_t mul_shift33_by_nonneg(int32_t a, int32_t b) {
  return olmk::mul_hi32_by_unsigned_nonneg_b(a, b) >> 1;
}

inline I32x4 load_x4(const int32_t *p) {
  I32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Words 2h and 2h + 1 of v to p.
inline void store_pair(int32_t *p, const I32x4 &v, int h) {
  std::memcpy(p, reinterpret_cast<const unsigned char *>(&v) + 8 * h, 2 * sizeof(int32_t));
}

// Four runs' words i..i + 3 transposed: run r's word i + j to out + stride j
// + r, four whole-vector stores.
inline void store_transposed(const int32_t *r0, const int32_t *r1, const int32_t *r2, const int32_t *r3, int i,
                             int32_t *out, int stride) {
  const I32x4 a = load_x4(r0 + i), b = load_x4(r1 + i), c = load_x4(r2 + i), d = load_x4(r3 + i);
  const I32x4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const I32x4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  const I32x4 w[4] = {__builtin_shufflevector(ab01, cd01, 0, 1, 4, 5), __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7),
                      __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5), __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7)};
  for (int j = 0; j < 4; ++j) std::memcpy(out + stride * j, &w[j], sizeof w[j]);
}

// The products of points k0..k1 from the parts' runs; Lo and Hi say whether
// bands 2k and 63 - 2k count. A band that does not count is zero, and so is
// its every product, so only the products of counting bands are taken.
struct PreTwRuns {
  alignas(16) int32_t ar[32], bi[32], ai[32], br[32];    // parts of bands 2k, 63 - 2k
  alignas(16) int32_t are[32], aim[32], bre[32], bim[32];  // A(m) = Re X(m), B(63 - m) = Im X(m)
};

template <bool Lo, bool Hi>
inline void syn_pre_tw_points(PreTwRuns &r, int k0, int k1) {
  for (int k = k0; k < k1; ++k) {
    const int32_t c = kaacd_tbl_sbr_pre_tw_runs[k], sn = kaacd_tbl_sbr_pre_tw_runs[32 + k];
    if constexpr (Lo && Hi) {
      r.are[k] = add_wrap(mul_shift33_by_nonneg(r.ar[k], c), mul_shift33_by_nonneg(r.ai[k], sn));
      r.aim[k] = sub_wrap(mul_shift33_by_nonneg(r.ai[k], c), mul_shift33_by_nonneg(r.ar[k], sn));
      r.bre[k] = add_wrap(mul_shift33_by_nonneg(r.br[k], c), mul_shift33_by_nonneg(r.bi[k], sn));
      r.bim[k] = sub_wrap(mul_shift33_by_nonneg(r.bi[k], c), mul_shift33_by_nonneg(r.br[k], sn));
    } else if constexpr (Lo) {
      r.are[k] = mul_shift33_by_nonneg(r.ar[k], c);
      r.aim[k] = olmk::neg_wrap(mul_shift33_by_nonneg(r.ar[k], sn));
      r.bre[k] = mul_shift33_by_nonneg(r.bi[k], sn);
      r.bim[k] = mul_shift33_by_nonneg(r.bi[k], c);
    } else if constexpr (Hi) {
      r.are[k] = mul_shift33_by_nonneg(r.ai[k], sn);
      r.aim[k] = mul_shift33_by_nonneg(r.ai[k], c);
      r.bre[k] = mul_shift33_by_nonneg(r.br[k], c);
      r.bim[k] = olmk::neg_wrap(mul_shift33_by_nonneg(r.br[k], sn));
    } else {
      r.are[k] = r.aim[k] = r.bre[k] = r.bim[k] = 0;
    }
  }
}

// The parts of bands 2k and 63 - 2k are first taken into runs of their own,
// four points a step with whole-vector loads and shuffles (each word of the
// row loaded once: gathered from both ends of the row, half of every load
// went unused, and that measured slower); the products then
// run over plain runs, which the compiler vectorises, split by band count
// into the four cases (band 2k counts for k below lo_end, band 63 - 2k from
// hi_begin on; a band that does not count taken as zeros where a group of
// four points is split), and the four outputs of each point are laid out afterwards,
// in pairs where B is A's neighbour (as the synthesis lays them). Read
// straight from the row and stored word by word, the products had stayed
// scalar.
inline void syn_pre_tw_body(const int32_t *row, int32_t nb, int32_t *A, int32_t *B) {
  PreTwRuns r;
  const I32x4 nbv = {nb, nb, nb, nb};
  // Words 4k..4k + 3 are bands 2k and 2k + 1, the latter point 31 - k's
  // band 63 - 2(31 - k): four groups of four words transposed give the
  // parts of points k..k + 3 and, reversed, of points 31 - k down to 28 - k.
  // Groups whose bands 2k..2k + 7 all lie from nb on hold only parts no
  // product reads.
  const int k_end = (nb + 7) / 8 * kLanes;
  I32x4 band_lo = {0, 2, 4, 6}, band_hi = {7, 5, 3, 1};
  for (int k = 0; k < k_end; k += kLanes) {
    const int32_t *p = row + 4 * k;
    const I32x4 l0 = load_x4(p), l1 = load_x4(p + 4), l2 = load_x4(p + 8), l3 = load_x4(p + 12);
    const I32x4 ab01 = __builtin_shufflevector(l0, l1, 0, 4, 1, 5), cd01 = __builtin_shufflevector(l2, l3, 0, 4, 1, 5);
    const I32x4 ab23 = __builtin_shufflevector(l0, l1, 2, 6, 3, 7), cd23 = __builtin_shufflevector(l2, l3, 2, 6, 3, 7);
    const I32x4 lo_counts = band_lo < nbv, hi_counts = band_hi < nbv;
    band_lo += 8;
    band_hi += 8;
    const I32x4 vs[4] = {__builtin_shufflevector(ab01, cd01, 0, 1, 4, 5) & lo_counts,
                         __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7) & lo_counts,
                         __builtin_shufflevector(cd23, ab23, 1, 0, 5, 4) & hi_counts,
                         __builtin_shufflevector(cd23, ab23, 3, 2, 7, 6) & hi_counts};
    std::memcpy(r.ar + k, &vs[0], sizeof vs[0]);
    std::memcpy(r.bi + k, &vs[1], sizeof vs[1]);
    std::memcpy(r.ai + 28 - k, &vs[2], sizeof vs[2]);
    std::memcpy(r.br + 28 - k, &vs[3], sizeof vs[3]);
  }
  // Whole groups of four points: the ends rounded outwards, the bands that
  // do not count in the groups at the ends being zeros already.
  const int lo_end = ((nb + 1) / 2 + kLanes - 1) & -kLanes, hi_begin = ((65 - nb) / 2) & -kLanes;
  const int first = lo_end < hi_begin ? lo_end : hi_begin, second = lo_end < hi_begin ? hi_begin : lo_end;
  syn_pre_tw_points<true, false>(r, 0, first);
  if (lo_end <= hi_begin)
    syn_pre_tw_points<false, false>(r, first, second);
  else
    syn_pre_tw_points<true, true>(r, first, second);
  syn_pre_tw_points<false, true>(r, second, 32);
  const int32_t *are = r.are, *aim = r.aim, *bre = r.bre, *bim = r.bim;
  if (B == A + 1) {
    for (int k = 0; k < 32; k += kLanes) {
      const I32x4 re = load_x4(are + k), im = load_x4(aim + k), bre4 = load_x4(bre + k), bim4 = load_x4(bim + k);
      const I32x4 re01 = __builtin_shufflevector(re, bre4, 0, 4, 1, 5);
      const I32x4 re23 = __builtin_shufflevector(re, bre4, 2, 6, 3, 7);
      const I32x4 im01 = __builtin_shufflevector(im, bim4, 0, 4, 1, 5);
      const I32x4 im23 = __builtin_shufflevector(im, bim4, 2, 6, 3, 7);
      // A and B of a point side by side: one pair store for each part
      int32_t *o = A + 8 * k;
      store_pair(o, re01, 0);
      store_pair(o + 4, im01, 0);
      store_pair(o + 8, re01, 1);
      store_pair(o + 12, im01, 1);
      store_pair(o + 16, re23, 0);
      store_pair(o + 20, im23, 0);
      store_pair(o + 24, re23, 1);
      store_pair(o + 28, im23, 1);
    }
    return;
  }
  for (int k = 0; k < 32; ++k) {
    A[8 * k] = are[k];
    A[8 * k + 4] = aim[k];
    B[8 * k] = bre[k];
    B[8 * k + 4] = bim[k];
  }
}

// The post-twiddle's four outputs of each point are taken into runs of their
// own and then laid out in pairs: stores of whole vectors instead of one word
// at a time, each into both copies of the delay line (a separate copy after
// would load them all again). The factors come from runs of their own, so
// they are not parted from each other first, and each output is one sum or
// difference of two shared partial sums.
__attribute__((always_inline)) inline void syn_post_tw_body(const int32_t *__restrict A, const int32_t *__restrict B,
                                                            int32_t *__restrict v) {
  // Point m's outputs v(2m), v(64 + 2m), v(127 - 2m) and v(63 - 2m)
  int32_t lo_even[32], hi_even[32], hi_odd[32], lo_odd[32];
  for (int m = 0; m < 32; ++m) {
    const int32_t c = kaacd_tbl_sbr_post_tw_runs[m], s = kaacd_tbl_sbr_post_tw_runs[32 + m];
    const int32_t ar = A[2 * m], ai = A[2 * m + 1], br = B[2 * m], bi = B[2 * m + 1];
    const int32_t arc = mul_shift33_by_nonneg(ar, c), aic = mul_shift33_by_nonneg(ai, c);
    const int32_t brc = mul_shift33_by_nonneg(br, c), bic = mul_shift33_by_nonneg(bi, c);
    const int32_t ars = mul_shift33_by_nonneg(ar, s), ais = mul_shift33_by_nonneg(ai, s);
    const int32_t brs = mul_shift33_by_nonneg(br, s), bis = mul_shift33_by_nonneg(bi, s);
    // D = B - A, E = B + A, each product taken on the parts separately:
    // Re D c + Im D s and Re E c + Im E s are x - y and x + y.
    const int32_t x = add_wrap(brc, bis), y = add_wrap(arc, ais), u = sub_wrap(bic, brs), w = sub_wrap(aic, ars);
    lo_even[m] = sub_wrap(x, y);
    hi_even[m] = sub_wrap(u, w);
    hi_odd[m] = add_wrap(x, y);
    lo_odd[m] = add_wrap(u, w);
  }
  for (int i = 0; i < 32; ++i) {
    v[2 * i] = v[kSbrSynDelayCopy + 2 * i] = lo_even[i];
    v[2 * i + 1] = v[kSbrSynDelayCopy + 2 * i + 1] = lo_odd[31 - i];
    v[64 + 2 * i] = v[kSbrSynDelayCopy + 64 + 2 * i] = hi_even[i];
    v[65 + 2 * i] = v[kSbrSynDelayCopy + 65 + 2 * i] = hi_odd[31 - i];
  }
}

// The analysis post-twiddle's bands 2h (point h) and 2h + 1 (point 31 - h
// conjugated) in whole groups of four h, enough for the bands below the
// count (the caller clears the bands from the count on): the parts first
// taken into runs with whole-vector loads and shuffles, so the products run
// over plain runs, which the compiler vectorises, then laid out four pairs
// of bands a step. The
// factors are never negative, so each product is corrected for the
// transform's sign alone. Taken band by band straight from the transform's
// output, the products had stayed scalar.
__attribute__((always_inline)) inline void ana_post_tw_body(const int32_t *t, int32_t nb, int32_t *row) {
  const int h_end = ((nb + 1) / 2 + kLanes - 1) & -kLanes;
  alignas(16) int32_t er[16], ei[16], odr[16], odi[16];
  for (int h = 0; h < h_end; h += kLanes) {
    const I32x4 p01 = load_x4(t + 2 * h), p23 = load_x4(t + 2 * h + 4);
    // points 31 - h, 30 - h in q01's upper and lower halves, 29 - h, 28 - h in q23's
    const I32x4 q01 = load_x4(t + 60 - 2 * h), q23 = load_x4(t + 56 - 2 * h);
    const I32x4 fr = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
    const I32x4 fi = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
    const I32x4 gr = __builtin_shufflevector(q01, q23, 2, 0, 6, 4);
    const U32x4 gi = U32x4{} - reinterpret_cast<U32x4>(__builtin_shufflevector(q01, q23, 3, 1, 7, 5));
    std::memcpy(er + h, &fr, sizeof fr);
    std::memcpy(ei + h, &fi, sizeof fi);
    std::memcpy(odr + h, &gr, sizeof gr);
    std::memcpy(odi + h, &gi, sizeof gi);
  }
  alignas(16) int32_t out[4][16];
  for (int h = 0; h < h_end; ++h) {
    const int32_t c = kaacd_tbl_sbr_post_tw[2 * h], sn = kaacd_tbl_sbr_post_tw[2 * h + 1];
    const int32_t c1 = kaacd_tbl_sbr_post_tw[2 * h + 2], sn1 = kaacd_tbl_sbr_post_tw[2 * h + 3];
    out[0][h] = add_wrap(mul_shift33_by_nonneg(er[h], c), mul_shift33_by_nonneg(ei[h], sn));
    out[1][h] = sub_wrap(mul_shift33_by_nonneg(ei[h], c), mul_shift33_by_nonneg(er[h], sn));
    out[2][h] = add_wrap(mul_shift33_by_nonneg(odr[h], c1), mul_shift33_by_nonneg(odi[h], sn1));
    out[3][h] = sub_wrap(mul_shift33_by_nonneg(odi[h], c1), mul_shift33_by_nonneg(odr[h], sn1));
  }
  for (int h = 0; h < h_end; h += kLanes) store_transposed(out[0], out[1], out[2], out[3], h, row + 4 * h, 4);
}

}  // namespace

void sbr_syn_pre_tw_portable(const int32_t *row, int32_t nb, int32_t *a, int32_t *b) { syn_pre_tw_body(row, nb, a, b); }
void sbr_syn_post_tw_portable(const int32_t *a, const int32_t *b, int32_t *v) { syn_post_tw_body(a, b, v); }
// The bands are written in whole groups of four pairs, then the bands from
// nb on cleared: a few words stored twice, in whole vectors, where a loop
// bounded by the count stayed scalar. The zero is hidden from the compiler, which would otherwise make
// the clearing loop a string store (slow to start for a row) instead of
// vector stores.
void sbr_ana_post_tw_portable(const int32_t *t, int32_t nb, int32_t *row) {
  nb = nb < 0 ? 0 : (nb > 32 ? 32 : nb);
  ana_post_tw_body(t, nb, row);
  int32_t zero = 0;
  __asm__("" : "+r"(zero));
  for (int w = 2 * nb; w < 128; ++w) row[w] = zero;
}

// The sums halved, as kaacd_win_an gives them: the window holds no -2^31,
// so each saturating Q31 product halved is the high word of the product.
// The folded vector y (y(0) = v(0), y(2m + 1) = v(m + 1), y(2m) =
// -v(64 - m)) is taken straight into the pre-twiddle: each slot's parts
// first into runs of their own (the loads running backwards), the products
// over the runs, whose factors are never negative, so each product is
// corrected for the part's sign alone, then the four slots' points
// transposed into place four at a time. Stored word by word across the slots
// as they were worked out, the products had stayed scalar.
void sbr_ana_pre_tw_portable(const int32_t *u, int32_t *t) {
  alignas(16) int32_t re[4][32], im[4][32];
  for (int l = 0; l < 4; ++l) {
    const int32_t *v = u + 64 * l;
    re[l][0] = v[0] >> 1;
    for (int k = 1; k < 32; ++k) re[l][k] = olmk::neg_wrap(v[64 - k] >> 1);
    for (int k = 0; k < 32; ++k) im[l][k] = v[32 - k] >> 1;
  }
  alignas(16) int32_t tre[4][32], tim[4][32];
  for (int l = 0; l < 4; ++l) {
    for (int k = 0; k < 32; ++k) {
      const int32_t c = kaacd_tbl_sbr_pre_tw_runs[k], sn = kaacd_tbl_sbr_pre_tw_runs[32 + k];
      tre[l][k] = add_wrap(mul_shift33_by_nonneg(re[l][k], c), mul_shift33_by_nonneg(im[l][k], sn));
      tim[l][k] = sub_wrap(mul_shift33_by_nonneg(im[l][k], c), mul_shift33_by_nonneg(re[l][k], sn));
    }
  }
  // point k of slot l at 8k + l (real) and 8k + 4 + l (imaginary)
  for (int k = 0; k < 32; k += kLanes) {
    store_transposed(tre[0], tre[1], tre[2], tre[3], k, t + 8 * k, 8);
    store_transposed(tim[0], tim[1], tim[2], tim[3], k, t + 8 * k + 4, 8);
  }
}

#ifdef OLMK_AAC_X86
namespace {

using namespace avx2;

// One butterfly of four transforms at once, a and b each one point of the
// four (real parts in lanes 0..3, imaginary in 4..7). The product pair
// b0 c + b1 sn (lanes 0..3) and b1 c - b0 sn (lanes 4..7) comes from b and
// b with its halves swapped against (c, c) and (sn, -sn), the signed 32x32->64
// products of even and odd lanes summed in 64 bits as the scalar form sums
// them (no sine is -2^31, so -sn is exact).
template <int Sh>
OLMK_AAC_LANES void butterfly_x4(__m256i &a, __m256i &b, __m256i c, __m256i s) {
  const __m256i bs = _mm256_permute4x64_epi64(b, 0x4E);
  const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(b, c), _mm256_mul_epi32(bs, s));
  const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(b, 32), c),
                                       _mm256_mul_epi32(_mm256_srli_epi64(bs, 32), s));
  // The low word of p >> 31, lane by lane.
  const __m256i lo = _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0xAA);
  if constexpr (Sh == 0) {
    const __m256i sum = _mm256_add_epi32(a, lo);
    b = _mm256_sub_epi32(a, lo);
    a = sum;
  } else {
    // floor((a +- (p >> 31)) / 2) in 32 bits: (a >> 1) +- (p >> 32) and the
    // carry of the two dropped low bits (bit 0 of a, bit 31 of p).
    const __m256i hi = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i h = _mm256_srai_epi32(a, 1), one = _mm256_set1_epi32(1);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(h, hi), _mm256_and_si256(_mm256_and_si256(a, lo), one));
    b = _mm256_sub_epi32(_mm256_sub_epi32(h, hi), _mm256_and_si256(_mm256_andnot_si256(a, lo), one));
    a = sum;
  }
}

// The twiddle e^(-i pi e / 16) as the two factor vectors of butterfly_x4.
OLMK_AAC_LANES void twiddle_x4(int e, __m256i &c, __m256i &s) {
  const int32_t cv = kaacd_tbl_sbr_fft32_w[2 * e], sv = kaacd_tbl_sbr_fft32_w[2 * e + 1];
  c = _mm256_set1_epi32(cv);
  s = _mm256_setr_epi32(sv, sv, sv, sv, -sv, -sv, -sv, -sv);
}

// x times cos 0 (2^31 - 1), shifted down by 31: x less one where x is
// positive, plus one at -2^31; it never leaves 32 bits.
OLMK_AAC_LANES __m256i times_cos0_x8(__m256i x) {
  const __m256i pos = _mm256_cmpgt_epi32(x, _mm256_setzero_si256());
  return _mm256_sub_epi32(_mm256_add_epi32(x, pos), _mm256_cmpeq_epi32(x, _mm256_set1_epi32(INT32_MIN)));
}

// -x times cos 0, shifted down by 31: -x, less one where x is negative (at
// -2^31 the wrapped -x less one is 2^31 - 1).
OLMK_AAC_LANES __m256i neg_times_cos0_x8(__m256i x) {
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), x), _mm256_srai_epi32(x, 31));
}

// The butterfly whose twiddle is 1 (E 0) or -i (E 8) as the table holds them
// (cos 0 is 2^31 - 1): its products fit in 32 bits, so no multiply. Halved,
// floor((a +- q) / 2) of the 33-bit sums is (a >> 1) +- (q >> 1) and the
// carry of the two dropped low bits.
template <int E, int Sh>
OLMK_AAC_LANES void butterfly_x4_trivial(__m256i &a, __m256i &b) {
  __m256i q;
  if constexpr (E == 0) {
    q = times_cos0_x8(b);
  } else {
    const __m256i bs = _mm256_permute4x64_epi64(b, 0x4E);
    q = _mm256_blend_epi32(times_cos0_x8(bs), neg_times_cos0_x8(bs), 0xF0);
  }
  if constexpr (Sh == 0) {
    b = _mm256_sub_epi32(a, q);
    a = _mm256_add_epi32(a, q);
  } else {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i h = _mm256_srai_epi32(q, 1), q0 = _mm256_and_si256(q, one);
    const __m256i u = _mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_and_si256(a, q0));
    b = _mm256_sub_epi32(u, _mm256_add_epi32(h, q0));
    a = _mm256_add_epi32(u, h);
  }
}

// The butterfly of points a and b with twiddle e^(-i pi E / 16).
template <int E, int Sh>
OLMK_AAC_LANES void butterfly_x4_at(__m256i &a, __m256i &b) {
  if constexpr (E == 0 || E == 8) {
    butterfly_x4_trivial<E, Sh>(a, b);
  } else {
    __m256i c, s;
    twiddle_x4(E, c, s);
    butterfly_x4<Sh>(a, b, c, s);
  }
}

// The first three stages over the eight points of q, in place.
template <int... K>
OLMK_AAC_LANES void stages_2_4_8(__m256i *q, std::integer_sequence<int, K...>) {
  (butterfly_x4_at<0, 0>(q[2 * K], q[2 * K + 1]), ...);
  (butterfly_x4_at<8 * (K & 1), 0>(q[K + (K & 2)], q[K + (K & 2) + 2]), ...);
  (butterfly_x4_at<4 * K, 1>(q[K], q[K + 4]), ...);
}

// The last two stages of points k, k + 8, k + 16 and k + 24 (r[0..3]).
template <int K>
OLMK_AAC_LANES void stages_16_32(__m256i *r) {
  butterfly_x4_at<2 * K, 1>(r[0], r[1]);
  butterfly_x4_at<2 * K, 1>(r[2], r[3]);
  butterfly_x4_at<K, 1>(r[0], r[2]);
  butterfly_x4_at<K + 8, 1>(r[1], r[3]);
}

// Points i and i + 1 into (re, im) pairs of the four transforms, one 128-bit
// store into each.
OLMK_AAC_LANES void store_pair_x4(int32_t *z, int i, __m256i pi, __m256i pi1) {
  const __m256i pair = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i u = _mm256_permutevar8x32_epi32(pi, pair), v = _mm256_permutevar8x32_epi32(pi1, pair);
  const __m256i t02 = _mm256_unpacklo_epi64(u, v), t13 = _mm256_unpackhi_epi64(u, v);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(z + 2 * i), _mm256_castsi256_si128(t02));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(z + 128 + 2 * i), _mm256_extracti128_si256(t02, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(z + 64 + 2 * i), _mm256_castsi256_si128(t13));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(z + 192 + 2 * i), _mm256_extracti128_si256(t13, 1));
}

// Points k, k + 1 and their partners 8, 16 and 24 on through the last two
// stages and out.
template <int K>
OLMK_AAC_LANES void last_stages_out(const __m256i *p, int32_t *z) {
  __m256i r0[4] = {p[K], p[K + 8], p[K + 16], p[K + 24]};
  __m256i r1[4] = {p[K + 1], p[K + 9], p[K + 17], p[K + 25]};
  stages_16_32<K>(r0);
  stages_16_32<K + 1>(r1);
  for (int j = 0; j < 4; ++j) store_pair_x4(z, K + 8 * j, r0[j], r1[j]);
}
template <int... K>
OLMK_AAC_LANES void last_stages_out(const __m256i *p, int32_t *z, std::integer_sequence<int, K...>) {
  (last_stages_out<2 * K>(p, z), ...);
}

}  // namespace

// The five stages over the four transforms at once, one vector per point,
// in two passes that each keep their points in registers: the first three
// stages close over each eight points in a row, the last two over points k,
// k + 8, k + 16 and k + 24.
__attribute__((target("avx2"))) void sbr_fft32_x4_avx2(int32_t *z) {
  __m256i p[32];
  for (int g = 0; g < 32; g += 8) {
    __m256i q[8];
    for (int i = 0; i < 8; ++i) q[i] = load_x8(z + 8 * kRev32[g + i]);
    stages_2_4_8(q, std::make_integer_sequence<int, 4>());
    for (int i = 0; i < 8; ++i) p[g + i] = q[i];
  }
  last_stages_out(p, z, std::make_integer_sequence<int, 4>());
}
namespace {

// Halved (mul_shift33).
OLMK_AAC_LANES __m256i mul_shift33_x8(__m256i a, __m256i c) { return _mm256_srai_epi32(mul_hi32_x8(a, c), 1); }

OLMK_AAC_LANES __m256 load_ps(const int32_t *p) {
  return _mm256_castsi256_ps(load_x8(p));
}

// Words w and w + 1 of the eight 4-word groups at p (group g in lane
// kLaneGroup[g]'s position: groups 0, 2, 4, 6 in lanes 0..3, 1, 3, 5, 7 in
// lanes 4..7), W the pair's shuffle selector.
template <int W>
OLMK_AAC_LANES void pairs_of_groups(const int32_t *p, __m256i &first, __m256i &second) {
  const __m256 w01 = _mm256_shuffle_ps(load_ps(p), load_ps(p + 8), W);
  const __m256 w23 = _mm256_shuffle_ps(load_ps(p + 16), load_ps(p + 24), W);
  first = _mm256_castps_si256(_mm256_shuffle_ps(w01, w23, _MM_SHUFFLE(2, 0, 2, 0)));
  second = _mm256_castps_si256(_mm256_shuffle_ps(w01, w23, _MM_SHUFFLE(3, 1, 3, 1)));
}

constexpr int kLaneGroup[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Where b lies next to a (the FFT kernel's lanes 2i and 2i + 1), the (a, b)
// words of points k1 (low halves) and k2 (high halves), real parts in re,
// imaginary in im, at 8k and 8k + 4.
OLMK_AAC_LANES void store_two_k(int32_t *a, int k1, int k2, __m128i re, __m128i im) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(a + 8 * k1), re);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(a + 8 * k1 + 4), im);
  _mm_storeh_pd(reinterpret_cast<double *>(a + 8 * k2), _mm_castsi128_pd(re));
  _mm_storeh_pd(reinterpret_cast<double *>(a + 8 * k2 + 4), _mm_castsi128_pd(im));
}

}  // namespace

// Eight k at a time in the lane order the shuffles leave (kLaneGroup): the
// bands 2k from the groups row[4k..], the bands 63 - 2k from the groups
// counted from the end, reversed into the same order; the lane values then
// go to their strided places, as 64-bit (a, b) pairs where b lies next to a
// (as the synthesis bank lays them out), else one by one.
__attribute__((target("avx2"))) void sbr_syn_pre_tw_avx2(const int32_t *row, int32_t nb, int32_t *a, int32_t *b) {
  const bool pair = b == a + 1;
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0), twp = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i nbv = _mm256_set1_epi32(nb), order = _mm256_setr_epi32(0, 4, 8, 12, 2, 6, 10, 14);
  for (int j = 0; j < 4; ++j) {
    __m256i ar, bi, ai, br;
    pairs_of_groups<_MM_SHUFFLE(1, 0, 1, 0)>(row + 32 * j, ar, bi);
    pairs_of_groups<_MM_SHUFFLE(3, 2, 3, 2)>(row + 96 - 32 * j, ai, br);
    ai = _mm256_permutevar8x32_epi32(ai, rev);
    br = _mm256_permutevar8x32_epi32(br, rev);
    // 2k and 63 - 2k against nb
    const __m256i two_k = _mm256_add_epi32(order, _mm256_set1_epi32(16 * j));
    const __m256i lo = _mm256_cmpgt_epi32(nbv, two_k);
    const __m256i hi = _mm256_cmpgt_epi32(nbv, _mm256_sub_epi32(_mm256_set1_epi32(63), two_k));
    ar = _mm256_and_si256(ar, lo);
    bi = _mm256_and_si256(bi, lo);
    ai = _mm256_and_si256(ai, hi);
    br = _mm256_and_si256(br, hi);
    const __m256i t0 = _mm256_permutevar8x32_epi32(
        load_x8(kaacd_tbl_sbr_pre_tw + 16 * j), twp);
    const __m256i t1 = _mm256_permutevar8x32_epi32(
        load_x8(kaacd_tbl_sbr_pre_tw + 16 * j + 8), twp);
    const __m256i c = _mm256_unpacklo_epi64(t0, t1), sn = _mm256_unpackhi_epi64(t0, t1);
    const __m256i are = _mm256_add_epi32(mul_shift33_x8(ar, c), mul_shift33_x8(ai, sn));
    const __m256i aim = _mm256_sub_epi32(mul_shift33_x8(ai, c), mul_shift33_x8(ar, sn));
    const __m256i bre = _mm256_add_epi32(mul_shift33_x8(br, c), mul_shift33_x8(bi, sn));
    const __m256i bim = _mm256_sub_epi32(mul_shift33_x8(bi, c), mul_shift33_x8(br, sn));
    if (pair) {
      // (a, b) pairs of each k: lanes 0, 1 and 4, 5 from the low unpack,
      // 2, 3 and 6, 7 from the high one.
      const __m256i re_lo = _mm256_unpacklo_epi32(are, bre), re_hi = _mm256_unpackhi_epi32(are, bre);
      const __m256i im_lo = _mm256_unpacklo_epi32(aim, bim), im_hi = _mm256_unpackhi_epi32(aim, bim);
      int32_t *p = a + 64 * j;
      store_two_k(p, 0, 2, _mm256_castsi256_si128(re_lo), _mm256_castsi256_si128(im_lo));
      store_two_k(p, 1, 3, _mm256_extracti128_si256(re_lo, 1), _mm256_extracti128_si256(im_lo, 1));
      store_two_k(p, 4, 6, _mm256_castsi256_si128(re_hi), _mm256_castsi256_si128(im_hi));
      store_two_k(p, 5, 7, _mm256_extracti128_si256(re_hi, 1), _mm256_extracti128_si256(im_hi, 1));
      continue;
    }
    alignas(32) int32_t out[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(out[0]), are);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out[1]), aim);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out[2]), bre);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out[3]), bim);
    for (int i = 0; i < 8; ++i) {
      const int k = 8 * j + kLaneGroup[i];
      a[8 * k] = out[0][i];
      a[8 * k + 4] = out[1][i];
      b[8 * k] = out[2][i];
      b[8 * k + 4] = out[3][i];
    }
  }
}
namespace {

// The even and the odd words of the 16 at p, each in order.
OLMK_AAC_LANES void evens_odds(const int32_t *p, __m256i &even, __m256i &odd) {
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i x = _mm256_permutevar8x32_epi32(load_x8(p), split);
  const __m256i y = _mm256_permutevar8x32_epi32(load_x8(p + 8), split);
  even = _mm256_permute2x128_si256(x, y, 0x20);
  odd = _mm256_permute2x128_si256(x, y, 0x31);
}

// x and y word by word into the 16 words at p (x in the even words).
OLMK_AAC_LANES void interleave_store(int32_t *p, __m256i x, __m256i y) {
  const __m256i lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}
// The same into both copies of the synthesis delay line.
OLMK_AAC_LANES void interleave_store_both(int32_t *p, __m256i x, __m256i y) {
  interleave_store(p, x, y);
  interleave_store(p + kSbrSynDelayCopy, x, y);
}

}  // namespace

// Eight m at a time. The four outputs of m fill v's even words from the
// front (2m, 64 + 2m) and its odd words from the back (63 - 2m, 127 - 2m),
// so the even words of a block of eight pair with the odd words of the
// mirrored block, reversed.
__attribute__((target("avx2"))) void sbr_syn_post_tw_avx2(const int32_t *a, const int32_t *b, int32_t *v) {
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i lo_even[4], lo_odd[4], hi_even[4], hi_odd[4];
  for (int j = 0; j < 4; ++j) {
    __m256i ar, ai, br, bi, c, s;
    evens_odds(a + 16 * j, ar, ai);
    evens_odds(b + 16 * j, br, bi);
    evens_odds(kaacd_tbl_sbr_post_tw + 16 * j, c, s);
    const __m256i arc = mul_shift33_x8(ar, c), aic = mul_shift33_x8(ai, c);
    const __m256i brc = mul_shift33_x8(br, c), bic = mul_shift33_x8(bi, c);
    const __m256i ars = mul_shift33_x8(ar, s), ais = mul_shift33_x8(ai, s);
    const __m256i brs = mul_shift33_x8(br, s), bis = mul_shift33_x8(bi, s);
    lo_even[j] = _mm256_add_epi32(_mm256_sub_epi32(brc, arc), _mm256_sub_epi32(bis, ais));
    hi_even[j] = _mm256_sub_epi32(_mm256_sub_epi32(bic, aic), _mm256_sub_epi32(brs, ars));
    hi_odd[j] = _mm256_permutevar8x32_epi32(
        _mm256_add_epi32(_mm256_add_epi32(brc, arc), _mm256_add_epi32(bis, ais)), rev);
    lo_odd[j] = _mm256_permutevar8x32_epi32(
        _mm256_sub_epi32(_mm256_add_epi32(bic, aic), _mm256_add_epi32(brs, ars)), rev);
  }
  for (int q = 0; q < 4; ++q) {
    interleave_store_both(v + 16 * q, lo_even[q], lo_odd[3 - q]);
    interleave_store_both(v + 64 + 16 * q, hi_even[q], hi_odd[3 - q]);
  }
}

// Eight bands a step in band order: the even bands' F(h) lie in the even
// words of t's block, and the odd bands' F(31 - h) in the mirrored block
// with its complex values reversed, so each band's pair comes from one of
// the two by a 64-bit shift and a blend; so do the twiddles, from the
// table's block and the block one pair on.
__attribute__((target("avx2"))) void sbr_ana_post_tw_avx2(const int32_t *t, int32_t nb, int32_t *row) {
  const __m256i rev_pairs = _mm256_setr_epi32(6, 7, 4, 5, 2, 3, 0, 1);
  const __m256i nbv = _mm256_set1_epi32(nb), bands = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int p = 0; p < 4; ++p) {
    const __m256i a = load_x8(t + 8 * p);
    const __m256i m = _mm256_permutevar8x32_epi32(load_x8(t + 56 - 8 * p), rev_pairs);
    const __m256i gr = _mm256_blend_epi32(a, _mm256_slli_epi64(m, 32), 0xAA);
    const __m256i gi = _mm256_blend_epi32(_mm256_srli_epi64(a, 32), _mm256_sub_epi32(_mm256_setzero_si256(), m), 0xAA);
    const __m256i x = load_x8(kaacd_tbl_sbr_post_tw + 8 * p), y = load_x8(kaacd_tbl_sbr_post_tw + 8 * p + 2);
    const __m256i c = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
    const __m256i s = _mm256_blend_epi32(_mm256_srli_epi64(x, 32), y, 0xAA);
    const __m256i live = _mm256_cmpgt_epi32(nbv, _mm256_add_epi32(bands, _mm256_set1_epi32(8 * p)));
    const __m256i re = _mm256_add_epi32(mul_shift33_x8(gr, c), mul_shift33_x8(gi, s));
    const __m256i im = _mm256_sub_epi32(mul_shift33_x8(gi, c), mul_shift33_x8(gr, s));
    interleave_store(row + 16 * p, _mm256_and_si256(re, live), _mm256_and_si256(im, live));
  }
  for (int i = 64; i < 128; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), _mm256_setzero_si256());
}

// Eight k of each slot a step, the folded values read backwards through
// one reversing permute (for k = 0, lane 0 takes v(0) in place of v(64)),
// then the four slots' real and imaginary vectors transposed so that each
// k's eight words go out in one store.
__attribute__((target("avx2"))) void sbr_ana_pre_tw_avx2(const int32_t *u, int32_t *t) {
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0), rev_first = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
  const __m256i zero = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j) {
    __m256i c, s;
    evens_odds(kaacd_tbl_sbr_pre_tw + 16 * j, c, s);
    __m256i re_out[4], im_out[4];
    for (int l = 0; l < 4; ++l) {
      const int32_t *v = u + 64 * l;
      __m256i re;
      if (j == 0) {
        re = _mm256_sub_epi32(zero, _mm256_srai_epi32(_mm256_permutevar8x32_epi32(load_x8(v + 56), rev_first), 1));
        re = _mm256_blend_epi32(re, _mm256_set1_epi32(v[0] >> 1), 0x01);
      } else {
        re = _mm256_sub_epi32(zero, _mm256_srai_epi32(_mm256_permutevar8x32_epi32(load_x8(v + 57 - 8 * j), rev), 1));
      }
      const __m256i im = _mm256_srai_epi32(_mm256_permutevar8x32_epi32(load_x8(v + 25 - 8 * j), rev), 1);
      re_out[l] = _mm256_add_epi32(mul_shift33_x8(re, c), mul_shift33_x8(im, s));
      im_out[l] = _mm256_sub_epi32(mul_shift33_x8(im, c), mul_shift33_x8(re, s));
    }
    // Words k of (re 0..3, im 0..3): k and k + 4 in the two halves.
    const __m256i r01l = _mm256_unpacklo_epi32(re_out[0], re_out[1]), r01h = _mm256_unpackhi_epi32(re_out[0], re_out[1]);
    const __m256i r23l = _mm256_unpacklo_epi32(re_out[2], re_out[3]), r23h = _mm256_unpackhi_epi32(re_out[2], re_out[3]);
    const __m256i i01l = _mm256_unpacklo_epi32(im_out[0], im_out[1]), i01h = _mm256_unpackhi_epi32(im_out[0], im_out[1]);
    const __m256i i23l = _mm256_unpacklo_epi32(im_out[2], im_out[3]), i23h = _mm256_unpackhi_epi32(im_out[2], im_out[3]);
    const __m256i re_k[4] = {_mm256_unpacklo_epi64(r01l, r23l), _mm256_unpackhi_epi64(r01l, r23l),
                             _mm256_unpacklo_epi64(r01h, r23h), _mm256_unpackhi_epi64(r01h, r23h)};
    const __m256i im_k[4] = {_mm256_unpacklo_epi64(i01l, i23l), _mm256_unpackhi_epi64(i01l, i23l),
                             _mm256_unpacklo_epi64(i01h, i23h), _mm256_unpackhi_epi64(i01h, i23h)};
    int32_t *p = t + 64 * j;
    for (int k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8 * k), _mm256_permute2x128_si256(re_k[k], im_k[k], 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8 * k + 32),
                          _mm256_permute2x128_si256(re_k[k], im_k[k], 0x31));
    }
  }
}
#endif

}  // namespace olmk::aac

extern "C" {

KCMN_API void kaacd_win_an(const int32_t *win, const int32_t *x, int32_t *y) {
  int32_t u[64];
  for (int n = 0; n < 64; ++n) {
    int32_t acc = 0;
    for (int j = 0; j < 5; ++j) acc = add_wrap(acc, mul_q31_sat(coef(win, 2 * n + 128 * j), x[n + 64 * j]) >> 1);
    u[n] = acc >> 1;
  }
  y[0] = u[0];
  for (int m = 0; m < 32; ++m) y[2 * m + 1] = u[m + 1];
  for (int m = 1; m < 32; ++m) y[2 * m] = -u[64 - m];
}

KCMN_API void kaacd_pre_mul(int32_t *buf) {
  int32_t y[64];
  std::memcpy(y, buf, sizeof y);
  pre_twiddle(y, buf);
}

KCMN_API void kaacd_post_mul(int32_t n, int32_t *buf) {
  int32_t t[64];
  std::memcpy(t, buf, sizeof t);
  std::memset(buf, 0, 64 * sizeof(int32_t));
  post_twiddle(t, n / 2, buf);
}

KCMN_API void kaacd_pre_tw_stg(int32_t n, int32_t *re, int32_t *im) {
  (void)n;
  int32_t y[64];
  std::memcpy(y, re, sizeof y);
  pre_twiddle(y, re);
  std::memcpy(y, im, sizeof y);
  pre_twiddle(y, im);
}

KCMN_API void kaacd_post_tw_stg(int32_t n, int32_t pos, const int32_t *A, const int32_t *B, int32_t *delay) {
  (void)n;
  olmk::aac::sbr_syn_post_tw_portable(A, B, delay + pos);
}

KCMN_API int32_t *kaacd_win_syn(const int32_t *win, const int32_t *g, int32_t *out) {
  int32_t sums[64];
  olmk::aac::kernels().sbr_syn_sums(win, g, sums);
  for (int n = 0; n < 64; ++n) {
    int32_t acc = sums[n] >> 3;
    acc = acc > 32767 ? 32767 : (acc < -32768 ? -32768 : acc);
    out[n] = acc * 512;
  }
  return out + 64;
}

KCMN_API void kaacd_a_fb(int32_t ch, int32_t nb, const int32_t *in, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  int32_t *dl = sbr->ana_delay + 640 * ch;
  int32_t p = sbr->ana_pos[ch];
  if (nb > 32) nb = 32;
  if (nb < 0) nb = 0;
  // Four slots at a time: each slot's window is read before the next
  // slot's samples overwrite the end of it, then the four FFTs together.
  const auto &kern = olmk::aac::kernels();
  int32_t u[256], t[256];
  for (int l0 = 0; l0 < 32; l0 += 4) {
    for (int l = l0; l < l0 + 4; ++l) {
      for (int k = 0; k < 32; ++k) {
        int32_t v = in[32 * l + k];
        v = v < -16777216 ? -16777216 : (v > 16776704 ? 16776704 : v);
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << 6);
        dl[p + 31 - k] = v;
        dl[p + 351 - k] = v;
      }
      kern.sbr_ana_sums(kaacd_tbl_sbr_qmf_coef, dl + p, u + 64 * (l - l0));
      p = p < 32 ? 288 : p - 32;
    }
    kern.sbr_ana_pre_tw(u, t);
    kern.sbr_fft32_x4(t);
    for (int l = l0; l < l0 + 4; ++l) kern.sbr_ana_post_tw(t + 64 * (l - l0), nb, sd->qmf[8 + l][0]);
  }
  sbr->ana_pos[ch] = p;
}

}  // extern "C"

namespace {

// Sums whose 16-bit sample (the sum shifted down by 3) lies in range, and
// the sum a sample above the range saturates to (its fraction dropped).
constexpr int32_t kFineMin = -32768 * 8, kFineMax = 32767 * 8 + 7, kFineSatHigh = 32767 * 8;
// A sum lies in that range when it less kFineMin is below 2^19: the OR of
// those over a slot has no bit from 19 on when every sum is in range.
constexpr uint32_t kFineOutOfRange = ~((uint32_t{1} << 19) - 1);
static_assert(uint32_t{kFineMax - kFineMin} + 1 == uint32_t{1} << 19, "the fine range is 2^19 sums wide");

// The synthesis window as kaacd_win_syn computes it, but with the three
// bits below the 16-bit sample kept in the low bits of the 2^9 scale: the
// 16-bit sample is the value shifted down (flooring, as kaacd_win_syn
// truncates), and 24-bit output keeps the fraction. In range that is the
// sum times 2^6; out of range the saturated sample with no fraction. Sums
// out of range are rare: the slot is scaled as if none were, the range
// tested on the side, and saturated again only where one fell outside.
int32_t *win_syn_fine(const int32_t *win, const int32_t *g, int32_t *out) {
  int32_t sums[64];
  olmk::aac::kernels().sbr_syn_sums(win, g, sums);
  uint32_t spill = 0;
  for (int n = 0; n < 64; ++n) {
    spill |= static_cast<uint32_t>(sums[n]) - static_cast<uint32_t>(kFineMin);
    out[n] = olmk::shl_wrap(sums[n], 6);
  }
  if (spill & kFineOutOfRange) {
    for (int n = 0; n < 64; ++n) {
      const int32_t acc = sums[n];
      const int32_t v = acc > kFineMax ? kFineSatHigh : (acc < kFineMin ? kFineMin : acc);
      out[n] = v * 64;
    }
  }
  return out + 64;
}

}  // namespace

extern "C" {

KCMN_API void kaacd_s_fb(int32_t ch, int32_t l0, int32_t l1, int32_t nb, const int32_t *qmf, kaacd_sbr_ctx *sbr,
                         int32_t **cursor) {
  if (l0 >= l1) return;
  int32_t *dl = sbr->synth_delay + 2560 * ch;
  int32_t p = sbr->syn_pos[ch];
  int32_t *out = *cursor;
  if (nb > 64) nb = 64;
  if (nb < 0) nb = 0;
  // Two slots' four FFTs together; each slot's window is read before the
  // next slot's values overwrite the end of its delay line. A last slot
  // alone leaves transforms 2 and 3 to zeros.
  const auto &k = olmk::aac::kernels();
  int32_t t[256] = {};
  for (int l = l0; l < l1; l += 2) {
    const int n = l + 1 < l1 ? 2 : 1;
    // A(m) = Re X(m), B(63 - m) = Im X(m), twiddled, of each slot
    for (int i = 0; i < n; ++i) k.sbr_syn_pre_tw(qmf + 128 * (l + i + 2), nb, t + 2 * i, t + 2 * i + 1);
    k.sbr_fft32_x4(t);
    for (int i = 0; i < n; ++i) {
      k.sbr_syn_post_tw(t + 128 * i, t + 128 * i + 64, dl + p);
      out = win_syn_fine(kaacd_tbl_sbr_qmf_coef, dl + p, out);
      p = p < 128 ? 1152 : p - 128;
    }
  }
  sbr->syn_pos[ch] = p;
  *cursor = out;
}

}  // extern "C"

namespace olmk::aac {

namespace {

// The window sums, eight outputs a block. Output n = 32h + 8b + i's tap j
// is c(2n + 128j), in vector order (see coef) word 160b + 16(h + 2j) + 2i:
// the analysis takes only the window's even words, which the decoder's
// window has stored apart; any other window's are taken out into a run of
// their own first (one pass, whose loop is long enough to vectorise
// whole). That leaves the sums plain runs. Each high word comes from the
// unsigned product (the same bits as mul_hi32), which lets the sums
// vectorise on the unsigned widening multiply; the scalar signed products
// wait on the one multiplier.
__attribute__((always_inline)) inline void ana_sums_body(const int32_t *__restrict win, const int32_t *__restrict x,
                                                          int32_t *__restrict u) {
  // even word 2m, m = 80b + 16j + 8h + i
  int32_t taken[320];
  const int32_t *even = kaacd_tbl_sbr_qmf_coef_even;
  if (win != kaacd_tbl_sbr_qmf_coef) {
    for (int m = 0; m < 320; ++m) taken[m] = win[2 * m];
    even = taken;
  }
  for (int b = 0; b < 4; ++b) {
    for (int h = 0; h < 2; ++h) {
      const int32_t *w = even + 80 * b + 8 * h;
      const int32_t *xs = x + 32 * h + 8 * b;
      int32_t *out = u + 32 * h + 8 * b;
      for (int i = 0; i < 8; ++i) {
        int32_t acc = 0;
        for (int j = 0; j < 5; ++j) acc = add_wrap(acc, olmk::mul_hi32_by_unsigned(w[16 * j + i], xs[i + 64 * j]));
        out[i] = acc;
      }
    }
  }
}

// The window in vector order: entry 160a + 16b + r holds c(16a + 64b + r).
// Output n's taps t = 2j + h are its words 160 (n >> 4) + 32j + 16h + (n &
// 15), against g(n + 256j + 192h). Each tap is the saturating Q31 product
// halved; the window holds no -2^31, which makes that the high word of the
// product. Taken from the unsigned product of the operands with their sign
// bits flipped, the outputs vectorise where the vector unit has only the
// unsigned widening multiply, with no sign corrections. The taps are read
// tap by tap (word 64t + n), every load a fixed offset from the output: the
// decoder's window is stored so, any other is laid out so first.
__attribute__((always_inline)) inline void syn_sums_body(const int32_t *__restrict win, const int32_t *__restrict g,
                                                          int32_t *__restrict sums) {
  uint32_t taken[640];
  const uint32_t *taps = kaacd_tbl_sbr_syn_taps_flipped;
  if (win != kaacd_tbl_sbr_qmf_coef) {
    for (int t = 0; t < 10; ++t)
      for (int n = 0; n < 64; ++n)
        taken[64 * t + n] = static_cast<uint32_t>(win[160 * (n >> 4) + 32 * (t >> 1) + 16 * (t & 1) + (n & 15)]) ^
                            0x80000000u;
    taps = taken;
  }
  for (int n = 0; n < 64; ++n) {
    int32_t acc = 0;
    for (int j = 0; j < 5; ++j) {
      acc = add_wrap(acc, olmk::mul_hi32_by_flipped(taps[128 * j + n], g[256 * j + n]));
      acc = add_wrap(acc, olmk::mul_hi32_by_flipped(taps[128 * j + 64 + n], g[256 * j + 192 + n]));
    }
    sums[n] = acc;
  }
}

}  // namespace

void sbr_ana_sums_portable(const int32_t *win, const int32_t *x, int32_t *u) { ana_sums_body(win, x, u); }
void sbr_syn_sums_portable(const int32_t *win, const int32_t *g, int32_t *sums) { syn_sums_body(win, g, sums); }

#ifdef OLMK_AAC_X86
// Eight outputs a step: their taps are the even words of 16 in the window,
// which the even-lane multiply takes as they lie, against the samples spread
// to even lanes. The high words come out in the order 0 1 4 5 2 3 6 7, put
// right once the five taps are summed.
__attribute__((target("avx2"))) void sbr_ana_sums_avx2(const int32_t *win, const int32_t *x, int32_t *u) {
  const __m256i spread_lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i spread_hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (int n = 0; n < 64; n += 8) {
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < 5; ++j) {
      const int32_t *w = win + 160 * ((n >> 3) & 3) + 16 * ((n >> 5) + 2 * j);
      const __m256i xs = load_x8(x + n + 64 * j);
      const __m256i lo = _mm256_mul_epi32(load_x8(w), _mm256_permutevar8x32_epi32(xs, spread_lo));
      const __m256i hi = _mm256_mul_epi32(load_x8(w + 8), _mm256_permutevar8x32_epi32(xs, spread_hi));
      const __m256 high_words =
          _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
      acc = _mm256_add_epi32(acc, _mm256_castps_si256(high_words));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(u + n), _mm256_permutevar8x32_epi32(acc, order));
  }
}
// Eight outputs a step, their taps side by side in the window's vector
// order and in the delay line. The 64-bit products of even and of odd lanes
// are summed as 32-bit words, which sums their high words modulo 2^32 with
// no carry between words (the low words' sums are dropped), and the high
// words are gathered once at the end.
namespace {
// The odd words of v in the even words' places.
OLMK_AAC_LANES __m256i odd(__m256i v) { return _mm256_srli_epi64(v, 32); }
}  // namespace
__attribute__((target("avx2"))) void sbr_syn_sums_avx2(const int32_t *win, const int32_t *g, int32_t *sums) {
  for (int n = 0; n < 64; n += 8) {
    const int32_t *w = win + 160 * (n >> 4) + (n & 15);
    __m256i even_acc = _mm256_setzero_si256(), odd_acc = _mm256_setzero_si256();
    for (int j = 0; j < 5; ++j) {
      const __m256i w0 = load_x8(w + 32 * j), g0 = load_x8(g + 256 * j + n);
      const __m256i w1 = load_x8(w + 32 * j + 16), g1 = load_x8(g + 256 * j + 192 + n);
      even_acc = _mm256_add_epi32(even_acc, _mm256_add_epi32(_mm256_mul_epi32(w0, g0), _mm256_mul_epi32(w1, g1)));
      odd_acc = _mm256_add_epi32(
          odd_acc, _mm256_add_epi32(_mm256_mul_epi32(odd(w0), odd(g0)), _mm256_mul_epi32(odd(w1), odd(g1))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + n), _mm256_blend_epi32(odd(even_acc), odd_acc, 0xAA));
  }
}
#endif

}  // namespace olmk::aac
