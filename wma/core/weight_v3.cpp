// Version 3 coefficient scaling: per-channel headroom from the band steps,
// shifts that give the coefficients as much headroom as 32 bits allow around
// the channel transforms, the inverse weighting by each band's step, the
// removal of the shifts after the inverse transform, and the low-pass of
// reduced-rate output.
#include <cmath>
#include <cstring>

#include "wma/core/v3.h"
#include "wma/pro/pro.h"
#include "wma/pro_ext/recon_proc.h"

namespace olmk::wma {
namespace {

int32_t bands_of(const AudObj *o) { return o->cur_bands > 28 ? 28 : (o->cur_bands < 0 ? 0 : o->cur_bands); }

// The band whose mask equals max_mask gets modifier + qstep_idx; each mask unit below that lowers
// the index by mask_step. With modifier 0, max_mask 10, mask 7, mask_step 2 and qstep_idx 90, q is
// 0 - 3 * 2 + 90 = 84.
int32_t band_q(const AudObj *o, const PcInfo *pc, const V3Hdr::Ch &hc, const int32_t *mask, int32_t b) {
  return hc.modifier - (pc->max_mask - mask[b]) * hc.mask_step + o->qstep_idx;
}

const int32_t *masks_of(const AudObj *o, int32_t ch, bool updated) {
  const ProPc &pp = o->pro->pc[ch];
  return updated ? pp.mask[0] : pp.mask[1];
}

// The step is 10^(q / 20), so 20 more in q makes it ten times larger. The table covers q from -32
// to 257 at index q + 32; other values are computed.
FastFloat step_of(int32_t q) {
  if (q >= -32 && q <= 257) return kwmadp_tbl_g_qst_q_step_lut[q + 32];
  return fast_float_from_float_std(static_cast<float>(std::pow(10.0, q * 0.05)));
}

bool skipped(const AudObj *o, int32_t ch) { return o->version >= 3 && o->pro->pc[ch].rebuilt; }

// Shifts by s; 32 or more leaves zeros (left) or the signs (right).
void shift_coefs(int32_t s, int32_t n, int32_t *x) {
  if (n < 1 || x == nullptr) return;
  // A C shift by 32 or more is undefined, so both extremes are handled here and the kernel sees
  // only -31 to 31.
  if (s >= 32) {
    std::memset(x, 0, sizeof(int32_t) * static_cast<size_t>(n));
  } else if (s <= -32) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] < 0 ? -1 : 0;
  } else {
    kwmadp_pr_scale_coefs(s, static_cast<uint32_t>(n), x);
  }
}

// The smallest k with 2^k >= m: 5 and 8 both give 3. Values 0 and 1 are split off because the
// count of leading zeros is undefined for 0.
int32_t ceil_log2(uint64_t m) { return m <= 1 ? 0 : 64 - __builtin_clzll(m - 1); }

}  // namespace
}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

// ORs the magnitudes instead of comparing them. The result is never below the largest magnitude
// and has the same top bit, which is enough to derive a shift: 5 and -2 give 7.
KCMN_API void kwmad_find_max(const int32_t *x, int32_t n, uint64_t *out) {
  uint64_t acc = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Widened first, because -2^31 has no positive counterpart in 32 bits.
    const int64_t v = x[i];
    acc |= static_cast<uint64_t>(v < 0 ? -v : v);
  }
  *out = acc;
}

// Sets each channel's allowance from its lowest band index and max_step from its highest. Adding
// the allowance to the step's exponent f makes weighted values 2^allowance smaller, which
// kwmad_post_scale_coeffs_v3 later takes back.
KCMN_API int32_t kwmad_pre_scale_quant_v3(AudObj *o, int32_t common) {
  V3Hdr &h = o->ctx->v3h;
  int32_t min_allow = 100, max_hi = -100000;
  const int32_t nb = bands_of(o);
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    const PcInfo *pc = &o->pc[ch];
    V3Hdr::Ch &hc = h.ch[ch];
    const int32_t *mask = masks_of(o, ch, o->pro->pc[ch].mask_first != 0);
    int32_t lo = 100000, hi = -100000;
    for (int32_t b = 0; b < nb; ++b) {
      const int32_t q = band_q(o, pc, hc, mask, b);
      lo = q < lo ? q : lo;
      hi = q > hi ? q : hi;
    }
    // Negative indices use the first table entry and those from 187 up get 30. With no bands lo is
    // still 100000, so the allowance is 30 as well.
    if (lo < 1) lo = 0;
    hc.allowance = lo < 187 ? kwmadp_tbl_g_rgi_log2dbpower10v3[lo] : 30;
    hc.max_step = step_of(hi);
    hc.max_step.f += hc.allowance;
    min_allow = hc.allowance < min_allow ? hc.allowance : min_allow;
    max_hi = hi > max_hi ? hi : max_hi;
  }
  // Before version 3 a common scale needs one allowance for all channels: the smallest one, paired
  // with the largest step.
  if (common && o->version < 3)
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      V3Hdr::Ch &hc = h.ch[o->sfrm_ch_idx[i]];
      hc.allowance = min_allow;
      hc.max_step = step_of(max_hi);
      hc.max_step.f += min_allow;
    }
  return 0;
}

// Shifts the coefficients so that their magnitude bound comes up to at most 2^target, and adds the
// shift to acc_shift for the later removal. A bound of 1000 with target 28 gives 28 - 10 = 18.
KCMN_API int32_t kwmad_pre_scale_coeffs_v3(AudObj *o, int32_t target, int32_t mode, int32_t common) {
  if (o->sfrm_channels < 1) return 0;
  V3Hdr &h = o->ctx->v3h;
  // One length serves the whole group, since v3_sfrm_setup selects only channels with the same
  // sub-frame size.
  const int32_t n = o->pc[o->sfrm_ch_idx[0]].xform_len;
  int32_t smin = 64;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    if (skipped(o, ch) || pc->coef == nullptr) continue;
    uint64_t m = 0;
    kwmad_find_max(pc->coef, n, &m);
    // The bound is taken as it will be after the inverse weighting: multiplied by the channel's
    // largest step and rounded up, so the shift chosen now still leaves room then.
    if (mode == kPreScaleWeighted && m != 0) {
      const FastFloat st = h.ch[ch].max_step;
      const int32_t F = st.f < 0 ? 0 : (st.f > 63 ? 63 : st.f);
      const unsigned __int128 p = static_cast<unsigned __int128>(m) * static_cast<uint32_t>(st.m < 0 ? 0 : st.m);
      m = static_cast<uint64_t>((p + ((static_cast<unsigned __int128>(1) << F) - 1)) >> F);
    }
    const int32_t s = m == 0 ? 0 : target - ceil_log2(m);
    if (m != 0 && s < smin) smin = s;
    if (!common) {
      h.ch[ch].acc_shift += s;
      shift_coefs(s, n, pc->coef);
    }
  }
  // A common shift keeps the channels at the same relative scale. The smallest one is used, so the
  // loudest measured channel stays within the target.
  if (common)
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      PcInfo *pc = &o->pc[ch];
      if (pc->coef == nullptr) continue;
      h.ch[ch].acc_shift += smin;
      shift_coefs(smin, pc->xform_len, pc->coef);
    }
  return 0;
}

// Multiplies each band by its step in place. pc must be an element of o->pc, because the channel
// number comes from the pointer difference.
KCMN_API int32_t kwmad_inv_weight_spec_v3(AudObj *o, PcInfo *pc, uint8_t updated) {
  const int32_t ch = static_cast<int32_t>(pc - o->pc);
  const ProState *p = o->pro;
  const V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
  const int32_t S = pc->sfrm_size;
  if (p->pc[ch].coded_size < 1 || S < 1) return KCMN_ERR_SYNTAX;
  int32_t lim = (p->fex_on && o->ctx->v3h.fex2) ? pc->xform_len : (S < p->coef_bound ? S : p->coef_bound);
  const int32_t *mask = masks_of(o, ch, updated != 0);
  const int32_t nb = bands_of(o);
  for (int32_t b = 0; b < nb && o->cur_edges != nullptr; ++b) {
    const int32_t q = band_q(o, pc, hc, mask, b);
    FastFloat st;
    if (o->version >= 3) {
      st = kwmadp_qst_calc_quant_step_pro(q, static_cast<uint32_t>(hc.allowance));
    } else {
      st = step_of(q);
      st.f += hc.allowance;
    }
    // Bands before the failing one have already been weighted when this returns.
    if (st.f < 0 || st.f > 63) return KCMN_ERR_SYNTAX;
    // The shift after the product is at most 32; what exceeds that comes off the multiplier first.
    // For f = 40, mul is m >> 8 and sh is 32.
    const int32_t mul = st.m >> (st.f > 32 ? st.f - 32 : 0);
    const int32_t sh = st.f < 32 ? st.f : 32;
    const int32_t end = o->cur_edges[b + 1] < lim ? o->cur_edges[b + 1] : lim;
    for (int32_t k = o->cur_edges[b] < 0 ? 0 : o->cur_edges[b]; k < end; ++k)
      pc->coef[k] = static_cast<int32_t>((static_cast<int64_t>(pc->coef[k]) * mul) >> sh);
  }
  return 0;
}

KCMN_API int32_t kwmad_post_scale_coeffs_v3(AudObj *o) {
  V3Hdr &h = o->ctx->v3h;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    if (skipped(o, ch)) continue;
    V3Hdr::Ch &hc = h.ch[ch];
    // acc_shift counts the left shifts applied so far, and the allowance the extra right shift
    // inside the weighting. With 18, 4 and a post_frac of 0 the coefficients go right by 14; a
    // larger post_frac leaves that many more fraction bits.
    const int32_t s = hc.acc_shift - hc.allowance - o->pro->post_frac;
    shift_coefs(-s, pc->xform_len, pc->coef);
    // The pre-scaling adds to acc_shift, so it has to start the next round from zero.
    hc.allowance = 0;
    hc.acc_shift = 0;
  }
  return 0;
}

// Keeps the first n * ratio_strm / ratio_int of n coefficient pairs and clears the rest; coef
// holds 2n values. With a ratio of 3 to 4 and n = 1024, c is 768 and entries 1536 to 2047 become
// zero.
KCMN_API void kwmad_low_pass2(DecCtx *ctx, int32_t *coef, uint32_t n) {
  const int64_t A = ctx->v3h.ratio_int, B = ctx->v3h.ratio_strm;
  if (A <= 0) return;
  const int64_t c = (B * static_cast<int64_t>(n)) / A;
  if (c < 0 || c >= static_cast<int64_t>(n)) return;
  std::memset(coef + 2 * c, 0, sizeof(int32_t) * static_cast<size_t>(2 * (static_cast<int64_t>(n) - c)));
}

}  // extern "C"
