// Decoder lifecycle and the frame driver: one frame per call, the main data
// through the 9600-byte reservoir, then the stages of each layer in order,
// synthesis and one output function.
#include <cstring>

#include "mpeg_audio/kernels.h"
#include "mpeg_audio/records.h"

using namespace olmk::mpa;

namespace {

using DecFn = int (*)(void *, kcmn_bs_in *, kcmn_pcm_out *, void *);
using ExtFn = void (*)(void);

int op_ready(void *h) { return alloc_work(static_cast<kmp123d_hdl *>(h)); }
void op_flush(void *h) { free_work(static_cast<kmp123d_hdl *>(h)); }
int op_dec(void *h, kcmn_bs_in *in, kcmn_pcm_out *out, void *info) {
  return decode_frame(static_cast<kmp123d_hdl *>(h), in, out, static_cast<kcmn_frame_info *>(info));
}
using RstFn = int (*)(kmp123d_hdl *);

void install_ops(kmp123d_hdl *h) {
  h->ops.ready = op_ready;
  h->ops.flush = op_flush;
  h->ops.dec = op_dec;
  h->ops.ext = reinterpret_cast<ExtFn>(&reset_stream);
  h->ops.spare = nullptr;
}

void clear_header_fields(kmp123d_hdl *h) {
  std::memset(&h->hdr_word, 0,
              reinterpret_cast<char *>(&h->last_fs_index + 1) - reinterpret_cast<char *>(&h->hdr_word));
}

// Result of a call that consumed the frame without output (waiting for main
// data, or refused after the header was measured).
void report_consumed(kmp123d_hdl *h, kcmn_frame_info *info) {
  info->has_output = 0;
  info->consumed = static_cast<uint32_t>(h->frame_len);
}

}  // namespace

extern "C" {

KCMN_API extern const kmp123d_adata_fn kmp123d_vld_adata[4] = {nullptr, l3_decode_audio, l2_decode_audio,
                                                             l1_decode_audio};
KCMN_API extern const kmp123d_js_fn kmp123d_js[4] = {l3_stereo_mpeg2, nullptr, l3_stereo_mpeg2,
                                                    l3_stereo_mpeg1};

}  // extern "C"

namespace olmk::mpa {

int alloc_work(kmp123d_hdl *h) {
  kmp123d_work *w = static_cast<kmp123d_work *>(kcmn_malloc_align32(sizeof(kmp123d_work)));
  uint8_t *res = w ? static_cast<uint8_t *>(kcmn_malloc_align32(KMP123D_RES_BYTES)) : nullptr;
  int16_t *sf = res ? static_cast<int16_t *>(kcmn_malloc_align32(KMP123D_SF_BUF_BYTES)) : nullptr;
  if (!sf) {
    kcmn_mfree_align32(res);
    kcmn_mfree_align32(w);
    return KCMN_ERR_NO_MEMORY;
  }
  std::memset(w, 0, sizeof *w);
  w->sf_ring = synthesis_ring_base(w);
  clear_header_fields(h);
  h->work = w;
  h->res_buf = res;
  h->sf_buf = sf;
  h->res_valid = res;
  return 0;
}

void free_work(kmp123d_hdl *h) {
  kcmn_mfree_align32(h->res_buf);
  h->res_buf = nullptr;
  kcmn_mfree_align32(h->sf_buf);
  h->sf_buf = nullptr;
  if (h->work) kcmn_mfree_align32(h->work);
  h->work = nullptr;
}

int reset_stream(kmp123d_hdl *h) {
  if (!h) return 0;
  if (kmp123d_work *w = h->work) {
    std::memset(w->overlap, 0, sizeof w->overlap);
    std::memset(w->pcm, 0, sizeof w->pcm);
    std::memset(w->sf_ring_buf, 0, sizeof w->sf_ring_buf);
  }
  if (h->res_buf) std::memset(h->res_buf, 0, KMP123D_RES_BYTES);
  h->res_fill = 0;
  h->res_valid = h->res_buf;
  h->md_end = nullptr;
  return 0;
}

}  // namespace olmk::mpa

extern "C" {

KCMN_API kmp123d_hdl *kmp123d_create(const kcmn_cfg *cfg, int *err) {
  int code = 0;
  kmp123d_hdl *h = nullptr;
  if (!kmp123_inited) {
    code = KCMN_ERR_UNSUPPORTED;
  } else if (!cfg) {
    code = KCMN_ERR_ARG;
  } else if (!(h = static_cast<kmp123d_hdl *>(kcmn_malloc_align32(sizeof(kmp123d_hdl))))) {
    code = KCMN_ERR_NO_MEMORY;
  } else {
    std::memset(h, 0, sizeof *h);
    h->cfg = *cfg;
    // The output functions write 8- or 16-bit samples for one or two channels only.
    if (h->cfg.reserved != 0 || h->cfg.out_channels > 2 || h->cfg.out_bytes > 2) {
      code = KCMN_ERR_CONFIG;
    } else {
      install_ops(h);
      code = h->ops.ready(h);
      if (code != 0) {
        h->ops.flush(h);
        std::memset(&h->ops, 0, sizeof h->ops);
      }
    }
    if (code != 0) {
      h->tag = 0;
      h->self = nullptr;
      kcmn_mfree_align32(h);
      h = nullptr;
    }
  }
  if (h) {
    h->tag = KCMN_TAG_MP3D;
    h->self = h;
    // The kernels' tables are built here, not in the first decode call.
    (void)olmk::mpa::kernels();
  }
  if (err) *err = code;
  return h;
}

KCMN_API int kmp123d_decode(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  if (!olmk::has_tag(h, KCMN_TAG_MP3D)) return KCMN_ERR_ARG;
  if (!h->ops.dec) return KCMN_ERR_UNSUPPORTED;
  return h->ops.dec(h, in, out, info);
}

KCMN_API int kmp123d_reset(kmp123d_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_MP3D)) return KCMN_ERR_ARG;
  if (!h->ops.ext) return KCMN_ERR_UNSUPPORTED;
  return reinterpret_cast<RstFn>(h->ops.ext)(h);
}

KCMN_API void kmp123d_delete(kmp123d_hdl *h) {
  if (!olmk::has_tag(h, KCMN_TAG_MP3D)) return;
  if (h->ops.flush) h->ops.flush(h);
  std::memset(&h->ops, 0, sizeof h->ops);
  h->tag = 0;
  h->self = nullptr;
  kcmn_mfree_align32(h);
}

KCMN_API int kmp123d_platform_init(kmp123d_hdl *rec, int32_t flag) {
  if (flag != 0) return KCMN_ERR_CONFIG;
  if (!rec) return KCMN_ERR_ARG;
  install_ops(rec);
  return 0;
}

KCMN_API kmp123d_hdl *kmp123d_platform_deinit(kmp123d_hdl *rec) {
  if (rec) std::memset(&rec->ops, 0, sizeof rec->ops);
  return rec;
}

}  // extern "C"

namespace {

// A stage's answer that the frame was consumed without output: its main data
// is not all in the reservoir yet.
constexpr int kWaitForMainData = 1;

// Where the current frame's main data lies in the reservoir, as byte offsets
// from its start.
struct MainDataSpan {
  int32_t len;   // bytes of main data in this frame
  int32_t next;  // first byte the frame's audio data is read from
  int32_t end;   // last byte received (this frame's)
  int32_t last;  // last byte the frame's audio data may read
};

int wait_for_main_data(kmp123d_hdl *h, kcmn_frame_info *info) {
  report_consumed(h, info);
  ++h->frame_count;
  return kWaitForMainData;
}

// Reads the header and measures the frame; refuses one that is not whole in
// the caller's bytes before anything is copied.
int decode_header(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  int rc = read_frame_header(h, in->data);
  if (rc != 0) {
    report_consumed(h, info);
    return rc;
  }
  // Interleaved output goes to buffer 0, planar output to buffers 1 and 2.
  const uint32_t planes = h->cfg.out_channels ? h->cfg.out_channels : static_cast<uint32_t>(h->channels);
  if (!olmk::has_out_buffers(out, h->cfg.layout == 1 ? 0 : 1, h->cfg.layout == 1 ? 1 : planes)) return KCMN_ERR_ARG;
  // Free format has no frame length in its header: the caller hands in
  // exactly one frame, and its size is the frame's length.
  if (h->bitrate_index == 0) {
    if (in->size > KMP123D_MAX_FREE_FRAME) return KCMN_ERR_SYNTAX;
    h->frame_len = in->size;
  }
  if (h->frame_len <= h->hdr_side_len || in->size < h->frame_len) return KCMN_ERR_SYNTAX;
  return 0;
}

// Layer III side information; its first field is the main data's back
// pointer into the reservoir (0 for the other layers).
int decode_side_info(kmp123d_hdl *h, kmp123d_work *w, const kcmn_bs_in *in, int *main_data_begin) {
  *main_data_begin = 0;
  if (h->layer_id != 1) return 0;
  std::memcpy(h->hdr_side_copy, in->data, static_cast<size_t>(h->hdr_side_len));
  kcmn_bsr_init(&h->bsr, h->hdr_side_copy, h->hdr_side_len, kcmn_bsr_flush);
  h->bsr.next += 4;
  *main_data_begin = l3_read_side_info(h, w);
  if (*main_data_begin < 0) return KCMN_ERR_CORRUPT;
  return 0;
}

// The back pointer reaches before everything received: pad with zeros and wait.
int pad_reservoir_front(kmp123d_hdl *h, const MainDataSpan &md, int32_t valid, kcmn_frame_info *info) {
  uint8_t *res = h->res_buf;
  const int32_t need = md.end - md.next + 1, pad = -md.next;
  if (need + pad > KMP123D_RES_BYTES) {
    report_consumed(h, info);
    return KCMN_ERR_NO_MEMORY;
  }
  if (need > 0) {
    std::memmove(res + pad, res, static_cast<size_t>(need));
    std::memset(res, 0, static_cast<size_t>(pad));
    h->res_fill = need;
    const int32_t nv = valid + pad;
    h->res_valid = res + (nv > KMP123D_RES_BYTES ? KMP123D_RES_BYTES : nv);
  }
  return wait_for_main_data(h, info);
}

// The main data begins inside inserted zeros: compact and wait.
int compact_reservoir(kmp123d_hdl *h, const MainDataSpan &md, int32_t valid, kcmn_frame_info *info) {
  uint8_t *res = h->res_buf;
  const int32_t keep = md.end - md.next + 1;
  if (keep > KMP123D_RES_BYTES) {
    report_consumed(h, info);
    return KCMN_ERR_NO_MEMORY;
  }
  if (keep > 0) {
    std::memmove(res, res + md.next, static_cast<size_t>(keep));
    h->res_fill = keep;
    h->res_valid = res + (valid - md.next);
  }
  return wait_for_main_data(h, info);
}

// Appends the frame's main data behind the res_fill bytes carried over and
// locates it; kWaitForMainData when the frame cannot be decoded yet.
int fill_reservoir(kmp123d_hdl *h, const kcmn_bs_in *in, int main_data_begin, MainDataSpan *md,
                   kcmn_frame_info *info) {
  uint8_t *res = h->res_buf;
  md->len = h->frame_len - h->hdr_side_len;
  if (h->res_fill + md->len > KMP123D_RES_BYTES) {
    report_consumed(h, info);
    return KCMN_ERR_NO_MEMORY;
  }
  std::memcpy(res + h->res_fill, in->data + h->hdr_side_len, static_cast<size_t>(md->len));
  md->next = h->res_fill - main_data_begin;
  md->end = h->res_fill + md->len - 1;
  md->last = md->end;
  if (h->main_data_bits != 0) md->last = md->next + (h->main_data_bits - 1) / 8;
  h->md_end = res + md->end;
  const int32_t valid = static_cast<int32_t>(h->res_valid - res);

  if (md->next < 0) return pad_reservoir_front(h, *md, valid, info);
  if (md->next < valid) return compact_reservoir(h, *md, valid, info);
  h->res_valid = res;
  if (md->end < md->last) return wait_for_main_data(h, info);  // this frame's main data is not all here
  return 0;
}

// The layer's audio data (scale factors, samples) read from the reservoir.
int decode_audio_data(kmp123d_hdl *h, kmp123d_work *w, const MainDataSpan &md) {
  uint8_t *res = h->res_buf;
  kcmn_bsr_init(&h->bsr, res, md.len, kcmn_bsr_flush);
  h->bsr.next = res + md.next;
  h->bsr.last = res + md.last;
  return kmp123d_vld_adata[h->layer_id](h, w);
}

// Keeps the bytes the audio data did not read for the frames that follow.
int take_from_reservoir(kmp123d_hdl *h, const MainDataSpan &md) {
  uint8_t *res = h->res_buf;
  const intptr_t first = (h->bsr.next - res) - (h->bsr.bits >= 0 ? h->bsr.bits / 8 : -((7 - h->bsr.bits) / 8));
  const intptr_t leftover = md.end - first + 1;
  if (leftover < 0) return KCMN_ERR_SYNTAX;
  if (leftover > KMP123D_RES_BYTES) return KCMN_ERR_NO_MEMORY;
  std::memmove(res, res + first, static_cast<size_t>(leftover));
  h->res_fill = static_cast<int32_t>(leftover);
  return 0;
}

// Layer III: the subbands each granule and channel treats as long blocks
// and where alias reduction stops.
void l3_block_bounds(kmp123d_work *w, int used, int step) {
  for (int i = 0; i < used; i += step) {
    const kmp123d_grch_info &g = w->grch[i];
    if (g.block_type == 2) {
      w->long_sb[i] = g.mixed_block_flag ? 2 : 0;
      w->alias_sb[i] = w->long_sb[i] - 1;
    } else {
      w->long_sb[i] = 0;
      w->alias_sb[i] = 31;
    }
  }
}

// Layer III: reorder, alias reduction and IMDCT of one granule and channel,
// bounded by its lines that are not zero. The lines above are zero, and zeros
// transform to zeros: those subbands only pass the previous overlap on.
void l3_decode_granule(kmp123d_work *w, int i) {
  if (w->grch[i].block_type == 2) l3_reorder_short(w, i);
  const int32_t n = w->nz_lines[i];
  const int32_t e = n * 3641 + 61897;
  const int32_t s = e >> 16;  // ceil(n / 18) for n in 0..576
  if (s < w->alias_sb[i]) w->alias_sb[i] = s;
  const int32_t t = e < 0x200000 ? s + 1 : s;
  w->imdct_sb[i] = w->long_sb[i] < t ? t : w->long_sb[i] + 1;
  l3_alias_reduce(w, i);
  l3_imdct(w, i);
}

// Layer III: stereo processing, then each granule and channel to subband samples.
void l3_decode_granules(kmp123d_hdl *h, kmp123d_work *w) {
  w->i_stereo = h->i_stereo;
  w->ms_stereo = h->ms_stereo;
  w->xr = w->pcm + 18;
  const int step = h->channels == 1 ? 2 : 1;
  const int used = 2 * h->granules;
  l3_block_bounds(w, used, step);
  if (h->joint_stereo) kmp123d_js[h->version_id](w);
  for (int i = 0; i < used; i += step) l3_decode_granule(w, i);
}

// Writes the frame's samples in the configured layout and fills in the
// output and frame records.
void write_output(kmp123d_hdl *h, kmp123d_work *w, kcmn_pcm_out *out, kcmn_frame_info *info) {
  const int32_t out_ch = h->cfg.out_channels ? static_cast<int32_t>(h->cfg.out_channels) : h->channels;
  const int32_t bits = h->cfg.out_bytes ? static_cast<int32_t>(8 * h->cfg.out_bytes) : 16;
  out->channels = static_cast<uint32_t>(out_ch);
  out->bits = static_cast<uint32_t>(bits);
  out->sample_rate = h->sample_rate;
  int kind, per_ch;
  if (h->layer_id == 1) {
    kind = h->mpeg1 ? 1 : 0;
    per_ch = h->mpeg1 ? 1152 : 576;
  } else if (h->layer_id == 2) {
    kind = 2;
    per_ch = 1152;
  } else {
    kind = 3;
    per_ch = 384;
  }
  const kmp123d_mux_fn *table = h->cfg.layout == 1 ? kmp123d_tbl_fn_mux_pck : kmp123d_tbl_fn_mux_unpck;
  table[kind * 2 + h->channels - 1](w->pcm, out_ch, bits, out->buf);
  const uint32_t bytes_per = static_cast<uint32_t>((bits + 7) / 8);
  if (h->cfg.layout == 1) {
    out->interleaved = 1;
    out->count[0] = static_cast<uint32_t>(out_ch * per_ch);
    out->bytes[0] = bytes_per * out->count[0];
  } else {
    out->interleaved = 0;
    out->count[1] = out->count[2] = static_cast<uint32_t>(per_ch);
    out->bytes[1] = out->bytes[2] = bytes_per * static_cast<uint32_t>(per_ch);
  }
  info->has_output = 1;
  info->consumed = static_cast<uint32_t>(h->frame_len);
  info->frame_count = h->frame_count;
  info->channels = out->channels;
  info->bits = out->bits;
  info->sample_rate = out->sample_rate;
  info->reserved = 0;
  ++h->frame_count;
}

}  // namespace

namespace olmk::mpa {

int decode_frame(kmp123d_hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  if (!info || !in || !out) return KCMN_ERR_ARG;
  if (!in->data || in->size < 5) return KCMN_ERR_SYNTAX;
  std::memset(info, 0, sizeof *info);
  kmp123d_work *w = h->work;
  if (!w || !h->res_buf) return KCMN_ERR_UNSUPPORTED;

  int rc = decode_header(h, in, out, info);
  if (rc != 0) return rc;
  int main_data_begin;
  rc = decode_side_info(h, w, in, &main_data_begin);
  if (rc != 0) return rc;
  MainDataSpan md;
  rc = fill_reservoir(h, in, main_data_begin, &md, info);
  if (rc == kWaitForMainData) return 0;
  if (rc != 0) return rc;
  rc = decode_audio_data(h, w, md);
  if (rc != 0) return rc;
  rc = take_from_reservoir(h, md);
  if (rc != 0) return rc;
  if (h->layer_id == 1) l3_decode_granules(h, w);
  polyphase_synthesis(h, w);
  write_output(h, w, out, info);
  return 0;
}

}  // namespace olmk::mpa
