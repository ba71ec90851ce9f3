// Pure-lossless WMA streams (format tag 0x163, or 0x162 with the lossless
// encode option): creation, the packet layer of version 3 packets, the frame
// header with its tiling, the frame loop over lossless sub-frames and the
// PCM delivery from the channels' frame buffers.
//
// Frames run across packets. When a packet is attached, the unread bits of
// the previous one and the payload of the new one are joined into one
// contiguous buffer that ends on a byte boundary, so the parsers see one bit
// stream and the bits available are exact at every packet end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fixed.h"
#include "wma/lossless/lossless.h"

namespace olmk::wma {
namespace {

// The frame machine takes the shared FrameState steps: no resync search and
// no padding to an end bit, and kFrmRecon only hands out the samples that the
// sub-frame machine has already reconstructed.

struct LlHdl {
  V3Feed feed;
  int32_t max_sfrm;        // M
  uint32_t len_prefix, drc;
  int32_t out_len;         // samples of the frame to deliver (frame size - end skip)
  int32_t out_offset;      // samples of the frame delivered
  int32_t start_skip, end_skip;
  uint8_t skip_flag;
  uint8_t shared;          // all channels share one tiling
};

// The driver's own state sits behind the two packets in the stream record's
// packet buffer.
constexpr size_t kLlOffset = (2 * kMaxPacket + 15) / 16 * 16;
// The address is computed from h->strm without a check, so a stream must be attached before this
// is called.
LlHdl *llh(const Hdl *h) { return reinterpret_cast<LlHdl *>(h->strm->pkt_buf + kLlOffset); }

int32_t avail(const DecCtx *ctx) { return bits_avail(ctx->pkt); }

// Resumable parser: each step checks that its bits are available before it reads them and moves
// hdr_state on only afterwards. A kErrOnHold return therefore consumes nothing of the waiting
// field, and the next call repeats that step.
int32_t frame_header(DecCtx *ctx, LlHdl *L) {
  AudObj *o = ctx->obj;
  const int32_t skip_w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(2 * o->frame)));
  kcmn_bsr *r = &ctx->pkt.r;
  // Clearing this on a resumed call loses nothing: once the end skip has been read, the remaining
  // steps run to kFhDone without waiting for bits.
  L->end_skip = 0;
  for (;;) {
    switch (ctx->hdr_state) {
      case kFhNew:
        v3_tiles_begin(ctx);
        ctx->hdr_state = kFhLength;
        break;
      case kFhLength:
        if (L->len_prefix) {
          if (avail(ctx) < L->feed.pkt.width) return kErrOnHold;
          // The frame length is read only to move past it; the value is dropped.
          kcmn_bsr_read(r, L->feed.pkt.width);
        }
        ctx->hdr_state = kFhTiling;
        break;
      case kFhTiling: {
        const int32_t e = v3_tiling(ctx, L->max_sfrm, true, &L->shared);
        if (e != 0) return e;
        ctx->hdr_state = kFhDrc;
        break;
      }
      case kFhDrc:
        if (L->drc) {
          if (avail(ctx) < 8) return kErrOnHold;
          // The eight bits are skipped so that the following fields line up; lossless output does
          // not apply them.
          kcmn_bsr_read(r, 8);
        }
        ctx->hdr_state = kFhSkipPresent;
        break;
      case kFhSkipPresent:
        if (avail(ctx) < 1) return kErrOnHold;
        L->skip_flag = 0;
        // A 0-bit here means that neither skip field follows, so both are jumped over.
        ctx->hdr_state = kcmn_bsr_read1(r) ? kFhStartSkipFlag : kFhStartAdjust;
        break;
      case kFhStartSkipFlag:
        if (avail(ctx) < 1) return kErrOnHold;
        L->skip_flag = static_cast<uint8_t>(kcmn_bsr_read1(r));
        ctx->hdr_state = L->skip_flag ? kFhStartSkip : kFhEndSkipFlag;
        break;
      case kFhStartSkip:
        if (avail(ctx) < skip_w) return kErrOnHold;
        L->start_skip = static_cast<int32_t>(kcmn_bsr_read(r, skip_w));
        ctx->hdr_state = kFhEndSkipFlag;
        break;
      case kFhEndSkipFlag:
        if (avail(ctx) < 1) return kErrOnHold;
        ctx->hdr_state = kcmn_bsr_read1(r) ? kFhEndSkip : kFhStartAdjust;
        break;
      case kFhEndSkip:
        if (avail(ctx) < skip_w) return kErrOnHold;
        L->end_skip = static_cast<int32_t>(kcmn_bsr_read(r, skip_w));
        ctx->hdr_state = kFhStartAdjust;
        break;
      case kFhStartAdjust:
        ctx->hdr_state = kFhDone;
        break;
      case kFhDone: {
        // With a 2048-sample frame and an end skip of 500, 1548 samples are delivered. The field
        // can hold more than the frame size, and the result is then held at 0.
        const int32_t len = o->frame - L->end_skip;
        L->out_len = len < 0 ? 0 : len;
        return 0;
      }
      default:
        return kErrBrokenFrame;
    }
  }
}

// Samples of the frame that every channel has completed and not delivered.
uint32_t kwmadl_align_pcm_retrv(const AudObj *o, const LlHdl *L) {
  // The slowest channel sets the limit. With channels at 2048 and 1024 decoded samples, out_len
  // 1548 and 512 already delivered, the result is 1024 - 512 = 512.
  int32_t m = 32767;
  for (int c = 0; c < o->channels; ++c) m = o->ll->ch[c].decoded < m ? o->ll->ch[c].decoded : m;
  if (L->out_len < m) m = L->out_len;
  m -= L->out_offset;
  return m > 0 ? static_cast<uint32_t>(m) : 0u;
}

// Frame state machine, run by v3_feed through kOps. It returns 0 only when samples are pending;
// any other return leaves frame_state where it was, so the next call continues at the same step
// with more bits.
int32_t frames(Hdl *h) {
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  LlHdl *L = llh(h);
  const int C = o->channels;
  for (;;) {
    switch (ctx->frame_state) {
      case kFrmNew:
        ctx->hdr_state = kFhNew;
        ctx->frame_state = kFrmSetup;
        break;
      case kFrmSetup:
        ++o->frame_count;
        ctx->frame_complete = 0;
        // The delivered and decoded counts restart together, so pending samples of the previous
        // frame must have been handed out before this step runs.
        L->out_offset = 0;
        for (int c = 0; c < C; ++c) {
          ctx->pc[c].sfrm_idx = 0;
          o->ll->ch[c].decoded = 0;
        }
        ctx->frame_state = kFrmHeader;
        break;
      case kFrmHeader: {
        // Tested before any header bit is read. The state stays at kFrmHeader, so decoding resumes
        // here once the feed has set frames_left again.
        if (L->feed.frames_left == 0) return kNoMoreFrames;
        const int32_t r = frame_header(ctx, L);
        if (r != 0) return r;
        for (int c = 0; c < C; ++c) ctx->pc[c].pos_in_frame = 0;
        ctx->frame_state = kFrmSfrmSetup;
        break;
      }
      case kFrmSfrmSetup:
        ctx->sfrm_state = kSfrmHeader;
        o->ll->hdr_sub = 0;
        ctx->ch_loop = 0;
        ctx->frame_state = kFrmSfrm;
        break;
      case kFrmSfrm: {
        const int32_t r = kwmadl_dec_sfrm_lossless(ctx);
        // On a negative result frame_state stays at kFrmSfrm, and the next call goes back into the
        // same sub-frame rather than starting a new one.
        if (r < 0) return r;
        if (ctx->sfrm_state != kSfrmDone) return kErrBrokenFrame;
        // The bit telling whether another frame follows comes directly after the last sub-frame,
        // so it is read before the samples are handed out.
        ctx->frame_state = ctx->frame_complete ? kFrmMore : kFrmRecon;
        break;
      }
      case kFrmMore:
        if (avail(ctx) < 1) return kErrOnHold;
        L->feed.frames_left = kcmn_bsr_read1(&ctx->pkt.r);
        ctx->frame_state = kFrmRecon;
        break;
      case kFrmRecon: {
        for (int k = 0; k < o->sfrm_channels; ++k) {
          PcInfo *pc = &ctx->pc[o->sfrm_ch_idx[k]];
          // The index must stay below the tile count; a sub-frame beyond the channel's tiling
          // marks the frame as broken.
          if (pc->sfrm_idx >= pc->cfg->count) return kErrBrokenFrame;
          ++pc->sfrm_idx;
        }
        L->feed.pending = kwmadl_align_pcm_retrv(o, L);
        if (!ctx->frame_complete) {
          ctx->frame_state = kFrmSfrmSetup;
        } else {
          for (int c = 0; c < C; ++c) {
            SfrmConfig *sc = ctx->pc[c].cfg;
            // The last sub-frame size becomes the predecessor of the next frame's first one. This
            // has to be saved before v3_tiles_begin starts the new tiling.
            sc->sizes[-1] = sc->sizes[sc->count - 1];
          }
          v3_tiles_begin(ctx);
          ctx->frame_state = kFrmSetup;
          // kFhNew is bypassed because its only work, v3_tiles_begin, has just been done.
          ctx->hdr_state = kFhLength;
        }
        // With nothing to deliver, for example while one channel still lags behind the others, the
        // loop goes straight on to the next sub-frame or frame.
        if (L->feed.pending > 0) return 0;
        break;
      }
      default:
        return kErrFail;
    }
  }
}

// Writes n samples per channel, starting at out_offset in each channel's frame buffer, as
// little-endian integers. The caller keeps n within the pending count and moves out_offset
// afterwards.
void pack(Hdl *h, int32_t n, kcmn_pcm_out *out) {
  DecCtx *ctx = h->ctx;
  AudObj *o = ctx->obj;
  LlHdl *L = llh(h);
  const int C = o->channels, B = o->bytes_per_sample;
  const int up = B * 8 - o->valid_bits;  // container bits beyond the stream's
  const bool planar = h->cfg.layout != 1;
  for (int c = 0; c < C; ++c) {
    const int32_t *src = ctx->pc[c].coef + L->out_offset;
    uint8_t *dst = static_cast<uint8_t *>(planar ? out->buf[c] : out->buf[0]);
    const int stride = planar ? B : B * C;
    // Interleaved channels share one buffer: in 16-bit stereo, channel 1 starts at byte 2 and
    // advances 4 bytes per sample.
    if (!planar) dst += B * c;
    for (int32_t i = 0; i < n; ++i, dst += stride) {
      int32_t v = src[i];
      if (B == 2) {
        v = olmk::sat16(v);
        dst[0] = static_cast<uint8_t>(v);
        dst[1] = static_cast<uint8_t>(v >> 8);
      } else {
        // A 16-bit stream in a 3-byte container has up = 8, so 0x1234 becomes 0x123400. The shift
        // is done unsigned because the sample may be negative.
        if (up > 0) v = static_cast<int32_t>(static_cast<uint32_t>(v) << up);
        else if (up < 0) v >>= -up;
        // Only three bytes are stored, so values outside the 24-bit range are clamped first;
        // otherwise they would wrap to the opposite sign.
        v = v > 0x7FFFFF ? 0x7FFFFF : (v < -0x800000 ? -0x800000 : v);
        dst[0] = static_cast<uint8_t>(v);
        dst[1] = static_cast<uint8_t>(v >> 8);
        dst[2] = static_cast<uint8_t>(v >> 16);
      }
    }
    if (planar) {
      out->count[c] = static_cast<uint32_t>(n);
      out->bytes[c] = static_cast<uint32_t>(n * B);
    }
  }
  out->count[0] = static_cast<uint32_t>(n);
  // Interleaved output reports the bytes of all channels here: 1024 samples of 16-bit stereo give
  // 4096, against 2048 per buffer when planar.
  out->bytes[0] = static_cast<uint32_t>(n * B * (planar ? 1 : C));
}

// Hands out at most KWMAD_MAX_SAMPLES per call. The rest stays in pending, and the advanced
// out_offset makes the next call continue behind it.
int32_t deliver(Hdl *h, kcmn_pcm_out *out) {
  LlHdl *L = llh(h);
  int32_t n = static_cast<int32_t>(L->feed.pending);
  if (n > KWMAD_MAX_SAMPLES) n = KWMAD_MAX_SAMPLES;
  pack(h, n, out);
  L->out_offset += n;
  L->feed.pending -= static_cast<uint32_t>(n);
  return 0;
}

// Puts the feed and the sub-frame parser back to their first steps, so that parsing does not
// resume inside a residual code whose bits are gone. Predictor coefficients and histories are not
// touched here.
void restart(Hdl *h) {
  DecCtx *ctx = h->ctx;
  v3_feed_restart(ctx, &llh(h)->feed);
  if (ctx->obj && ctx->obj->ll) {
    kwmadl_obj *ll = ctx->obj->ll;
    ll->first_sub = kFirstBitUnread;
    ll->coef_sub = kCoefCount;
    ll->par_sub = kParCount;
    ll->code_sub = kCodeUnary;
    ll->res_sub = kResStart;
    ll->hdr_sub = 0;  // the header's first step
    ll->unary = 0;
    ll->sample_idx = 0;
  }
}

int dec_op(void *hv, kcmn_bs_in *in, kcmn_pcm_out *out, void *iv) {
  Hdl *h = static_cast<Hdl *>(hv);
  kcmn_frame_info *info = static_cast<kcmn_frame_info *>(iv);
  if (in == nullptr || out == nullptr || info == nullptr || in->size > kMaxPacket) return KCMN_ERR_ARG;
  // Cleared ahead of the state checks, so the early return below already reports zero samples.
  std::memset(out->count, 0, sizeof out->count);
  std::memset(out->bytes, 0, sizeof out->bytes);
  DecCtx *ctx = h->ctx;
  if (h->strm == nullptr || ctx == nullptr || ctx->obj == nullptr) return 2;
  static const V3FeedOps kOps = {frames, deliver, restart};
  const int32_t result = v3_feed(h, &llh(h)->feed, kOps, in, out, info);
  const AudObj *o = ctx->obj;
  out->channels = o->channels;
  out->bits = static_cast<uint32_t>(o->bytes_per_sample * 8);
  out->sample_rate = h->cfg.sample_rate;
  out->interleaved = h->cfg.layout;
  info->channels = out->channels;
  info->bits = out->bits;
  info->sample_rate = out->sample_rate;
  return result;
}

// Also takes a half-built handle from a failed setup. The lossless state goes first because
// kwmadl_obj_free still needs the audio object; a second call finds ctx null and does nothing.
void release(Hdl *h) {
  DecCtx *ctx = h->ctx;
  if (ctx == nullptr) return;
  AudObj *o = ctx->obj;
  if (o) {
    kwmadl_obj_free(o);
    std::free(o->history);
    std::free(o->pcm);
    std::free(o);
    ctx->obj = nullptr;
  }
  std::free(ctx->pc);
  ctx->pc = nullptr;
  kcmn_mfree_align32(ctx);
  h->ctx = nullptr;
}

// Frees the decoder context but not the handle itself; a later dec_op then finds no context and
// returns 2.
void flush_op(void *hv) { release(static_cast<Hdl *>(hv)); }
int ready_op(void *) { return 0; }

// On failure it returns at once and leaves what it has allocated in ctx, for the caller to
// release.
bool setup(Hdl *h) {
  const kwmad_cfg &cfg = h->cfg;
  DecCtx *ctx = h->ctx;
  const int32_t rate = static_cast<int32_t>(cfg.sample_rate), C = static_cast<int32_t>(cfg.channels);
  // At 44100 Hz the base is 2048 samples; the two option bits turn that into 512, 1024 or 4096, or
  // leave it alone.
  int32_t N = rate <= 16000 ? 512 : (rate <= 22050 ? 1024 : (rate <= 48000 ? 2048 : 4096));
  const uint32_t opt = cfg.enc_options & 0xFFFFu;
  switch (opt & 6u) {
    case 6: N /= 4; break;
    case 4: N /= 2; break;
    case 2: N *= 2; break;
    default: break;
  }
  if (opt & 0xCE00u) return false;  // options this decoder does not know
  LlHdl *L = llh(h);
  v3_join_init(&L->feed.pkt, h->strm->pkt_buf, cfg.block_align, opt);
  // The three-bit field is an exponent: 5 allows 32 sub-frames per frame, which makes the smallest
  // one 64 samples in a 2048-sample frame.
  L->max_sfrm = 1 << ((opt >> 3) & 7u);
  if (N / L->max_sfrm < 1) return false;
  L->len_prefix = (opt >> 6) & 1u;
  L->drc = (opt >> 7) & 1u;
  AudObj *o = static_cast<AudObj *>(std::calloc(1, sizeof(AudObj)));
  ctx->obj = o;
  if (o == nullptr) return false;
  o->ctx = ctx;
  o->version = 3;
  o->frame = N;
  o->dbl_frame = 2 * N;
  o->half_frame = N / 2;
  o->out_frame = N;
  o->sample_rate = rate;
  o->channels = static_cast<uint16_t>(C);
  o->channel_mask = cfg.channel_mask;
  o->avg_bytes = static_cast<int32_t>(cfg.avg_bytes);
  o->valid_bits = static_cast<uint16_t>(cfg.bits);
  const uint32_t ob = cfg.out_bytes;
  // A request for 2 bytes is honoured except for 24-bit streams, which keep 3. With 0 the stream's
  // own depth decides, so 16 bits give 2 bytes.
  o->bytes_per_sample = ob == 3 ? 3 : (ob == 2 ? (cfg.bits == 24 ? 3 : 2) : (ob == 0 ? static_cast<int32_t>(cfg.bits / 8) : 3));
  o->container_bits = o->bytes_per_sample * 8;
  o->pkt_bits = static_cast<int32_t>(cfg.block_align) * 8;
  o->block_align = static_cast<int32_t>(cfg.block_align);
  o->enc_options = opt;
  o->max_sfrm = L->max_sfrm;
  o->min_sfrm = N / L->max_sfrm;
  o->sample_min = -(1 << (cfg.bits - 1));
  o->sample_max = (1 << (cfg.bits - 1)) - 1;
  o->hdr_width = L->feed.pkt.width;
  o->history_len = N;
  o->history_size = N * C;
  // One frame of N samples per channel, back to back. Each channel's coef points into this block,
  // and pack reads its output from there.
  o->history = static_cast<int32_t *>(std::calloc(static_cast<size_t>(N) * static_cast<size_t>(C), sizeof(int32_t)));
  o->sfrm_ch_idx[0] = o->sfrm_ch_idx[1] = 0;
  if (o->history == nullptr) return false;
  // Per-channel records with their sub-frame configurations behind them.
  const size_t pcs = (sizeof(PcInfo) + sizeof(SfrmConfig)) * static_cast<size_t>(C);
  ctx->pc = static_cast<PcInfo *>(std::calloc(1, pcs));
  if (ctx->pc == nullptr) return false;
  // ll_chan finds a channel's lossless record by its distance from o->pc, so this must be the
  // start of the array.
  o->pc = ctx->pc;
  if (kwmadl_obj_create(o) == nullptr) return false;
  for (int c = 0; c < C; ++c) {
    PcInfo *pc = &ctx->pc[c];
    SfrmConfig *sc = reinterpret_cast<SfrmConfig *>(reinterpret_cast<char *>(ctx->pc + C) + sizeof(SfrmConfig) * static_cast<size_t>(c));
    // sizes starts one entry into buf, which makes sizes[-1] a valid slot for the previous frame's
    // last sub-frame size.
    sc->sizes = sc->buf + 1;
    sc->count = 1;
    sc->sizes[-1] = static_cast<int16_t>(N);
    sc->sizes[0] = static_cast<int16_t>(N);
    pc->cfg = sc;
    pc->coef = o->history + static_cast<size_t>(c) * static_cast<size_t>(N);
    pc->levels = pc->coef;
  }
  bsr_init(&ctx->pkt, ctx);
  kcmn_bsr_init(&ctx->pkt.r, L->feed.pkt.buf, 0, nullptr);
  // Runs after kwmadl_obj_create because restart sets the sub-frame steps only when the lossless
  // state exists.
  restart(h);
  return true;
}

void reset_op(Hdl *h) {
  if (h->ctx == nullptr || h->strm == nullptr) return;
  LlHdl *L = llh(h);
  restart(h);
  // Set after restart, so nothing it does to the feed can overwrite these two values.
  L->feed.pkt.suppress = 1;
  L->feed.pkt.prev_seq = 2;
}

}  // namespace

void kwmadl_reset(Hdl *h) { reset_op(h); }

kwmad_hdl *kwmadl_create(const kwmad_cfg *cfg, int32_t *err) {
  // Down-mixing a lossless stream is not built.
  if (cfg->out_channels != 0 && cfg->out_channels != cfg->channels) return nullptr;
  // The reset entry is stored under a generic function type and must be cast back to void (*)(Hdl
  // *) before it is called.
  Hdl *h = alloc_handle(cfg, 3, {ready_op, flush_op, dec_op, reinterpret_cast<void (*)()>(&kwmadl_reset), nullptr}, err);
  if (h == nullptr) return nullptr;
  h->cfg.full_rate = 1;
  // The order matters: setup writes into the LlHdl behind the packets, so the buffer must already
  // be attached with room for it.
  if (!attach_stream(h, kLlOffset + sizeof(LlHdl)) || !setup(h)) {
    kwmad_delete(reinterpret_cast<kwmad_hdl *>(h));
    return nullptr;
  }
  return reinterpret_cast<kwmad_hdl *>(h);
}

}  // namespace olmk::wma
