// The plus layer inside the decoder: its records at creation (the plus
// buffer with its slack, the header, peak and fex state, the base-tile
// list), the calls the sub-frame decoder and the frame loop make, and the
// refusal of the parts of the layer that this decoder does not build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fixed.h"
#include "wma/core/v3.h"
#include "wma/pro/plus_bp.h"
#include "wma/pro_ext/fex_tile.h"
#include "wma/pro_ext/chex.h"

namespace olmk::wma {
namespace {

// Ties the plus layer to the decoder's life cycle: plus_setup builds one PlusState, and the entry
// points below find it through o->pro->plus. Per frame, plus_frame_init zeroes the base-tile index
// and slides the PCM buffers; per sub-frame, plus_sfrm_header opens the bit reader,
// plus_sfrm_peaks and plus_sfrm_layer read on from it, and plus_end_sfrm takes the finished PCM
// and advances the index. plus_frame_end then reports the samples ready, and plus_deliver hands
// them out. The shared ReconEnv carries tile sizes, positions and trims between these steps.
constexpr int32_t kSlack = 4;       // bytes the readers may look past the field
constexpr int32_t kTileRecords = 64;

// Room for six frames at the average byte rate, but at least one block. For a frame of 2048 at
// 48000 Hz and 16000 bytes per second that is 0.256 s * 16000 * 8 + 1 = 32769 bits.
int32_t plus_buffer_bits(const AudObj *o, const ProState *p) {
  const float f = static_cast<float>(o->frame) * 6.0f / static_cast<float>(o->sample_rate > 0 ? o->sample_rate : 1) *
                      static_cast<float>(o->avg_bytes) * 8.0f + 1.0f;
  int64_t bits = roundf_1(f);
  if (bits < static_cast<int64_t>(o->block_align) * 8) bits = static_cast<int64_t>(o->block_align) * 8;
  if (p->bp_on) {
    // Base-plus raises the size to a minimum set by frame length and channel count: a frame of
    // 2048 gets at least 0xFE30 bits.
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
    // The sizes are borrowed from the channel's configuration, not copied, so this must be called
    // again when that changes. A missing list gives a count of 0.
    s->sizes[c] = sc ? sc->sizes : nullptr;
    s->counts[c] = sc && sc->sizes ? sc->count : 0;
  }
  e->coded_channels = static_cast<uint16_t>(C);
  // With a reconstruction processor, channels and channel_mask keep the output layout that
  // recon_setup stored.
  if (e->rp == nullptr) {
    e->channels = o->channels;
    e->channel_mask = o->channel_mask;
  }
}

// The core's kernels as the reconstruction processor calls them.
void win_kernel(void *obj, int32_t *buf, int32_t prev, int32_t size, int32_t next, uint8_t flag) {
  // obj is the pointer recon_setup puts into k.obj and must be an AudObj, since the kernels that
  // use it cast it back.
  kwmad_apply_win(static_cast<AudObj *>(obj), buf, prev, size, next, flag);
}

int32_t ola_kernel(void *obj, int32_t *out, int32_t *hist, int32_t *block, int32_t *aux_out, int32_t *aux_block,
                   int32_t prev, int32_t size, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4) {
  return kwmad_ola_v3(static_cast<AudObj *>(obj), out, hist, block, aux_out, aux_block, prev, size, f1, f2, f3, f4);
}

void history_kernel(int32_t *hist, int32_t *block, int32_t size, uint8_t second_half) {
  kwmad_shift_history_v3(hist, block, size, second_half);
}

// This and pack24_kernel differ only in the 2 or 3 passed to v3_pack. The unnamed parameter fits
// the kernel signature and is not used.
void pack16_kernel(void *obj, int32_t *const *ch, int32_t n, int32_t channels, int32_t, uint8_t *dst) {
  v3_pack(static_cast<const AudObj *>(obj), ch, n, channels, 2, dst);
}

void pack24_kernel(void *obj, int32_t *const *ch, int32_t n, int32_t channels, int32_t, uint8_t *dst) {
  v3_pack(static_cast<const AudObj *>(obj), ch, n, channels, 3, dst);
}

// Largest channel-extension band count the configuration allows.
int32_t cx_max_bands(const ProState *p) {
  const int32_t k = (p->options2 >> 3) & 7;
  if (p->plus_mode == kPlusMode3) return kwmadp_tbl_g_i_cx_bands_v3[k];
  if (k == 0) return 20;
  return kwmadp_tbl_g_i_cx_bands_v2[k <= 4 ? k - 1 : k];
}

// Fills the environment first, because recon_proc_create receives nothing else, and installs the
// kernels once the processor exists. The channel count and mask are those of the output, not of
// the coded channels.
int32_t recon_setup(AudObj *o, PlusState *s) {
  ProState *p = o->pro;
  ReconEnv *e = s->env;
  e->chex_on = p->chex_on;
  e->rfx_on = p->rfx_on;
  e->coded_channels = p->coded_channels;
  e->channels = p->post_channels;
  e->channel_mask = p->post_mask;
  e->start_offsets = o->out_start;
  // The time base starts half a frame before zero; plus_reset returns to the same point.
  e->frame_pos = -o->frame / 2;
  e->out_bytes = o->bytes_per_sample;
  e->out_bits = 8 * o->bytes_per_sample;
  if (p->chex_on) {
    int32_t T, m, pool;
    recon_proc_sizes(p->options, &T, &m, &pool);
    e->chex = static_cast<kwmadp_chex_state *>(std::calloc(1, sizeof(kwmadp_chex_state)));
    if (e->chex == nullptr) return kProErrNoMemory;
    if (chex_state_setup(e->chex, p->plus_mode, o->frame / m, o->sample_rate, p->post_channels) < 0)
      return kProErrNoMemory;
    s->cx.max_bands = cx_max_bands(p);
    // A borrowed pointer: freqex_set_group looks up a channel's group row through it, and
    // plus_teardown does not free it on its own.
    s->cx_grp_mask = e->chex->grp_mask;
  }
  if (recon_proc_create(e) < 0) return kProErrNoMemory;
  // Bits beyond 16 become a shift: 24 valid bits give 8, and 16 or fewer give 0.
  e->rp->depth_shift = o->valid_bits > 16 ? o->valid_bits - 16 : 0;
  o->keep_frac = 1;
  ReconKernels &k = e->rp->k;
  k.obj = o;
  k.apply_win = win_kernel;
  k.reflection = kwmad_apply_reflection_v3;
  k.audct4 = kwmad_audct4;
  k.ola_v3 = ola_kernel;
  k.shift_history = history_kernel;
  k.pack16 = pack16_kernel;
  k.pack24 = pack24_kernel;
  if (p->rfx_on) {
    k.recon_fex = rfx_recon_tile;
    if (rfx_setup(s) < 0) return kProErrNoMemory;
  }
  return 0;
}

// The base layer's finished PCM of the sub-frame just reconstructed, from
// the core's history into each channel's buffer at its decoded end.
int32_t recon_take_sfrm(AudObj *o, ReconEnv *e) {
  kwmadp_recon_proc *rp = e->rp;
  const int32_t S = o->out_frame;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t c = o->sfrm_ch_idx[i];
    if (c < 0 || c >= rp->channels || c >= o->channels || rp->ch[c].rebuilt) continue;
    const PcInfo &pc = o->pc[c];
    const int32_t p = pc.prev, cur = pc.cur, q = pc.pos_in_frame - cur;
    // What is final runs from half the previous size before the sub-frame's start to half its own
    // size after it. With prev 2048 and cur 512 that is 1024 + 256 = 1280 samples.
    const int32_t n = p / 2 + cur / 2;
    const int32_t at = rp->decoded_end[c] - rp->base_pos[c];
    // The sub-frame must continue the channel's decoded PCM on the time base.
    if (rp->decoded_end[c] != e->frame_pos + q - p / 2 || at < 0 || at + n > rp->buf_len || q - p / 2 + S / 2 < 0) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    // The history starts half a frame early, because q - p / 2 can be as low as -S / 2; the added
    // S / 2 maps that to word 0.
    const int32_t *src = o->history + c * o->history_len + S / 2 + q - p / 2;
    std::memcpy(rp->ch[c].out + at, src, sizeof(int32_t) * static_cast<size_t>(n));
    // decoded_end is a position in time. The next sub-frame is checked against it, so it must
    // advance by exactly the number of samples copied.
    rp->decoded_end[c] += n;
  }
  // When the output layout differs from the coded one, the later channels take over channel 0's
  // base and end, which keeps them on one time base.
  if (e->post_channels != e->coded_channels && e->post_channels >= 2) {
    for (int32_t c = 1; c < std::min<int32_t>(e->post_channels, rp->channels); ++c) {
      rp->base_pos[c] = rp->base_pos[0];
      rp->decoded_end[c] = rp->decoded_end[0];
    }
  }
  return 0;
}

// At a frame's first base tile every channel's buffer slides forward so that
// its first word sits B before the frame; the undelivered samples move with it.
int32_t recon_slide(ReconEnv *e) {
  kwmadp_recon_proc *rp = e->rp;
  for (int32_t c = 0; c < rp->channels; ++c) {
    // d is how far the buffer's first word must advance. For frame_pos 3072, B 1024 and base_pos 0
    // it is 2048. A negative distance, or one longer than the buffer, is treated as corrupt data.
    const int64_t d = static_cast<int64_t>(e->frame_pos) - rp->B - rp->base_pos[c];
    if (d == 0) continue;
    if (d < 0 || d > rp->buf_len) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    ReconChannel &ch = rp->ch[c];
    const int32_t k = static_cast<int32_t>(d);
    // The regions can overlap, hence memmove. The last k words keep their old contents, and
    // decoded_end needs no change because it counts time, not buffer words.
    std::memmove(ch.out, ch.out + k, sizeof(int32_t) * static_cast<size_t>(rp->buf_len - k));
    rp->base_pos[c] += k;
    int32_t **const ptrs[2] = {&ch.undelivered, &ch.read};
    for (int32_t **ptr : ptrs) {
      // Pointers into the moved part step back by k so that they still name the same sample; one
      // outside that range is left alone.
      if (*ptr >= ch.out + k && *ptr <= ch.out + rp->buf_len) *ptr -= k;
    }
  }
  rp->out_pos = rp->base_pos[0];
  return 0;
}

}  // namespace

int32_t plus_setup(AudObj *o) {
  ProState *p = o->pro;
  // Without any of these modes p->plus stays null, and the entry points that test for it do
  // nothing.
  if (!p->mode1 && !p->mode23 && !p->rp_on) return 0;
  if (o->ctx == nullptr || o->channels > kPlusChannels || p->post_channels > kPlusChannels) return KCMN_ERR_ARG;
  PlusState *s = static_cast<PlusState *>(std::calloc(1, sizeof(PlusState)));
  if (s == nullptr) return kProErrNoMemory;
  // Stored before the further allocations, so that plus_teardown can reach a partly built state if
  // a later step fails.
  p->plus = s;
  const int32_t bits = plus_buffer_bits(o, p);
  // Rounds up to whole 32-bit words: 32769 bits become 1025 words, or 4100 bytes.
  const int32_t bytes = (bits + 31) / 32 * 4;
  s->buf = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes + kSlack), 1));
  if (s->buf == nullptr) return kProErrNoMemory;
  s->cap = bytes + kSlack;
  o->ctx->v3h.plus_buf = s->buf;
  // The header code is told the size without the slack, while s->cap includes it, so
  // plus_reader_open may clear and read those extra bytes.
  o->ctx->v3h.plus_cap = bytes;
  s->peak_max = kPeakMax;
  for (int32_t c = 0; c < kPlusChannels; ++c) {
    s->fex_ch[c] = static_cast<int8_t>(c);
    plus_clear_peaks(&s->peak[c]);
  }
  // Non-zero marks: one row of F bits per channel (mode 1: and half rows).
  s->nz_rows_n = p->mode1 ? o->channels / 2 + 1 : o->channels;
  const int32_t row_bytes = o->frame / 8;
  // The factor 3 / 2 matches what freq_ex_zero_non_zero_mask clears in mode1: two rows at frame
  // 2048 take 2 * 2048 * 3 / 16 = 768 bytes.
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
  // The environment borrows the tile list and the size tables from s, which frees or holds them.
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
  if (p->rp_on) {
    const int32_t r = recon_setup(o, s);
    if (r < 0) return r;
  }
  // The state is still zeroed at this point, so this call also fills in the header defaults.
  plus_hdr_reset(s);
  return bp_setup(o, s);
}

void plus_teardown(AudObj *o) {
  if (o == nullptr || o->pro == nullptr || o->pro->plus == nullptr) return;
  PlusState *s = o->pro->plus;
  // The context's pointer is cleared only if it still refers to this buffer, and that has to
  // happen before the buffer is freed.
  if (o->ctx && o->ctx->v3h.plus_buf == s->buf) {
    o->ctx->v3h.plus_buf = nullptr;
    o->ctx->v3h.plus_cap = 0;
  }
  bp_teardown(o, s);
  std::free(s->buf);
  std::free(s->nz_rows);
  std::free(s->tiles);
  if (s->env) {
    // The two library calls take the environment, so it is freed after them.
    kwmadp_chex_free(s->env);
    std::free(s->env->chex);
    kwmadp_recon_proc_free(s->env);
  }
  std::free(s->env);
  rfx_teardown(s);
  fex_teardown(s);
  std::free(s);
  // A second teardown then returns at the top.
  o->pro->plus = nullptr;
}

// Keeps the buffers and the header defaults; positions, peaks, trims and the coded flags go back
// to their starting state.
void plus_reset(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr) return;
  plus_hdr_reset(s);
  s->present = 0;
  for (int32_t c = 0; c < kPlusChannels; ++c) plus_clear_peaks(&s->peak[c]);
  if (s->env && s->env->rp) {
    s->env->frame_pos = -o->frame / 2;
    s->env->start_trim_flag = s->env->end_trim_flag = 0;
    s->env->start_trim = s->env->end_trim = 0;
    s->start_pending = 0;
    kwmadp_chex_reset(s->env);
  }
}

int32_t plus_frame_init(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr) return 0;
  s->peak_tbl_pending = 1;
  ReconEnv *e = s->env;
  e->cur_base_tile = 0;
  fex_frame_init(s);
  if (e->rp == nullptr) return 0;
  // The trim fields belong to one frame header.
  e->start_trim_flag = e->end_trim_flag = 0;
  e->start_trim = e->end_trim = 0;
  int32_t r = kwmadp_recon_proc_unprocessed_tiles(e);
  if (r < 0) return r;
  return recon_slide(e);
}

int32_t plus_end_sfrm(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr) return 0;
  ReconEnv *e = s->env;
  int32_t r = 0;
  if (e->rp) {
    // This call needs the index of the tile just finished, so the increment comes after it. The
    // index advances even if the copy fails.
    kwmadp_chex_end_sfrm_tiling_inf(e, e->cur_base_tile);
    r = recon_take_sfrm(o, e);
  }
  ++e->cur_base_tile;
  return r;
}

void plus_adjust_start(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr || s->env->rp == nullptr) return;
  kwmadp_chex_adj_tile_start_end(s->env);
  // A frame whose tiles come at a later base tile trims them at its end.
  s->start_pending = 1;
}

int32_t plus_recon_drop_adj(AudObj *o) {
  PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  if (s == nullptr || s->env->rp == nullptr) return 0;
  refresh_tiles(o, s);
  const int32_t adj = kwmadp_recon_proc_dec_adj(s->env);
  return adj;
}

// plus_frame_end and plus_deliver use the state without a null test, so they are meant for objects
// for which this returns true.
bool plus_owns_output(const AudObj *o) {
  const PlusState *s = o && o->pro ? o->pro->plus : nullptr;
  return s != nullptr && s->env->rp != nullptr;
}

int32_t plus_frame_end(AudObj *o, uint32_t *ready) {
  PlusState *s = o->pro->plus;
  ReconEnv *e = s->env;
  if (s->start_pending) {
    kwmadp_chex_adj_tile_start_end(e);
    s->start_pending = 0;
  }
  // Comes after the pending start and end trims above, so that the tiles are already adjusted when
  // the frame is closed.
  chex_frame_end(e);
  // The base layer's unfinished overlap moves down a frame in the history.
  const int32_t S = o->out_frame;
  for (int32_t c = 0; c < o->channels; ++c) {
    int32_t *base = o->history + c * o->history_len;
    // The next frame's first sub-frame can reach back S / 2 samples, which recon_take_sfrm reads
    // from word 0. With S 2048, words 2048..3071 move to 0..1023.
    std::memmove(base, base + S, sizeof(int32_t) * static_cast<size_t>(S / 2));
  }
  o->win_start = o->win_end = 0;
  *ready = static_cast<uint32_t>(kwmadp_chex_get_smpls_rdy(e));
  return 0;
}

int32_t plus_deliver(AudObj *o, uint8_t *dst, uint32_t bytes, uint32_t request, uint32_t *count) {
  ReconEnv *e = o->pro->plus->env;
  // Taken from the context at each call, replacing the depth that recon_setup stored.
  e->out_bytes = o->ctx->v3.out_bytes;
  e->out_bits = 8 * e->out_bytes;
  *count = request;
  int32_t r = kwmadp_chex_get_pcm(e, count, dst, bytes, e->post_channels);
  return r;
}

int32_t plus_sfrm_header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr) return 0;
  plus_init_sub_frm_tiling_info(o, s, o->sfrm_channels, o->sfrm_ch_idx);
  if (p->plus_present) {
    freq_ex_set_ch_dep_grp(o, s, p->groups, p->group_count);
    // Clears the marks of the previous sub-frame before new coefficients are marked.
    freq_ex_zero_non_zero_mask(o, s);
  }
  plus_reader_open(s, static_cast<int32_t>(ctx->v3h.plus_bits));
  // plus_dec_tile_hdr turns these sizes into the tile list, so they must be current before it
  // runs.
  refresh_tiles(o, s);
  if (s->env->rp && s->env->cur_base_tile == 0) {
    // This frame header's trims, and none when it codes none.
    ReconEnv *e = s->env;
    e->start_trim_flag = ctx->v3f.start_skip_flag;
    e->start_trim = e->start_trim_flag ? ctx->v3f.start_skip : 0;
    e->end_trim_flag = ctx->v3f.end_skip_flag;
    e->end_trim = e->end_trim_flag ? ctx->v3f.end_skip : 0;
  }
  int32_t r = plus_dec_tile_hdr(o, s);
  if (r < 0) return r;
  // The base layer marks its coefficients in the rows of the cx groups.
  if (s->env->chex) s->cx_groups = s->env->chex->groups;
  // The bit follows the tile header in the stream, so it can be looked at only once that has been
  // read.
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
    // Selects the channel's row first, because freqex_set_non_zero_mask writes to whichever row is
    // current. A label without a row ends the sub-frame with an error.
    if (p->plus_present && (r = freqex_set_group(o, s, ch, 0)) < 0) return r;
    if ((r = plus_dec_base_peak_ch(o, s, ch)) < 0) return r;
    // The bound only grows: it ends as the larger of its old value and the longest coded_len among
    // the sub-frame's channels.
    if (p->pc[ch].coded_len > m) m = p->pc[ch].coded_len;
  }
  if (m > p->coef_bound) p->coef_bound = static_cast<uint16_t>(m);
  return 0;
}

void plus_sfrm_restore_masks(AudObj *o) {
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr || !p->mode23 || p->plus_mode <= kPlusMode2 || s->bp_bit || !s->peak_result) return;
  // At most 28 bands are copied back per channel, into whichever of the two masks mask_first
  // selects.
  const int32_t n = o->cur_bands < 28 ? o->cur_bands : 28;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    ProPc &pp = p->pc[ch];
    std::memcpy(pp.mask_first ? pp.mask[0] : pp.mask[1], s->peak[ch].saved, sizeof(int32_t) * static_cast<size_t>(n));
  }
}

namespace {

int32_t plus_layer_body(DecCtx *ctx, PlusState *s, uint8_t *no_cx, uint8_t *no_rfx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  if (!p->mode1 && !p->mode23 && !p->rp_on) return 0;
  // Outside mode1 nothing is decoded until a present plus header has supplied the parameters.
  if (s->first_pending && !p->mode1) return 0;
  // The plus header is read only in mode23, so in mode1 the configuration decides whether fex is
  // coded.
  if (p->mode1) s->fex_coded = p->fex_on;
  // The parts share one reader and must be read in this order: base, cx, fex, rfx. If no bits are
  // left after the base part, the others count as not coded.
  int32_t r = plus_dec_base(ctx);
  if (r < 0 || plus_bits_left(s) < 1) return r;
  uint8_t no_fex = 1;
  r = plus_dec_cx(o, s, no_cx);
  if (r < 0) return r;
  if ((r = plus_dec_fex(o, s, &no_fex)) < 0) return r;
  s->fex_sfrm = no_fex == 0;
  ReconEnv *e = s->env;
  // Sets the flag that plus_dec_tile_hdr cleared for this tile. The index is checked because it
  // may lie outside the tile list.
  if (e->tiles && e->cur_base_tile >= 0 && e->cur_base_tile < e->base_tiles) e->tiles[e->cur_base_tile].fex_coded = s->fex_sfrm;
  return plus_dec_recon_fex(o, s, no_rfx);
}

}  // namespace

int32_t plus_sfrm_layer(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  if (s == nullptr) return 0;
  // Both start as not coded, so that an early return or an error from plus_layer_body still marks
  // the tile below.
  uint8_t no_cx = 1, no_rfx = 1;
  const int32_t r = plus_layer_body(ctx, s, &no_cx, &no_rfx);
  ReconEnv *e = s->env;
  if (e->rp != nullptr) {
    // Once per sub-frame, whichever way the layer ended; tiles without
    // parameters are marked so that they never wait for them.
    kwmadp_recon_proc_update_coding_fex_flag(e);
    if (p->chex_on && no_cx) kwmadp_chex_set_no_code_cx(e);
    if (p->rfx_on && no_rfx) kwmadp_chex_set_no_code_rfx(e);
  }
  return r;
}

}  // namespace olmk::wma
