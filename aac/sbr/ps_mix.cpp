// Parametric stereo mixing: per envelope a 2 x 2 complex matrix per parameter
// band, interpolated over the envelope's slots.
#include <algorithm>
#include <cstring>

#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::mul_hi32;
using olmk::shl_wrap;
using olmk::mul_q28_hi;
using olmk::wrap32;
// Builds the stereo output from the decoded indexes. For each envelope, ps_mix turns the level and
// correlation indexes of every parameter band into four real gains, rotates the lower bands by
// smoothed phases, and has kaacd_gen_stereo run from the previous coefficients towards the new
// ones across the envelope's slots. The coefficients and phase history are kept in the context, so
// envelopes must be handled in time order, and each starts where the last one ended.
// ps_decode_params has to have set the borders and indexes first.
constexpr int32_t kSqrt2 = 0x16A09E66;

// Q29 magnitude of a Q29 complex value.
int32_t magnitude(int32_t re, int32_t im) {
  int32_t e;
  int32_t r = kaacd_sqrt_fix(shl_wrap(wrap32(static_cast<int64_t>(mul_hi32(re, re)) + mul_hi32(im, im)), 1), 31, &e);
  // The root comes back as a mantissa with its own exponent; the shift takes the exponent out, in
  // either direction, so that results share one scale.
  return 31 - e >= 0 ? shl_wrap(r, 31 - e) : r >> (e - 31);
}

// x / m for a Q29 magnitude m, Q29.
int32_t divide(int32_t x, int32_t m) {
  if (m <= 0) return 0;
  // Shifts m up until bit 30 is set, as the reciprocal needs a normalised input; the final shift
  // makes up for it. For m = 2^29, s is 1 and the product is shifted down by 30.
  const int s = kcmn_bsr_clz_in_code(static_cast<uint32_t>(m)) - 1;
  const int32_t inv = kaacd_inv_x_normalized(shl_wrap(m, s));
  return static_cast<int32_t>((static_cast<int64_t>(x) * inv) >> (31 - s)) & ~1;
}

}  // namespace

void olmk::aac::ps_mix(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]) {
  const bool fine = ps->iid_mode >= 3;
  const int steps = fine ? 15 : 7;
  const int32_t *scale = fine ? kaacd_tbl_ps_iid_scale_fine : kaacd_tbl_ps_iid_scale_def;
  const int32_t *cbeta = fine ? kaacd_tbl_ps_cos_beta_fine : kaacd_tbl_ps_cos_beta_def;
  const int32_t *sbeta = fine ? kaacd_tbl_ps_sin_beta_fine : kaacd_tbl_ps_sin_beta_def;
  const int32_t *alb = fine ? kaacd_tbl_ps_alpha_b_fine : kaacd_tbl_ps_alpha_b_def;
  const int32_t *cgam = fine ? kaacd_tbl_ps_cos_gamma_fine : kaacd_tbl_ps_cos_gamma_def;
  const int32_t *sgam = fine ? kaacd_tbl_ps_sin_gamma_fine : kaacd_tbl_ps_sin_gamma_def;
  const int nI = (ps->ipd_mode == 0 || ps->ipd_mode == 3) ? 11 : std::min<int>(ps->n_ipd, 17);
  // The previous coefficients are the start of the first envelope's ramp, so they must be on the
  // same band grid as the new ones.
  if (ps->band34 != ps->band34_prev) {
    if (ps->band34) {
      map_coeff_20_to_34(ps->h_re_prev);
      map_coeff_20_to_34(ps->h_im_prev);
    } else {
      map_coeff_34_to_20(ps->h_re_prev);
      map_coeff_34_to_20(ps->h_im_prev);
    }
  }
  for (int e = 0; e < pw->num_env; ++e) {
    const int b0 = pw->border[e], b1 = pw->border[e + 1], L = b1 - b0;
    // An empty envelope has no slots to ramp over and no valid 1 / L; coefficients and phase
    // history stay as they were.
    if (L < 1) continue;
    int32_t invL;
    if (L == 1) {
      // 1 / L in Q31, where 1 itself does not fit, so the largest value stands in for it.
      invL = 0x7FFFFFFF;
    } else {
      const int z = kcmn_bsr_clz_in_code(static_cast<uint32_t>(L));
      // L = 32 has 26 leading zeros: it is shifted up by 25 to 2^30, and its reciprocal down by 4.
      invL = kaacd_inv_x_normalized(shl_wrap(L, z - 1)) >> (30 - z);
    }
    // Real keys are 18-bit and not negative, so -1 forces the factors to be worked out for the
    // first band.
    int phase_key = -1;
    int32_t lre = 0, lim = 0, rre = 0, rim = 0;
    for (int bk = 0; bk < pw->n_par; ++bk) {
      // Limits the indexes to the tables' size; steps + i and steps - i then both lie in 0 to 2 *
      // steps.
      const int i = std::max(-steps, std::min<int>(pw->iid[e][bk], steps));
      const int j = std::max(0, std::min<int>(pw->icc[e][bk], 7));
      const int ai = i < 0 ? -i : i;
      int32_t h[4];
      if (!pw->mix_b) {
        // The two channels read the scale table from mirrored places: with 7 steps and i = -3, c1
        // is entry 4 and c2 entry 10.
        const int32_t c1 = scale[steps + i], c2 = scale[steps - i];
        const int32_t ca = kaacd_tbl_ps_cos_alpha[j], sa = kaacd_tbl_ps_sin_alpha[j];
        // The tables cover only the size of i. The cosine is even, but the sine changes sign with
        // i.
        const int32_t cb = cbeta[8 * ai + j], sb = i < 0 ? -sbeta[8 * ai + j] : sbeta[8 * ai + j];
        const int32_t ab1 = mul_q28_hi(cb, ca), ab2 = mul_q28_hi(sb, sa), ab3 = mul_q28_hi(sb, ca), ab4 = mul_q28_hi(cb, sa);
        // Angle sum formulas: the left gains are the cosine and sine of beta + alpha times c2, the
        // right ones those of beta - alpha times c1.
        h[0] = mul_q28_hi(ab1 - ab2, c2);
        h[1] = mul_q28_hi(ab1 + ab2, c1);
        h[2] = mul_q28_hi(ab3 + ab4, c2);
        h[3] = mul_q28_hi(ab3 - ab4, c1);
      } else {
        const int32_t ca = alb[8 * (steps + i) + j], sa = alb[8 * (steps - i) + j];
        const int32_t cg = cgam[8 * ai + j], sg = sgam[8 * ai + j];
        // kSqrt2 is the square root of 2 in Q28, the format mul_q28_hi expects of a factor.
        h[0] = mul_q28_hi(mul_q28_hi(ca, cg), kSqrt2);
        h[1] = mul_q28_hi(mul_q28_hi(sa, cg), kSqrt2);
        h[2] = mul_q28_hi(mul_q28_hi(-sa, sg), kSqrt2);
        h[3] = mul_q28_hi(mul_q28_hi(ca, sg), kSqrt2);
      }
      int32_t *cr = pw->h_re[bk], *ci = pw->h_im[bk];
      if (bk < nI) {
        // The phases' factors depend on the six phase indices alone, and
        // neighbouring bands mostly share them: worked out only where the
        // indices differ from the last band's.
        const int key = (pw->ipd[e][bk] & 7) | (ps->ipd_h1[bk] & 7) << 3 | (ps->ipd_h2[bk] & 7) << 6 |
                        (pw->opd[e][bk] & 7) << 9 | (ps->opd_h1[bk] & 7) << 12 | (ps->opd_h2[bk] & 7) << 15;
        if (key != phase_key) {
          phase_key = key;
          // Smooths over time: the current phase counts fully, the one before by half and the one
          // before that by a quarter. The sum's length varies, so it is divided out below.
          auto sum = [](int a, int b, int c, int32_t &re, int32_t &im) {
            re = kaacd_tbl_ps_ipd_cos[a] + (kaacd_tbl_ps_ipd_cos[b] >> 1) + (kaacd_tbl_ps_ipd_cos[c] >> 2);
            im = kaacd_tbl_ps_ipd_sin[a] + (kaacd_tbl_ps_ipd_sin[b] >> 1) + (kaacd_tbl_ps_ipd_sin[c] >> 2);
          };
          int32_t Ir, Ii, Or, Oi;
          sum(key & 7, key >> 3 & 7, key >> 6 & 7, Ir, Ii);
          sum(key >> 9 & 7, key >> 12 & 7, key >> 15 & 7, Or, Oi);
          const int32_t mo = magnitude(Or, Oi), mi = magnitude(Ir, Ii);
          lre = divide(Or, mo);
          lim = divide(Oi, mo);
          // Two Q29 values give Q26 in the high word; the shift by 3 brings that back to Q29.
          const int32_t P = shl_wrap(mul_hi32(mi, mo), 3);
          // Opd times the conjugate of ipd, over both lengths: the right channel is turned by opd
          // less ipd, the left by opd alone.
          const int32_t nre = shl_wrap(wrap32(static_cast<int64_t>(mul_hi32(Or, Ir)) + mul_hi32(Oi, Ii)), 3);
          const int32_t nim = shl_wrap(wrap32(static_cast<int64_t>(mul_hi32(Oi, Ir)) - mul_hi32(Or, Ii)), 3);
          rre = divide(nre, P);
          rim = divide(nim, P);
        }
        cr[0] = shl_wrap(mul_hi32(h[0], lre), 3);
        ci[0] = shl_wrap(mul_hi32(h[0], lim), 3);
        cr[2] = shl_wrap(mul_hi32(h[2], lre), 3);
        ci[2] = shl_wrap(mul_hi32(h[2], lim), 3);
        cr[1] = shl_wrap(mul_hi32(h[1], rre), 3);
        ci[1] = shl_wrap(mul_hi32(h[1], rim), 3);
        cr[3] = shl_wrap(mul_hi32(h[3], rre), 3);
        ci[3] = shl_wrap(mul_hi32(h[3], rim), 3);
      } else {
        for (int w = 0; w < 4; ++w) cr[w] = h[w], ci[w] = 0;
      }
    }
    for (int g = 0; g < pw->n_groups; ++g) {
      const int bk = pw->group_par[g] & 0xFFF;
      // Flagged groups use the conjugate coefficients, so both the start and the target change the
      // sign of their imaginary part.
      const bool conj = (pw->group_par[g] & 0x1000) != 0;
      int32_t H[8], dH[8];
      for (int w = 0; w < 4; ++w) {
        const int32_t pr = ps->h_re_prev[bk][w], cre = pw->h_re[bk][w];
        const int32_t pi = conj ? -ps->h_im_prev[bk][w] : ps->h_im_prev[bk][w];
        const int32_t cim = conj ? -pw->h_im[bk][w] : pw->h_im[bk][w];
        H[w] = pr;
        H[4 + w] = pi;
        // Change per slot: the difference times 1 / L. The subtraction is done in 64 bits, as two
        // int32 values can differ by more than an int32 holds.
        dH[w] = shl_wrap(static_cast<int32_t>(((static_cast<int64_t>(cre) - pr) * invL) >> 32), 1);
        dH[4 + w] = shl_wrap(static_cast<int32_t>(((static_cast<int64_t>(cim) - pi) * invL) >> 32), 1);
      }
      // The first groups are single hybrid sub-bands; the rest are ranges of QMF bands from one
      // border up to the next. 128 is the int32 count of one [64][2] slot row.
      if (g < pw->n_hyb_groups) {
        const int sb = pw->borders[g];
        kaacd_gen_stereo(64, L, 1, dH, H, pw->hyb_l[b0][sb], pw->hyb_r[b0][sb]);
      } else {
        const int k0 = pw->borders[g], k1 = pw->borders[g + 1];
        if (k1 > k0) kaacd_gen_stereo(128, L, k1 - k0, dH, H, left[b0 + 2][k0], right[b0 + 2][k0]);
      }
    }
    for (int bk = 0; bk < pw->n_par; ++bk) {
      // Only after all groups are mixed, since they still read the old values as their start.
      std::memcpy(ps->h_re_prev[bk], pw->h_re[bk], sizeof pw->h_re[bk]);
      std::memcpy(ps->h_im_prev[bk], pw->h_im[bk], sizeof pw->h_im[bk]);
    }
    for (int bk = 0; bk < nI; ++bk) {
      // The older entry is filled before the newer one is overwritten, and only once all bands
      // have used the history.
      ps->ipd_h2[bk] = ps->ipd_h1[bk];
      ps->opd_h2[bk] = ps->opd_h1[bk];
      ps->ipd_h1[bk] = pw->ipd[e][bk];
      ps->opd_h1[bk] = pw->opd[e][bk];
    }
  }
}
