// Low-delay QMF banks of ELD SBR: 32-band complex analysis with a 320-tap
// window, 64-band complex synthesis with a 640-tap window, each slot built on
// a DCT-IV/DST-IV pair computed through one complex FFT per array.
#include <cstring>
#include <utility>

#include "aac/sbr/ldqmf.h"
#include "aac/sbr/sbr.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::wrap32;
using olmk::add_wrap;
using olmk::sub_wrap;
using olmk::mul_shift;
using olmk::neg_wrap;
using olmk::shl_wrap;

constexpr int32_t kInvSqrt2 = 1518500250;  // 1/sqrt 2, Q31

// x times e^(-i pi/4) or e^(-3i pi/4), both in Q31 with 64-bit sums.
inline void rot45(int32_t &re, int32_t &im) {
  // The sum of two 32-bit values needs 33 bits, and its product with the constant still fits 64.
  // The shift rounds towards minus infinity: (1000, 0) gives (707, -708).
  const int64_t r = re, i = im;
  re = wrap32(((r + i) * kInvSqrt2) >> 31);
  im = wrap32(((i - r) * kInvSqrt2) >> 31);
}
inline void rot135(int32_t &re, int32_t &im) {
  const int64_t r = re, i = im;
  re = wrap32(((i - r) * kInvSqrt2) >> 31);
  im = wrap32((-(r + i) * kInvSqrt2) >> 31);
}

// cos and sin of pi (2k + 1) / (4N) for k = 0..N - 1 from the tables of the
// first N/2 angles (the rest mirror about pi/4).
inline void pre_factor(const int32_t *re, const int32_t *im, int N, int k, int32_t &c, int32_t &s) {
  // Entry N - 1 - k holds the complement to pi/2, so its cosine is the sine wanted here. With N =
  // 32, k = 20 reads entry 11: 41 pi/128 and 23 pi/128 add up to pi/2.
  if (k < N / 2) {
    c = re[k];
    s = im[k];
  } else {
    c = im[N - 1 - k];
    s = re[N - 1 - k];
  }
}

// cos and sin of k pi / N for k = 0..N/2 - 1 from the grouped table of
// k = 0..N/4.
inline void post_factor(const int32_t *t, int N, int k, int32_t &c, int32_t &s) {
  auto at = [t](int j, int32_t &cj, int32_t &sj) {
    if (j == 0) {
      cj = t[0];
      sj = t[1];
      return;
    }
    // After the pair for j = 0 come groups of eight words, four cosines and then their four sines.
    // For j = 5 the cosine is at word 10 and the sine at word 14.
    const int i = 2 + 8 * ((j - 1) / 4) + (j - 1) % 4;
    cj = t[i];
    sj = t[i + 4];
  };
  // Past pi/4 the complementary angle is looked up with the outputs swapped: for N = 32, k = 12
  // reads entry 4, its cosine going to s and its sine to c.
  if (k <= N / 4)
    at(k, c, s);
  else
    at(N / 2 - k, s, c);
}

// (1/2)(x(2n) + i x(N - 1 - 2n)) e^(-i pi (4n + 1) / (4N)), sign of the real part
// negated for the DST.
void prestage(int32_t *x, int N, bool dst, const int32_t *pre_re, const int32_t *pre_im) {
  // The outputs fill x from the front while inputs are still taken from its back, so the stage
  // reads from a copy. Its size limits N to 64.
  int32_t t[64];
  std::memcpy(t, x, sizeof(int32_t) * static_cast<size_t>(N));
  for (int n = 0; n < N / 2; ++n) {
    int32_t c, s;
    pre_factor(pre_re, pre_im, N, 2 * n, c, s);
    const int32_t xr = dst ? neg_wrap(t[2 * n]) : t[2 * n], xi = t[N - 1 - 2 * n];
    // The factors are Q31, so a shift by 32 also halves. That leaves room for the rotation's
    // growth by up to sqrt 2, and the result fits 32 bits without wrapping.
    x[2 * n] = wrap32((static_cast<int64_t>(xr) * c + static_cast<int64_t>(xi) * s) >> 32);
    x[2 * n + 1] = wrap32((static_cast<int64_t>(xi) * c - static_cast<int64_t>(xr) * s) >> 32);
  }
}

// y(k) = T(k) e^(-i pi k / N), quartered, unfolded into the N outputs.
void poststage(int32_t *x, int N, bool dst, const int32_t *post) {
  int32_t t[64];
  std::memcpy(t, x, sizeof(int32_t) * static_cast<size_t>(N));
  for (int k = 0; k < N / 2; ++k) {
    int32_t c, s;
    post_factor(post, N, k, c, s);
    const int64_t tr = t[2 * k], ti = t[2 * k + 1];
    // Two bits beyond the Q31 shift give the quartering.
    const int32_t yr = wrap32((tr * c + ti * s) >> 33), yi = wrap32((ti * c - tr * s) >> 33);
    // Each complex point yields one even output from the front and one odd output from the back.
    // For N = 32, k = 3 fills x[6] and x[25]; the DST takes the two parts in exchanged roles.
    if (!dst) {
      x[2 * k] = yr;
      x[N - 1 - 2 * k] = neg_wrap(yi);
    } else {
      x[2 * k] = yi;
      x[N - 1 - 2 * k] = neg_wrap(yr);
    }
  }
}

// One radix-2 decimation-in-time stage over groups of len points of an
// 8-point transform, halving by sh.
void fft8_stage(int32_t *z, int len, int sh) {
  const int half = len / 2;
  for (int g = 0; g < 8; g += len) {
    for (int k = 0; k < half; ++k) {
      int32_t *a = z + 2 * (g + k), *b = z + 2 * (g + k + half);
      int32_t br = b[0], bi = b[1];
      // Shorter stages step through the same eighth-turns more coarsely: len 8 uses exponents 0 to
      // 3, len 4 uses 0 and 2, and len 2 only 0, which needs no rotation.
      const int e = k * (8 / len);  // twiddle exponent of e^(-i pi / 4)
      if (e == 1) {
        rot45(br, bi);
      } else if (e == 2) {
        // A multiplication by -i turns (br, bi) into (bi, -br), exact and without a product.
        std::swap(br, bi);
        bi = neg_wrap(bi);
      } else if (e == 3) {
        rot135(br, bi);
      }
      // The 64-bit operands hold the carry of the sum until the shift, so with sh = 1 nothing is
      // lost; with sh = 0 a result beyond 32 bits wraps.
      const int64_t ar = a[0], ai = a[1];
      a[0] = wrap32((ar + br) >> sh);
      a[1] = wrap32((ai + bi) >> sh);
      b[0] = wrap32((ar - br) >> sh);
      b[1] = wrap32((ai - bi) >> sh);
    }
  }
}

// e^(-i pi k / 8), Q31, k = 0..7.
constexpr int32_t kW16[8][2] = {{0x7FFFFFFF, 0},          {1984016189, -821806413}, {1518500250, -1518500250},
                                {821806413, -1984016189}, {0, -0x7FFFFFFF},        {-821806413, -1984016189},
                                {-1518500250, -1518500250}, {-1984016189, -821806413}};

}  // namespace

void olmk::aac::fft_8point(int32_t *z) {
  // Points 1 and 4 and points 3 and 6 trade places, which is the bit-reversed order the stages
  // expect; 0, 2, 5 and 7 are their own reversals.
  std::swap(z[2], z[8]);
  std::swap(z[3], z[9]);
  std::swap(z[6], z[12]);
  std::swap(z[7], z[13]);
  // Two halving stages and one without a shift make up the division by 4.
  fft8_stage(z, 2, 1);
  fft8_stage(z, 4, 1);
  fft8_stage(z, 8, 0);
}

void olmk::aac::fft_16point(int32_t *z) {
  int32_t e[16], o[16];
  for (int m = 0; m < 8; ++m) {
    // Even points go to e and odd points to o. The two half-length transforms already carry the
    // division by 4, so the butterflies below do not scale.
    e[2 * m] = z[4 * m];
    e[2 * m + 1] = z[4 * m + 1];
    o[2 * m] = z[4 * m + 2];
    o[2 * m + 1] = z[4 * m + 3];
  }
  fft_8point(e);
  fft_8point(o);
  for (int k = 0; k < 8; ++k) {
    int32_t wr, wi;
    // Factors 1 and -i are applied exactly. The table's 0x7FFFFFFF is just below one and would
    // turn 1000 into 999.
    if (k == 0) {
      wr = o[0];
      wi = o[1];
    } else if (k == 4) {
      wr = o[9];
      wi = neg_wrap(o[8]);
    } else {
      const int64_t r = o[2 * k], i = o[2 * k + 1], c = kW16[k][0], s = kW16[k][1];
      wr = wrap32((r * c - i * s) >> 31);
      wi = wrap32((r * s + i * c) >> 31);
    }
    z[2 * k] = add_wrap(e[2 * k], wr);
    z[2 * k + 1] = add_wrap(e[2 * k + 1], wi);
    z[2 * (k + 8)] = sub_wrap(e[2 * k], wr);
    z[2 * (k + 8) + 1] = sub_wrap(e[2 * k + 1], wi);
  }
}

void olmk::aac::bit_reverse_32(int32_t *z) {
  for (int i = 0; i < 32; ++i) {
    const int j = ((i & 1) << 4) | ((i & 2) << 2) | (i & 4) | ((i & 8) >> 2) | ((i & 16) >> 4);
    // Each pair is swapped once, from its lower index; without this test the second visit would
    // undo the first. Index 6 (00110) trades with 12 (01100).
    if (j > i) {
      std::swap(z[2 * i], z[2 * j]);
      std::swap(z[2 * i + 1], z[2 * j + 1]);
    }
  }
}

extern "C" {

KCMN_API void kaacd_sbranalqmf_windowing(const int32_t *x, int32_t *r) {
  const int32_t *w = kaac_sbrld_qmf_win320tbl;
  for (int n = 0; n < 64; ++n) {
    uint32_t u = 0;
    // Only the low 32 bits of products and sum are kept, so the result is right only if the
    // doubled total fits 32 bits. Output 63, for example, gathers taps 0, 64, 128, 192 and 256.
    for (int j = 0; j < 5; ++j) u += static_cast<uint32_t>(w[n + 64 * j]) * static_cast<uint32_t>(x[n + 64 * j]);
    r[63 - n] = static_cast<int32_t>(u << 1);
  }
}

KCMN_API void kaacd_sbranalqmf_preproc(const int32_t *r, int32_t *a, int32_t *b) {
  for (int m = 0; m < 32; ++m) {
    // Halving each operand before combining keeps both results within 32 bits, so the wrapping
    // helpers do not wrap here.
    a[m] = sub_wrap(r[m] >> 1, r[63 - m] >> 1);
    b[m] = add_wrap(r[m] >> 1, r[63 - m] >> 1);
  }
}

KCMN_API void kaacd_dct_dst_32p_prestg(int32_t *a, int32_t *b) {
  prestage(a, 32, false, dct32_prefac_re, dct32_prefac_im);
  prestage(b, 32, true, dct32_prefac_re, dct32_prefac_im);
}

KCMN_API void kaacd_dct32_after_fft(int32_t *a) { poststage(a, 32, false, dct32_postfac_re_im); }
KCMN_API void kaacd_dst32_after_fft(int32_t *b) { poststage(b, 32, true, dct32_postfac_re_im); }

// Both arrays must pass through the three steps in this order, since each works in place on the
// layout left by the one before. The scales 1/2, 1/4 and 1/4 multiply to 1/32.
KCMN_API void kaacd_dct4_dst4_32P(int32_t *a, int32_t *b) {
  kaacd_dct_dst_32p_prestg(a, b);
  fft_16point(a);
  fft_16point(b);
  kaacd_dct32_after_fft(a);
  kaacd_dst32_after_fft(b);
}

KCMN_API void kaacd_sbranalqmf_postproc(const int32_t *a, const int32_t *b, int32_t *slot) {
  for (int k = 0; k < 32; ++k) {
    const int32_t c = kaac_sbrld_qmf_cos32tbl[k], s = kaac_sbrld_qmf_sin32tbl[k];
    // This is (a + ib) times (c - is), with a net quartering. The left shift comes first and can
    // drop the top bit: a sum of 2^30 becomes -2^28, so the two shifts are not interchangeable
    // with a single shift by 2.
    slot[2 * k] = shl_wrap(add_wrap(mul_shift(a[k], c, 16), mul_shift(b[k], s, 16)), 1) >> 3;
    slot[2 * k + 1] = shl_wrap(sub_wrap(mul_shift(b[k], c, 16), mul_shift(a[k], s, 16)), 1) >> 3;
  }
}

KCMN_API void kaacd_dct_dst_64p_prestg(int32_t *p, int32_t *q) {
  prestage(p, 64, false, dct64_prefac_re, dct64_prefac_im);
  prestage(q, 64, true, dct64_prefac_re, dct64_prefac_im);
}

KCMN_API void kaacd_dct64_after_fft(int32_t *p) { poststage(p, 64, false, dct64_postfac_re_im); }
KCMN_API void kaacd_dst64_after_fft(int32_t *q) { poststage(q, 64, true, dct64_postfac_re_im); }

// The same three steps with 32 complex points per array; the FFT divides by 8, so the stages scale
// by 1/64 in all.
KCMN_API void kaacd_dct4_dst4_64P(int32_t *p, int32_t *q) {
  kaacd_dct_dst_64p_prestg(p, q);
  fft_32point(p);
  fft_32point(q);
  kaacd_dct64_after_fft(p);
  kaacd_dst64_after_fft(q);
}

KCMN_API void kaacd_sbrsynthqmf_preproc(const int32_t *slot, int32_t *out) {
  for (int k = 0; k < 64; ++k) {
    const int32_t c = kaac_sbrld_qmf_cos64tbl[k], s = kaac_sbrld_qmf_sin64tbl[k];
    const int32_t re = slot[2 * k], im = slot[2 * k + 1];
    // The band's value is turned by (c - is); real parts fill the first 64 words, later p, and
    // imaginary parts the last 64, later q.
    out[k] = shl_wrap(add_wrap(mul_shift(s, im, 16), mul_shift(c, re, 16)), 1);
    out[64 + k] = shl_wrap(sub_wrap(mul_shift(c, im, 16), mul_shift(s, re, 16)), 1);
  }
}

KCMN_API void kaacd_sbrsynthqmf_postproc(int32_t *p, int32_t *q) {
  // The mirrored results land in q at 63 - m, where inputs of later steps still wait, so they are
  // gathered here first. Sums wrap before they are halved, unlike in the analysis.
  int32_t v[128];
  for (int m = 0; m < 64; ++m) {
    v[m] = sub_wrap(p[m], q[m]) >> 1;
    v[127 - m] = neg_wrap(add_wrap(p[m], q[m])) >> 1;
  }
  std::memcpy(p, v, 64 * sizeof(int32_t));
  std::memcpy(q, v + 64, 64 * sizeof(int32_t));
}

// Nine partial sums per output sample: each slot adds one tap pair and hands
// the sums one stage on, so a sample collects its ten taps over five slot pairs.
KCMN_API int32_t *kaacd_sbrsynthqmf_windowing(int32_t *state, const int32_t *p, const int32_t *q, int32_t *out) {
  const int32_t *W = kaac_sbrld_qmf_win640tbl;
  for (int n = 0; n < 64; ++n) {
    const int t = 63 - n;
    const int32_t a = p[n], b = q[n];
    const int32_t *wa = W + 320 + 5 * t, *wb = W + 5 * t;
    int32_t *S = state + 9 * t;
    // Stages must be updated in rising order, because each reads its successor's value from the
    // previous slot. A product stored in S[8] moves down one place a slot and leaves through out
    // on the ninth slot after.
    out[n] = add_wrap(S[0], mul_shift(wa[4], a, 16));
    S[0] = add_wrap(S[1], mul_shift(wb[4], b, 16));
    S[1] = add_wrap(S[2], mul_shift(wa[3], a, 16));
    S[2] = add_wrap(S[3], mul_shift(wb[3], b, 16));
    S[3] = add_wrap(S[4], mul_shift(wa[2], a, 16));
    S[4] = add_wrap(S[5], mul_shift(wb[2], b, 16));
    S[5] = add_wrap(S[6], mul_shift(wa[1], a, 16));
    S[6] = add_wrap(S[7], mul_shift(wb[1], b, 16));
    S[7] = add_wrap(S[8], mul_shift(wa[0], a, 16));
    S[8] = mul_shift(wb[0], b, 16);
  }
  return state + 576;
}

// The same recursion taken stage by stage over all 64 samples.
KCMN_API int32_t *kaacd_sbrsynthqmf_windowing1(int32_t *state, const int32_t *p, const int32_t *q, int32_t *out) {
  const int32_t *W = kaac_sbrld_qmf_win640tbl;
  // The output is taken before stage 0 is overwritten below.
  for (int n = 0; n < 64; ++n) out[n] = add_wrap(state[9 * (63 - n)], mul_shift(W[320 + 5 * (63 - n) + 4], p[n], 16));
  for (int i = 0; i < 8; ++i) {
    // Stages 0 to 7 use taps 4, 3, 3, 2, 2, 1, 1, 0, with q's half of the window on even stages
    // and p's on odd ones.
    const int j = 4 - (i + 1) / 2;  // tap of this stage
    const bool half_b = (i % 2) == 0;
    for (int n = 0; n < 64; ++n) {
      const int t = 63 - n;
      const int32_t tap = half_b ? mul_shift(W[5 * t + j], q[n], 16) : mul_shift(W[320 + 5 * t + j], p[n], 16);
      state[9 * t + i] = add_wrap(state[9 * t + i + 1], tap);
    }
  }
  // The last stage starts a new sum, and only after stage 7 has read the old one.
  for (int n = 0; n < 64; ++n) state[9 * (63 - n) + 8] = mul_shift(W[5 * (63 - n)], q[n], 16);
  return state + 576;
}

KCMN_API void kaacld_sbr_anal(int32_t ch, const int32_t *in, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  if (ch < 0 || ch >= KSBR_CH) return;
  const int32_t S = sbr->qmf_slots;
  // An unusable channel or slot count returns with the delay line and the output rows untouched.
  if (S <= 0 || S > 16) return;
  int32_t *x = sbr->ana_delay + 640 * ch;
  for (int l = 0; l < S; ++l) {
    // The 32 new samples follow 288 older ones to complete the 320 the window spans.
    std::memcpy(x + 288, in + 32 * l, 32 * sizeof(int32_t));
    int32_t r[64], a[32], b[32];
    kaacd_sbranalqmf_windowing(x, r);
    kaacd_sbranalqmf_preproc(r, a, b);
    kaacd_dct4_dst4_32P(a, b);
    kaacd_sbranalqmf_postproc(a, b, sd->qmf[l + 2][0]);
    // The regions overlap, hence memmove. The line drops its oldest 32 samples, and what remains
    // carries over to the next slot or call.
    std::memmove(x, x + 32, 288 * sizeof(int32_t));
  }
}

KCMN_API void kaacld_sbr_synth(int32_t ch, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd, int32_t *out) {
  if (ch < 0 || ch >= KSBR_CH) return;
  const int32_t S = sbr->qmf_slots;
  if (S <= 0 || S > 16) return;
  // The partial sums persist between calls, so a channel's slots must be synthesised in order. The
  // windowing advances them in place, so the same pointer serves each slot.
  int32_t *state = sbr->synth_delay + 2560 * ch;
  for (int l = 0; l < S; ++l) {
    int32_t pq[128];
    kaacd_sbrsynthqmf_preproc(sd->qmf[l + 2][0], pq);
    int32_t *p = pq, *q = pq + 64;
    kaacd_dct4_dst4_64P(p, q);
    kaacd_sbrsynthqmf_postproc(p, q);
    // Each slot yields 64 samples, twice the 32 the analysis takes in; 16 slots need room for
    // 1024.
    kaacd_sbrsynthqmf_windowing(state, p, q, out + 64 * l);
  }
}

}  // extern "C"
