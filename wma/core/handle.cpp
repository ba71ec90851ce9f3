// WMA decoder handle: configuration checks, creation with the coding
// parameters of the stream, reset and deletion.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wma/core/records.h"
#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

// Packet buffer for versions 1 and 2, room for two packets of the largest size. Version 3 takes
// its size from v3_packet_buffer_size.
constexpr int32_t kPktBufSize = 2 * kMaxPacket;

// Indexed by rate class, then by sub-frame size 128, 256 or 512. The first entry of a row is the
// number of edges that follow, and 0 marks a missing row, for which set_params computes the edges
// instead. The edges are stored unrounded; set_params rounds them to multiples of 4.
const uint16_t kFixedEdges[3][3][18] = {
    // 22050..31999: sizes 128, 256 (no 512 row)
    {{10, 5, 11, 17, 23, 31, 43, 62, 89, 110, 128},
     {14, 5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256},
     {0}},
    // 32000..44099
    {{11, 4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128},
     {15, 5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256},
     {16, 6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512}},
    // 44100 and above
    {{12, 4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128},
     {15, 5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256},
     {17, 5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512}},
};

int ready_op(void *) { return 0; }
// Releases what hangs on the context, then the context itself. pro_teardown and free_v3_out come
// first because they are handed the structures freed after them. The null test on h->ctx makes a
// second call do nothing. The stream record is not touched here: kwmad_delete frees it.
void flush_op(void *hv) {
  Hdl *h = static_cast<Hdl *>(hv);
  if (h->ctx == nullptr) return;
  DecCtx *ctx = h->ctx;
  if (ctx->obj) {
    if (ctx->obj->pro) pro_teardown(ctx->obj);
    std::free(ctx->obj->history);
    std::free(ctx->obj->pcm);
    std::free(ctx->obj->lpc_buf);
    std::free(ctx->obj);
    ctx->obj = nullptr;
  }
  std::free(ctx->pc);
  ctx->pc = nullptr;
  free_v3_out(ctx);
  kcmn_mfree_align32(ctx);
  h->ctx = nullptr;
}
int dec_op(void *h, kcmn_bs_in *in, kcmn_pcm_out *out, void *info) {
  return decode(static_cast<Hdl *>(h), in, out, static_cast<kcmn_frame_info *>(info));
}
int dec_op_v3(void *h, kcmn_bs_in *in, kcmn_pcm_out *out, void *info) {
  return v3_decode(static_cast<Hdl *>(h), in, out, static_cast<kcmn_frame_info *>(info));
}

// A lossy version 3 decoder on a handle whose context is allocated.
int32_t create_pro(Hdl *h) {
  // Failures just return: create_handle passes the handle to kwmad_delete, which releases whatever
  // was allocated up to that point.
  if (!attach_stream(h, v3_packet_buffer_size())) return KCMN_ERR_NO_MEMORY;
  DecCtx *ctx = h->ctx;
  ctx->obj = static_cast<AudObj *>(std::calloc(1, sizeof(AudObj)));
  if (ctx->obj == nullptr) return KCMN_ERR_NO_MEMORY;
  ctx->obj->ctx = ctx;
  const int32_t r = v3_create(h);
  if (r < 0) return r;
  // kwmad_dec_context compares ops.dec with this function to recognise such a handle, so a change
  // of the operation must be made in both places.
  h->ops.dec = dec_op_v3;
  // A non-null ext makes kwmad_reset call it and return, skipping the reset steps for versions 1
  // and 2.
  h->ops.ext = reinterpret_cast<void (*)()>(&v3_reset);
  v3_driver_init(h);
  return 0;
}

// Shared by creation and aud_reset; history must be allocated and history_size set. It writes 0 to
// last_pkt, so a caller that wants -2 has to store it afterwards, as set_params and create_handle
// do.
void init_cmn_reset(AudObj *o) {
  o->last_pkt = 0;
  o->frame_count = 0;
  std::memset(o->history, 0, sizeof(int32_t) * static_cast<size_t>(o->history_size));
  o->win_start = o->win_end = 0;
  std::memset(o->out_start, 0, sizeof o->out_start);
  o->qstep_idx = 64;
}

// Coding parameters; false when the stream is refused.
bool set_params(Hdl *h, AudObj *o) {
  const kwmad_cfg &c = h->cfg;
  const int32_t ver = h->version;
  const int32_t rate = static_cast<int32_t>(c.sample_rate);
  const int32_t ch = static_cast<int32_t>(c.channels);
  int32_t n;
  if (rate <= 16000) n = 512;
  else if (rate <= 22050) n = 1024;
  else if (rate <= 32000) n = ver == 1 ? 1024 : 2048;
  else n = 2048;
  // Bits per frame in 64 bits: in 32 a high bit rate wrapped to 0 and the
  // doubling never ended.
  while (n <= 2048 && (static_cast<uint64_t>(n) * c.avg_bytes * 8u + static_cast<uint32_t>(rate) / 2u) / static_cast<uint32_t>(rate) == 0)
    n *= 2;
  if (n > 2048) return false;
  o->version = ver;
  o->frame = n;
  o->sample_rate = rate;
  o->channels = static_cast<uint16_t>(ch);
  o->channel_mask = ch == 1 ? 0x4u : 0x3u;
  o->avg_bytes = static_cast<int32_t>(c.avg_bytes);
  o->bytes_per_sample = 2;
  o->valid_bits = 16;
  o->pkt_bits = static_cast<int32_t>(c.block_align) * 8;
  o->enc_options = c.enc_options & 0xFFFFu;
  o->sample_min = -32768;
  o->sample_max = 32767;
  o->block_align = static_cast<int32_t>(c.block_align);
  o->bits_per_ch_sample = static_cast<float>(c.avg_bytes) * 8.0f / (static_cast<float>(rate) * static_cast<float>(ch));
  // Stereo counts 1.6 times its bits per sample in the thresholds below. 16000 bytes per second at
  // 44100 Hz stereo is about 1.45 bits, weighted about 2.32.
  o->weighted_bits = ch == 2 ? o->bits_per_ch_sample * 1.6f : o->bits_per_ch_sample;
  o->container_bits = 16;
  o->dbl_frame = 2 * n;
  o->half_frame = n / 2;

  const uint32_t opt = o->enc_options;
  o->band_weight = static_cast<int32_t>(opt & 1u);
  o->opt_bit5 = (opt >> 5) & 1u;
  o->pkt_headers = (opt >> 1) & 1u;
  // Variable sub-frame sizes count only together with packet headers; without them the option bit
  // is ignored and max_sfrm stays 1.
  o->var_sizes = o->pkt_headers ? (opt >> 2) & 1u : 0u;
  int32_t m = 1;
  if (o->var_sizes) m = (c.avg_bytes / static_cast<uint32_t>(ch) < 4000 ? 2 : 8) << ((opt >> 3) & 3u);
  // Keeps sub-frames at 128 samples or more. With n = 2048, 8 << 3 = 64 is cut to 16.
  if (m > n / 128) m = n / 128;
  if (m < 1) m = 1;
  o->max_sfrm = m;
  // One size per halving: 16 sub-frames give log2 4 plus 1, five sizes from n down to n / 16.
  // Version 1 has a single size.
  o->size_count = ver == 1 ? 1 : static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(m))) + 1;
  o->min_sfrm_x2 = 2 * n / m;
  o->min_sfrm = n / m;
  o->min_sfrm_half = n / (2 * m);
  o->noise_floor = o->band_weight ? 0.02f : 0.04f;

  // Noise substitution and the start of the noise band.
  const float b = o->bits_per_ch_sample, w = o->weighted_bits;
  float f = static_cast<float>(rate) / 2.0f;
  const float half = static_cast<float>(rate) / 2.0f;
  o->noise_subst = 1;
  const bool v1 = ver == 1;
  // Version 1 matches exact rates and version 2 matches ranges; a version 1 stream at another rate
  // ends in the last branch. In version 2 at 44100 Hz, a weighted 0.5 bits starts the noise at 0.4
  // * 22050 = 8820 Hz, and 2.32 bits turns substitution off.
  if (v1 ? rate == 44100 : (rate >= 44100 && rate <= 48000)) {
    if (w < 0.61f) f = 0.4f * half;
    else o->noise_subst = 0;
  } else if (v1 ? rate == 22050 : (rate >= 22050 && rate < 44100)) {
    if (w < 1.16f) f = (w < 0.72f ? 0.6f : 0.7f) * half;
    else o->noise_subst = 0;
  } else if (v1 ? rate == 16000 : (rate >= 16000 && rate < 22050)) {
    f = (b > 0.5f ? 0.5f : 0.3f) * half;
  } else if (v1 ? rate == 11025 : (rate >= 11025 && rate < 16000)) {
    f = 0.7f * half;
  } else if (v1 ? rate == 8000 : (rate >= 8000 && rate < 11025)) {
    if (b > 0.75f) o->noise_subst = 0;
    else if (b > 0.625f) f = 0.65f * half;
    else f = 0.5f * half;
  } else {
    f = (b < 0.6f ? 0.5f : (b >= 0.8f ? 0.75f : 0.6f)) * half;
  }
  o->high_freq = f;

  o->frame_log2 = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
  o->low_cut = o->frame_low_cut = v1 ? 3 : 0;
  o->high_cut = o->frame_high_cut = n - n * 9 / 100;
  // Selects the code tables in setup_channels. Set 3 is the default, and low rates per sample at
  // 32000 Hz and above move to 1 or 2.
  o->entropy_set = 3;
  if (rate >= 32000) {
    if (w < 0.72f) o->entropy_set = 1;
    else if (w < 1.16f) o->entropy_set = 2;
  }
  // Must come before v1_scale, which divides by out_frame: nothing earlier in this function gives
  // that field a value.
  set_adj_vals(o, 0);
  o->hdr_width = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(roundf_1(b * static_cast<float>(n) / 8.0f)))) + 2;
  o->v1_scale = std::sqrt(2.0f / static_cast<float>(o->out_frame));

  // Band edges per sub-frame size.
  for (int32_t k = 0; k < o->size_count; ++k) {
    // Band j runs from row[j] to row[j + 1], so cnt bands need cnt + 1 entries, the first being 0.
    int32_t *row = o->band_edges[k];
    const int32_t d = (2 * n) >> k, size = d / 2;
    row[0] = 0;
    int32_t cnt = 0;
    if (v1) {
      for (int i = 0; i < 25; ++i) {
        int32_t e = static_cast<int32_t>(2.0f * static_cast<float>(n) * static_cast<float>(kwmads_tbl_g_rgi_bark_freq[i]) /
                                             static_cast<float>(rate) + 0.5f);
        if (e > n) {
          row[i + 1] = n;
          cnt = i + 1;
          break;
        }
        row[i + 1] = e;
        cnt = i + 1;
      }
    } else {
      const int ri = rate >= 44100 ? 2 : (rate >= 32000 ? 1 : (rate >= 22050 ? 0 : -1));
      const int si = size == 128 ? 0 : (size == 256 ? 1 : (size == 512 ? 2 : -1));
      if (ri >= 0 && si >= 0 && kFixedEdges[ri][si][0] != 0) {
        cnt = kFixedEdges[ri][si][0];
        // Rounds to a multiple of 4: 5 becomes 4 and 11 becomes 12.
        for (int i = 1; i <= cnt; ++i) row[i] = (kFixedEdges[ri][si][i] + 2) & ~3;
      } else {
        for (int i = 0; i < 25 && row[cnt] < size; ++i) {
          const float x = static_cast<float>(d) * static_cast<float>(kwmads_tbl_g_rgi_bark_freq[i]) / static_cast<float>(rate);
          const int32_t e = static_cast<int32_t>((x + 2.0f) * 0.25f) * 4;
          if (e > row[cnt]) row[++cnt] = e;
        }
        // The last edge is forced to the sub-frame size, whether the computed one fell short or
        // went past it.
        row[cnt] = size;
      }
    }
    if (cnt < 1 || cnt > 27) return false;
    o->band_counts[k] = cnt;
  }
  o->cur_bands = o->band_counts[0];
  o->cur_edges = o->band_edges[0];

  if (o->noise_subst) {
    if (v1) {
      int idx = -1;
      for (int i = 0; i < 25; ++i)
        if (static_cast<float>(kwmads_tbl_g_rgi_bark_freq[i]) > static_cast<float>(static_cast<int32_t>(f))) {
          idx = i;
          break;
        }
      if (idx < 0) o->noise_subst = 0;
      // The index is that of the first Bark frequency above the noise start. For 8820 Hz it is
      // 9500 Hz at index 21, and band 21 spans 7700 to 9500 Hz, so it is the band that contains
      // the start.
      o->first_noise_band_of[0] = idx;
    } else {
      for (int32_t k = 0; k < o->size_count; ++k) {
        const int32_t d = (2 * n) >> k;
        const int32_t t = static_cast<int32_t>(f / static_cast<float>(rate) * static_cast<float>(d) + 0.5f);
        int32_t idx = o->band_counts[k] - 1;
        for (int32_t j = 1; j <= o->band_counts[k]; ++j)
          if (o->band_edges[k][j] > t) {
            idx = j - 1;
            break;
          }
        o->first_noise_band_of[k] = idx;
      }
    }
    if (o->noise_subst)
      for (int32_t k = 0; k < o->size_count; ++k)
        if (o->first_noise_band_of[k] < 1) return false;
    o->first_noise_band = o->first_noise_band_of[0];
  }

  // One and a half frames per channel, the channels one after the other; setup_channels places the
  // coefficients inside this buffer.
  o->history_len = 3 * n / 2;
  o->history_size = o->history_len * ch;
  o->history = static_cast<int32_t *>(std::calloc(static_cast<size_t>(o->history_size), sizeof(int32_t)));
  o->pcm = static_cast<int16_t *>(std::calloc(static_cast<size_t>(o->history_size) + 8u, sizeof(int16_t)));
  // Nothing is freed here on failure. The pointers already sit in the object, and kwmad_delete
  // reaches them through flush_op.
  if (!o->history || !o->pcm) return false;
  if (!o->band_weight) {
    o->lpc_buf = static_cast<uint32_t *>(std::calloc(static_cast<size_t>(n) * static_cast<size_t>(ch), sizeof(uint32_t)));
    if (!o->lpc_buf) return false;
  }
  init_cmn_reset(o);
  o->status = kStreamStart;
  o->last_pkt = -2;
  return true;
}

void setup_channels(DecCtx *ctx, AudObj *o) {
  const int32_t n = o->frame;
  for (int c = 0; c < o->channels; ++c) {
    PcInfo *pc = &ctx->pc[c];
    // The tile records follow the PcInfo array in the same allocation, which create_handle sizes
    // for both. They are released with ctx->pc and must not be freed on their own.
    SfrmConfig *sc = reinterpret_cast<SfrmConfig *>(reinterpret_cast<char *>(ctx->pc + o->channels) +
                                                      sizeof(SfrmConfig) * static_cast<size_t>(c));
    // Shifted by one so that sizes[-1], the size ahead of the frame's first tile, is a valid
    // entry. It starts as a full frame, and aud_reset restores that.
    sc->sizes = sc->buf + 1;
    sc->count = 1;
    sc->sizes[-1] = static_cast<int16_t>(n);
    sc->sizes[0] = static_cast<int16_t>(n);
    sc->assigned = 0;
    pc->cfg = sc;
    pc->mask = o->masks[c];
    pc->noise_flags = o->noise_flags[c];
    pc->noise_pwr = o->noise_pwr[c];
    pc->noise_qidx = o->noise_qidx[c];
    pc->coded_count = o->high_cut - o->low_cut;
    // Each channel's part is 3 * out_frame / 2 long and its coefficients start out_frame / 2 into
    // it. With out_frame 2048 that is 1024 for channel 0 and 4096 for channel 1.
    pc->coef = o->history + o->out_frame / 2 + c * 3 * o->out_frame / 2;
    // Levels and coefficients share the same memory, so writing one overwrites the other.
    pc->levels = pc->coef;
    if (o->lpc_buf) pc->lpc_w = o->lpc_buf + c * n;
    switch (o->entropy_set) {
      case 1: pc->huff = kwmads_tbl_rgi_huff_44smqb; pc->run = kwmads_tbl_g_run44sm_qb; pc->level = kwmads_tbl_g_level44sm_qb; break;
      case 2: pc->huff = kwmads_tbl_rgi_huff_44smob; pc->run = kwmads_tbl_g_run44sm_ob; pc->level = kwmads_tbl_g_level44sm_ob; break;
      default: pc->huff = kwmads_tbl_rgi_huff_16smob; pc->run = kwmads_tbl_rg_run16sm_ob; pc->level = kwmads_tbl_g_level16sm_ob; break;
    }
  }
}

}  // namespace

// Zeroing both blocks matters: kwmad_delete and flush_op test pointers for null, so a handle can
// be deleted after any later step of its creation. If the context cannot be allocated, the handle
// is freed here and null is returned.
Hdl *alloc_handle(const kwmad_cfg *cfg, int32_t version, const kcmn_codec_ops &ops, int32_t *err) {
  Hdl *h = static_cast<Hdl *>(kcmn_malloc_align32(sizeof(Hdl)));
  if (h == nullptr) {
    if (err) *err = KCMN_ERR_NO_MEMORY;
    return nullptr;
  }
  std::memset(h, 0, sizeof(Hdl));
  if (err) *err = KCMN_OK;
  h->ops = ops;
  h->ctx = static_cast<DecCtx *>(kcmn_malloc_align32(sizeof(DecCtx)));
  if (h->ctx == nullptr) {
    if (err) *err = KCMN_ERR_NO_MEMORY;
    kcmn_mfree_align32(h);
    return nullptr;
  }
  std::memset(h->ctx, 0, sizeof(DecCtx));
  h->self = h;
  h->tag = kTag;
  h->version = version;
  h->cfg = *cfg;
  return h;
}

bool attach_stream(Hdl *h, size_t buf_size) {
  Strm *s = static_cast<Strm *>(std::calloc(1, sizeof(Strm)));
  // Stored before the checks, so that a record whose packet buffer failed is still freed by
  // kwmad_delete.
  h->strm = s;
  if (s == nullptr) return false;
  s->format_tag = static_cast<uint16_t>(h->cfg.format_tag);
  s->block_align = h->cfg.block_align;
  s->feed_state = kFeedCreated;
  s->pkt_buf = static_cast<uint8_t *>(std::calloc(buf_size, 1));
  return s->pkt_buf != nullptr;
}

// Puts the decoder back at the start of a stream. It needs ctx->pc with cfg set, so setup_channels
// must have run. It leaves drop_packet at 1, which create_handle and kwmad_reset clear after the
// call.
int32_t aud_reset(DecCtx *ctx) {
  if (ctx == nullptr || ctx->obj == nullptr) return 0;
  AudObj *o = ctx->obj;
  ctx->drop_packet = 1;
  ctx->pkt.suppress_loss = 1;
  ctx->pkt.prev_word = 0;
  ctx->pkt.cur_word = 0;
  ctx->pkt.prev_seq = 2;
  o->status = kStreamStart;
  o->last_pkt = -2;
  o->win_start = o->win_end = 0;
  for (int c = 0; c < o->channels; ++c) {
    PcInfo *pc = &ctx->pc[c];
    // Window positions restart as if a full-size frame had come before, in line with sizes[-1]
    // below.
    pc->prev = pc->cur = static_cast<int16_t>(o->frame / 2);
    pc->cfg->sizes[-1] = static_cast<int16_t>(o->frame);
    pc->pos_in_frame = 0;
  }
  ctx->resync = 1;
  ctx->dec_state = kDsNeedPacket;
  ctx->hdr_sync = 1;
  ctx->pkt.no_input = 0;
  ctx->frame_state = kFrmNew;
  init_cmn_reset(o);
  return 0;
}

// The handle for a configuration, or null. *err: untouched when the
// configuration is refused, -2 when an allocation fails, else 0 (also when a
// later step refuses the stream); kwmad_create turns this into its result.
kwmad_hdl *create_handle(const kwmad_cfg *cfg, int32_t *err) {
  const uint32_t tag = cfg->format_tag;
  if (tag == 0x162 || tag == 0x163) {
    if (cfg->out_channels > 2 || cfg->sample_rate > 96000 || cfg->sample_rate == 0 ||
        (cfg->bits != 16 && cfg->bits != 24) || cfg->channels < 1 || cfg->channels > 8)
      return nullptr;
  } else if (tag == 0x160 || tag == 0x161) {
    if (cfg->layout != 1 || cfg->out_channels != 0 || cfg->out_bytes != 0 || cfg->sample_rate > 48000 ||
        cfg->sample_rate == 0 || cfg->bits != 16 || cfg->channels < 1 || cfg->channels > 2)
      return nullptr;
  } else {
    return nullptr;
  }
  // The unsigned subtraction turns a block_align of 0 into a huge value, so one comparison admits
  // just 1 to 84545.
  if (cfg->reserved != 0 || cfg->block_align - 1u > 84544u || cfg->avg_bytes == 0) return nullptr;
  if (tag == 0x163 || (tag == 0x162 && (cfg->enc_options & 1u))) return kwmadl_create(cfg, err);

  Hdl *h = alloc_handle(cfg, tag == 0x160 ? 1 : (tag == 0x161 ? 2 : 3), {ready_op, flush_op, dec_op, nullptr, nullptr},
                        err);
  if (h == nullptr) return nullptr;
  if (h->version < 3) h->cfg.full_rate = 1;
  for (int i = 0; i < 128; ++i) {
    const int a = 2 * i, b = 2 * i + 1;
    // Table of leading zero bits per byte value, two values to an entry: the even one in the low
    // four bits, the odd one in the high four. Entry 1 covers 2 and 3, both with 6, giving 0x66.
    // The count of 0 is undefined for the builtin, so 8 is given directly and entry 0 is 0x78.
    const int za = a ? __builtin_clz(static_cast<unsigned>(a)) - 24 : 8;
    const int zb = __builtin_clz(static_cast<unsigned>(b)) - 24;
    h->lz[i] = static_cast<uint8_t>(za | (zb << 4));
  }
  if (h->version == 3) {
    const int32_t r = create_pro(h);
    if (r < 0) {
      *err = r;
      kwmad_delete(reinterpret_cast<kwmad_hdl *>(h));
      return nullptr;
    }
    return reinterpret_cast<kwmad_hdl *>(h);
  }

  const bool attached = attach_stream(h, kPktBufSize);
  Strm *s = h->strm;
  DecCtx *ctx = h->ctx;
  AudObj *o = nullptr;
  if (attached) {
    ctx->resync = 1;
    ctx->hdr_state = kFhDone;
    ctx->frame_complete = 1;
    ctx->dec_state = kDsNeedPacket;
    o = static_cast<AudObj *>(std::calloc(1, sizeof(AudObj)));
    ctx->obj = o;
  }
  // A failed stream or object allocation leaves o null, so those failures and a refusal by
  // set_params share the one cleanup path below.
  bool ok = o != nullptr && set_params(h, o);
  if (ok) {
    const size_t pcs = (sizeof(PcInfo) + sizeof(SfrmConfig)) * o->channels;
    ctx->pc = static_cast<PcInfo *>(std::calloc(1, pcs));
    ok = ctx->pc != nullptr;
  }
  if (!ok) {
    kwmad_delete(reinterpret_cast<kwmad_hdl *>(h));
    return nullptr;
  }
  o->pc = ctx->pc;
  // Has to precede aud_reset, which writes through pc->cfg.
  setup_channels(ctx, o);
  o->ctx = ctx;
  bsr_init(&ctx->pkt, ctx);
  kcmn_bsr_init(&ctx->pkt.r, s->pkt_buf, 0, nullptr);
  ctx->pkt.no_input = 0;
  ctx->hdr_sync = 1;
  s->dec_state_copy = ctx->dec_state;
  aud_reset(ctx);
  // Both values undo what aud_reset has just left, so they must stay after it.
  ctx->drop_packet = 0;
  o->last_pkt = -2;
  return reinterpret_cast<kwmad_hdl *>(h);
}

namespace {

// The caller's result for what a decode operation answered: the driver's
// positive states and its internal failure words become the shared codes.
int32_t public_result(int32_t r) {
  // Shared codes pass unchanged; the internal ones are mapped below. A positive driver state
  // without a case of its own ends in the default as KCMN_ERR_CORRUPT.
  if (r == KCMN_OK || (r >= KCMN_ERR_MISSING_TABLE && r < 0)) return r;
  if (r == kErrMissingTable) return KCMN_ERR_MISSING_TABLE;
  switch (r) {
    case kDecFailed:
    case kDecStopped:
    case kErrFail:
    case kErrBrokenFrame:
    case kErrNotSupported:  // from the output stage: buffers too small for what is pending
      return KCMN_ERR_CORRUPT;
    case kDecOutOfRange:
    case kErrOutOfRange:
      return KCMN_ERR_SYNTAX;
    case kDecNoRecords:
    case kDecBadFeedState:
    case kErrInvalidArg:
      return KCMN_ERR_ARG;
    case kErrNoMemory:
      return KCMN_ERR_NO_MEMORY;
    case kErrOnHold:
      return KCMN_ERR_TRUNCATED;
    default:
      return KCMN_ERR_CORRUPT;
  }
}

// Output buffers a call writes: the interleaved one, or one per channel.
uint32_t out_slots(const Hdl *h) {
  // The order sets the priority: interleaved output, then the channel count the caller asked for,
  // then what the decoder found, and last the configured count. kwmad_decode checks that many
  // buffers before decoding.
  if (h->cfg.layout == 1) return 1;
  if (h->cfg.out_channels != 0) return h->cfg.out_channels;
  const DecCtx *ctx = h->ctx;
  if (ctx != nullptr && ctx->v3.out_channels > 0) return static_cast<uint32_t>(ctx->v3.out_channels);
  if (ctx != nullptr && ctx->obj != nullptr) return ctx->obj->channels;
  return h->cfg.channels;
}

}  // namespace

}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

KCMN_API kwmad_hdl *kwmad_create(const kwmad_cfg *cfg, int32_t *err) {
  int32_t code = KCMN_ERR_CONFIG;  // what a refusal reports unless a step says otherwise
  kwmad_hdl *h = nullptr;
  if (!kwma_inited)
    code = KCMN_ERR_UNSUPPORTED;
  else if (cfg == nullptr)
    code = KCMN_ERR_ARG;
  else
    h = create_handle(cfg, &code);
  // A null handle must not come with a success code. create_handle can fail with 0 in code, for
  // instance when set_params refuses, and that is reported as KCMN_ERR_CONFIG.
  if (err) *err = h != nullptr ? KCMN_OK : (code < 0 ? code : KCMN_ERR_CONFIG);
  return h;
}

KCMN_API kwmad_dec_ctx *kwmad_dec_context(kwmad_hdl *hv) {
  if (!olmk::has_tag(hv, kTag)) return nullptr;
  Hdl *h = reinterpret_cast<Hdl *>(hv);
  // Only handles driven by dec_op_v3 expose their context; versions 1 and 2 get null.
  if (h->version != 3 || h->ops.dec != dec_op_v3) return nullptr;
  return reinterpret_cast<kwmad_dec_ctx *>(h->ctx);
}

KCMN_API int32_t kwmad_decode(kwmad_hdl *hv, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  if (!olmk::has_tag(hv, kTag)) return KCMN_ERR_ARG;
  Hdl *h = reinterpret_cast<Hdl *>(hv);
  if (h->ops.dec == nullptr) return KCMN_ERR_UNSUPPORTED;
  // A null out skips the buffer check and is handed on to the decode operation.
  if (out != nullptr && !olmk::has_out_buffers(out, 0, out_slots(h))) return KCMN_ERR_ARG;
  return public_result(h->ops.dec(h, in, out, info));
}

KCMN_API int32_t kwmad_reset(kwmad_hdl *hv) {
  if (!olmk::has_tag(hv, kTag)) return KCMN_ERR_ARG;
  Hdl *h = reinterpret_cast<Hdl *>(hv);
  if (h->ops.ext) {  // a decoder with its own reset (pure lossless)
    reinterpret_cast<void (*)(Hdl *)>(h->ops.ext)(h);
    return 0;
  }
  DecCtx *ctx = h->ctx;
  if (h->strm) h->strm->feed_state = kFeedRunning;
  if (ctx == nullptr || h->strm == nullptr) return 0;
  ctx->resync = 1;
  ctx->frame_state = kFrmNew;
  ctx->sfrm_state = kSfrmHeader;
  ctx->hdr_state = kFhDone;
  ctx->rl_state = kRlCode;
  ctx->frame_complete = 1;
  ctx->dec_state = kDsNeedPacket;
  ctx->hdr_sync = 1;
  bsr_init(&ctx->pkt, ctx);
  // Attaches the reader to the packet buffer with length 0, so the next decode starts by asking
  // for a packet, in line with kDsNeedPacket.
  kcmn_bsr_init(&ctx->pkt.r, h->strm->pkt_buf, 0, nullptr);
  ctx->pkt.no_input = 0;
  h->strm->dec_state_copy = kDsNeedPacket;
  h->reported = 0;
  ctx->pkt_len = 0;
  aud_reset(ctx);
  ctx->drop_packet = 0;  // nothing is attached yet: there is no rest of a packet to drop
  return 0;
}

// Also the cleanup for half-built handles, hence the null tests. The packet buffer goes before its
// record, and flush runs while the handle is still whole, since it finds the context through it.
// The tag is cleared last, before the memory is given back.
KCMN_API void kwmad_delete(kwmad_hdl *hv) {
  if (!olmk::has_tag(hv, kTag)) return;
  Hdl *h = reinterpret_cast<Hdl *>(hv);
  if (h->strm) std::free(h->strm->pkt_buf);
  if (h->ops.flush) h->ops.flush(h);
  std::free(h->strm);
  h->strm = nullptr;
  std::memset(&h->ops, 0, sizeof h->ops);
  h->tag = 0;
  kcmn_mfree_align32(h);
}

}  // extern "C"
