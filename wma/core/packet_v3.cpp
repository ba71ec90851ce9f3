// Version 3 packets as one bit stream. When a packet is attached, the unread
// bits of the previous one and the payload of the new one are joined into one
// contiguous buffer that ends on a byte boundary, so the parsers see one bit
// stream and the bits available are exact at every packet end.
#include "wma/core/records.h"

namespace olmk::wma {

void v3_join_init(V3Join *j, uint8_t *buf, uint32_t block_align, uint32_t enc_options) {
  j->width = static_cast<int32_t>(kwmad_log2(8u * block_align)) + 1;
  j->hdr_bits = ((enc_options & kLongPacketHeader) ? 17 : 6) + j->width;
  j->prev_seq = 15;
  j->suppress = 1;
  j->buf = buf;
}

uint32_t v3_spill(const V3Join *j, uint32_t w) { return (w << 6) >> (32 - j->width); }

bool v3_frame_starts(const V3Join *j, uint32_t w, int32_t n) {
  return ((w >> 27) & 1u) || j->hdr_bits + static_cast<int64_t>(v3_spill(j, w)) < 8 * static_cast<int64_t>(n);
}

bool v3_join_attach(DecCtx *ctx, V3Join *j, const uint8_t *data, int32_t n) {
  kcmn_bsr *r = &ctx->pkt.r;
  // Unread bits of the previous packet (at most 32 when its frame is on hold).
  uint64_t carry = 0;
  int32_t k = 0;
  fill_code(r);
  if (r->bits > 0) {
    carry = r->cache >> (32 - r->bits);
    k = r->bits;
  }
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = (w << 8) | (i < n ? data[i] : 0u);
  const int32_t s = static_cast<int32_t>(w >> 28);
  const bool brk = !j->suppress && s != ((j->prev_seq + 1) & 15);
  j->prev_seq = s;
  j->suppress = 0;
  if (brk) k = 0;
  int32_t hb = j->hdr_bits;
  if (hb > 8 * n) hb = 8 * n;
  const int64_t total = k + 8 * static_cast<int64_t>(n) - hb;
  const int64_t bytes = (total + 7) / 8;
  const int32_t lead = static_cast<int32_t>(8 * bytes - total);
  uint8_t *out = j->buf;
  // Bit writer: lead zero bits, the carried bits, then the payload.
  uint64_t acc = 0;
  int32_t nacc = lead;
  int64_t o = 0;
  auto put = [&](uint32_t v, int32_t nb) {
    acc = (acc << nb) | (v & ((nb >= 32) ? 0xFFFFFFFFu : ((1u << nb) - 1u)));
    nacc += nb;
    while (nacc >= 8) {
      nacc -= 8;
      out[o++] = static_cast<uint8_t>(acc >> nacc);
    }
  };
  if (k > 0) put(static_cast<uint32_t>(carry), k);
  const int32_t first = hb / 8, rem = hb % 8;
  if (rem && first < n) put(data[first] & ((1u << (8 - rem)) - 1u), 8 - rem);
  for (int32_t i = first + (rem ? 1 : 0); i < n; ++i) put(data[i], 8);
  kcmn_bsr_init(r, out, static_cast<int32_t>(bytes), nullptr);
  if (lead) kcmn_bsr_skip(r, lead);
  ctx->pkt.cur_word = w;
  return brk;
}

}  // namespace olmk::wma

namespace olmk::wma {
namespace {

// Skips the spill-over of a resynchronisation; false while bits are missing.
bool skip_spill(DecCtx *ctx, V3Feed *f) {
  while (f->spill_left > 0) {
    const int32_t nb = f->spill_left > 24 ? 24 : static_cast<int32_t>(f->spill_left);
    if (bits_avail(ctx->pkt) < nb) return false;
    kcmn_bsr_skip(&ctx->pkt.r, nb);
    f->spill_left -= static_cast<uint32_t>(nb);
  }
  return true;
}

}  // namespace

void v3_feed_restart(DecCtx *ctx, V3Feed *f) {
  kcmn_bsr_init(&ctx->pkt.r, f->pkt.buf, 0, nullptr);
  ctx->resync = 1;
  ctx->frame_state = kFrmNew;
  ctx->sfrm_state = kSfrmHeader;
  ctx->hdr_state = kFhNew;
  f->pending = 0;
  f->have_packet = 0;
  f->frames_left = 0;
  f->spill_left = 0;
}

int32_t v3_feed(Hdl *h, V3Feed *f, const V3FeedOps &ops, kcmn_bs_in *in, kcmn_pcm_out *out, kcmn_frame_info *info) {
  DecCtx *ctx = h->ctx;
  int32_t n_attached = f->pkt_len, result = 0;
  info->has_output = 0;
  info->consumed = 0;
  for (;;) {
    if (f->pending > 0) {
      const int32_t dr = ops.deliver(h, out);
      if (dr < 0) {
        ops.restart(h);
        // A table the stream needs and the library lacks is no damage.
        result = dr == kErrMissingTable ? KCMN_ERR_MISSING_TABLE : KCMN_ERR_CORRUPT;
        break;
      }
      if (out->count[0] != 0) break;
    }
    if (!f->have_packet) {
      if (in->data == nullptr || in->size <= 0) return KCMN_ERR_SYNTAX;  // no packet to attach
      if (f->unreported > 0) break;
      const int32_t n = in->size < static_cast<int32_t>(h->strm->block_align) ? in->size
                                                                                : static_cast<int32_t>(h->strm->block_align);
      f->pkt_len = n;
      f->unreported = n;
      // Packet loss drops the frame in progress; the new packet stays attached.
      if (v3_join_attach(ctx, &f->pkt, in->data, n)) {
        const kcmn_bsr attached = ctx->pkt.r;
        ops.restart(h);
        ctx->pkt.r = attached;
      }
      f->have_packet = 1;
      n_attached = n;
      if (ctx->resync) {
        // Start at the first frame that begins in this packet.
        if (!v3_frame_starts(&f->pkt, ctx->pkt.cur_word, n)) {
          f->have_packet = 0;
          kcmn_bsr_init(&ctx->pkt.r, f->pkt.buf, 0, nullptr);
          break;
        }
        f->spill_left = v3_spill(&f->pkt, ctx->pkt.cur_word);
        ctx->resync = 0;
        ctx->frame_state = kFrmNew;
      }
      f->frames_left = 1;
      f->after_spill = 8 * n - f->pkt.hdr_bits - static_cast<int32_t>(v3_spill(&f->pkt, ctx->pkt.cur_word));
    }
    if (!skip_spill(ctx, f)) {
      ops.restart(h);
      break;
    }
    const int32_t r = ops.frames(h);
    if (r == 0) continue;
    if (r == kErrOnHold) {
      f->have_packet = 0;
      continue;
    }
    if (r == kNoMoreFrames && bits_avail(ctx->pkt) == f->after_spill &&
        v3_frame_starts(&f->pkt, ctx->pkt.cur_word, n_attached)) {
      // The end bit of a frame that began in an earlier packet speaks for
      // that packet; the frames of this one start right behind its spill.
      f->frames_left = 1;
      continue;
    }
    // No further frame in the packet, or a damaged frame: drop the rest of
    // the packet; a damaged frame also resynchronises.
    f->have_packet = 0;
    kcmn_bsr_init(&ctx->pkt.r, f->pkt.buf, 0, nullptr);
    if (r == kNoMoreFrames) continue;
    ops.restart(h);
    f->pkt.suppress = 1;
    if (r == kErrNotSupported) result = KCMN_ERR_UNSUPPORTED;
    if (r == kErrMissingTable) result = KCMN_ERR_MISSING_TABLE;
    break;
  }
  // A packet counts as consumed once the decoder is done with it, so that a
  // caller that advances by this count keeps feeding the packet in use.
  if (!f->have_packet) {
    info->consumed = static_cast<uint32_t>(f->unreported);
    f->unreported = 0;
  }
  info->has_output = out->count[0] != 0;
  if (info->has_output) ++info->frame_count;
  return result;
}

}  // namespace olmk::wma
