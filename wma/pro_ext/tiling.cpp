// Super-frame tiling: base tiles from the sub-frame layout, the frame's
// reconstruction tiles in the ring, channel groups, closing of a base tile,
// trimming at a stream's ends and shifts of the time base.
#include <algorithm>

#include "wma/pro_ext/recon_proc.h"

namespace olmk::wma {

namespace {

// The layout after channel extension is in force while the tiles are laid out.
struct PostLayout {
  ReconEnv *env;
  uint16_t channels;
  uint32_t mask;
  // Swaps the post-extension channel count and mask into env and keeps the old pair, which the
  // destructor puts back on every way out of the scope, the error returns included.
  explicit PostLayout(ReconEnv *e) : env(e), channels(e->channels), mask(e->channel_mask) {
    e->channels = e->post_channels;
    e->channel_mask = e->post_mask;
  }
  ~PostLayout() {
    env->channels = channels;
    env->channel_mask = mask;
  }
};

// Adding E after the first remainder and reducing again makes negative offsets wrap as well: with
// E = 8, cursor 1 and i = -3, the remainder -2 becomes entry 6.
kwmadp_chex_tile *at(kwmadp_recon_proc *rp, int32_t cursor, int32_t i) {
  return &rp->ring[((cursor + i) % rp->E + rp->E) % rp->E];
}

int32_t advance(const kwmadp_recon_proc *rp, int32_t cursor, int32_t by) {
  return ((cursor + by) % rp->E + rp->E) % rp->E;
}

}  // namespace

// Merges the per-channel sub-frame lists into base tiles by repeatedly taking the earliest
// unfinished position. For a frame of 2048 with channel 0 as one 2048 and channel 1 as two 1024s,
// the result is a 2048 tile for channel 0, then 1024 tiles for channel 1 at 0 and at 1024. The
// total counts samples over all the channels, so it starts at 4096 here.
void kwmadp_conv_sfrm_config_to_tile_config(ReconEnv *env) {
  const int32_t n = std::min<int32_t>(env->coded_channels, 32);
  const int32_t F = env->frame;
  int32_t pos[32] = {}, idx[32] = {};
  int64_t total = static_cast<int64_t>(F) * n;
  int32_t count = 0;
  while (total > 0 && count < env->tiles_cap) {
    int32_t p = F, first = -1;
    for (int32_t c = 0; c < n; ++c) {
      // Since p starts at F, a channel that has filled its frame is not picked, and the strict
      // comparison gives ties to the lowest channel, whose size then decides the tile.
      if (pos[c] < p && idx[c] < env->sfrm_counts[c]) {
        p = pos[c];
        first = c;
      }
    }
    // The sub-frame lists ran out before filling the frame; the tiles found so far are kept.
    if (first < 0) break;
    const int32_t s = env->sfrm_sizes[first][idx[first]];
    if (s <= 0) break;  // a zero size would never finish the frame
    kwmadp_tile_config &tc = env->tiles[count];
    tc = kwmadp_tile_config{};
    for (int32_t c = 0; c < n; ++c) {
      // A channel joins only if its next sub-frame has both the same start and the same size. When
      // several join, channel and sfrm end up describing the highest of them, while mask names
      // them all.
      if (pos[c] == p && idx[c] < env->sfrm_counts[c] && env->sfrm_sizes[c][idx[c]] == s) {
        tc.mask |= 1u << c;
        tc.channel = c;
        tc.sfrm = static_cast<uint32_t>(idx[c]);
        ++tc.channels;
        pos[c] += s;
        ++idx[c];
        total -= s;
      }
    }
    tc.size = static_cast<uint32_t>(s);
    tc.start = static_cast<uint32_t>(p);
    tc.fex_start = env->sample_rate / 2;
    ++count;
  }
  env->base_tiles = count;
}

// Groups the speakers in the channel mask by the fixed pairs, then gives each remaining speaker a
// group of its own. The groups are formed on speaker bits but returned as channel-index bits.
int32_t chex_set_ch_grps(const ReconEnv *env, uint32_t *masks) {
  static const uint32_t kPairs[8][2] = {{0x1, 0x2},     {0x4, 0x100},   {0x8, 0},         {0x10, 0x20},
                                        {0x40, 0x80},   {0x200, 0x400}, {0x1000, 0x4000}, {0x8000, 0x20000}};
  const uint32_t M = env->channel_mask;
  uint32_t spk[kMaxGroups];
  int32_t n = 0;
  uint32_t covered = 0;
  for (const auto &p : kPairs) {
    const uint32_t g = M & (p[0] | p[1]);
    covered |= p[0] | p[1];
    if (g) spk[n++] = g;
  }
  for (int32_t b = 0; b < 32 && n < kMaxGroups; ++b) {
    const uint32_t bit = 1u << b;
    if ((M & bit) && !(covered & bit)) spk[n++] = bit;
  }
  for (int32_t g = 0; g < n; ++g) {
    uint32_t out = 0;
    int32_t cnt = 0;
    // A channel's index is the rank of its speaker bit among the set bits. With mask 0x60F and six
    // channels, the pair 0x600 holds ranks 4 and 5, so its group mask is 0x30.
    for (int32_t b = 0; b < 32 && cnt < env->channels; ++b) {
      const uint32_t bit = 1u << b;
      if (!(M & bit)) continue;
      if (spk[g] & bit) out |= 1u << cnt;
      ++cnt;
    }
    masks[g] = out;
  }
  return n;
}

// Fills one ring entry and links it to the entry before it. Tiles have to be added in playing
// order, because start, seq, prev_size and index are all derived from the predecessor.
void chex_add_tile(ReconEnv *env, kwmadp_recon_proc *rp, int32_t /*index*/, int32_t slot, int32_t size, int32_t offset,
                   uint32_t mask, bool equal) {
  kwmadp_chex_tile *prev = &rp->ring[kwmadp_chex_off_set_buf(rp, slot, -1)];
  kwmadp_chex_tile *t = &rp->ring[slot];
  const int32_t F = env->frame;
  // A tile's right-hand neighbour is not known when the tile is added, so its next_size is filled
  // in by the call that adds the following tile.
  prev->next_size = size;
  t->mask = mask;
  t->prev_size = prev->size;
  t->size = size;
  t->offset = offset;
  t->coding_fex = env->fex_on;
  if (equal) t->next_size = 0;
  if (!rp->restart) {
    t->start = prev->start + prev->size;
    t->seq = prev->seq + 1;
    prev->status |= kTileNextKnown;
  } else {
    t->seq = 0;
  }
  t->status = kTileAdd;
  t->cx_coded = 0;
  t->index = offset ? prev->index + 1 : 0;
  t->groups = env->cx_coded == 1 ? chex_set_ch_grps(env, t->grp_mask) : 0;
  const int32_t t0 = env->start_trim_flag ? env->start_trim - F / 2 : 0;
  // Clips the start trim to this tile. With a frame of 2048 and start_trim 1792, t0 is 768, so
  // tiles of 512 get first_valid 512 (nothing valid), 256, then 0.
  t->first_valid = std::min(std::max(t0 - offset, 0), size);
  t->last_valid = size;
  rp->end = 0;
  rp->end_trim = env->end_trim;
  if (env->end_trim_flag && t->index == rp->frame_tiles - 1) {
    t->status |= kTileLast;
    rp->end = 1;
  }
  rp->restart = 0;
  rp->end_last[0] = rp->end_last[1] = t->start + size;
  // Two successive last tiles are an error in the unequal layouts. The function returns nothing,
  // so the failure is left in rp->fail for kwmadp_chex_init_sfrm_tiling_info to report.
  if ((t->status & kTileLast) && (prev->status & kTileLast) && !equal) rp->fail = kErrBrokenFrame;
}

void chex_add_all_frm_tiles(ReconEnv *env, int32_t slot, int32_t count, uint32_t mask) {
  kwmadp_recon_proc *rp = env->rp;
  if (count <= 0) return;
  const int32_t size = env->frame / count;
  for (int32_t i = 0; i < count; ++i) {
    chex_add_tile(env, rp, i, kwmadp_chex_off_set_buf(rp, slot, i % rp->E), size, i * size, mask, true);
  }
  rp->tiles_added += count;
}

// Adds up base tile sizes and cuts the sum greedily into the largest tiles that fit, halving from
// L down to min_tile. With L = 2048 and min_tile = 512, base tiles of 256, 256 and 1536 give
// nothing, then 512, then 1024 and 512; what is too small to cut is carried to the next base tile.
int32_t chex_add_frm_tiles_match_with_base_small_size(ReconEnv *env, int32_t slot, uint32_t mask) {
  kwmadp_recon_proc *rp = env->rp;
  kwmadp_conv_sfrm_config_to_tile_config(env);
  int32_t carry = 0, offset = 0, n = 0;
  // A frame holds at most T tiles; the ring keeps room for the previous frame's.
  const int32_t cap = rp->T;
  for (int32_t b = 0; b < env->base_tiles; ++b) {
    carry += static_cast<int32_t>(env->tiles[b].size);
    for (int32_t size = rp->L; size >= rp->min_tile && size > 0; size >>= 1) {
      while (carry >= size && n < cap) {
        chex_add_tile(env, rp, n, kwmadp_chex_off_set_buf(rp, slot, n), size, offset, mask, false);
        carry -= size;
        offset += size;
        ++n;
      }
    }
  }
  rp->tiles_added += n;
  return n;
}

// Lays out m blocks of L samples, each as one tile or, where split is set, as two halves.
int32_t chex_add_frm_tiles_arbitrary(ReconEnv *env, int32_t slot, uint32_t mask) {
  kwmadp_recon_proc *rp = env->rp;
  int32_t n = 0, offset = 0;
  for (int32_t i = 0; i < rp->m; ++i) {
    const int32_t parts = rp->split[i] ? 2 : 1;
    const int32_t size = rp->L / parts;
    for (int32_t j = 0; j < parts; ++j) {
      chex_add_tile(env, rp, n, kwmadp_chex_off_set_buf(rp, slot, n), size, offset, mask, false);
      offset += size;
      ++n;
    }
  }
  rp->tiles_added += n;
  return n;
}

// Prepares the tiling for one base tile. The frame's reconstruction tiles are added only with its
// last base tile; earlier ones just count what has become decodable. The cursors stay put until
// kwmadp_chex_end_sfrm_tiling_inf moves them by the counts gathered here.
int32_t kwmadp_chex_init_sfrm_tiling_info(ReconEnv *env, int32_t base_tile) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return 0;
  PostLayout layout(env);
  rp->tiles_added = 0;
  const bool last = base_tile == env->base_tiles - 1;
  if (last) {
    const uint32_t mask = env->channels >= 32 ? 0xFFFFFFFFu : (1u << env->channels) - 1;
    rp->fail = 0;
    int32_t n;
    if (rp->mode == 0) {
      chex_add_all_frm_tiles(env, rp->add, rp->m, mask);
      n = rp->m;
    } else if (rp->mode == 1) {
      n = chex_add_frm_tiles_match_with_base_small_size(env, rp->add, mask);
    } else {
      n = chex_add_frm_tiles_arbitrary(env, rp->add, mask);
    }
    // The last four frames' tile counts are kept in a small ring; reading at slot + 3, modulo 4,
    // gives the newest one.
    rp->history[rp->history_slot] = n;
    rp->history_slot = (rp->history_slot + 1) & 3;
    if (rp->fail < 0) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    // While tiles are being added, frame_tiles still holds the previous call's count, so the test
    // in chex_add_tile can miss the final tile. In that case it is marked here.
    if (env->end_trim_flag && !rp->end && n > 0) {
      at(rp, rp->add, n - 1)->status |= kTileLast;
      rp->end = 1;
    }
  }
  if (env->chex) env->chex->groups = env->chex_on ? chex_set_ch_grps(env, env->chex->grp_mask) : 0;
  const int32_t n = rp->history[(rp->history_slot + 3) & 3];
  kwmadp_conv_sfrm_config_to_tile_config(env);
  rp->frame_tiles = last ? n : 0;
  rp->decode_count = 0;
  if (base_tile >= 0 && base_tile < env->base_tiles) {
    const kwmadp_tile_config &bt = env->tiles[base_tile];
    const int32_t end = env->frame_pos + static_cast<int32_t>(bt.start + bt.size);
    kwmadp_chex_tile *t = &rp->ring[rp->decode];
    if (!kwmadp_chex_tile_not_in_use(t)) {
      // Counts the tiles that end no later than this base tile. With frame_pos 4096 and a base
      // tile of 1024 at 0, two tiles of 512 starting at 4096 qualify.
      while (t && t->start + t->size <= end && rp->decode_count < rp->E) {
        ++rp->decode_count;
        t = kwmadp_chex_next_tile(rp, t);
      }
    }
  }
  // Each successful call has to be closed by kwmadp_chex_end_sfrm_tiling_inf, which clears this
  // flag, before the next one.
  if (rp->tiling_done) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  rp->rfx_slots = 0;
  rp->rfx_assigned = rp->rfx_assigned2 = 0;
  if (last) {
    kwmadp_chex_tile *t = &rp->ring[rp->rfx];
    if (kwmadp_chex_tile_not_in_use(t)) t = nullptr;
    kwmadp_chex_tile *last_given = nullptr;
    int32_t fresh = 0;
    // Every tile before the frame's own first one has its whole window
    // decoded by now. (Testing the offset within its frame instead would stop
    // at an earlier frame's first tile that was not assigned, and with tiles
    // of half a frame or more no tile would ever be assigned again.)
    const kwmadp_chex_tile *frame_first = &rp->ring[rp->add];
    while (t && t != frame_first && rp->rfx_slots < rp->rfx_pool_size) {
      kwmadp_rfx_set_recon_tile_info(rp, t);
      ++rp->rfx_slots;
      last_given = t;
      t = kwmadp_chex_next_tile(rp, t);
    }
    // A tile's window reaches at most half its size into the next tile, hence the factor 3/2. With
    // a frame of 2048 and tiles of 256, offsets 0, 256 and 512 pass (the last gives 896) and 768
    // fails with 1152 against 1024.
    while (t && rp->rfx_slots < rp->rfx_pool_size && t->offset + (3 * t->size) / 2 <= env->frame / 2) {
      kwmadp_rfx_set_recon_tile_info(rp, t);
      ++rp->rfx_slots;
      ++fresh;
      last_given = t;
      t = kwmadp_chex_next_tile(rp, t);
    }
    rp->rfx_assigned = rp->rfx_assigned2 = rp->rfx_slots;
    // At the stream's end the tiles after the assigned ones are marked as having no such data,
    // rather than left waiting for a later frame.
    if (rp->end && n > fresh) {
      for (int32_t i = 0; i < n - fresh; ++i) at(rp, rp->rfx, rp->rfx_slots + i)->status |= kTileNoFx;
    }
    if (last_given) last_given->rfx->release = 1;
  }
  rp->tiling_done = 1;
  return 0;
}

// Closes what kwmadp_chex_init_sfrm_tiling_info opened. The marks are set first because they are
// found from cx and rfx, which move on below.
void kwmadp_chex_end_sfrm_tiling_inf(ReconEnv *env, int32_t /*base_tile*/) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp || !rp->tiling_done) return;
  for (int32_t i = 0; i < rp->frame_tiles; ++i) {
    kwmadp_chex_tile *t = at(rp, rp->cx, i);
    // A tile with neither mark would make find_target fail; kTileNoCx lets its search end there.
    if (!(t->status & kTileCode)) t->status |= kTileNoCx;
  }
  for (int32_t i = 0; i < rp->rfx_assigned; ++i) {
    kwmadp_chex_tile *t = at(rp, rp->rfx, i);
    if (!(t->status & kTileCodeFx)) t->status |= kTileNoFx;
  }
  rp->add = advance(rp, rp->add, rp->tiles_added);
  rp->cx = advance(rp, rp->cx, rp->frame_tiles);
  rp->rfx_slot = advance(rp, rp->rfx_slot, rp->rfx_slots);
  rp->rfx = advance(rp, rp->rfx, rp->rfx_assigned);
  rp->decode = advance(rp, rp->decode, rp->decode_count);
  rp->rfx_pos = 0;
  env->recon_first = 1;
  rp->tiling_done = 0;
}

void kwmadp_chex_set_no_code_cx(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return;
  for (int32_t i = 0; i < rp->frame_tiles; ++i) {
    kwmadp_chex_tile *t = at(rp, rp->cx, i);
    t->status = (t->status & ~kTileCode) | kTileNoCx;
  }
  if (rp->frame_tiles != 0 && env->chex) {
    env->chex->pending_spread = 0;
    // This is the entry just past the frame's tiles, so cx must not have been advanced yet.
    env->chex->last_anchor_tile = at(rp, rp->cx, rp->frame_tiles);
  }
}

// Leaves the assigned tiles with kTileNoFx alone, so that kwmadp_chex_process_tile skips recon_fex
// for them and does not reject them as unmarked.
void kwmadp_chex_set_no_code_rfx(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return;
  for (int32_t i = 0; i < rp->rfx_assigned2; ++i) {
    kwmadp_chex_tile *t = at(rp, rp->rfx, i);
    t->status = (t->status & ~(kTileCodeFx | kTileNoFx | kTileCodeBs)) | kTileNoFx;
  }
}

// Walks base tiles and reconstruction tiles side by side. A reconstruction tile counts as coded
// only if all the base tiles gathered for it are, and takes their lowest start: a 1024 tile over
// two 512s, one of them uncoded, gets flag 0.
void kwmadp_recon_proc_update_coding_fex_flag(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp || env->cur_base_tile < 0 || kwmadp_chex_tile_not_in_use(&rp->ring[rp->cx])) return;
  int32_t acc = 0, flag = 1, fmin = env->sample_rate / 2;
  int32_t ri = rp->cx, steps = 0;
  for (int32_t b = 0; b <= env->cur_base_tile && b < env->base_tiles; ++b) {
    const kwmadp_tile_config &bt = env->tiles[b];
    acc += static_cast<int32_t>(bt.size);
    fmin = std::min(fmin, bt.fex_start);
    flag &= bt.fex_coded ? 1 : 0;
    // Free entries have size 0; a ring of them would never stop the walk.
    while (steps < rp->E && acc >= rp->ring[ri].size) {
      kwmadp_chex_tile *t = &rp->ring[ri];
      t->coding_fex = static_cast<uint8_t>(flag);
      t->fex_start = fmin;
      acc -= t->size;
      ri = advance(rp, ri, 1);
      ++steps;
      // The gathered values are reset only where both tilings share a boundary; otherwise the base
      // tile that straddles it also counts for the next reconstruction tile.
      if (acc == 0) {
        flag = 1;
        fmin = env->sample_rate / 2;
      }
    }
  }
}

void kwmadp_chex_adj_tile_start_end(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp || !env->start_offsets) return;
  const int32_t n = std::min(rp->history[(rp->history_slot + 3) & 3], rp->E);
  const int32_t s0 = env->start_offsets[0] - env->frame / 2;
  for (int32_t i = 0; i < n; ++i) {
    // The add cursor already stands past the newest frame's tiles, so they are reached by counting
    // back from it.
    kwmadp_chex_tile *t = at(rp, rp->add, i - n);
    t->first_valid = std::min(std::max(s0 - t->offset, 0), t->size);
  }
}

// Returns the distance from the first valid sample to the decoder's position plus half the longest
// first sub-frame. With frame_pos 4096, h 1024, no predecessor and a tile at 4096 whose
// first_valid is 512, that is 5120 - 4608 = 512.
int32_t kwmadp_recon_proc_dec_adj(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return 0;
  int32_t h = 0;
  for (int32_t c = 0; c < env->coded_channels; ++c) {
    if (env->sfrm_counts[c] > 0) h = std::max<int32_t>(h, env->sfrm_sizes[c][0]);
  }
  h /= 2;
  kwmadp_chex_tile *t = &rp->ring[rp->process];
  for (int32_t guard = 0; guard < rp->E; ++guard) {
    if (!t || kwmadp_chex_tile_not_in_use(t)) return 0;
    // Tiles trimmed away completely are passed over; the guard stops the walk after one round of
    // the ring.
    if (t->first_valid != t->last_valid) break;
    t = kwmadp_chex_next_tile(rp, t);
  }
  if (!t || t->first_valid == t->last_valid) return 0;
  const int32_t p = t->start + t->first_valid;
  kwmadp_chex_tile *prev = kwmadp_chex_prv_tile(rp, t);
  if (!prev) return env->frame_pos + h - p;
  int32_t f, l;
  return env->frame_pos + h + kwmadp_chex_get_2nd_half_pts(prev, &f, &l) - p;
}

void kwmadp_chex_shift_pts(ReconEnv *env, int32_t shift) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return;
  // This precedes the return for a zero shift because chex_frame_end calls here every frame,
  // mostly with 0. Subtracting one amount from all the tiles in use keeps their order.
  if (rp->ring[0].seq >= kSeqRenumber) {
    for (int32_t i = 0; i < rp->E; ++i) {
      kwmadp_chex_tile *t = &rp->ring[i];
      t->seq = kwmadp_chex_tile_not_in_use(t) ? -4 * rp->E : t->seq - kSeqRenumber;
    }
  }
  if (shift == 0) return;
  rp->total_shift += static_cast<uint64_t>(static_cast<int64_t>(shift));
  // These positions are compared with one another when a window is fetched, so they must all move
  // by the same amount; the caller moves frame_pos itself.
  for (int32_t c = 0; c < std::min<int32_t>(env->post_channels, rp->channels); ++c) {
    rp->base_pos[c] -= shift;
    rp->decoded_end[c] -= shift;
  }
  for (int32_t i = 0; i < rp->E; ++i) rp->ring[i].start -= shift;
  rp->end_last[0] -= shift;
  rp->end_last[1] -= shift;
  rp->synth_pos -= shift;
  rp->out_pos -= shift;
}

void chex_frame_end(ReconEnv *env) {
  env->frame_pos += env->frame;
  int32_t shift = 0;
  // Keeps the 32-bit positions from growing without limit: 9999000 + 2048 = 10001048 becomes 1048.
  // Exactly 10000000 is left alone, so frame_pos stays above zero after a shift.
  if (env->frame_pos >= 10000001) {
    shift = 10000000;
    env->frame_pos -= shift;
  }
  kwmadp_chex_shift_pts(env, shift);
}

}  // namespace olmk::wma
