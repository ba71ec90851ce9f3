// The plus layer inside the decoder: its records at creation (the plus
// buffer with its slack, the header, peak and fex state, the base-tile
// list), the calls the sub-frame decoder and the frame loop make, and the
// refusal of the parts of the layer that this decoder does not build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wma/pro/plus_bp.h"
#include "wma/pro_ext/fex_tile.h"

namespace wma {
namespace {

constexpr int32_t kSlack = 4;       // bytes the readers may look past the field
constexpr int32_t kTileRecords = 64;

int32_t refuse(const char *what) {
  std::fprintf(stderr, "WMA Pro: %s is not available\n", what);
  return kErrNotSupported;
}

int32_t plus_buffer_bits(const AudObj *o, const ProState *p) {
  const float f = static_cast<float>(o->frame) * 6.0f / static_cast<float>(o->sample_rate > 0 ? o->sample_rate : 1) *
                      static_cast<float>(o->avg_bytes) * 8.0f + 1.0f;
  int64_t bits = roundf_1(f);
  if (bits < static_cast<int64_t>(o->block_align) * 8) bits = static_cast<int64_t>(o->block_align) * 8;
  if (p->bp_on) {
    const int64_t least = o->frame < 1024 ? 0x3E30 : (o->frame < 2048 ? 0x7E30 : ((o->frame < 4096 || o->channels < 7) ? 0xFE30 : 0x1FBE0));
    if (bits < least) bits = least;
  }
  return static_cast<int32_t>(bits > (1 << 24) ? (1 << 24) : bits);
}

// The base-tile list follows the channels' sub-frame sizes of the frame.
void refresh_tiles(AudObj *o, PlusState *s) {
  ReconEnv *e = s->env;
  const int32_t C = o->pro->coded_channels < kPlusChannels ? o->pro->coded_channels : kPlusChannels;
  for (int32_t c = 0; c < C; ++c) {
    const SfrmConfig *sc = o->pc[c].cfg;
    s->sizes[c] = sc ? sc->sizes : nullptr;
    s->counts[c] = sc && sc->sizes ? sc->count : 0;
  }
  e->coded_channels = static_cast<uint16_t>(C);
  e->channels = o->channels;
  e->channel_mask = o->channel_mask;
}

}  // namespace

int32_t plus_setup(AudObj *o) {
  ProState *p = o->pro;
  if (!p->mode1 && !p->mode23 && !p->rp_on) return 0;
  // The reconstruction processor (channel extension and reconstruction-domain
  // fex) does not run inside this decoder yet.
  if (p->rp_on) return refuse("channel extension and reconstruction-domain frequency extension") ;
  if (o->ctx == nullptr || o->channels > kPlusChannels) return KCMN_ERR_ARG;
  PlusState *s = static_cast<PlusState *>(std::calloc(1, sizeof(PlusState)));
  if (s == nullptr) return kProErrNoMemory;
  p->plus = s;
  const int32_t bits = plus_buffer_bits(o, p);
  const int32_t bytes = (bits + 31) / 32 * 4;
  s->buf = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes + kSlack), 1));
  if (s->buf == nullptr) return kProErrNoMemory;
  s->cap = bytes + kSlack;
  o->ctx->v3h.plus_buf = s->buf;
  o->ctx->v3h.plus_cap = bytes;
  s->peak_max = kPeakMax;
  for (int32_t c = 0; c < kPlusChannels; ++c) {
    s->fex_ch[c] = static_cast<int8_t>(c);
    plus_clear_peaks(&s->peak[c]);
  }
  // Non-zero marks: one row of F bits per channel (mode 1: and half rows).
  s->nz_rows_n = p->mode1 ? o->channels / 2 + 1 : o->channels;
  const int32_t row_bytes = o->frame / 8;
  s->nz_rows = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(s->nz_rows_n * row_bytes * 3 / 2 + 1), 1));
  s->tiles = static_cast<kwmadp_tile_config *>(std::calloc(kTileRecords, sizeof(kwmadp_tile_config)));
  s->env = static_cast<ReconEnv *>(std::calloc(1, sizeof(ReconEnv)));
  if (s->nz_rows == nullptr || s->tiles == nullptr || s->env == nullptr) return kProErrNoMemory;
  ReconEnv *e = s->env;
  e->frame = o->frame;
  e->sample_rate = o->sample_rate;
  e->options = p->options;
  e->post_channels = p->post_channels;
  e->post_mask = p->post_mask;
  e->tiles = s->tiles;
  e->tiles_cap = kTileRecords;
  e->sfrm_sizes = s->sizes;
  e->sfrm_counts = s->counts;
  e->fex_on = p->fex_on;
  s->cx.max_bands = 0;
  if (p->fex_on) {
    const int32_t r = fex_setup(o, s);
    if (r < 0) return r;
  }
  plus_hdr_reset(s);
  return bp_setup(o, s);
}

void plus_teardown(AudObj *o) {
  if (o == nullptr || o->pro == nullptr || o->pro->plus == nullptr) return;
  PlusState *s = o->pro->plus;
  if (o->ctx && o->ctx->v3h.plus_buf == s->buf) {
    o->ctx->v3h.plus_buf = nullptr;
    o->ctx->v3h.plus_cap = 0;
  }
  bp_teardown(o, s);
  std::free(s->buf);
  std::free(s->nz_rows);
  std::free(s->tiles);
  std::free(s->env);
  fex_teardown(s);
  std::free(s);
  o->pro->plus = nullptr;
}

void plus_reset(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr) return;
  plus_hdr_reset(s);
  s->present = 0;
  for (int32_t c = 0; c < kPlusChannels; ++c) plus_clear_peaks(&s->peak[c]);
}

void plus_frame_init(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr) return;
  s->peak_tbl_pending = 1;
  s->env->cur_base_tile = 0;
  fex_frame_init(s);
}

void plus_end_sfrm(AudObj *o, int32_t) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s != nullptr) ++s->env->cur_base_tile;
}

int32_t plus_sfrm_header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr) return 0;
  plus_init_sub_frm_tiling_info(o, s, o->sfrm_channels, o->sfrm_ch_idx);
  if (p->plus_present) {
    freq_ex_set_ch_dep_grp(o, s, p->groups, p->group_count);
    freq_ex_zero_non_zero_mask(o, s);
  }
  plus_reader_open(s, static_cast<int32_t>(ctx->v3h.plus_bits));
  refresh_tiles(o, s);
  int32_t r = plus_dec_tile_hdr(o, s);
  if (r < 0) return r;
  return plus_peek_base_plus_bit(s);
}

int32_t plus_sfrm_peaks(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr || s->bp_bit) return 0;
  int32_t m = p->coef_bound;
  int32_t r = plus_dec_base_peak(o, s);
  if (r < 0) return r;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (p->plus_present && (r = freqex_set_group(o, s, ch, 0)) < 0) return r;
    if ((r = plus_dec_base_peak_ch(o, s, ch)) < 0) return r;
    if (p->pc[ch].coded_len > m) m = p->pc[ch].coded_len;
  }
  if (m > p->coef_bound) p->coef_bound = static_cast<uint16_t>(m);
  return 0;
}

void plus_sfrm_restore_masks(AudObj *o) {
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr || !p->mode23 || p->plus_mode <= 2 || s->bp_bit || !s->peak_result) return;
  const int32_t n = o->cur_bands < 28 ? o->cur_bands : 28;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    ProPc &pp = p->pc[ch];
    std::memcpy(pp.mask_first ? pp.mask[0] : pp.mask[1], s->peak[ch].saved, sizeof(int32_t) * static_cast<size_t>(n));
  }
}

int32_t plus_sfrm_layer(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr) return 0;
  if (!p->mode1 && !p->mode23 && !p->rp_on) return 0;
  if (s->first_pending && !p->mode1) return 0;
  if (p->mode1) s->fex_coded = p->fex_on;
  int32_t r = plus_dec_base(ctx);
  if (r < 0 || plus_bits_left(s) < 1) return r;
  uint8_t no_cx = 1, no_fex = 1;
  r = plus_dec_cx(o, s, &no_cx);
  if (r < 0) return r;
  if ((r = plus_dec_fex(o, s, &no_fex)) < 0) return r;
  s->fex_sfrm = no_fex == 0;
  ReconEnv *e = s->env;
  if (e->tiles && e->cur_base_tile >= 0 && e->cur_base_tile < e->base_tiles) e->tiles[e->cur_base_tile].fex_coded = s->fex_sfrm;
  return 0;
}

}  // namespace wma
