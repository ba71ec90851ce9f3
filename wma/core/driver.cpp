// Decode driver: copies one packet per call from the caller's input, runs the
// resumable frame state machine over it, and hands finished samples to the
// output stage. A damaged frame drops the rest of its packet and decoding
// resynchronises at the next frame that starts in a later packet.
#include <cstring>

#include "wma/core/records.h"

namespace olmk::wma {
namespace {

// The position counts every byte loaded so far, less the bits still unread in the reader: with
// next 4 bytes into buf and 13 bits left, 32 - 13 gives bit 19.
int32_t pkt_pos(const DecCtx *ctx, const uint8_t *buf) {
  return static_cast<int32_t>(8 * (ctx->pkt.r.next - buf)) - ctx->pkt.r.bits;
}

void restart_reader(DecCtx *ctx, Hdl *h) {
  kcmn_bsr_init(&ctx->pkt.r, h->strm->pkt_buf, ctx->pkt_len, nullptr);
}

// Both fields come from one word: the frame count is the low half of its top byte, and the
// spill-over length in bits is the hdr_width + 3 bits right below. For w = 0x12345678 and
// hdr_width 8, frames is 2 and spill is the top 11 bits of 0x34567800, 418.
void header_fields(const AudObj *o, uint32_t w, int32_t *frames, int32_t *spill) {
  *frames = static_cast<int32_t>((w >> 24) & 15u);
  const int32_t sb = o->hdr_width + 3;
  *spill = static_cast<int32_t>((w << 8) >> (32 - sb));
}

// Progress is written back through left after each step of at most 24 bits, so a skip that runs
// out of input returns kErrOnHold and can go on from the same count once more bits are attached.
int32_t skip_bits(PktReader *p, uint32_t *left) {
  while (*left > 0) {
    const int32_t n = *left > 24 ? 24 : static_cast<int32_t>(*left);
    if (bits_avail(*p) < n) return kErrOnHold;
    kcmn_bsr_skip(&p->r, n);
    *left -= static_cast<uint32_t>(n);
  }
  return 0;
}

// Returns 0 once the reader stands at the start of a frame, or kErrOnHold when the packet is
// dropped or the skip needs more input. hdr_sync is cleared only on success, so decode() calls
// again after a hold.
int32_t header_sync(Hdl *h, DecCtx *ctx) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  h->ready = 0;
  // kFrmSync on entry means an earlier call has already parsed the header and ran out of bits in
  // its spill-over; only the skip below is left to finish.
  if (ctx->frame_state != kFrmSync) {
    ctx->frame_state = kFrmNew;
    ctx->frames_left = 1;
    if (!o->pkt_headers) {
      ctx->resync = 0;
      if (o->last_pkt < 0) {
        o->last_pkt = 0;
        ctx->resync = 1;
      }
      const int32_t cnt = static_cast<int32_t>(p->prev_word);
      // A packet is synchronised on once. After kNoMoreFrames decode() asks for synchronisation
      // again while the same packet is still attached; the unchanged count then drops it and makes
      // the driver wait for the next one.
      if (cnt == o->last_pkt) {
        ctx->drop_packet = 1;
        return kErrOnHold;
      }
      restart_reader(ctx, h);
      o->last_pkt = cnt;
      ctx->hdr_frames = 1;
      ctx->spill_end = 0;
    } else {
      int32_t frames, spill;
      header_fields(o, p->cur_word, &frames, &spill);
      const int32_t hb = header_bits(ctx);
      if (hb + spill >= ctx->pkt_len * 8) {  // no frame starts in this packet
        ctx->drop_packet = 1;
        return kErrOnHold;
      }
      // Reading starts over at the packet's first byte, which discards bits carried over from
      // before. The frame count is applied directly here, so hdr_pending must be cleared or
      // apply_pending_header would apply it a second time.
      restart_reader(ctx, h);
      kcmn_bsr_skip(&p->r, hb);
      ctx->spill_end = hb + spill;
      ctx->hdr_frames = frames;
      ctx->hdr_pending = 0;
      ctx->resync = 1;
      ctx->frames_left = static_cast<uint16_t>(frames);
      ctx->spill = static_cast<uint32_t>(spill);
    }
    if (!ctx->resync) {
      ctx->hdr_sync = 0;
      return 0;
    }
    ctx->frame_state = kFrmSync;
  }
  if (o->pkt_headers) {
    // The remaining count lives in ctx->spill, not in a local, so that it survives a return for
    // more input.
    const int32_t r = skip_bits(p, &ctx->spill);
    if (r < 0) return r;
  }
  // kStreamStart makes the next reconstructed sub-frame work out afresh how many samples to drop
  // at the start.
  o->status = kStreamStart;
  ctx->frame_state = kFrmNew;
  ctx->hdr_sync = 0;
  return 0;
}

// Packets with headers: once the frame that ran into the packet attached
// last is complete (or no frame was running), the reader must stand at the
// end of that packet's spill-over; the packet's frame count then applies.
int32_t apply_pending_header(Hdl *h, DecCtx *ctx) {
  if (!ctx->hdr_pending) return 0;
  ctx->hdr_pending = 0;
  const int32_t pos = pkt_pos(ctx, h->strm->pkt_buf);
  // A reader past the spill-over's end has consumed bits of the next frame, so the frame just
  // decoded cannot be right. Short of it, the gap is skipped: at bit 400 with spill_end 420, 20
  // bits go.
  if (pos > ctx->spill_end) return kErrBrokenFrame;
  uint32_t left = static_cast<uint32_t>(ctx->spill_end - pos);
  if (skip_bits(&ctx->pkt, &left) < 0) return kErrBrokenFrame;
  ctx->frames_left = static_cast<uint16_t>(ctx->hdr_frames);
  ctx->pkt_first_frame = 1;
  return 0;
}

// The two stream kinds count at different moments: without packet headers a frame is taken off
// frames_left here, when it is complete; with them it was already taken off in kFrmSetup, and only
// a waiting header is applied.
int32_t frame_done_in_packet(Hdl *h, DecCtx *ctx) {
  if (!ctx->obj->pkt_headers) {
    if (ctx->frames_left > 0) --ctx->frames_left;
    return 0;
  }
  return apply_pending_header(h, ctx);
}

// Decodes one sub-frame in three resumable stages. sfrm_state, ch_loop, rl_state and coef_idx hold
// the progress, so a non-zero return for lack of bits leaves everything in place for the next call
// to continue.
int32_t std_subframe(Hdl *h, DecCtx *ctx) {
  AudObj *o = ctx->obj;
  const bool mode2 = o->band_weight && !o->noise_subst;
  const int nch = o->channels;
  if (ctx->sfrm_state == kSfrmHeader) {
    const int32_t r = subframe_header(ctx);
    if (r != 0) return r;
    o->qstep = calc_qstep(o->qstep_idx);
    for (int c = 0; c < nch; ++c) {
      // Clearing stops at the lower of adj_high_cut and the transform length, and a negative bound
      // clears nothing. Coefficients above the cut are dealt with in the later stage.
      int32_t n = o->adj_high_cut < ctx->pc[c].xform_len ? o->adj_high_cut : ctx->pc[c].xform_len;
      std::memset(ctx->pc[c].coef, 0, sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 0));
      ctx->pc[c].reversed_len = 0;
    }
    o->coef_idx = static_cast<int16_t>(mode2 ? o->low_cut - 1 : 0);
    ctx->ch_loop = 0;
    ctx->rl_state = kRlCode;
    ctx->sfrm_state = kSfrmCoefs;
  }
  if (ctx->sfrm_state == kSfrmCoefs) {
    for (; ctx->ch_loop < nch; ++ctx->ch_loop) {
      PcInfo *pc = &ctx->pc[ctx->ch_loop];
      int32_t r = 0;
      if (mode2) {
        if (pc->coded) r = recon_coeff_hi(o, ctx, pc);
        // The index goes back to its start only after a channel is complete; resetting it on a
        // hold would lose the place within the channel.
        if (r == 0) o->coef_idx = static_cast<int16_t>(o->low_cut - 1);
      } else {
        r = dec_coeff_mono(ctx, pc);
        if (r == 0) o->coef_idx = 0;
      }
      if (r != 0) return r;
      // In version 1 each channel's coefficients end on a byte boundary, so the rest of the byte
      // is passed over before the next channel.
      if (o->version == 1) kcmn_bsr_skip_to_align8(&ctx->pkt.r);
      ctx->rl_state = kRlCode;
    }
    ctx->sfrm_state = kSfrmRecon;
  }
  if (ctx->sfrm_state == kSfrmRecon) {
    bool any = false;
    for (int c = 0; c < nch; ++c) ctx->pc[c].reversed_len = 0;
    for (int c = 0; c < nch; ++c) {
      PcInfo *pc = &ctx->pc[c];
      if (!pc->coded) {
        // The earlier clearing may have stopped at adj_high_cut, so an uncoded channel is zeroed
        // over its whole transform length before inv_mct runs.
        std::memset(pc->coef, 0, sizeof(int32_t) * static_cast<size_t>(pc->xform_len));
        if (mode2) pc->nonzero = 0;
        continue;
      }
      // The scan is needed only while the stream starts, where kFrmRecon uses nonzero to recognise
      // a silent first frame.
      if (o->status == kStreamStart) {
        pc->nonzero = 0;
        for (int32_t i = 0; i < pc->sfrm_size; ++i)
          if (pc->coef[i]) {
            pc->nonzero = 1;
            break;
          }
      }
      if (!mode2) {
        const int32_t r = o->band_weight ? iq_mid(o, pc) : iq_lo(o, pc, pc->lpc_w);
        if (r != 0) return r;
      }
    }
    inv_mct(o, 1);
    // This follows inv_mct and covers the range from the cut upwards that the header stage left
    // uncleared, so no old values enter the transform.
    if (!mode2 && !o->noise_subst)
      for (int c = 0; c < nch; ++c) {
        PcInfo *pc = &ctx->pc[c];
        for (int32_t i = o->adj_high_cut; i < pc->xform_len; ++i) pc->coef[i] = 0;
      }
    ctx->sfrm_state = kSfrmDone;
    for (int c = 0; c < nch; ++c) any = any || ctx->pc[c].coded;
    if (any)
      for (int c = 0; c < nch; ++c) {
        PcInfo *pc = &ctx->pc[c];
        if (!pc->coded) continue;
        // The scale follows the sub-frame size even where xform_len differs from it: 2048 samples
        // give 2 / 2048, about 0.00098.
        const float scale = o->version == 1 ? o->v1_scale : 2.0f / static_cast<float>(pc->sfrm_size);
        // reversed_len stays 0 if the transform fails, just as for a channel that was not
        // transformed.
        pc->reversed_len = dct4_std_reversed(pc->coef, pc->xform_len, scale) == KCMN_OK ? pc->xform_len : 0;
      }
  }
  (void)h;
  return 0;
}

// One pass of the frame state machine.
int32_t frame_machine(Hdl *h, DecCtx *ctx) {
  AudObj *o = ctx->obj;
  const int nch = o->channels;
  const int32_t S = o->out_frame;
  // States that read bits move frame_state on only after they succeed, so a hold re-enters the
  // same state on the next call. A return of 0 means that one sub-frame has been reconstructed,
  // not necessarily a whole frame.
  for (;;) {
    switch (ctx->frame_state) {
      case kFrmNew:
        ctx->frame_state = kFrmSetup;
        ctx->hdr_state = kFhNew;
        break;
      case kFrmSetup:
        if (o->pkt_headers) {
          const int32_t r = apply_pending_header(h, ctx);
          if (r != 0) return r;
          if (ctx->frames_left == 0) return kNoMoreFrames;
          --ctx->frames_left;
          // The first frame that starts in a packet carries its sizes anew.
          if (ctx->pkt_first_frame) ctx->hdr_state = kFhNew;
          ctx->pkt_first_frame = 0;
        }
        // The per-frame resets sit in a state of their own, apart from the header parsing, so a
        // header that has to wait for more input does not count the frame twice.
        ++o->frame_count;
        ctx->frame_complete = 0;
        o->end_skip = 0;
        // kFrmRecon rejects a window that starts at S / 2 or later, so such a window is rewound
        // before the frame begins.
        if (o->win_start >= S / 2) o->win_start = o->win_end = 0;
        for (int c = 0; c < nch; ++c) ctx->pc[c].sfrm_idx = 0;
        ctx->frame_state = kFrmHeader;
        break;
      case kFrmHeader: {
        if (!o->pkt_headers && ctx->frames_left == 0) return kNoMoreFrames;
        const int32_t r = frame_header(ctx);
        if (r != 0) return r;
        for (int c = 0; c < nch; ++c) ctx->pc[c].pos_in_frame = 0;
        ctx->frame_state = kFrmSfrmSetup;
        break;
      }
      case kFrmSfrmSetup:
        ctx->frame_state = kFrmSfrm;
        ctx->sfrm_state = kSfrmHeader;
        ctx->hdr_state = kSfrmHdrStart;
        ctx->ch_loop = 0;
        break;
      case kFrmSfrm: {
        const int32_t r = std_subframe(h, ctx);
        if (r != 0) return r;
        // A complete frame settles its packet accounting first, while the reader still stands at
        // the frame's end, and is reconstructed afterwards.
        ctx->frame_state = ctx->frame_complete ? kFrmMore : kFrmRecon;
        break;
      }
      case kFrmEndBit:
      case kFrmMore: {
        const int32_t r = frame_done_in_packet(h, ctx);
        if (r != 0) return r;
        ctx->frame_state = kFrmRecon;
        break;
      }
      case kFrmRecon: {
        sub_frm_recon(o);
        for (int c = 0; c < nch; ++c) {
          PcInfo *pc = &ctx->pc[c];
          // Checking before the increment keeps sfrm_idx from ever passing the number of
          // sub-frames in the channel's configuration.
          if (pc->sfrm_idx >= pc->cfg->count) return kErrBrokenFrame;
          ++pc->sfrm_idx;
        }
        // Output book-keeping.
        PcInfo *p0 = &ctx->pc[0];
        if (o->status == kStreamStart) {
          bool all_coded = true, any_nonzero = false;
          for (int c = 0; c < nch; ++c) {
            all_coded = all_coded && ctx->pc[c].coded;
            any_nonzero = any_nonzero || ctx->pc[c].nonzero;
          }
          // A silent first frame of a stream with packet headers is the
          // encoder's priming and is skipped whole. Streams without them
          // start with the audio itself: silence there is content, and
          // skipping it would lose a frame.
          if (o->pkt_headers && p0->cfg->mask_update && all_coded && !any_nonzero) {
            for (int c = 0; c < nch; ++c) o->out_start[c] = 2 * S;
            o->start_adjust = 0;
          } else {
            int16_t q1;
            uint16_t q2;
            calc_q1_q2(o, 1, p0->prev, p0->cur, &q1, &q2);
            // The start skip depends on the first sub-frame's size: with S = 2048 and cur = 512 it
            // is 1024 - 256 = 768, plus q2.
            for (int c = 0; c < nch; ++c) o->out_start[c] = S / 2 - p0->cur / 2 + q2;
            o->start_adjust = 1;
          }
          o->status = kStreamRunning;
        }
        if (!ctx->frame_complete) {
          ctx->frame_state = kFrmSfrmSetup;
          return 0;
        }
        int32_t s = o->win_start;
        if (s < 0 || s >= S / 2) return kErrBrokenFrame;
        // The window ends at the earliest end among the channels, since a sample can go out only
        // when all of them have finished it. With S = 2048 and a last sub-frame of 512, a
        // channel's end is 2048 - 768 + 1024 = 2304, plus q3.
        int32_t e = 32767;
        for (int c = 0; c < nch; ++c) {
          const SfrmConfig *sc = ctx->pc[c].cfg;
          const int16_t l3 = sc->sizes[sc->count - 1], l4 = sc->sizes[sc->count];
          int16_t q3;
          uint16_t q4;
          calc_q3_q4(o, 1, l3, l4, l3, &q3, &q4);
          const int32_t v = S - 3 * l3 / 2 + q3 + S / 2;
          if (v < e) e = v;
        }
        // Samples to drop are taken off the window, and what does not fit is carried to later
        // frames. With S = 2048 and a window of 0 to 2304, a skip of 768 leaves 1536 samples; a
        // skip of 4096 empties the window, carries 1792 over and leaves s = e = 2304, which the
        // shift below turns into 256.
        if (o->out_start[0] > 0) {
          if (o->out_start[0] < e - s) {
            s += o->out_start[0];
            for (int c = 0; c < nch; ++c) o->out_start[c] = 0;
          } else {
            for (int c = 0; c < nch; ++c) o->out_start[c] -= e - s;
            s = e;
          }
          if (s >= S) {
            for (int c = 0; c < nch; ++c) {
              int32_t *base = o->history + c * (3 * S / 2);
              // Each channel owns 3 * S / 2 history samples; the half frame beyond S is still
              // unfinished and becomes the start of the next frame's history.
              std::memmove(base, base + S, sizeof(int32_t) * static_cast<size_t>(S / 2));
            }
            s -= S;
            e -= S;
          }
        }
        if (s > e || e > 3 * S / 2) return kErrBrokenFrame;
        o->win_start = s;
        o->win_end = e;
        h->ready = e - s;
        if (o->pkt_headers)
          for (int c = 0; c < nch; ++c) {
            SfrmConfig *sc = ctx->pc[c].cfg;
            // Both sizes are read before either is written: with a count of 1, last is sizes[0]
            // itself, which the second store overwrites. The next frame then starts with its
            // predecessor's last size at index -1 and its own first size already known.
            const int16_t last = sc->sizes[sc->count - 1], next = sc->sizes[sc->count];
            sc->sizes[-1] = last;
            sc->sizes[0] = next;
            sc->assigned = 0;
            sc->count = 1;
          }
        ctx->frame_state = kFrmSetup;
        ctx->hdr_state = kFhLength;
        // The window is already set at this point, so decode() still delivers this frame's samples
        // although the return value is not 0.
        if (!o->pkt_headers && ctx->frames_left < 1) return kNoMoreFrames;
        return 0;
      }
      default:
        return kErrFail;
    }
  }
}

}  // namespace

// Runs the states until samples are delivered, a new packet is needed or an error stops it. The
// packet is copied whole at once, but its bytes are reported as consumed gradually, with
// h->reported holding the count so far.
int32_t decode(Hdl *h, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  if (in == nullptr || out == nullptr || info == nullptr || in->size > kMaxPacket) return KCMN_ERR_ARG;
  std::memset(out->count, 0, sizeof out->count);
  std::memset(out->bytes, 0, sizeof out->bytes);
  if (h->strm == nullptr || h->ctx == nullptr) return kDecNoRecords;
  Strm *s = h->strm;
  DecCtx *ctx = h->ctx;
  kcmn_bsr_init(&h->in, in->data, in->size, nullptr);
  h->in_size = in->size;
  h->ready = 0;
  switch (s->feed_state) {
    case kFeedCreated: case kFeedRestartInput: case kFeedNewInput: case kFeedFailed: s->feed_state = kFeedRunning; break;
    case kFeedRunning: break;
    default: return kDecBadFeedState;
  }
  AudObj *o = ctx->obj;
  int32_t r = 0;
  bool end = false;
  info->has_output = 0;
  info->consumed = 0;
  if (o == nullptr) {
    s->feed_state = kFeedFailed;
    return kErrInvalidArg;
  }
  while (!end) {
    switch (s->dec_state_copy) {
      case kDsStopped:
        return kDecStopped;
      case kDsNeedPacket: {
        if (in->data == nullptr || in->size <= 0) return KCMN_ERR_SYNTAX;  // no packet to attach
        if (h->reported < ctx->pkt_len) {
          // The caller still holds bytes of the packet before: they are
          // passed over first, so its position meets the next packet.
          const int32_t rest = ctx->pkt_len - h->reported;
          // With 2000 bytes in the packet, 1500 reported and 300 handed in, all 300 are consumed
          // and 200 remain for the next call, which decodes nothing either until the two counts
          // meet.
          info->consumed = static_cast<uint32_t>(rest < in->size ? rest : in->size);
          h->reported += static_cast<int32_t>(info->consumed);
          return 0;
        }
        h->reported = 0;
        const int32_t n = in->size < static_cast<int32_t>(s->block_align) ? in->size : static_cast<int32_t>(s->block_align);
        // This has to come before the memcpy, which overwrites the buffer the reader still points
        // into.
        fill_code(&ctx->pkt.r);
        std::memcpy(s->pkt_buf, in->data, static_cast<size_t>(n));
        ctx->pkt_len = n;
        ctx->dec_state = kDsStopped;
        ctx->drop_packet = 0;
        const bool was_resync = ctx->hdr_sync != 0;
        const int32_t ar = attach(&ctx->pkt, s->pkt_buf, n, 1, 0);
        if (ar == kSeqBreak) {
          o->status = kStreamResync;
          ctx->hdr_sync = 1;
        } else if (ctx->resync) {
          ctx->hdr_sync = 1;
        } else if (o->pkt_headers && !was_resync) {
          int32_t frames, spill;
          header_fields(o, ctx->pkt.cur_word, &frames, &spill);
                  ctx->hdr_frames = frames;
          ctx->spill_end = header_bits(ctx) + spill;
          ctx->hdr_pending = 1;
        }
        ctx->dec_state = kDsFrames;
        s->dec_state_copy = kDsFrames;
        break;
      }
      case kDsFrames: {
        r = 0;
        if (ctx->hdr_sync) r = header_sync(h, ctx);
        if (r == 0) r = frame_machine(h, ctx);
        // Finished samples take precedence over whatever r says, so a hold or the end of the
        // packet's frames never discards them.
        if (h->ready > 0) {
          ctx->dec_state = kDsDeliver;
          ctx->pending = static_cast<uint32_t>(h->ready);
        } else {
          ctx->dec_state = kDsFrames;
        }
        s->dec_state_copy = ctx->dec_state;
        if (r == 0) {
          if (bits_avail(ctx->pkt) > 0) {
            // kStreamStart must survive until kFrmRecon has set the start skip, so it is not
            // overwritten here.
            o->status = o->status == kStreamStart ? kStreamStart : kStreamMidPacket;
            break;
          }
          r = kErrOnHold;
        }
        if (r == kNoMoreFrames && o->pkt_headers) {
          // The rest of the packet is padding; the next packet continues the stream.
          ctx->drop_packet = 1;
          ctx->dec_state = ctx->dec_state == kDsDeliver ? kDsDeliver : kDsNeedPacket;
          s->dec_state_copy = ctx->dec_state;
          r = kErrOnHold;
          end = ctx->dec_state != kDsDeliver;
          break;
        }
        // Without packet headers the loop stays in place and the next pass synchronises again,
        // after any samples that are ready.
        if (r == kNoMoreFrames) {
          ctx->hdr_sync = 1;
          o->status = kStreamResync;
          break;
        }
        if (r == kErrBrokenFrame) {
          aud_reset(ctx);
          ctx->dec_state = kDsNeedPacket;
          s->dec_state_copy = kDsNeedPacket;
          end = true;
          break;
        }
        if (r == kErrOnHold) {
          if (ctx->dec_state != kDsDeliver) {
            ctx->dec_state = kDsNeedPacket;
            s->dec_state_copy = kDsNeedPacket;
            end = true;
          }
          break;  // samples are ready: deliver them first
        }
        // Other errors are final: the stopped state makes later calls return kDecStopped.
        if (r < 0) {
          ctx->dec_state = kDsStopped;
          s->dec_state_copy = kDsStopped;
          s->feed_state = kFeedFailed;
          return r == kErrOutOfRange ? kDecOutOfRange : kDecFailed;
        }
        break;
      }
      case kDsDeliver: {
        r = recon(h, out, ctx);
        if (r < 0) {
          end = true;
          break;
        }
        // A delivery that yields no samples does not end the call; the loop goes on with the
        // current state.
        if (out->count[0] != 0) end = true;
        break;
      }
      default:
        return kDecFailed;
    }
  }
  const uint8_t *buf = s->pkt_buf;
  int32_t pos;  // bytes of the packet taken so far
  // A dropped packet counts as taken in full, the reader is emptied, and the caller sees success,
  // so damage shows only as missing output.
  if (r == kErrBrokenFrame || (r == kErrOnHold && ctx->drop_packet)) {
    ctx->drop_packet = 0;
    pos = ctx->pkt_len;
    kcmn_bsr_init(&ctx->pkt.r, buf, 0, nullptr);
    r = 0;
    // A dropped packet with headers is picked up again by header synchronisation.
    if (ctx->dec_state != kDsDeliver) {
      ctx->dec_state = kDsNeedPacket;
      s->dec_state_copy = kDsNeedPacket;
    }
  } else {
    // The reader is topped up before its position is measured, because bytes already loaded into
    // it count as taken.
    if (r == kErrOnHold) fill_code(&ctx->pkt.r);
    pos = ctx->pkt.r.size > 0 ? static_cast<int32_t>(ctx->pkt.r.next - buf) : ctx->pkt_len;
    if (r == kErrOnHold) r = 0;
  }
  // Never less than nothing nor more than the call handed in; what is left
  // of the packet is reported by later calls.
  int32_t consumed = pos - h->reported;
  if (consumed < 0) consumed = 0;
  if (consumed > in->size) consumed = in->size > 0 ? in->size : 0;
  info->consumed = static_cast<uint32_t>(consumed);
  h->reported += consumed;
  if (r < 0) {
    info->has_output = 0;
    return r;
  }
  info->has_output = out->count[0] != 0;
  if (info->has_output) ++info->frame_count;
  // The size covers all channels together: 2 channels of 1024 samples at 16 bits make 4096 bytes.
  out->bytes[0] = out->channels * out->count[0] * 16u / 8u;
  out->interleaved = h->cfg.layout;
  out->sample_rate = h->cfg.sample_rate;
  info->channels = out->channels;
  info->bits = 16;
  info->sample_rate = h->cfg.sample_rate;
  return r;
}

}  // namespace olmk::wma
