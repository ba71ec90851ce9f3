// Creation of a lossy version 3 (WMA Pro) decoder: the coding parameters of
// the stream, the Pro state, the per-channel records, the output history and
// the post-processing of the requested output layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wma/core/records.h"
#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

// Band-edge frequencies of version 3 beyond the 24 it shares with versions 1
// and 2.
const uint32_t kBarkTail[4] = {20675, 28575, 41375, 63875};

// Valid for i from 0 to 27: the first 24 values come from the shared table, the last four from
// kBarkTail. band_tables stops at 28 to stay inside both.
uint32_t bark_v3(int i) { return i < 24 ? kwmads_tbl_g_rgi_bark_freq[i] : kBarkTail[i - 24]; }

int32_t refuse(const char *why) {
  std::fprintf(stderr, "%s\n", why);
  return KCMN_ERR_UNSUPPORTED;
}

// Band edges of every sub-frame size: row k for the size N >> k.
bool band_tables(AudObj *o) {
  // Each row ends up strictly increasing, from 0 to exactly half of d. With d = 4096 at 44100 Hz,
  // 20675 gives edge 1920 and 28575 gives 2656; the latter passes 2048, so the loop stops and the
  // edge is pulled back to 2048.
  for (int32_t k = 0; k < o->size_count; ++k) {
    int32_t *row = o->band_edges[k];
    const uint32_t d = static_cast<uint32_t>(o->dbl_frame >> k);
    row[0] = 0;
    int32_t cnt = 0;
    for (int i = 0; i < 28 && row[cnt] < static_cast<int32_t>(d / 2); ++i) {
      // Adding 2 and clearing the low two bits rounds the edge to the nearest multiple of 4.
      const int32_t e = static_cast<int32_t>((bark_v3(i) * d / static_cast<uint32_t>(o->sample_rate) + 2u) & ~3u);
      // Short sub-frames can round neighbouring frequencies to the same edge. Such repeats are
      // dropped, so no band is empty and rows may hold different band counts.
      if (e > row[cnt]) row[++cnt] = e;
    }
    // The last edge is forced to the coefficient count, whether the loop overshot it or ran out of
    // frequencies below it.
    row[cnt] = static_cast<int32_t>(d / 2);
    if (cnt < 1 || cnt > 28) return false;
    o->band_counts[k] = cnt;
  }
  o->cur_bands = o->band_counts[0];
  o->cur_edges = o->band_edges[0];
  return true;
}

}  // namespace

// The rate picks a base size and option bits 1 and 2 scale it: at 44100 Hz the base is 2048, and
// options 6 make it 512.
int32_t v3_frame_size(uint32_t rate, uint32_t options) {
  int32_t n = rate <= 16000 ? 512 : (rate <= 22050 ? 1024 : (rate <= 48000 ? 2048 : 4096));
  switch (options & 6u) {
    case 6: return n / 4;
    case 4: return n / 2;
    case 2: return n * 2;
    default: return n;
  }
}

// Returns 0 or a KCMN code. An early return frees nothing here: buffers allocated so far stay
// attached to the objects that h reaches. The parameters come first because band_tables, the
// buffer sizes and pro_setup build on them.
int32_t v3_create(Hdl *h) {
  const kwmad_cfg &c = h->cfg;
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  const uint32_t opt = c.enc_options & 0xFFFFu;
  const int32_t C = static_cast<int32_t>(c.channels);
  if (opt & 0xCE00u) return refuse("WMA Pro: encode options outside 0x31FF are not supported");
  if (c.channel_mask >> 11 || (c.channel_mask != 0 && __builtin_popcount(c.channel_mask) != C))
    return refuse("WMA Pro: the channel mask does not match the channel count");
  const int32_t N = v3_frame_size(c.sample_rate, opt);
  // Bits 3 to 5 hold the log2 of the most sub-frames per frame, so the field can reach 128 and has
  // to be limited below.
  const int32_t M = 1 << ((opt >> 3) & 7u);
  // Sub-frames below 64 samples or more than 32 per frame make no valid tiling.
  if (M > 32 || N / M < 64) return refuse("WMA Pro: the sub-frame layout of the encode options is not supported");

  o->version = 3;
  o->frame = N;
  o->dbl_frame = 2 * N;
  o->half_frame = N / 2;
  o->frame_log2 = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(N)));
  o->sample_rate = static_cast<int32_t>(c.sample_rate);
  o->channels = static_cast<uint16_t>(C);
  // A zero mask means the stream names no layout: mono becomes front centre, stereo front left and
  // right, and a higher count takes the lowest C bits, 0x3F for six channels.
  o->channel_mask = c.channel_mask ? c.channel_mask : (C == 1 ? 0x4u : (C == 2 ? 0x3u : (1u << C) - 1u));
  o->avg_bytes = static_cast<int32_t>(c.avg_bytes);
  o->valid_bits = static_cast<uint16_t>(c.bits);
  const uint32_t ob = c.out_bytes;
  // A two-byte request on a 24-bit stream still gives 3 here, while v.out_bytes further down keeps
  // the requested 2.
  o->bytes_per_sample = ob == 3 ? 3 : (ob == 2 ? (c.bits == 24 ? 3 : 2) : (ob == 0 ? static_cast<int32_t>(c.bits / 8) : 3));
  o->container_bits = 8 * o->bytes_per_sample;
  o->sample_max = static_cast<int32_t>((1u << (c.bits - 1)) - 1u);
  o->sample_min = -o->sample_max - 1;
  o->block_align = static_cast<int32_t>(c.block_align);
  o->pkt_bits = 8 * o->block_align;
  o->enc_options = opt;
  // Wide enough to hold the packet's size in bits: a block of 1024 bytes is 8192 bits, which takes
  // 14.
  o->hdr_width = static_cast<int32_t>(kwmad_log2(8u * c.block_align)) + 1;
  o->band_weight = 1;
  o->pkt_headers = 1;
  o->max_sfrm = M;
  o->var_sizes = M > 1;
  o->opt_bit5 = 1;
  // One size per halving from N down to N / M: M = 8 gives four. band_tables fills this many rows,
  // so it must be set before that call.
  o->size_count = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(M))) + 1;
  o->min_sfrm_x2 = 2 * N / M;
  o->min_sfrm = N / M;
  o->min_sfrm_half = N / (2 * M);
  o->noise_floor = 0.02f;
  o->noise_subst = 0;
  o->low_cut = o->frame_low_cut = 0;
  o->high_cut = o->frame_high_cut = N;
  o->entropy_set = 2;
  // Without the full-rate flag a stream above 48 kHz decodes at half rate:
  // half the coefficients, half-size transforms and windows.
  const int32_t shift = c.full_rate == 0 && c.sample_rate > 48000 ? 1 : 0;
  o->out_dbl_frame = o->dbl_frame >> shift;
  o->out_frame = N >> shift;
  o->adj_high_cut = o->high_cut;
  if (!band_tables(o)) return refuse("WMA Pro: no band layout for this sample rate");

  // Output history: 3N/2 samples per channel; the PCM buffer holds a window
  // of the history (at most 3N/2 samples) in the larger of the coded and
  // output layouts at three bytes.
  o->history_len = 3 * o->out_frame / 2;
  o->history_size = o->history_len * C;
  o->history = static_cast<int32_t *>(std::calloc(static_cast<size_t>(o->history_size), sizeof(int32_t)));
  // At least two channels are counted so that a mono stream sent out as stereo fits. For mono with
  // N = 2048 at full rate this is 3072 * 2 * 3 + 64 = 18496 bytes.
  const size_t pcm_bytes = static_cast<size_t>(o->history_len) * static_cast<size_t>(C < 2 ? 2 : C) * 3u + 64u;
  o->pcm = static_cast<int16_t *>(std::calloc(pcm_bytes / 2, sizeof(int16_t)));
  if (!o->history || !o->pcm) return KCMN_ERR_NO_MEMORY;

  int32_t r = pro_setup(o, c);
  ProState *p = o->pro;
  // p can be null when pro_setup fails, hence the test before its flags are read. An unsupported
  // plus layer is reported by its mode; other failures become a memory or configuration code.
  if (r == kErrNotSupported && p != nullptr && (p->mode1 || p->mode23 || p->rp_on)) {
    static const char *const kModes[4] = {"", "mode 1", "mode 2", "mode 3"};
    char msg[96];
    std::snprintf(msg, sizeof msg, "WMA Pro plus layer (low-bit-rate %s) is not supported",
                  kModes[p->plus_mode > kPlusOff && p->plus_mode <= kPlusMode3 ? p->plus_mode : kPlusMode1]);
    return refuse(msg);
  }
  if (r < 0) return r == kProErrNoMemory ? KCMN_ERR_NO_MEMORY : KCMN_ERR_CONFIG;
  p->reader = &ctx->pkt.r;
  p->reduced_rate = static_cast<uint8_t>(shift);
  p->rate_shift = shift;
  ctx->v3h.ratio_int = 1;
  ctx->v3h.ratio_strm = 1 << shift;
  if (shift && pro_alloc_shared_residue(o) < 0) return KCMN_ERR_NO_MEMORY;
  install_core_v3_stages(p);
  p->headroom_on = 1;
  // The shift drops by the log2 of the channel count, rounded up: 29 for two channels, 27 for
  // five. Mono is handled apart because C - 1 would be 0.
  p->pre_shift = C == 1 ? 30 : 30 - (static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(C - 1))) + 1);
  // Channels follow the order of the mask bits, so the low-frequency channel's index is the number
  // of set bits below bit 3: 3 for mask 0x3F, or -1 if it is absent.
  p->lfe = (o->channel_mask & 8u) ? static_cast<int16_t>(__builtin_popcount(o->channel_mask & 0xFu) - 1) : -1;
  p->coded_mask = o->channel_mask;

  // Per-channel records and sub-frame configurations.
  const size_t pcs = (sizeof(PcInfo) + sizeof(SfrmConfig)) * static_cast<size_t>(C);
  ctx->pc = static_cast<PcInfo *>(std::calloc(1, pcs));
  if (ctx->pc == nullptr) return KCMN_ERR_NO_MEMORY;
  o->pc = ctx->pc;
  for (int32_t ch = 0; ch < C; ++ch) {
    PcInfo *pc = &ctx->pc[ch];
    SfrmConfig *sc = reinterpret_cast<SfrmConfig *>(reinterpret_cast<char *>(ctx->pc + C) + sizeof(SfrmConfig) * static_cast<size_t>(ch));
    // Starting one entry into buf makes sizes[-1] a valid element, which is set to a full frame
    // just like the first size.
    sc->sizes = sc->buf + 1;
    sc->count = 1;
    sc->sizes[-1] = static_cast<int16_t>(N);
    sc->sizes[0] = static_cast<int16_t>(N);
    pc->cfg = sc;
    pc->coded_count = N;
    // Coefficients live inside the output history, after the first half frame of the channel's
    // stretch. With 2048 output samples per frame, channel 1 starts at 1024 + 3072 = 4096 and its
    // frame ends at 6144, the end of its stretch.
    pc->coef = o->history + o->out_frame / 2 + ch * o->history_len;
    // Levels and coefficients share storage, so writing one overwrites the other.
    pc->levels = pc->coef;
    ctx->v3h.ch[ch].step = kwmadp_qst_calc_quant_step_pro(0, 0);
  }

  // Post-processing: the frame's fold-down matrices and the downmix to the
  // requested layout.
  V3Out &v = ctx->v3;
  const size_t cc = static_cast<size_t>(C) * static_cast<size_t>(C);
  v.fold = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
  v.fold_prev = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
  v.fold_cur = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
  if (!v.fold || !v.fold_prev || !v.fold_cur) return KCMN_ERR_NO_MEMORY;
  // Any request other than one or two channels keeps the coded layout at this point.
  uint32_t out_mask = o->channel_mask;
  int32_t out_ch = C;
  if (c.out_channels == 1) {
    out_mask = 0x4;
    out_ch = 1;
  } else if (c.out_channels == 2) {
    out_mask = 0x3;
    out_ch = 2;
  }
  // With the reconstruction processor the output is the layout after
  // channel extension.
  if (p->rp_on) {
    if (p->rate_shift != 0) return refuse("WMA Pro: channel extension at a reduced output rate is not supported");
    if (c.out_channels != 0 && c.out_channels != p->post_channels)
      return refuse("WMA Pro: channel extension to another output layout is not supported");
    out_ch = p->post_channels;
    out_mask = p->post_mask;
  }
  v.out_channels = out_ch;
  v.out_bytes = c.out_bytes == 2 || c.out_bytes == 3 ? static_cast<int32_t>(c.out_bytes) : o->bytes_per_sample;
  // A differing mask alone is enough to turn the mixer on, even when the channel counts agree.
  // Channel extension has already settled its own layout and bypasses it.
  if (!p->rp_on && (out_ch != C || out_mask != o->channel_mask)) {
    v.dnmix_on = 1;
    if (kwmad_init_ch_dnmix(reinterpret_cast<kwmad_dec_ctx *>(ctx), nullptr, static_cast<uint32_t>(C), o->channel_mask, out_ch, out_mask) != 0)
      return refuse("WMA Pro: no downmix from this channel layout");
  }
  return 0;
}

}  // namespace olmk::wma
