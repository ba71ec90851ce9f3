// Parametric stereo stages shared between its files.
#pragma once

#include "aac/decoder/kernels.h"
#include "aac/sbr/sbr.h"
#include "common/fixed.h"
#include "common/sse2_lanes.h"

namespace olmk::aac {

// Delta decoding, repetition, borders and the 34-band mapping of one frame.
void ps_decode_params(kaacd_ps_ctx *ps, kaacd_ps_work *pw);
// The mixing of every envelope on both channels' hybrid and QMF samples.
void ps_mix(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);
// The band layout (groups, borders, parameter of each group, hybrid split)
// of the 20- or 34-band configuration.
void ps_bands(kaacd_ps_work *pw, bool b34);

// Decorrelation of the left channel's hybrid and QMF samples into the
// right channel's, with the transient gains of pw->trans.
void ps_decorrelate(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);

// Bands from .. bands - 1 of ps_allpass_slot_portable (the pointers and k
// still indexed from band 0): the rest of a slot a vector form leaves.
void ps_allpass_bands_portable(int32_t from, int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o,
                               int32_t *d, int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);

// One all-pass link of the decorrelator: decay cg, phase (qr, qi), its
// delayed value w (updated), (rr, ri) in and out.
// Each product from mul: mul_hi32 or the same high word by another route.
template <int32_t (*mul)(int32_t, int32_t) = olmk::mul_hi32>
__attribute__((always_inline)) inline void ps_link_step(int32_t cg, int32_t qr, int32_t qi, int32_t *w, int32_t &rr, int32_t &ri) {
  using olmk::add_wrap;
  using olmk::shl_wrap;
  using olmk::sub_wrap;
  const int32_t yr = sub_wrap(shl_wrap(add_wrap(mul(w[1], qi), mul(w[0], qr)), 2), shl_wrap(mul(cg, rr), 1));
  const int32_t yi = sub_wrap(shl_wrap(sub_wrap(mul(w[1], qr), mul(w[0], qi)), 2), shl_wrap(mul(cg, ri), 1));
  w[0] = add_wrap(rr, shl_wrap(mul(cg, yr), 1));
  w[1] = add_wrap(ri, shl_wrap(mul(cg, yi), 1));
  rr = yr;
  ri = yi;
}

// The complex hybrid filter's modulations take few distinct values (nine
// for eight sub-bands, five for four, fourteen for twelve): the products of the frame's inputs
// with each value serve every tap and sub-band that has it. The plan lists
// the values and where each tap's pair stands among them.
struct PsHybridPlan {
  static constexpr int kMaxValues = 16, kMaxBands = 12, kTaps = 13;
  int32_t values[kMaxValues];
  int32_t count;
  uint8_t c_index[kMaxBands * kTaps], s_index[kMaxBands * kTaps];
};
// False where the modulations of bands (1..12) sub-bands take more than
// kMaxValues values.
bool ps_hybrid_plan(int32_t bands, const int32_t *c, const int32_t *s, PsHybridPlan &plan);

// ps_hybrid_bands through a one-sub-band form, each sub-band put in place.
inline void ps_hybrid_bands_each(void (*band)(const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                                              int32_t *),
                                 int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g,
                                 const int32_t *x, int32_t *out) {
  for (int32_t q = 0; q < bands; ++q) {
    int32_t o[64];
    band(c + 13 * q, s + 13 * q, g, x, o);
    for (int n = 0; n < 32; ++n) {
      out[64 * n + 2 * q] = o[2 * n];
      out[64 * n + 2 * q + 1] = o[2 * n + 1];
    }
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
// A real mixing matrix in the lanes a one-band step takes it (l and r side
// by side, lr li rr ri): h0 h0 h3 h3 for the values, h2 h2 h1 h1 for them
// swapped; and back.
struct PsRealMatrixLanes {
  __m128i a, b;
};
inline PsRealMatrixLanes ps_real_matrix_lanes(const int32_t *h) {
  return {_mm_setr_epi32(h[0], h[0], h[3], h[3]), _mm_setr_epi32(h[2], h[2], h[1], h[1])};
}
inline void ps_store_real_matrix(const PsRealMatrixLanes &m, int32_t *h) {
  h[0] = _mm_cvtsi128_si32(m.a);
  h[3] = _mm_cvtsi128_si32(_mm_shuffle_epi32(m.a, 0xFF));
  h[2] = _mm_cvtsi128_si32(m.b);
  h[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(m.b, 0xFF));
}
// One band of l and r side by side, and back.
inline __m128i ps_load_band_pair(const int32_t *l, const int32_t *r) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(l)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r)));
}
inline void ps_store_band_pair(int32_t *l, int32_t *r, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(l), v);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(r), _mm_unpackhi_epi64(v, v));
}
#endif

// One value's share of a band's power: its magnitude rounded to 2^-10 of
// full scale, squared (unsigned, so that a band's sum wraps).
inline uint32_t ps_power_term(int32_t v) {
  // The magnitude as (v ^ m) - m, m all ones where v < 0: fewer vector
  // steps than a choice between v and its negation.
  const uint32_t m = static_cast<uint32_t>(v >> 31);
  const uint32_t a = (static_cast<uint32_t>(v) ^ m) - m;
  const uint32_t s = (a + 512u) >> 10;
  return s * s;
}

// The transient gain e / gs in Q14 where the smoothed peak gs exceeds the
// smoothed power e, the quotient truncated toward zero as an integer
// division gives it. Done in double: e * 2^14 is exact (|e| 2^14 <= 2^45),
// and so is the truncation of the rounded quotient. Where a / b is not an
// integer it stands at least 1 / |b| from the integers on either side,
// while rounding moves it by at most |a / b| 2^-53 < 1 / |b| (|a| < 2^53):
// the rounded quotient stays strictly between the same two integers (both
// exact in double). An exact quotient rounds to itself.
inline int32_t ps_transient_ratio(int32_t e, int32_t gs) {
  if (!(gs > e && gs != 0)) return 16384;
  const double q = static_cast<double>(e) * 16384.0 / static_cast<double>(gs);
  // Below zero only for a wrapped power, where the quotient may leave the
  // 32-bit range: through 64 bits, then wrapped as the integer form wraps.
  if (e < 0) return wrap32(static_cast<int64_t>(q));
  return static_cast<int32_t>(q);
}

// The transient gains of a row of n bands, each as ps_transient_ratio
// gives it; out may be gs. Where no smoothed power is below zero every
// quotient lies in [0, 16384): the row then runs in one loop without
// branches, which the compiler takes on vectors.
constexpr int32_t kPsUnitRatio = 16384;  // a transient gain of one, Q14
inline void ps_transient_ratios(int32_t n, const int32_t *e, const int32_t *gs, int32_t *out) {
  bool wrapped = false, peak = false;
  for (int32_t i = 0; i < n; ++i) {
    wrapped |= e[i] < 0;
    peak |= gs[i] > e[i];
  }
  // No smoothed peak above its power (no transient: most rows): every
  // gain is one, without the quotients.
  if (!peak) {
    for (int32_t i = 0; i < n; ++i) out[i] = kPsUnitRatio;
    return;
  }
  if (wrapped) {
    for (int32_t i = 0; i < n; ++i) out[i] = ps_transient_ratio(e[i], gs[i]);
    return;
  }
  // With e at zero or above, gs above e is above zero too. The choices are
  // masks (all ones where the quotient is taken): conditions here keep the
  // compiler from vectorising. Elsewhere 0 / 1 is divided, in range.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t divide = -static_cast<int32_t>(gs[i] > e[i]);
    const int32_t num = e[i] & divide, den = (gs[i] & divide) | (~divide & 1);
    const int32_t q = static_cast<int32_t>(static_cast<double>(num) * 16384.0 / static_cast<double>(den));
    out[i] = (q & divide) | (~divide & 16384);
  }
}

}  // namespace olmk::aac
