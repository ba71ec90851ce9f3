// Version 3 channel transforms: the matrices of coded rotations, and the
// inverse multichannel transform of each channel group, band by band.
#include <cstring>

#include "wma/core/v3.h"
#include "wma/pro/pro.h"
#include "common/fixed.h"

namespace olmk::wma {
namespace {

using olmk::mul_q30;
// Adds as unsigned because signed overflow is undefined; the sum wraps.
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace
}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

// Builds the matrix of each group that is not predefined: a signed unit diagonal, turned by one
// coded rotation per channel pair, then rounded. It must run before kwmad_inv_mct_v3 uses those
// matrices.
KCMN_API int32_t kwmad_ch_xform(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  if (o == nullptr || o->version < 3 || o->pro == nullptr || o->pro->groups == nullptr) return 0;
  ProState *p = o->pro;
  for (int32_t gi = 0; gi < p->group_count && gi < p->groups_n; ++gi) {
    kwmadp_ch_grp_info *g = &p->groups[gi];
    if (g->predefined) continue;
    const int32_t t = static_cast<int32_t>(g->count);
    // Eight is the size of the row copies below. A single channel has no pairs and so needs no
    // rotation indices.
    if (t < 1 || t > o->channels || t > 8 || g->sign == nullptr || g->matrix == nullptr || (t > 1 && g->rot_idx == nullptr))
      return kErrInvalidArg;
    int32_t *M = g->matrix;
    std::memset(M, 0, sizeof(int32_t) * static_cast<size_t>(t * t));
    // Plus or minus 1.0 with 30 fraction bits.
    for (int32_t c = 0; c < t; ++c) M[c * t + c] = g->sign[c] ? 0x40000000 : static_cast<int32_t>(0xC0000000u);
    int32_t n = 0;
    // Pairs are taken as (1,0), (2,0), (2,1) and so on, t * (t - 1) / 2 in all; n follows the same
    // order, so changing the loops would assign angles to the wrong pairs.
    for (int32_t i = 1; i < t; ++i)
      for (int32_t j = 0; j < i; ++j) {
        int32_t r = static_cast<int8_t>(g->rot_idx[n++]);
        // The clamp keeps r + 32 within 0 to 63.
        r = r < -32 ? -32 : (r > 31 ? 31 : r);
        const int32_t C = kwmadp_tbl_g_flt_rotation_cos[r + 32], S = kwmadp_tbl_g_flt_rotation_sin[r + 32];
        int32_t a[8], b[8];
        // Both rows are copied since each new row needs the old values of both. Columns above i
        // are still zero in rows up to i, so they can be left out.
        for (int32_t k = 0; k <= i; ++k) {
          a[k] = M[j * t + k];
          b[k] = M[i * t + k];
        }
        for (int32_t k = 0; k <= i; ++k) {
          M[j * t + k] = wadd(mul_q30(a[k], C), mul_q30(b[k], S));
          M[i * t + k] = wadd(mul_q30(b[k], C), mul_q30(a[k], -S));
        }
      }
    for (int32_t k = 0; k < t * t; ++k) {
      // Rounds to a multiple of 2^22, leaving eight fraction bits, with halves going away from
      // zero: 0x200000 becomes 0x400000 and -0x200000 becomes -0x400000.
      const uint32_t v = static_cast<uint32_t>(M[k]) + (M[k] < 0 ? 0x1FFFFFu : 0x200000u);
      M[k] = static_cast<int32_t>(v & ~0x3FFFFFu);
    }
  }
  return 0;
}

KCMN_API int32_t kwmad_inv_mct_v3(AudObj *o, int32_t stage) {
  ProState *p = o->pro;
  if (p == nullptr) return KCMN_ERR_ARG;
  // With chex_on no transform is done here; the call merely checks that one predefined group holds
  // all channels.
  if (p->chex_on) {
    const bool fine = p->group_count == 1 && p->groups != nullptr &&
                      static_cast<int32_t>(p->groups[0].count) == o->channels && p->groups[0].predefined;
    return fine ? 0 : KCMN_ERR_SYNTAX;
  }
  if (p->groups == nullptr || p->group_count == 0) return KCMN_ERR_ARG;
  if (o->sfrm_channels < 1 || o->cur_edges == nullptr) return 0;
  const int32_t L = (p->fex_on && o->ctx->v3h.fex2) ? o->pc[o->sfrm_ch_idx[0]].xform_len : p->coef_bound;
  const int32_t nb = o->cur_bands > 28 ? 28 : o->cur_bands;
  for (int32_t gi = 0; gi < p->group_count && gi < p->groups_n; ++gi) {
    const kwmadp_ch_grp_info *g = &p->groups[gi];
    const int32_t t = static_cast<int32_t>(g->count);
    // Groups are handled only in the stage their pass names, and a lone channel has nothing to
    // mix.
    if (g->pass != stage || t == 1) continue;
    if (g->predefined && g->kind == kGroupIdentity) continue;
    if (g->predefined && g->kind == kGroupSumDiff && o->channels == 2) {
      int32_t *x0 = o->pc[0].coef, *x1 = o->pc[1].coef;
      for (int32_t b = 0; b < nb; ++b) {
        const int32_t end = o->cur_edges[b + 1] < L ? o->cur_edges[b + 1] : L;
        for (int32_t k = o->cur_edges[b] < 0 ? 0 : o->cur_edges[b]; k < end; ++k) {
          const int32_t a = x0[k], c = x1[k];
          if (g->band_on[b]) {
            x0[k] = wsub(a, c);
            x1[k] = wadd(a, c);
          } else {
            // The sum and difference are not halved, so a band without the transform is raised by
            // 362 / 256, about the square root of 2, to match.
            x0[k] = static_cast<int32_t>((static_cast<int64_t>(a) * 362) >> 8);
            x1[k] = static_cast<int32_t>((static_cast<int64_t>(c) * 362) >> 8);
          }
        }
      }
      continue;
    }
    int32_t *m[8];
    int32_t n = 0;
    // Matrix rows and columns follow the order of sfrm_ch_idx, not the order of the group's own
    // data. A member missing from the sub-frame makes n differ from t and is refused.
    for (int32_t i = 0; i < o->sfrm_channels && n < 8; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      if (g->member[ch]) m[n++] = o->pc[ch].coef;
    }
    if (n != t || t > 8 || g->matrix == nullptr) return kErrInvalidArg;
    const int32_t *M = g->matrix;
    for (int32_t b = 0; b < nb; ++b) {
      if (!g->band_on[b]) continue;
      const int32_t end = o->cur_edges[b + 1] < L ? o->cur_edges[b + 1] : L;
      for (int32_t k = o->cur_edges[b] < 0 ? 0 : o->cur_edges[b]; k < end; ++k) {
        // The inputs are copied first and the outputs stored last, because the rows write over the
        // same coefficients they read.
        int32_t in[8], out[8];
        for (int32_t c = 0; c < t; ++c) in[c] = m[c][k];
        for (int32_t r = 0; r < t; ++r) {
          int32_t acc = 0;
          for (int32_t c = 0; c < t; ++c) acc = wadd(acc, mul_q30(M[r * t + c], in[c]));
          out[r] = acc;
        }
        for (int32_t r = 0; r < t; ++r) m[r][k] = out[r];
      }
    }
  }
  return 0;
}

}  // extern "C"
