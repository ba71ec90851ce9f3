// Delivery bookkeeping of the reconstruction processor: how many samples per
// channel have every overlapping tile reconstructed.
#include <algorithm>
#include <cstring>

#include "wma/pro_ext/recon_proc.h"

namespace olmk::wma {

// Counts reconstructed samples, hands them out as packed PCM and moves the ring of tiles forward
// as they are consumed. The ready count adds the second half of each tile to the first half of its
// successor, because samples count once both overlapping tiles are there. Delivery drains what
// each channel has pending and, when the request is not yet met, processes the next tile and frees
// what lies behind it. At the end of a stream the count comes from the decoded end position, and
// the last tiles are trimmed to it.
int32_t kwmadp_chex_get_smpls_rdy(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return 0;
  const int32_t n = std::min(rp->rfx_assigned, rp->E);
  int32_t s = kwmadp_chex_off_set_buf(rp, rp->rfx, -n);
  int32_t p = kwmadp_chex_off_set_buf(rp, s, -1);
  int32_t sum = 0, f, l;
  kwmadp_chex_tile *t = &rp->ring[rp->rfx];
  for (int32_t i = 0; i < n; ++i) {
    if (!kwmadp_chex_tile_not_in_use(&rp->ring[p])) sum += kwmadp_chex_get_2nd_half_pts(&rp->ring[p], &f, &l);
    if (!kwmadp_chex_tile_not_in_use(&rp->ring[s])) sum += kwmadp_chex_get_1st_half_pts(&rp->ring[s], &f, &l);
    t = &rp->ring[s];
    p = s;
    s = kwmadp_chex_off_set_buf(rp, s, 1);
  }
  rp->ready = sum;
  if (rp->end) {
    const int32_t v = rp->decoded_end[0] - rp->end_trim - rp->synth_pos;
    rp->ready = v;
    // r becomes the number of samples left, counted from the last tile reached above. The tile in
    // which it runs out is cut there, and later ones become empty: 500 left in a tile valid from 0
    // to 2048 sets last_valid to 500.
    int32_t r = v - sum;
    if (!kwmadp_chex_tile_not_in_use(t)) r += kwmadp_chex_get_1st_half_pts(t, &f, &l);
    for (int32_t guard = 0; t && !kwmadp_chex_tile_not_in_use(t) && guard < rp->E; ++guard) {
      if (r <= t->last_valid) t->last_valid = std::max(t->first_valid, r);
      r -= t->last_valid - t->first_valid;
      t = kwmadp_chex_next_tile(rp, t);
    }
  }
  if (rp->ready < 0) rp->ready = 0;
  return rp->ready;
}

}  // namespace olmk::wma

namespace olmk::wma {

namespace {

// Words readable from a channel's first undelivered sample to its buffer's end.
int64_t room(const kwmadp_recon_proc *rp, int32_t c) {
  const int32_t *p = rp->ch[c].undelivered;
  const int32_t *o = rp->ch[c].out;
  // The undelivered pointer may lie in the channel's own buffer or in the shared rebuilt output.
  // In neither, zero stops delivery from it.
  if (p >= o && p <= o + rp->buf_len) return (o + rp->buf_len) - p;
  const int32_t *r = rp->rebuilt_out;
  const int32_t *re = r + static_cast<size_t>(rp->L) * static_cast<size_t>(rp->channels);
  if (p >= r && p <= re) return re - p;
  return 0;
}

void refresh_max_start_band(ReconEnv *env) {
  if (!env->chex_on || !env->chex) return;
  kwmadp_chex_state *c = env->chex;
  c->max_start_band = std::max({0, c->start_band_hist[0], c->start_band_hist[1], c->start_band_hist[2],
                                c->start_band_hist[3]});
}

}  // namespace

// Acknowledges up to 65535 produced samples at once. Both counters drop by wrap together, so their
// difference is unchanged.
int32_t kwmadp_chex_au_get_pcm(ReconEnv *env, uint32_t *count) {
  const uint32_t n = (env->produced - env->consumed) & 0xFFFFu;
  *count = n;
  env->consumed += n;
  if (env->wrap && env->consumed >= env->wrap) {
    env->consumed -= env->wrap;
    env->produced -= env->wrap;
  }
  if (env->out_state == kOutPending) env->out_state = kOutAcknowledged;
  return 0;
}

// Drops samples that were not fetched and recounts. The state stays at delivery while samples
// remain and otherwise returns to reading frames.
int32_t kwmadp_chex_end_dec_data(ReconEnv *env, uint16_t *samples) {
  if (env->dec_state != kDsDeliver) return 0;
  uint32_t discarded;
  kwmadp_chex_au_get_pcm(env, &discarded);
  const uint16_t n = static_cast<uint16_t>(kwmadp_chex_get_smpls_rdy(env));
  *samples = n;
  env->dec_state = n ? kDsDeliver : kDsFrames;
  return 0;
}

// count holds the request on entry and the samples per channel delivered on return, also when
// processing a tile fails midway. Before that it is zeroed, so invalid arguments report none.
int32_t kwmadp_chex_get_pcm(ReconEnv *env, uint32_t *count, uint8_t *dst, uint32_t bytes, uint16_t out_channels) {
  kwmadp_recon_proc *rp = env->rp;
  const uint32_t request = *count;
  *count = 0;
  if (!rp || out_channels < 1 || out_channels > rp->channels || env->out_bytes < 1) return kErrInvalidArg;
  // Capacity is counted in samples per channel, not bytes.
  int64_t capacity = (bytes / static_cast<uint32_t>(env->out_bytes)) / out_channels;
  int64_t n = std::min<int64_t>({request, capacity, rp->ready, 32767});
  refresh_max_start_band(env);
  int32_t result = 0;
  while (n > 0) {
    int64_t k = n;
    // Never more than a channel's buffer holds behind its first undelivered
    // sample, whatever the pending count says (a damaged stream can make it
    // count samples that several tiles wrote over one another).
    for (int32_t c = 0; c < out_channels; ++c) k = std::min<int64_t>({k, rp->pending[c], room(rp, c)});
    if (k < 0) k = 0;
    // Without pending samples no packing can progress; the next tile supplies them.
    int64_t write = k;
    // Packing works in blocks of 16. For k = 100, 112 are written if the destination and all
    // channel buffers have room, but only 100 are counted and the next block overwrites the
    // surplus. Otherwise k and n drop to 96 and the loop ends after this block.
    if (k > 0 && (k & 15)) {
      const int64_t k16 = (k + 15) & ~static_cast<int64_t>(15);
      int64_t fits = capacity;
      for (int32_t c = 0; c < out_channels; ++c) fits = std::min(fits, room(rp, c));
      if (k16 <= fits) {
        write = k16;
      } else {
        write = k = k16 - 16;
        n = k16 - 16;
      }
    }
    if (write > 0) {
      int32_t *ptrs[32];
      for (int32_t c = 0; c < out_channels; ++c) ptrs[c] = rp->ch[c].read = rp->ch[c].undelivered;
      // The environment shows the requested channel count only during packing and gets its own
      // back afterwards.
      const uint16_t saved = env->channels;
      env->channels = out_channels;
      if (env->out_bits == 16) {
        if (rp->k.pack16) rp->k.pack16(rp->k.obj, ptrs, static_cast<int32_t>(write), out_channels, env->stride_extra, dst);
      } else if (rp->k.pack24) {
        rp->k.pack24(rp->k.obj, ptrs, static_cast<int32_t>(write), out_channels, env->stride_extra, dst);
      }
      env->channels = saved;
    }
    n -= k;
    capacity -= k;
    for (int32_t c = 0; c < out_channels; ++c) {
      rp->pending[c] -= static_cast<int32_t>(k);
      rp->ch[c].read += k;
      rp->ch[c].undelivered += k;
    }
    rp->ready -= static_cast<int32_t>(k);
    *count += static_cast<uint32_t>(k);
    if (n <= 0) break;
    // The request is not yet met, so the next tile is processed against its predecessor. Only
    // after that may the ring advance and the older data be freed.
    kwmadp_chex_tile *t = &rp->ring[rp->process];
    kwmadp_chex_tile *prev = &rp->ring[kwmadp_chex_off_set_buf(rp, rp->process, -1)];
    if ((result = kwmadp_chex_process_tile(env, t, prev)) < 0) return result;
    dst += static_cast<size_t>(k) * out_channels * static_cast<size_t>(env->out_bytes);
    rp->process = kwmadp_chex_off_set_buf(rp, rp->process, 1);
    chex_free_recon_past(rp, t);
  }
  // Nothing is ready although assigned tiles are still unprocessed, so the count and the ring
  // disagree.
  if (rp->ready == 0 && rp->rfx != rp->process && !rp->end) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  return result;
}

// Normally processes the tiles up to rfx. When flushing it runs to add and reconstructs nothing:
// histories and buffers are cleared, and each tile is only released and its duration added to
// synth_pos.
int32_t kwmadp_recon_proc_unprocessed_tiles(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp || rp->restart) return 0;
  int32_t s = rp->process, e;
  const bool flush = rp->end != 0;
  if (!flush) {
    e = rp->rfx;
  } else {
    e = rp->add;
    std::memset(rp->history, 0, sizeof(rp->history));
    rp->rfx = e;
    kwmadp_chex_clr_reverb_his(env);
    if (env->chex_on) {
      kwmadp_chex_tile *b = &rp->ring[kwmadp_chex_off_set_buf(rp, e, -1)];
      kwmadp_chex_rel_cx_code_anchor(b);
      b->since_anchor = 0;
    }
    std::memset(rp->copy, 0, sizeof(int32_t) * static_cast<size_t>(rp->L));
    for (int32_t c = 0; c < rp->channels; ++c) {
      std::memset(rp->ch[c].out, 0, sizeof(int32_t) * static_cast<size_t>(rp->buf_len));
    }
  }
  // The ring may have wrapped between s and e; E is added to get the true distance.
  int32_t count = e - s;
  if (count < 0) count += rp->E;
  int32_t prev = kwmadp_chex_off_set_buf(rp, s, -1);
  refresh_max_start_band(env);
  int32_t r = 0;
  for (int32_t i = 0; i < count; ++i) {
    kwmadp_chex_tile *t = &rp->ring[s];
    if (kwmadp_chex_tile_not_in_use(t)) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    if (!flush) {
      if ((r = kwmadp_chex_process_tile(env, t, &rp->ring[prev])) < 0) return r;
    } else {
      if (env->rfx_on) {
        if (env->chex_on) {
          // The tile and its successor are marked as transformed before the release call, since no
          // transform will run for them in a flush.
          t->status |= kTileMltProc;
          kwmadp_rfx_release_tiles(rp, t);
          if (kwmadp_chex_tile *n = kwmadp_chex_next_tile(rp, t)) {
            n->status |= kTileMltProc;
            kwmadp_rfx_release_tiles(rp, n);
          }
        } else {
          kwmadp_rfx_release_tiles(rp, t);
        }
      }
      // A tile advances the position by half of itself and half of its predecessor: sizes 1024 and
      // 2048 give 1536.
      rp->synth_pos += (t->size + t->prev_size) / 2;
    }
    chex_free_recon_past(rp, t);
    prev = s;
    s = kwmadp_chex_off_set_buf(rp, s, 1);
    // Updated on each pass, so after an error process still points at the tile that failed.
    rp->process = s;
  }
  rp->process = s;
  return flush ? 0 : r;
}

}  // namespace olmk::wma
