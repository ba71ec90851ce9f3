// Version 3 sub-frame header: fill data (the plus-layer payload), the
// lossless-mode flags and parameters, the channel groups with their
// transforms, the coded flags, vector-coefficient counts, quantisation step
// and modifiers, and the band masks. Every state is resumable: a field that
// does not fit in the bits at hand returns on-hold with the counters kept.
#include <cstring>

#include "wma/core/v3.h"
#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

constexpr int32_t kOne = 0x40000000;

bool have(const DecCtx *ctx, int32_t n) { return !ctx->pkt.no_input && bits_avail(ctx->pkt) >= n; }
uint32_t get(DecCtx *ctx, int32_t n) { return n > 0 ? kcmn_bsr_read(&ctx->pkt.r, n) : 0u; }

// The system's own corruption messages, printed as it prints them.
constexpr const char *kCorrupt = "We encountered a bit stream corruption!";
constexpr const char *kCorruptB = "We encountered bit stream corruption!";

int32_t broken(const char *msg = kCorrupt) {
  std::puts(msg);
  return kErrBrokenFrame;
}

bool full_sfrm(const AudObj *o) { return o->sfrm_channels == static_cast<int16_t>(o->channels); }

// A predicted lossless sub-frame that restarts its predictors, is quantised
// and keeps no overlap: it carries the must-be-zero bits and the cascades.
bool lossless_reset_sfrm(const V3Hdr &h) {
  return h.ll_sfrm == 1 && h.ll_reset == 1 && h.no_quant == 0 && h.keep_start == 0 && h.keep_end == 0;
}

// The lossless channels read and rebuild by these fields. A lossless
// sub-frame (the flag that also collapses its window) is predicted, unless it
// keeps an overlap with a neighbour: then, like a sub-frame without the flag,
// it carries its samples with the first-order or LPC stage alone.
void hand_over_lossless(AudObj *o, const V3Hdr &h) {
  kwmadl_obj *ll = o->ll;
  if (ll == nullptr) return;
  ll->reset = h.ll_reset;
  if (h.ll_reset == 1) ll->reset_seen = 1;
  ll->raw_pcm = h.no_quant;
  ll->pred_flag = h.ll_sfrm;
  ll->pred_off1 = h.keep_start;
  ll->pred_off2 = h.keep_end;
  if (h.ll_option) {
    ll->lpc_flag = h.lpc_on;
    ll->lpc_order = h.lpc_order;
    ll->lpc_scaling = h.lpc_scale;
    ll->lpc_int_bits = h.lpc_int;
  }
}

// Cascade parameters of a reset sub-frame: the filters take their order and
// scaling here; the sub-frame decoder's lossless reset then clears them.
void hand_over_cascades(AudObj *o, const V3Hdr &h) {
  kwmadl_obj *ll = o->ll;
  if (ll == nullptr) return;
  for (int32_t ch = 0; ch < o->channels && ch < 8; ++ch) {
    kwmadl_chan &lc = ll->ch[ch];
    const V3Hdr::Ch &hc = h.ch[ch];
    lc.cascades = hc.lms_count;
    for (int32_t f = 0; f < hc.lms_count && f < 4; ++f) {
      lc.lms[f].order = hc.lms_order[f];
      lc.lms[f].scaling = hc.lms_scale[f];
    }
  }
}

void clear_group(const ProState *p, kwmadp_ch_grp_info *g, int32_t channels) {
  g->count = 0;
  std::memset(g->member, 0, static_cast<size_t>(channels));
  g->pass = g->predefined = g->kind = g->all_bands = 0;
  std::memset(g->band_on, 0, sizeof g->band_on);
  if (g->matrix) std::memset(g->matrix, 0, sizeof(int32_t) * static_cast<size_t>(p->groups_n * p->groups_n));
}

void set_identity(kwmadp_ch_grp_info *g, int32_t t) {
  g->predefined = 1;
  g->kind = kGroupIdentity;
  if (g->matrix == nullptr) return;
  for (int32_t i = 0; i < t; ++i)
    for (int32_t j = 0; j < t; ++j) g->matrix[i * t + j] = i == j ? kOne : 0;
}

// Steps of the channel-group reader (V3Hdr::grp_state).
enum GroupStep : int32_t {
  kGrpStart = 0,
  kGrpFirstStage = 1,  // one bit: a first pass of groups precedes the second
  kGrpMembers = 2,     // the next group's channels and its transform kind
  kGrpRotations = 3,   // rotation angles of a coded transform
  kGrpSigns = 4,
  kGrpBands = 5,       // the bands the transform covers
  kGrpBandsRest = 6,   // bands beyond the first read's width
  kGrpNext = 7,
  kGrpMoreStages = 8,  // after a first-pass group: one bit ends the pass
};

// Channel groups and their transforms; 1 when the groups are complete.
int32_t groups(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  V3Hdr &h = ctx->v3h;
  const int32_t nch = o->sfrm_channels;
  if (o->channels == 1) {
    kwmadp_ch_grp_info *g = &p->groups[0];
    clear_group(p, g, o->channels);
    g->count = 1;
    g->member[0] = 1;
    set_identity(g, 1);
    g->all_bands = 1;
    p->group_count = 1;
    h.ngroups = 1;
    return 1;
  }
  for (;;) {
    kwmadp_ch_grp_info *g = h.ngroups < p->groups_n ? &p->groups[h.ngroups] : nullptr;
    switch (h.grp_state) {
      case kGrpStart:
        h.first_stage = kPassSecond;
        h.left = nch;
        h.rot_n = h.rot_read = h.sign_n = h.sign_read = h.ngroups = 0;
        std::memset(h.grouped, 0, sizeof h.grouped);
        for (int32_t i = 0; i < p->groups_n; ++i) clear_group(p, &p->groups[i], o->channels);
        h.grp_state = kGrpFirstStage;
        break;
      case kGrpFirstStage:
        if (!have(ctx, 1)) return kErrOnHold;
        h.first_stage = static_cast<uint8_t>(get(ctx, 1));
        h.grp_state = kGrpMembers;
        break;
      case kGrpMembers: {
        if (h.left == 0) {
          if (h.first_stage == kPassFirst) return broken();
          p->group_count = h.ngroups;
          return 1;
        }
        if (!have(ctx, h.left + 3)) return kErrOnHold;
        if (h.ngroups >= o->channels || g == nullptr) return broken();
        clear_group(p, g, o->channels);
        int32_t t = 0;
        for (int32_t i = 0; i < nch; ++i) {
          const int32_t ch = o->sfrm_ch_idx[i];
          if (h.grouped[ch]) continue;
          if (h.left < 3 || get(ctx, 1) == 1) {
            g->member[ch] = 1;
            h.grouped[ch] = 1;
            ++t;
          }
        }
        if (t == 0) return broken();
        g->count = static_cast<uint32_t>(t);
        g->pass = h.first_stage;
        h.cur_t = t;
        if (t == 1) {
          set_identity(g, 1);
        } else if (t == 2) {
          if (get(ctx, 1) == 0) {
            static const int32_t ms[4] = {0x2D400000, static_cast<int32_t>(0xD2C00000u), 0x2D400000, 0x2D400000};
            g->predefined = 1;
            g->kind = kGroupSumDiff;
            if (g->matrix) std::memcpy(g->matrix, ms, sizeof ms);
          } else if (get(ctx, 1) == 0) {
            set_identity(g, 2);
          } else {
            g->kind = kGroupRotations;
          }
        } else {
          if (get(ctx, 1) == 0) {
            set_identity(g, t);
          } else if (get(ctx, 1) == 1) {
            g->kind = kGroupRotations;
          } else {
            g->predefined = 1;
            g->kind = kGroupTable;
            if (g->matrix && p->mct && t <= p->mct_n && p->mct[t])
              for (int32_t i = 0; i < t; ++i) std::memcpy(g->matrix + i * t, p->mct[t][i], sizeof(int32_t) * static_cast<size_t>(t));
          }
        }
        h.rot_n = t * (t - 1) / 2;
        h.sign_n = t;
        h.rot_read = h.sign_read = 0;
        h.grp_state = kGrpRotations;
        break;
      }
      case kGrpRotations:
        if (!g->predefined)
          for (; h.rot_read < h.rot_n; ++h.rot_read) {
            if (!have(ctx, 6)) return kErrOnHold;
            g->rot_idx[h.rot_read] = static_cast<uint8_t>(static_cast<int32_t>(get(ctx, 6)) - 32);
          }
        h.grp_state = kGrpSigns;
        break;
      case kGrpSigns:
        if (!g->predefined)
          for (; h.sign_read < h.sign_n; ++h.sign_read) {
            if (!have(ctx, 1)) return kErrOnHold;
            g->sign[h.sign_read] = static_cast<uint8_t>(get(ctx, 1));
          }
        h.grp_state = kGrpBands;
        break;
      case kGrpBands: {
        const int32_t bands = o->cur_bands > 28 ? 28 : (o->cur_bands < 0 ? 0 : o->cur_bands);
        if (h.cur_t == 1 || (g->predefined && g->kind == kGroupIdentity)) {
          std::memset(g->band_on, 1, static_cast<size_t>(bands));
          h.grp_state = kGrpNext;
          break;
        }
        const int32_t W = bands + 1 < 24 ? bands + 1 : 24;
        if (!have(ctx, W)) return kErrOnHold;
        g->all_bands = static_cast<uint8_t>(get(ctx, 1));
        if (g->all_bands) {
          std::memset(g->band_on, 1, static_cast<size_t>(bands));
          h.grp_state = kGrpNext;
          break;
        }
        for (int32_t b = 0; b < W - 1; ++b) g->band_on[b] = static_cast<uint8_t>(get(ctx, 1));
        h.grp_state = bands > W - 1 ? kGrpBandsRest : kGrpNext;
        break;
      }
      case kGrpBandsRest: {
        const int32_t bands = o->cur_bands > 28 ? 28 : o->cur_bands;
        const int32_t W = 24;
        if (!have(ctx, bands + 1 - W)) return kErrOnHold;
        for (int32_t b = W - 1; b < bands; ++b) g->band_on[b] = static_cast<uint8_t>(get(ctx, 1));
        h.grp_state = kGrpNext;
        break;
      }
      case kGrpNext:
        ++h.ngroups;
        h.left -= h.cur_t;
        h.grp_state = kGrpMoreStages;
        break;
      case kGrpMoreStages:
        if (h.first_stage == kPassFirst) {
          if (!have(ctx, 1)) return kErrOnHold;
          if (get(ctx, 1) == 0) {
            h.first_stage = kPassSecond;
            h.left = nch;
            std::memset(h.grouped, 0, sizeof h.grouped);
          }
        }
        h.grp_state = kGrpMembers;
        break;
      default:
        return kErrBrokenFrame;
    }
  }
}

// Band mask of one channel; 1 when done.
int32_t band_mask(DecCtx *ctx, PcInfo *pc, int32_t ch) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  ProPc *pp = &p->pc[ch];
  V3Hdr &h = ctx->v3h;
  V3Hdr::Ch &hc = h.ch[ch];
  const int32_t bands = o->cur_bands > 28 ? 28 : (o->cur_bands < 0 ? 0 : o->cur_bands);
  int32_t *mask = pp->mask[0];
  if (!h.mask_done[ch]) {
    if (!have(ctx, 3)) return kErrOnHold;
    hc.mask_update = (pc->sfrm_idx == 0 && h.ll_mode != kMixedLosslessSfrm) ? 1 : static_cast<uint8_t>(get(ctx, 1));
    if (hc.mask_update) {
      if (!pp->resample) {
        hc.mask_step = static_cast<int32_t>(get(ctx, 2)) + 1;
      } else {
        h.rl_pos = 0;
        h.rl_sub = 0;
        std::memcpy(mask, pp->mask[1], sizeof pp->mask[1]);
      }
    }
    h.mask_done[ch] = 1;
  }
  if (hc.mask_update && !pp->resample) {
    for (; h.band_loop < bands; ++h.band_loop) {
      uint32_t len = 0, sym = 0;
      const int32_t r = huff_dec(kwmadp_tbl_g_rgun_huff_dec_tbl_mask_vlcv3, &ctx->pkt, &len, &sym);
      if (r < 0) return r;
      kcmn_bsr_skip(&ctx->pkt.r, static_cast<int32_t>(len));
      const int32_t j = h.band_loop;
      mask[j] = (j == 0 ? 45 / hc.mask_step : mask[j - 1]) + static_cast<int32_t>(sym) - 60;
    }
  } else if (hc.mask_update) {
    while (h.rl_pos < bands) {
      if (h.rl_sub == 0) {
        uint32_t len = 0, sym = 0, rest = 0;
        const int32_t r = kwmad_huff_dec_get(kwmad_tbl_g_rgun_huff_dec_tbl_mask_rlcv3, &ctx->pkt.r, &len, &sym, &rest);
        if (r < 0) return r;
        if (len > 22) return broken();  // a prefix no code word has
        if (sym == 0) {
          kcmn_bsr_skip(&ctx->pkt.r, static_cast<int32_t>(len));
          h.rl_sub = 3;
          continue;
        }
        if (sym == 1) {
          kcmn_bsr_skip(&ctx->pkt.r, static_cast<int32_t>(len));
          h.rl_run = static_cast<int16_t>(bands - 1 - h.rl_pos);
          h.rl_level = 0;
          h.rl_pos = static_cast<int16_t>(bands);
          break;
        }
        if (sym > 119) return broken();
        // The code and its sign bit together: both are within the 23 bits at hand.
        kcmn_bsr_skip(&ctx->pkt.r, static_cast<int32_t>(len) + 1);
        h.rl_run = static_cast<int16_t>(kwmad_tbl_g_rgun_run_mask_v3[sym - 2]);
        h.rl_level = static_cast<int16_t>(kwmad_tbl_g_rgun_level_mask_v3[sym - 2]);
        h.rl_sign = (rest >> 31) ? 0 : -1;
      } else {
        if (!have(ctx, 14)) return kErrOnHold;
        const uint32_t e = get(ctx, 14);
        h.rl_level = static_cast<int16_t>(e >> 6);
        h.rl_run = static_cast<int16_t>((e >> 1) & 31u);
        h.rl_sign = (e & 1u) ? 0 : -1;
      }
      // A run past the last band points outside the mask: a damaged stream.
      const int32_t q = h.rl_pos + h.rl_run;
      if (q >= bands) return broken();
      mask[q] += h.rl_sign ? -h.rl_level : h.rl_level;
      h.rl_pos = static_cast<int16_t>(q + 1);
      h.rl_sub = 0;
    }
  }
  o->mask_size = pc->sfrm_size;
  h.band_loop = 0;
  if (hc.mask_update) {
    int32_t mx = bands > 0 ? mask[0] : 0;
    for (int32_t b = 1; b < bands; ++b) mx = mask[b] > mx ? mask[b] : mx;
    pc->max_mask = mx;
    pp->resample = 1;
    pp->mask_first = 1;
    pp->coded_size = pc->sfrm_size;
    hc.mask_bands = bands;
  }
  return 1;
}

// Steps of the version 3 sub-frame header (DecCtx::hdr_state), in stream
// order: the fill data, the lossless flags and parameters, then either the
// lossless cascades or the channel groups, coded flags, quantisation and
// band masks.
enum V3SfrmHeaderStep : uint8_t {
  kStart = kSfrmHdrStart,
  kFill = 11,        // fill-data flag and length
  kFillSkip = 12,    // fill data the decoder has no use for
  kFillCopy = 13,    // fill data that carries the plus layer
  kLlBit = 14,       // one bit: lossless mode
  kLlSfrm = 40,      // one bit: a predicted lossless sub-frame
  kKeepStart = 41,   // it keeps the overlap with the previous sub-frame
  kKeepEnd = 42,     // and with the next
  kReset = 39,       // the predictors restart
  kNoQuant = 36,     // the samples are carried unquantised
  kLlCoded = 48,     // lossless mode: the coded flags of every channel
  kMbz1 = 18,        // bits that must be zero in a predicted lossless sub-frame
  kLpcFlag = 38,
  kLlParam = 37,     // the LPC order, or the first-order coefficient
  kLpcScale = 44,
  kLpcInt = 46,
  kLlQStep = 45,
  kMbz2 = 3,
  kMbz3 = 19,
  kMbz4 = 29,
  kLms = 33,         // the cascade filters of each channel
  kGroups = 15,      // channel groups and their transforms
  kCoded = 32,
  kVecFlag = 30,     // one bit: vector-coefficient counts follow
  kVecCounts = 31,
  kQStep = 4,
  kModifiers = 5,    // per channel: its quantisation step modifier
  kPrepare = 8,
  kMasks = 9,
  kDone = 10,
};

// Sub-steps of one channel's cascade filters (V3Hdr::lms_sub).
enum LmsStep : int32_t {
  kLmsCount = 0,
  kLmsOrders = 1,
  kLmsScales = 2,
};

int32_t coded_flags(DecCtx *ctx, int32_t need) {
  AudObj *o = ctx->obj;
  if (!have(ctx, need)) return kErrOnHold;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    PcInfo *pc = &o->pc[o->sfrm_ch_idx[i]];
    pc->coded = get(ctx, 1);
    const int32_t r = kwmadp_prep_resamp_mask_v3_ch(o, pc);
    if (r < 0) return r;
  }
  return 0;
}

// One bit of the lossless flags, then the step after it.
int32_t read_bit(DecCtx *ctx, int32_t *field, V3SfrmHeaderStep next) {
  if (!have(ctx, 1)) return kErrOnHold;
  *field = static_cast<int32_t>(get(ctx, 1));
  ctx->hdr_state = next;
  return 0;
}

// A bit that must be zero in a predicted lossless sub-frame, then the step
// after it.
int32_t expect_zero(DecCtx *ctx, const char *msg, uint8_t *field, V3SfrmHeaderStep next) {
  if (lossless_reset_sfrm(ctx->v3h)) {
    if (!have(ctx, 1)) return kErrOnHold;
    if (get(ctx, 1) != 0) return broken(msg);
    *field = 0;
  }
  ctx->hdr_state = next;
  return 0;
}

// The lossless option; the first mask of every frame is delta coded.
int32_t start_header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  V3Hdr &h = ctx->v3h;
  h.ll_option = static_cast<uint8_t>((o->enc_options >> 8) & 1u);
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (o->pc[ch].sfrm_idx != 0) continue;
    h.ch[ch].mask_step = 1;
    p->pc[ch].resample = 0;
    std::memset(p->pc[ch].mask, 0, sizeof p->pc[ch].mask);
    o->pc[ch].max_mask = 0;
  }
  ctx->hdr_state = kFill;
  return 0;
}

// The fill-data length; with a plus layer the fill data is its payload.
int32_t read_fill(DecCtx *ctx) {
  ProState *p = ctx->obj->pro;
  V3Hdr &h = ctx->v3h;
  if (!have(ctx, 22)) return kErrOnHold;
  h.fill_len = 0;
  if (get(ctx, 1) == 1) {
    uint32_t v = get(ctx, 2);
    if (v == 0) {
      const int32_t w = static_cast<int32_t>(get(ctx, 4));
      v = get(ctx, w) + 1;
    }
    h.fill_len = static_cast<int32_t>(v);
  }
  h.plus_bits = 0;
  if (p->mode1 || p->mode23) {
    h.plus_bits = static_cast<uint32_t>(h.fill_len);
    h.fill_copied = 0;
    ctx->hdr_state = kFillCopy;
  } else {
    ctx->hdr_state = h.fill_len > 0 ? kFillSkip : kLlBit;
  }
  return 0;
}

int32_t skip_fill(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  while (h.fill_len > 0) {
    const int32_t n = h.fill_len < 24 ? h.fill_len : 24;
    if (!have(ctx, n)) return kErrOnHold;
    kcmn_bsr_skip(&ctx->pkt.r, n);
    h.fill_len -= n;
  }
  ctx->hdr_state = kLlBit;
  return 0;
}

// The plus layer's payload, a byte at a time, left aligned.
int32_t copy_fill(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  while (h.fill_len > 0) {
    const int32_t n = h.fill_len < 8 ? h.fill_len : 8;
    if (h.plus_buf == nullptr || h.fill_copied >= h.plus_cap) {
      h.plus_bits = 0;
      return broken();
    }
    if (!have(ctx, n)) return kErrOnHold;
    h.plus_buf[h.fill_copied++] = static_cast<uint8_t>(get(ctx, n) << (8 - n));
    h.fill_len -= n;
  }
  ctx->hdr_state = kLlBit;
  return 0;
}

// Lossless mode, which a plus layer of modes 2 and 3 cannot carry.
int32_t read_lossless_bit(DecCtx *ctx) {
  ProState *p = ctx->obj->pro;
  V3Hdr &h = ctx->v3h;
  if (!have(ctx, 1)) return kErrOnHold;
  const uint8_t b = static_cast<uint8_t>(get(ctx, 1));
  if (b == 1 && p->mode23) return KCMN_ERR_SYNTAX;
  h.ll_mode = b;
  p->lossless_mode = b;
  h.ll_sfrm = 0;
  h.ll_reset = 1;
  h.grp_state = kGrpStart;
  ctx->hdr_state = b ? kLlSfrm : kGroups;
  return 0;
}

int32_t read_lossless_sfrm(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  if (!have(ctx, 1)) return kErrOnHold;
  h.ll_sfrm = static_cast<int32_t>(get(ctx, 1));
  if (h.ll_sfrm) h.ll_seen = 1;
  ctx->hdr_state = h.ll_sfrm ? kKeepStart : kNoQuant;
  return 0;
}

int32_t read_lossless_coded(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  const int32_t r = coded_flags(ctx, o->channels);
  if (r < 0) return r;
  o->noise_subst = 0;
  ctx->hdr_state = kMbz1;
  return 0;
}

int32_t check_mbz1(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (lossless_reset_sfrm(h)) {
    if (!have(ctx, 1)) return kErrOnHold;
    if (get(ctx, 1) != 0 || !full_sfrm(o)) return broken();
    h.mbz[0] = 0;
  }
  ctx->hdr_state = kLpcFlag;
  return 0;
}

int32_t read_lpc_flag(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  if (h.ll_option) {
    if (!have(ctx, 1)) return kErrOnHold;
    h.lpc_on = static_cast<uint8_t>(get(ctx, 1));
  }
  ctx->hdr_state = kLlParam;
  return 0;
}

// The LPC order, or (without the LPC option) the first-order coefficient
// of a reset sub-frame.
int32_t read_lossless_param(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (h.ll_option && h.lpc_on) {
    if (!have(ctx, 5)) return kErrOnHold;
    h.lpc_order = static_cast<int16_t>(get(ctx, 5) + 1);
  } else if (!h.ll_option && h.ll_reset == 1 && h.no_quant == 0) {
    if (!have(ctx, 6)) return kErrOnHold;
    h.ll_v6 = static_cast<int32_t>(get(ctx, 6));
    if (o->ll != nullptr) o->ll->fo_coef = h.ll_v6;
  }
  ctx->hdr_state = kLpcScale;
  return 0;
}

int32_t read_lpc_scale(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  if (h.ll_option && h.lpc_on) {
    if (!have(ctx, 4)) return kErrOnHold;
    h.lpc_scale = static_cast<int16_t>(get(ctx, 4));
    if (h.lpc_scale > 12) return broken();
  }
  ctx->hdr_state = kLpcInt;
  return 0;
}

int32_t read_lpc_int(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  if (h.ll_option && h.lpc_on) {
    if (!have(ctx, 3)) return kErrOnHold;
    h.lpc_int = static_cast<int16_t>(get(ctx, 3) + 1);
  }
  ctx->hdr_state = kLlQStep;
  return 0;
}

// The lossless quantisation step; the lossless decoder takes the fields here.
int32_t read_lossless_qstep(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (h.no_quant == 0 && h.ll_reset == 1) {
    if (!have(ctx, 8)) return kErrOnHold;
    h.ll_qstep = static_cast<int16_t>(get(ctx, 8) + 1);
    if (o->ll != nullptr) o->ll->pro_q = h.ll_qstep;
  }
  hand_over_lossless(o, h);
  ctx->hdr_state = h.ll_sfrm == 1 ? kMbz2 : kPrepare;
  return 0;
}

// The last must-be-zero bit (no copied cascades); the cascades follow.
int32_t check_mbz4(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  const int32_t r = expect_zero(ctx, kCorruptB, &h.lms_copy, kLms);
  if (r != 0) return r;
  h.ch_loop = 0;
  h.lms_sub = kLmsCount;
  h.lms_filter = 0;
  return 0;
}

// Per channel: the number of cascade filters, their orders and scalings.
int32_t read_cascades(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (!full_sfrm(o)) return broken();
  if (lossless_reset_sfrm(h)) {
    for (; h.ch_loop < o->channels; ++h.ch_loop) {
      V3Hdr::Ch &hc = h.ch[h.ch_loop];
      if (h.lms_sub == kLmsCount) {
        if (!have(ctx, 3)) return kErrOnHold;
        const int32_t v = static_cast<int32_t>(get(ctx, 3));
        if (v >= 4) return broken("encountered bitstm corruption");
        hc.lms_count = static_cast<int16_t>(v + 1);
        h.lms_sub = kLmsOrders;
        h.lms_filter = 0;
      }
      if (h.lms_sub == kLmsOrders) {
        for (; h.lms_filter < hc.lms_count; ++h.lms_filter) {
          if (!have(ctx, 7)) return kErrOnHold;
          const int32_t v = static_cast<int32_t>(get(ctx, 7));
          if (v >= 32) return broken("encountered bitstm corrn");
          hc.lms_order[h.lms_filter] = 8 * v + 8;
        }
        h.lms_sub = kLmsScales;
        h.lms_filter = 0;
      }
      for (; h.lms_filter < hc.lms_count; ++h.lms_filter) {
        if (!have(ctx, 4)) return kErrOnHold;
        const int32_t v = static_cast<int32_t>(get(ctx, 4));
        if (v > 12) return broken("encountered bitstm corrn!");
        hc.lms_scale[h.lms_filter] = v;
      }
      h.lms_sub = kLmsCount;
      h.lms_filter = 0;
    }
    hand_over_cascades(o, h);
  }
  ctx->hdr_state = kDone;
  return 0;
}

int32_t read_groups(DecCtx *ctx) {
  const int32_t r = groups(ctx);
  if (r < 0) return r;
  ctx->hdr_state = kCoded;
  return 0;
}

// The coded flags; the quantisation step starts from the sample width.
int32_t read_coded(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  const int32_t r = coded_flags(ctx, o->sfrm_channels);
  if (r < 0) return r;
  o->qstep_idx = (o->valid_bits * 90) >> 4;
  p->qs_dir = 0x7FFFFFFF;
  p->qs_esc = 0;
  bool any = false;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) any = any || o->pc[o->sfrm_ch_idx[i]].coded;
  ctx->hdr_state = any ? kVecFlag : kDone;
  return 0;
}

int32_t read_vec_flag(DecCtx *ctx) {
  V3Hdr &h = ctx->v3h;
  if (!have(ctx, 1)) return kErrOnHold;
  h.vec_count_on = static_cast<uint8_t>(get(ctx, 1));
  ctx->obj->pro->explicit_switch = h.vec_count_on;
  h.ch_loop = 0;
  ctx->hdr_state = kVecCounts;
  return 0;
}

// Per channel: how many coefficients are vector coded, in as many bits as
// a count of groups of four needs.
int32_t read_vec_counts(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (h.vec_count_on)
    for (; h.ch_loop < o->sfrm_channels; ++h.ch_loop) {
      const int32_t ch = o->sfrm_ch_idx[h.ch_loop];
      const int32_t n = o->pc[ch].coded_count;
      const int32_t w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>((n + 3) >> 2))) + 1;
      if (!have(ctx, w)) return kErrOnHold;
      h.ch[ch].vec_count = static_cast<int32_t>(get(ctx, w));
      o->pro->pc[ch].switch_count = h.ch[ch].vec_count;
    }
  ctx->hdr_state = kQStep;
  return 0;
}

// The sub-frame's quantisation step; every channel starts unmodified.
int32_t read_qstep(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (!h.no_quant) {
    const int32_t r = kwmadp_vld_dec_qstepv3(ctx);
    if (r < 0) return r;
  }
  o->level_width = 31;
  o->level_mask = 0x7FFFFFFF;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    V3Hdr::Ch &hc = h.ch[o->sfrm_ch_idx[i]];
    hc.modifier = 0;
    hc.step = kwmadp_qst_calc_quant_step_pro(0, 0);
  }
  h.mod_width = 0;
  h.ch_loop = -1;
  ctx->hdr_state = kModifiers;
  return 0;
}

// With more than one channel: the modifiers' width, then each channel's.
int32_t read_modifiers(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  if (o->sfrm_channels > 1) {
    if (h.ch_loop < 0) {
      if (!have(ctx, 3)) return kErrOnHold;
      h.mod_width = static_cast<int32_t>(get(ctx, 3));
      h.ch_loop = 0;
    }
    for (; h.ch_loop < o->sfrm_channels; ++h.ch_loop) {
      V3Hdr::Ch &hc = h.ch[o->sfrm_ch_idx[h.ch_loop]];
      if (!have(ctx, h.mod_width + 1)) return kErrOnHold;
      if (get(ctx, 1) == 0) hc.modifier = 0;
      else hc.modifier = static_cast<uint8_t>(h.mod_width == 0 ? 1 : get(ctx, h.mod_width) + 1);
      hc.step = kwmadp_qst_calc_quant_step_pro(hc.modifier, 0);
    }
  }
  ctx->hdr_state = kPrepare;
  return 0;
}

int32_t prepare_masks(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) h.mask_done[o->sfrm_ch_idx[i]] = 0;
  h.ch_loop = 0;
  h.band_loop = 0;
  ctx->hdr_state = kMasks;
  return 0;
}

int32_t read_masks(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Hdr &h = ctx->v3h;
  for (; h.ch_loop < o->sfrm_channels; ++h.ch_loop) {
    const int32_t ch = o->sfrm_ch_idx[h.ch_loop];
    const int32_t r = band_mask(ctx, &o->pc[ch], ch);
    if (r < 0) return r;
  }
  ctx->hdr_state = kDone;
  return 0;
}

}  // namespace

int32_t v3_subframe_header(DecCtx *ctx, Hdl *) {
  AudObj *o = ctx->obj;
  if (o == nullptr || o->pro == nullptr) return kErrInvalidArg;
  V3Hdr &h = ctx->v3h;
  if (o->sfrm_channels < 0 || o->sfrm_channels > 8 || o->channels > 8 || o->pro->groups == nullptr) return kErrBrokenFrame;
  for (int32_t i = 0; i < o->sfrm_channels; ++i)
    if (o->sfrm_ch_idx[i] < 0 || o->sfrm_ch_idx[i] >= o->channels) return kErrBrokenFrame;
  for (;;) {
    int32_t r;
    switch (ctx->hdr_state) {
      case kStart: r = start_header(ctx); break;
      case kFill: r = read_fill(ctx); break;
      case kFillSkip: r = skip_fill(ctx); break;
      case kFillCopy: r = copy_fill(ctx); break;
      case kLlBit: r = read_lossless_bit(ctx); break;
      case kLlSfrm: r = read_lossless_sfrm(ctx); break;
      case kKeepStart: r = read_bit(ctx, &h.keep_start, kKeepEnd); break;
      case kKeepEnd: r = read_bit(ctx, &h.keep_end, kReset); break;
      case kReset: r = read_bit(ctx, &h.ll_reset, kNoQuant); break;
      case kNoQuant: r = read_bit(ctx, &h.no_quant, kLlCoded); break;
      case kLlCoded: r = read_lossless_coded(ctx); break;
      case kMbz1: r = check_mbz1(ctx); break;
      case kLpcFlag: r = read_lpc_flag(ctx); break;
      case kLlParam: r = read_lossless_param(ctx); break;
      case kLpcScale: r = read_lpc_scale(ctx); break;
      case kLpcInt: r = read_lpc_int(ctx); break;
      case kLlQStep: r = read_lossless_qstep(ctx); break;
      case kMbz2: r = expect_zero(ctx, kCorrupt, &h.mbz[1], kMbz3); break;
      case kMbz3: r = expect_zero(ctx, kCorruptB, &h.mbz[2], kMbz4); break;
      case kMbz4: r = check_mbz4(ctx); break;
      case kLms: r = read_cascades(ctx); break;
      case kGroups: r = read_groups(ctx); break;
      case kCoded: r = read_coded(ctx); break;
      case kVecFlag: r = read_vec_flag(ctx); break;
      case kVecCounts: r = read_vec_counts(ctx); break;
      case kQStep: r = read_qstep(ctx); break;
      case kModifiers: r = read_modifiers(ctx); break;
      case kPrepare: r = prepare_masks(ctx); break;
      case kMasks: r = read_masks(ctx); break;
      case kDone:
        return 0;
      default:
        return kErrBrokenFrame;
    }
    if (r != 0) return r;
  }
}

}  // namespace olmk::wma

namespace olmk::wma {

// The version 3 stages the core provides to the Pro sub-frame decoder.
void install_core_v3_stages(ProState *p) {
  if (p == nullptr) return;
  p->core.vld_hdr_sfrm = v3_subframe_header;
  p->core.inv_weight_spec_v3 = kwmad_inv_weight_spec_v3;
  p->core.pre_scale_quant_v3 = kwmad_pre_scale_quant_v3;
  p->core.pre_scale_coeffs_v3 = kwmad_pre_scale_coeffs_v3;
  p->core.post_scale_coeffs_v3 = kwmad_post_scale_coeffs_v3;
  p->core.low_pass2 = kwmad_low_pass2;
  p->core.ch_xform = kwmad_ch_xform;
  p->core.inv_mct = kwmad_inv_mct_v3;
}

}  // namespace olmk::wma
