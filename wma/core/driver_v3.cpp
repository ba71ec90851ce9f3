// Decode driver of lossy version 3 (WMA Pro) streams: packets joined into
// one bit stream, the frame state machine over the frame header and the Pro
// sub-frames, the output window of each frame with the stream's start and
// end trimming, and the PCM delivery through the fold-down, packing, downmix
// and depth reduction.
//
// The plus layer joins this driver at the points named plus_*.
#include <cstring>

#include "common/fixed.h"
#include "wma/core/records.h"
#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {


// The driver's own state sits behind the two joined packets in the stream
// record's packet buffer.
using ProDrv = V3Feed;

constexpr size_t kDrvOffset = (2 * kMaxPacket + 15) / 16 * 16;
ProDrv *drv(const Hdl *h) { return reinterpret_cast<ProDrv *>(h->strm->pkt_buf + kDrvOffset); }

int32_t avail(const DecCtx *ctx) { return bits_avail(ctx->pkt); }

// Output window of a complete frame; the samples ready go to d->pending.
int32_t frame_window(DecCtx *ctx, ProDrv *d) {
  AudObj *o = ctx->obj;
  const int32_t C = o->channels, S = o->out_frame;
  int32_t s = o->win_start;
  if (s < 0 || s >= S / 2) return kErrBrokenFrame;
  int32_t e = 32767;
  for (int32_t c = 0; c < C; ++c) {
    const SfrmConfig *sc = ctx->pc[c].cfg;
    const int32_t v = S - (sc->sizes[sc->count - 1] >> o->pro->rate_shift) / 2 + S / 2;
    if (v < e) e = v;
  }
  // Half a frame into the frame: where a frame's output ends and where the
  // stream's end trim counts from.
  int32_t nominal_end = S;
  if (o->out_start[0] > 0) {
    if (o->out_start[0] < e - s) {
      s += o->out_start[0];
      for (int32_t c = 0; c < C; ++c) o->out_start[c] = 0;
    } else {
      for (int32_t c = 0; c < C; ++c) o->out_start[c] -= e - s;
      s = e;
    }
    if (s >= S) {
      // The frame produced nothing: its unfinished tail moves down a frame.
      for (int32_t c = 0; c < C; ++c) {
        int32_t *base = o->history + c * o->history_len;
        std::memmove(base, base + S, sizeof(int32_t) * static_cast<size_t>(S / 2));
      }
      s -= S;
      e -= S;
      nominal_end -= S;
    }
  }
  // A frame delivers up to its nominal end, so that the end trim of the
  // stream's last frame finds all the samples it trims still undelivered.
  if (e > nominal_end) e = nominal_end;
  e -= o->end_skip;
  if (e < s) e = s;  // the trim covers everything left
  if (s > e) return kErrBrokenFrame;
  o->win_start = s;
  o->win_end = e;
  d->pending = static_cast<uint32_t>(e - s);
  return 0;
}

int32_t frames(Hdl *h) {
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  ProDrv *d = drv(h);
  const int32_t C = o->channels, S = o->out_frame;
  for (;;) {
    switch (ctx->frame_state) {
      case kFrmNew:
        ctx->hdr_state = kFhNew;
        ctx->frame_state = kFrmSetup;
        break;
      case kFrmSetup: {
        ++o->frame_count;
        ctx->frame_complete = 0;
        o->end_skip = 0;
        ctx->v3f.end_skip = 0;
        const int32_t r = plus_frame_init(o);
        if (r < 0) return r;
        if (o->win_start >= S / 2) o->win_start = o->win_end = 0;
        for (int32_t c = 0; c < C; ++c) ctx->pc[c].sfrm_idx = 0;
        ctx->frame_state = kFrmHeader;
        break;
      }
      case kFrmHeader: {
        if (d->frames_left == 0) return kNoMoreFrames;
        const int32_t r = v3_frame_header(ctx);
        if (r != 0) return r;
        for (int32_t c = 0; c < C; ++c) ctx->pc[c].pos_in_frame = 0;
        ctx->frame_state = kFrmSfrmSetup;
        break;
      }
      case kFrmSfrmSetup: {
        const int32_t r = v3_sfrm_setup(ctx);
        if (r != 0) return r;
        ctx->sfrm_state = kSfrmHeader;
        ctx->hdr_state = kSfrmHdrStart;
        ctx->ch_loop = 0;
        ctx->frame_state = kFrmSfrm;
        break;
      }
      case kFrmSfrm: {
        const int32_t r = kwmadp_dec_sfrm_highrate(ctx, h);
        if (r < 0) return r;
        if (ctx->sfrm_state != kSfrmDone) return kErrBrokenFrame;
        ctx->frame_state = ctx->frame_complete ? kFrmEndBit : kFrmRecon;
        break;
      }
      case kFrmEndBit:
        // Padding bits up to the frame's end bit.
        for (;;) {
          if (avail(ctx) < 1) return kErrOnHold;
          if (kcmn_bsr_read1(&ctx->pkt.r) == 1) break;
        }
        ctx->frame_state = kFrmMore;
        break;
      case kFrmMore:
        if (avail(ctx) < 1) return kErrOnHold;
        d->frames_left = kcmn_bsr_read1(&ctx->pkt.r);
        ctx->frame_state = kFrmRecon;
        break;
      case kFrmRecon: {
        sub_frm_recon(o);
        if (const int32_t r = plus_end_sfrm(o)) return r;
        for (int32_t k = 0; k < o->sfrm_channels; ++k) {
          PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
          if (pc->sfrm_idx >= pc->cfg->count) return kErrBrokenFrame;
          ++pc->sfrm_idx;
        }
        if (o->status == kStreamStart) {
          // Samples to drop at the start: the coded count, or the decoder's
          // delay of half the first frame and half its largest sub-frame.
          int32_t start;
          if (ctx->v3f.start_skip_flag) {
            start = ctx->v3f.start_skip >> p->rate_shift;
          } else {
            int32_t first = 0;
            for (int32_t c = 0; c < C; ++c) first = ctx->pc[c].cfg->sizes[0] > first ? ctx->pc[c].cfg->sizes[0] : first;
            start = (S + (first >> p->rate_shift)) / 2;
          }
          for (int32_t c = 0; c < C; ++c) o->out_start[c] = start;
          o->start_adjust = 0;
          plus_adjust_start(o);
          o->status = kStreamRunning;
        }
        if (!ctx->frame_complete) {
          ctx->frame_state = kFrmSfrmSetup;
          break;
        }
        p->stream_start = kStreamRunning;
        o->end_skip = ctx->v3f.end_skip >> p->rate_shift;
        const int32_t r = plus_owns_output(o) ? plus_frame_end(o, &d->pending) : frame_window(ctx, d);
        if (r != 0) return r;
        for (int32_t c = 0; c < C; ++c) {
          SfrmConfig *sc = ctx->pc[c].cfg;
          sc->sizes[-1] = sc->sizes[sc->count - 1];
        }
        v3_tiles_begin(ctx);
        ctx->frame_state = kFrmSetup;
        ctx->hdr_state = kFhLength;
        if (d->pending > 0) return 0;
        break;
      }
      default:
        return kErrFail;
    }
  }
}

// Packs n samples of every channel from their output pointers.
void pack(const AudObj *o, int32_t *const *ch, int32_t n, uint8_t *dst) {
  v3_pack(o, ch, n, o->channels, o->bytes_per_sample, dst);
}

// Copies a packed batch of n samples to the caller's buffers.
void copy_out(const Hdl *h, kcmn_pcm_out *out, const uint8_t *buf, int32_t n) {
  const DecCtx *ctx = h->ctx;
  const int32_t W = ctx->v3.out_channels, B = ctx->v3.out_bytes;
  if (h->cfg.layout == 1) {
    std::memcpy(out->buf[0], buf, static_cast<size_t>(n) * static_cast<size_t>(W * B));
    out->count[0] = static_cast<uint32_t>(n);
  } else {
    for (int32_t c = 0; c < W; ++c) {
      uint8_t *dst = static_cast<uint8_t *>(out->buf[c]);
      for (int32_t t = 0; t < n; ++t) std::memcpy(dst + t * B, buf + (t * W + c) * B, static_cast<size_t>(B));
      out->count[c] = static_cast<uint32_t>(n);
    }
  }
}

// With the reconstruction processor the plus layer delivers; a batch that
// cannot progress ends the frame's output instead of waiting for ever.
int32_t deliver_plus(Hdl *h, kcmn_pcm_out *out) {
  AudObj *o = h->ctx->obj;
  ProDrv *d = drv(h);
  uint32_t got = 0;
  const uint32_t want = d->pending < KWMAD_MAX_SAMPLES ? d->pending : KWMAD_MAX_SAMPLES;
  const uint32_t bytes = static_cast<uint32_t>(o->history_len) * static_cast<uint32_t>(o->channels < 2 ? 2 : o->channels) * 3u;
  const int32_t r = plus_deliver(o, reinterpret_cast<uint8_t *>(o->pcm), bytes, want, &got);
  if (r < 0 || got == 0 || got > want) {
    d->pending = 0;
    return r < 0 ? r : 0;
  }
  copy_out(h, out, reinterpret_cast<const uint8_t *>(o->pcm), static_cast<int32_t>(got));
  d->pending -= got;
  return 0;
}

// Delivers the finished samples of the output window (at most one batch).
int32_t deliver(Hdl *h, kcmn_pcm_out *out) {
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  ProDrv *d = drv(h);
  if (plus_owns_output(o)) return deliver_plus(h, out);
  const int32_t D = o->channels, S = o->out_frame, L = o->history_len;
  int32_t n = static_cast<int32_t>(d->pending);
  if (n > o->win_end - o->win_start) n = o->win_end - o->win_start;
  if (n > KWMAD_MAX_SAMPLES) n = KWMAD_MAX_SAMPLES;
  if (n <= 0) {
    d->pending = 0;
    return 0;
  }
  uint8_t *buf = reinterpret_cast<uint8_t *>(o->pcm);
  int32_t *ptr[8];
  for (int32_t c = 0; c < D; ++c) {
    ptr[c] = o->history + c * L + o->win_start;
    ctx->pc[c].out_samples = ptr[c];
  }
  post_process_pre_pcm(ctx, &n);
  pack(o, ptr, n, buf);
  const uint32_t pr = post_process_post_pcm_pro(ctx, &n, buf);
  if (pr != 0) return static_cast<int32_t>(pr);
  copy_out(h, out, buf, n);
  d->pending -= static_cast<uint32_t>(n);
  o->win_start += n;
  if (o->win_start >= S) {
    const int32_t half = S / 2;
    o->win_start -= S;
    o->win_end -= S;
    if (o->win_start >= 0 && o->win_start < half)
      for (int32_t c = 0; c < D; ++c) {
        int32_t *origin = o->history + c * L + half;
        std::memmove(origin + o->win_start - half, origin + o->win_start - half + S,
                     sizeof(int32_t) * static_cast<size_t>(half - o->win_start));
      }
  }
  return 0;
}

// Back to the start-of-stream state; the next packet resynchronises.
void restart(Hdl *h) {
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  v3_feed_restart(ctx, drv(h));
  o->status = kStreamStart;
  o->win_start = o->win_end = 0;
  o->end_skip = 0;
  std::memset(o->out_start, 0, sizeof o->out_start);
  std::memset(o->history, 0, sizeof(int32_t) * static_cast<size_t>(o->history_size));
  for (int32_t c = 0; c < o->channels; ++c) {
    PcInfo *pc = &ctx->pc[c];
    pc->cfg->sizes[-1] = static_cast<int16_t>(o->frame);
    pc->cfg->count = 1;
    pc->cfg->sizes[0] = static_cast<int16_t>(o->frame);
    pc->cfg->assigned = 0;
    pc->pos_in_frame = 0;
    pc->sfrm_idx = 0;
  }
  ctx->v3.fold_present = ctx->v3.prev_fold_present = 0;
  ctx->v3f = V3Frame{};
  o->pro->stream_start = kStreamStart;
  kwmadl_pro_restart(o);
  plus_reset(o);
}

}  // namespace

void v3_pack(const AudObj *o, int32_t *const *ch, int32_t n, int32_t channels, int32_t bytes, uint8_t *dst) {
  if (bytes == 2) {
    int16_t *out = reinterpret_cast<int16_t *>(dst);
    for (int32_t t = 0; t < n; ++t)
      for (int32_t c = 0; c < channels; ++c) *out++ = static_cast<int16_t>(olmk::sat16(ch[c][t]));
    return;
  }
  // 24-bit containers; a 16-bit stream is raised to the container's scale.
  const int32_t up = o->container_bits - o->valid_bits;
  for (int32_t t = 0; t < n; ++t)
    for (int32_t c = 0; c < channels; ++c) {
      int32_t v = ch[c][t];
      if (up > 0) v = olmk::shl_wrap(olmk::sat16(v), up);
      v = v > 0x7FFFFF ? 0x7FFFFF : (v < -0x800000 ? -0x800000 : v);
      *dst++ = static_cast<uint8_t>(v);
      *dst++ = static_cast<uint8_t>(v >> 8);
      *dst++ = static_cast<uint8_t>(v >> 16);
    }
}

int32_t v3_decode(Hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  if (in == nullptr || out == nullptr || info == nullptr || in->size > kMaxPacket) return KCMN_ERR_ARG;
  std::memset(out->count, 0, sizeof out->count);
  std::memset(out->bytes, 0, sizeof out->bytes);
  DecCtx *ctx = h->ctx;
  if (h->strm == nullptr || ctx == nullptr || ctx->obj == nullptr) return KCMN_ERR_ARG;
  if (out->buf[0] == nullptr) return KCMN_ERR_ARG;
  if (h->cfg.layout != 1)
    for (int32_t c = 1; c < ctx->v3.out_channels; ++c)
      if (out->buf[c] == nullptr) return KCMN_ERR_ARG;
  static const V3FeedOps kOps = {frames, deliver, restart};
  const int32_t result = v3_feed(h, drv(h), kOps, in, out, info);
  const int32_t W = ctx->v3.out_channels, B = ctx->v3.out_bytes;
  out->channels = static_cast<uint32_t>(W);
  out->bits = static_cast<uint32_t>(8 * B);
  out->bytes[0] = out->count[0] * static_cast<uint32_t>(W * B);
  out->sample_rate = h->cfg.sample_rate >> ctx->obj->pro->rate_shift;
  out->interleaved = h->cfg.layout;
  info->channels = out->channels;
  info->bits = out->bits;
  info->sample_rate = out->sample_rate;
  return result;
}

void v3_reset(Hdl *h) {
  if (h->ctx == nullptr || h->strm == nullptr || h->ctx->obj == nullptr) return;
  ProDrv *d = drv(h);
  restart(h);
  d->unreported = 0;
  d->pkt.suppress = 1;
  d->pkt.prev_seq = 2;
}

void v3_driver_init(Hdl *h) {
  ProDrv *d = drv(h);
  std::memset(d, 0, sizeof *d);
  v3_join_init(&d->pkt, h->strm->pkt_buf, h->strm->block_align, h->ctx->obj->enc_options);
  bsr_init(&h->ctx->pkt, h->ctx);
  restart(h);
}

size_t v3_packet_buffer_size() { return kDrvOffset + sizeof(ProDrv); }

}  // namespace olmk::wma
