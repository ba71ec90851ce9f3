// The version 3 frame header: the length prefix, the tiling of the frame
// into sub-frames per channel, the fold-down matrix, the dynamic-range byte
// and the skip counts. A packet may end before any field; the field is then
// left unread and the next call, with the next packet attached, resumes at it.
#include <cstdio>

#include "wma/core/records.h"
#include "wma/pro/pro.h"

namespace olmk::wma {

namespace {

bool pure_lossless(const AudObj *o) { return o->pro != nullptr && o->pro->pure_lossless; }

// The message goes to standard output and the code comes back as the return value, so a check in
// v3_tiling can report and leave in one statement.
int32_t broken(const char *msg) {
  std::puts(msg);
  return kErrBrokenFrame;
}

}  // namespace

// Runs once per frame, in kFhNew. It must not run again while a tiling is on hold, because
// v3_tiling works out how far it got from these two fields.
void v3_tiles_begin(DecCtx *ctx) {
  for (int c = 0; c < ctx->obj->channels; ++c) {
    ctx->pc[c].cfg->count = 0;
    ctx->pc[c].cfg->assigned = 0;
  }
}

// Each pass finds the channels filled least so far, reads one tile size and gives it to some or
// all of them, until N samples are covered in each channel. Progress lives in cfg->count,
// cfg->assigned and *shared, so a call that returned kErrOnHold is simply repeated.
int32_t v3_tiling(DecCtx *ctx, int32_t max_sfrm, bool lossless_sizes, uint8_t *shared) {
  const AudObj *o = ctx->obj;
  const int32_t C = o->channels, N = o->frame, M = max_sfrm;
  if (M < 1 || C < 1 || C > 32 || N / M < 1) return kErrBrokenFrame;
  const int32_t minsz = N / M;
  kcmn_bsr *r = &ctx->pkt.r;
  // With one sub-frame per frame there is nothing to choose, so no bit is read.
  if (M == 1) {
    for (int c = 0; c < C; ++c) {
      SfrmConfig *sc = ctx->pc[c].cfg;
      sc->sizes[0] = static_cast<int16_t>(N);
      sc->count = 1;
      sc->assigned = 0;
    }
    return 0;
  }
  // Size codes: plain w bits, or for lossy 4 and 16 sub-frames a flag for
  // the full size followed by `extra` bits.
  int32_t w = 0, extra = 0;
  if (lossless_sizes) w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(M - 1))) + 1;
  else if (M == 4) extra = 1;
  else if (M == 16) extra = 2;
  else w = static_cast<int32_t>(kwmad_log2(kwmad_log2(static_cast<uint32_t>(M)))) + 1;
  // Lossy examples: for M = 16 a 0 flag means N, and a 1 flag with two more bits gives codes 1 to
  // 4, N/2 down to N/16. For M = 4 the flag and one bit reach N/4.
  const int32_t code_w = extra ? extra + 1 : w;
  int32_t missing = N * C;
  // The remainder is rebuilt from assigned on entry, which is what lets a held call go on at the
  // next tile.
  for (int c = 0; c < C; ++c) missing -= ctx->pc[c].cfg->assigned;
  while (missing >= 1) {
    // The check covers the most a pass can read: the size code, the shared flag and one mask bit
    // per channel. Nothing is consumed before it, so a pass is done whole or repeated whole.
    if (bits_avail(ctx->pkt) < code_w + 1 + C) return kErrOnHold;
    // Only the first pass of a frame sees the full N * C missing. Later passes and resumed calls
    // use the flag kept by the caller.
    if (missing == N * C) *shared = static_cast<uint8_t>(kcmn_bsr_read1(r));
    int32_t mn = N;
    for (int c = 0; c < C; ++c) mn = ctx->pc[c].cfg->assigned < mn ? ctx->pc[c].cfg->assigned : mn;
    uint32_t contained = 0, cand = 0;
    int32_t k = 0;
    for (int c = 0; c < C; ++c)
      if (ctx->pc[c].cfg->assigned == mn) {
        cand |= 1u << c;
        ++k;
      }
    bool read_set = false;
    if (*shared) {
      // With the shared flag the channels advance in step, so the candidates are the whole set and
      // no mask is coded.
      k = C;
      contained = cand;
    } else if (k <= 1) {
      contained = cand;
    } else {
      read_set = true;
    }
    int32_t size;
    // When the rest allows only the smallest tile, neither mask nor size is in the stream. With N
    // = 2048, M = 16 and two channels at 1920, missing is 256, k is 2, and 256 / 2 = 128 equals
    // minsz.
    if (missing / k == minsz) {
      size = minsz;
      contained = cand;
    } else {
      if (read_set) {
        // The first candidate takes the most significant bit.
        uint64_t bits = 0;
        // Up to 32 mask bits are taken in reads of at most 24; k = 32 takes 24 and then 8.
        for (int32_t left = k; left > 0;) {
          const int32_t n = left > 24 ? 24 : left;
          bits = (bits << n) | kcmn_bsr_read(r, n);
          left -= n;
        }
        int32_t b = k - 1;
        for (int c = 0; c < C; ++c)
          if (cand & (1u << c)) {
            if ((bits >> b) & 1u) contained |= 1u << c;
            --b;
          }
      }
      uint32_t code;
      if (extra == 0) code = kcmn_bsr_read(r, w);
      else code = kcmn_bsr_read1(r) ? 1u + kcmn_bsr_read(r, extra) : 0u;
      // With N = 2048 and minsz 128, lossless code 3 gives 128 * 4 = 512, while lossy code 2 gives
      // 2048 >> 2 = 512.
      size = lossless_sizes ? minsz * static_cast<int32_t>(code + 1) : N >> code;
    }
    if (size < minsz || size > N) return broken("We encountered a bit stream corruption!");
    const int32_t before = missing;
    for (int c = 0; c < C; ++c) {
      SfrmConfig *sc = ctx->pc[c].cfg;
      if (sc->count > 32) return broken("We encountered a bit stream corruption!");
      if (!(contained & (1u << c))) continue;
      // A channel holds at most 32 tiles; the test stands before the write to sizes.
      if (sc->count >= 32) return broken("We encountered a bitstream corruption!");
      sc->sizes[sc->count] = static_cast<int16_t>(size);
      ++sc->count;
      sc->assigned = static_cast<int16_t>(sc->assigned + size);
      missing -= size;
      if (missing < 0 || sc->assigned > N) return broken("We encountered bit stream corruption!");
    }
    // A coded mask may select no channel. Then missing has not shrunk, and without this test the
    // loop could go on without progress.
    if (missing >= before) return broken("We encountered a bit stream corruption!");
  }
  for (int c = 0; c < C; ++c) ctx->pc[c].cfg->assigned = 0;
  return 0;
}

// A state machine over ctx->hdr_state. A state moves on only after its field was read whole, so
// kErrOnHold leaves the position for the next call. At the end the state stays kFhDone, and the
// caller has to set kFhNew before the next frame.
int32_t v3_frame_header(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  V3Frame &f = ctx->v3f;
  kcmn_bsr *r = &ctx->pkt.r;
  if (o->version != 3 || o->frame < 2) return kErrBrokenFrame;
  const bool lossless = pure_lossless(o);
  const int32_t skip_w = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(2 * o->frame)));
  // Wide enough for the bit count of a whole packet: block_align 512 is 4096 bits, log2 is 12, and
  // the length takes 13 bits.
  const int32_t len_w = static_cast<int32_t>(kwmad_log2(8u * static_cast<uint32_t>(o->block_align))) + 1;
  if (lossless) f.end_skip = 0;
  for (;;) {
    switch (ctx->hdr_state) {
      case kFhNew:
        v3_tiles_begin(ctx);
        ctx->hdr_state = kFhLength;
        break;
      case kFhLength:
        if (o->enc_options & 0x40u) {
          if (bits_avail(ctx->pkt) < len_w) return kErrOnHold;
          f.frame_bits = static_cast<int32_t>(kcmn_bsr_read(r, len_w));
        }
        ctx->hdr_state = kFhTiling;
        break;
      case kFhTiling: {
        const int32_t e = v3_tiling(ctx, o->max_sfrm, lossless, &f.shared);
        if (e != 0) return e;
        // Called on leaving the tiling state, not in kFhFoldDown, since that state is entered
        // again after a hold and would restart the matrix from its first step.
        fold_down_begin(ctx);
        ctx->hdr_state = kFhFoldDown;
        break;
      }
      case kFhFoldDown: {
        const int32_t e = fold_down_read(ctx);
        if (e != 0) return e;
        ctx->hdr_state = kFhDrc;
        break;
      }
      case kFhDrc:
        if (o->enc_options & 0x80u) {
          if (bits_avail(ctx->pkt) < 8) return kErrOnHold;
          f.drc = static_cast<uint8_t>(kcmn_bsr_read(r, 8));
        }
        ctx->hdr_state = kFhSkipPresent;
        break;
      case kFhSkipPresent:
        if (bits_avail(ctx->pkt) < 1) return kErrOnHold;
        f.start_skip_flag = 0;
        f.end_skip_flag = 0;
        // A 0 bit jumps past both skip fields; the flags cleared above then say that neither was
        // coded.
        ctx->hdr_state = kcmn_bsr_read1(r) ? kFhStartSkipFlag : kFhStartAdjust;
        break;
      case kFhStartSkipFlag:
        if (bits_avail(ctx->pkt) < 1) return kErrOnHold;
        f.start_skip_flag = kcmn_bsr_read1(r);
        ctx->hdr_state = f.start_skip_flag ? kFhStartSkip : kFhEndSkipFlag;
        break;
      case kFhStartSkip:
        if (bits_avail(ctx->pkt) < skip_w) return kErrOnHold;
        f.start_skip = static_cast<int32_t>(kcmn_bsr_read(r, skip_w));
        ctx->hdr_state = kFhEndSkipFlag;
        break;
      case kFhEndSkipFlag:
        if (bits_avail(ctx->pkt) < 1) return kErrOnHold;
        f.end_skip_flag = kcmn_bsr_read1(r);
        ctx->hdr_state = f.end_skip_flag ? kFhEndSkip : kFhStartAdjust;
        break;
      case kFhEndSkip:
        if (bits_avail(ctx->pkt) < skip_w) return kErrOnHold;
        f.end_skip = static_cast<int32_t>(kcmn_bsr_read(r, skip_w));
        ctx->hdr_state = kFhStartAdjust;
        break;
      case kFhStartAdjust: {
        // Samples of the stream's start still to drop when this frame
        // begins: the overlap of the previous frame's last sub-frames and
        // this frame's first ones covers half of it.
        const int32_t adj = kwmadp_cont_dec_adj(o);
        for (int c = 0; adj > 0 && c < o->channels && c < 8; ++c)
          o->out_start[c] = o->out_start[c] > adj ? o->out_start[c] - adj : 0;
        // The reconstruction processor's output runs behind the base layer's
        // by its tiles' overlap: the count left is taken on its time base.
        if (o->out_start[0] > 0) {
          const int32_t lag = plus_recon_drop_adj(o);
          for (int c = 0; lag != 0 && c < o->channels && c < 8; ++c) {
            // The lag is signed: with 100 samples left, a lag of 300 gives 0 and a lag of -300
            // gives 400. The subtraction is done in 64 bits so that it can be clamped to the
            // 32-bit range.
            const int64_t left = static_cast<int64_t>(o->out_start[c]) - lag;
            o->out_start[c] = static_cast<int32_t>(left < 0 ? 0 : (left > INT32_MAX ? INT32_MAX : left));
          }
        }
        ctx->hdr_state = kFhDone;
        break;
      }
      case kFhDone:
        o->end_skip = f.end_skip;
        return 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

}  // namespace olmk::wma
