// Reconstruction processor: sizes, creation and reset, ring arithmetic,
// readiness of a tile and the release of tiles and their shared records.
#include "wma/pro_ext/chex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace olmk::wma {

// Derives the processor's dimensions from the option word, builds its buffers, and manages the
// ring of tiles that reconstruction works through. Creation computes the sizes, allocates
// everything under env->rp and finishes with a reset, which puts cursors, positions and tiles into
// their starting state. Tiles sit in a ring of E slots, and two adjacent slots are neighbours when
// their seq values are consecutive. The readiness tests read status bits and follow that chain
// forward; the release functions follow it backward, dropping anchor reference counts and
// detaching rfx pool entries.
void recon_proc_sizes(uint32_t options, int32_t *T, int32_t *m, int32_t *anchors) {
  // Each entry is the first code of a group: the group sets T, the place within it sets m. Code 5
  // falls in group 2 (start 3), so T = 8 and m = 1 << (5 + 1 - 3) = 8. Groups 0 to 4 let m run
  // from 2 up to T; code 15 gives T = 64, m = 2.
  static const int32_t kGroupStart[6] = {0, 1, 3, 6, 10, 15};
  const int32_t k = static_cast<int32_t>((options >> 3) & 15);
  int32_t g = 0;
  while (g < 5 && k >= kGroupStart[g + 1]) ++g;
  *T = 1 << (g + 1);
  *m = 1 << (k + 1 - kGroupStart[g]);
  const int32_t a = static_cast<int32_t>((options >> 10) & 3);
  // The top selector doubles the pool once m exceeds 8: a = 3 gives 2 * 8 + 1 = 17 anchors at m =
  // 8, but 2 * 16 + 1 = 33 at m = 16.
  const int32_t A = (*m > 8 && a > 2) ? (1 << (a + 1)) : (1 << a);
  *anchors = 2 * A + 1;
}

int32_t recon_proc_create(ReconEnv *env) {
  kwmadp_recon_proc *rp = static_cast<kwmadp_recon_proc *>(std::calloc(1, sizeof(kwmadp_recon_proc)));
  if (!rp) return kErrNoMemory;
  // Attached before the other allocations so that the failure path can release a half-built
  // processor through env; calloc leaves every pointer not yet filled null.
  env->rp = rp;
  int32_t T, m, pool;
  recon_proc_sizes(env->options, &T, &m, &pool);
  const int32_t F = env->frame;
  rp->T = T;
  rp->m = m;
  rp->min_tile = F / T;
  rp->E = (3 * T) / 2 + 2;
  rp->L = F / m;
  rp->L2 = 2 * rp->L;
  // With F = 2048 and m = 8, L is 256, B is 384 + 1024 = 1408 and each channel's output buffer
  // holds 3456 words.
  rp->B = (3 * rp->L) / 2 + F / 2;
  rp->buf_len = rp->B + F;
  rp->copy_len = rp->L;
  rp->chex_on = env->chex_on;
  rp->rfx_on = env->rfx_on;
  rp->mode = env->rfx_on ? 1 : 0;
  rp->channels = std::max<int32_t>(1, std::max(env->post_channels, env->channels));
  // Zero without channel extension, which keeps the reset loop off the anchor array that is then
  // not allocated.
  rp->anchor_count = env->chex_on ? pool : 0;
  rp->rfx_pool_size = T;
  rp->ring = static_cast<kwmadp_chex_tile *>(std::calloc(static_cast<size_t>(rp->E), sizeof(kwmadp_chex_tile)));
  rp->rfx_pool = static_cast<kwmadp_rfx_tile_info *>(std::calloc(static_cast<size_t>(T), sizeof(kwmadp_rfx_tile_info)));
  rp->split = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(2 * T), 1));
  const size_t nc = static_cast<size_t>(rp->channels);
  rp->pending = static_cast<int32_t *>(std::calloc(nc, sizeof(int32_t)));
  rp->base_pos = static_cast<int32_t *>(std::calloc(nc, sizeof(int32_t)));
  rp->decoded_end = static_cast<int32_t *>(std::calloc(nc, sizeof(int32_t)));
  if (env->chex_on) {
    rp->anchors = static_cast<kwmadp_cx_anchor *>(std::calloc(static_cast<size_t>(pool), sizeof(kwmadp_cx_anchor)));
  }
  const size_t L = static_cast<size_t>(rp->L);
  rp->work = static_cast<int32_t *>(std::calloc(2 * L + 4, sizeof(int32_t)));
  rp->scratch = static_cast<int32_t *>(std::calloc(L, sizeof(int32_t)));
  rp->copy = static_cast<int32_t *>(std::calloc(L, sizeof(int32_t)));
  rp->rebuilt_out = static_cast<int32_t *>(std::calloc(L * nc, sizeof(int32_t)));
  rp->ch = static_cast<ReconChannel *>(std::calloc(nc, sizeof(ReconChannel)));
  bool ok = rp->ring && rp->rfx_pool && rp->split && rp->pending && rp->base_pos && rp->decoded_end &&
            (!env->chex_on || rp->anchors) && rp->work && rp->scratch && rp->copy && rp->rebuilt_out && rp->ch;
  for (size_t c = 0; ok && c < nc; ++c) {
    ReconChannel &ch = rp->ch[c];
    ch.out = static_cast<int32_t *>(std::calloc(static_cast<size_t>(rp->buf_len), sizeof(int32_t)));
    ch.history = static_cast<int32_t *>(std::calloc(L / 2 + 1, sizeof(int32_t)));
    ok = ch.out && ch.history;
  }
  if (!ok) {
    kwmadp_recon_proc_free(env);
    return kErrNoMemory;
  }
  kwmadp_chex_reset(env);
  return 0;
}

void kwmadp_recon_proc_free(ReconEnv *env) {
  kwmadp_recon_proc *rp = env ? env->rp : nullptr;
  if (!rp) return;
  std::free(rp->ring);
  std::free(rp->rfx_pool);
  std::free(rp->split);
  std::free(rp->pending);
  std::free(rp->base_pos);
  std::free(rp->decoded_end);
  std::free(rp->anchors);
  // The channel array itself may be missing after a failed creation, hence the test on rp->ch
  // before its entries are read.
  for (int32_t c = 0; rp->ch && c < rp->channels; ++c) {
    std::free(rp->ch[c].out);
    std::free(rp->ch[c].history);
  }
  std::free(rp->ch);
  std::free(rp->work);
  std::free(rp->scratch);
  std::free(rp->copy);
  std::free(rp->rebuilt_out);
  std::free(rp);
  env->rp = nullptr;
}

void kwmadp_chex_reset(ReconEnv *env) {
  kwmadp_recon_proc *rp = env->rp;
  if (!rp) return;
  const int32_t F = env->frame;
  for (int32_t c = 0; c < rp->channels; ++c) {
    rp->decoded_end[c] = -F;
    rp->pending[c] = 0;
    // Time position of word 0 of the output buffer. For F = 2048 and B = 1408 it is -2048 + 1024 -
    // 1408 = -2432, so recon, B words in, stands at -1024, the same -F/2 that synth_pos and the
    // tile starts receive.
    rp->base_pos[c] = rp->decoded_end[c] + F / 2 - rp->B;
    ReconChannel &ch = rp->ch[c];
    ch.undelivered = ch.read = ch.out;
    ch.recon = ch.out + rp->B;
    std::memset(ch.history, 0, sizeof(int32_t) * static_cast<size_t>(rp->L / 2 + 1));
  }
  rp->end_last[0] = -F / 2;
  rp->end_last[1] = 0;
  for (int32_t i = 0; i < rp->E; ++i) {
    kwmadp_chex_tile *t = &rp->ring[i];
    t->start = -F / 2;
    t->first_valid = t->last_valid = 0;
    // References dropped without touching the counts: the counts are cleared below.
    t->cur = t->next = nullptr;
    // Cleared ahead of the call below so that it does not write through a stale pool pointer; the
    // whole pool is reinitialised further down.
    t->rfx = nullptr;
    kwmadp_chex_set_tile_not_in_use(rp, t);
    t->seq = -4 * rp->E;
  }
  rp->synth_pos = -F / 2;
  rp->out_pos = rp->base_pos[0];
  for (int32_t i = 0; i < rp->anchor_count; ++i) rp->anchors[i].ref_cnt = 0;
  rp->next_anchor = 0;
  rp->add = rp->cx = rp->process = rp->rfx_slot = rp->rfx = rp->rfx_pos = rp->decode = 0;
  rp->tiles_added = rp->frame_tiles = rp->rfx_slots = 0;
  std::memset(rp->history, 0, sizeof(rp->history));
  rp->history_slot = 0;
  rp->rfx_assigned = rp->rfx_assigned2 = 0;
  rp->n_fx_tiles = rp->n_bs_tiles = 0;
  rp->decode_count = 0;
  rp->total_shift = 0;
  rp->restart = 1;
  rp->end = 0;
  rp->tiling_done = 0;
  rp->ready = 0;
  rp->fail = 0;
  for (int32_t i = 0; i < rp->rfx_pool_size; ++i) rp->rfx_pool[i] = kwmadp_rfx_tile_info{};
  if (env->chex_on && rp->channels == 2) rp->ch[1].rebuilt = 1;
  if (env->chex_on && env->chex) {
    env->chex->reused_anchor = 1;
    kwmadp_chex_clr_reverb_his(env);
  }
}

void kwmadp_chex_clr_reverb_his(ReconEnv *env) {
  kwmadp_chex_state *c = env->chex;
  if (!env->chex_on || !c) return;
  chex_reverb_clear(c);
  c->pending_spread = 0;
  std::memset(c->start_band_hist, 0, sizeof(c->start_band_hist));
  c->start_band_slot = 0;
  c->max_start_band = 0;
}

// Wraps once only, so index must lie in 0..E-1 and offset within -E..E. With E = 14, 13 + 1 gives
// 0 and 0 - 1 gives 13.
int32_t kwmadp_chex_off_set_buf(const kwmadp_recon_proc *rp, int32_t index, int32_t offset) {
  int32_t v = index + offset;
  if (v < 0) v += rp->E;
  else if (v >= rp->E) v -= rp->E;
  return v;
}

int32_t kwmadp_recon_proc_buf_pos(const kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile, int32_t offset) {
  return kwmadp_chex_off_set_buf(rp, static_cast<int32_t>(tile - rp->ring), offset);
}

// The adjacent slot may be free or hold a tile from another run, so its seq must follow on. Free
// slots all carry -4E and therefore do not chain to each other. Callers must handle null.
kwmadp_chex_tile *kwmadp_chex_next_tile(kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile) {
  kwmadp_chex_tile *n = &rp->ring[kwmadp_recon_proc_buf_pos(rp, tile, 1)];
  return n->seq == tile->seq + 1 ? n : nullptr;
}

kwmadp_chex_tile *kwmadp_chex_prv_tile(kwmadp_recon_proc *rp, const kwmadp_chex_tile *tile) {
  kwmadp_chex_tile *p = &rp->ring[kwmadp_recon_proc_buf_pos(rp, tile, -1)];
  return p->seq == tile->seq - 1 ? p : nullptr;
}

uint32_t kwmadp_recon_proc_get_max_tiles(const ReconEnv *env) {
  return env->rp ? static_cast<uint32_t>(env->rp->T) : 0u;
}

// Clamps the valid range to the first half; the companion below does the same for the second. For
// size 256 and valid range 40..200 they return 88 (40..128) and 72 (128..200). A half without
// valid samples yields an empty range and 0.
int32_t kwmadp_chex_get_1st_half_pts(const kwmadp_chex_tile *tile, int32_t *first, int32_t *last) {
  const int32_t h = tile->size / 2;
  *first = std::min(h, tile->first_valid);
  *last = std::min(h, tile->last_valid);
  return *last - *first;
}

int32_t kwmadp_chex_get_2nd_half_pts(const kwmadp_chex_tile *tile, int32_t *first, int32_t *last) {
  const int32_t h = tile->size / 2;
  *first = std::max(h, tile->first_valid);
  *last = std::max(h, tile->last_valid);
  return *last - *first;
}

// Looks ahead from t for the next coded parameter set. Tiles that are decoded but carry no new set
// are skipped; a last tile or one without channel extension ends the search with 1. An undecoded
// tile without either mark, or a broken chain, gives 0: wait.
int32_t kwmadp_chex_next_params_coded(kwmadp_recon_proc *rp, kwmadp_chex_tile *t) {
  // A chain is at most one ring long.
  for (int32_t guard = 0; t && guard < rp->E; ++guard) {
    const int32_t e = kwmadp_chex_info_stat_last_tile(t->status) | kwmadp_chex_info_stat_no_cx(t->status);
    if (!kwmadp_chex_info_stat_code(t->status)) return e;
    if (t->cx_coded || e) return 1;
    t = kwmadp_chex_next_tile(rp, t);
  }
  return 0;
}

int32_t chex_tile_rdy_for_recon_cx(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  kwmadp_chex_tile *t = tile;
  // When the tile's own set has pos_bit, the search must start one tile later, otherwise this
  // tile's cx_coded would satisfy it immediately.
  if (tile->cur && tile->cx_coded && tile->cur->pos_bit) t = kwmadp_chex_next_tile(rp, tile);
  const uint32_t s = tile->status;
  const bool code = kwmadp_chex_info_stat_code(s), nk = kwmadp_chex_info_stat_next_known(s),
             last = kwmadp_chex_info_stat_last_tile(s), no_cx = kwmadp_chex_info_stat_no_cx(s);
  // A current set whose valid is not 1 needs no look-ahead: the tile's own parameters and a known
  // successor suffice.
  if (tile->cur && tile->cur->valid != 1) return ((code && nk) || (code && last) || no_cx) ? 1 : 0;
  return ((code && nk && kwmadp_chex_next_params_coded(rp, t)) || (code && last) || no_cx) ? 1 : 0;
}

// Each enabled extension must be satisfied on its own terms; with both off, it is enough that the
// successor is known or the tile is the last.
int32_t kwmadp_chex_tile_rdy_for_recon(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  const uint32_t s = tile->status;
  const bool fx = (kwmadp_chex_info_stat_code_fx(s) &&
                   (kwmadp_chex_info_stat_next_known(s) || kwmadp_chex_info_stat_last_tile(s))) ||
                  kwmadp_chex_info_stat_no_fx(s);
  if (!rp->rfx_on) {
    if (rp->chex_on) return chex_tile_rdy_for_recon_cx(rp, tile);
    return (kwmadp_chex_info_stat_next_known(s) || kwmadp_chex_info_stat_last_tile(s)) ? 1 : 0;
  }
  if (!rp->chex_on) return fx ? 1 : 0;
  return (chex_tile_rdy_for_recon_cx(rp, tile) && fx) ? 1 : 0;
}

void kwmadp_chex_rel_cx_code_anchor(kwmadp_chex_tile *tile) {
  if (tile->cur) --tile->cur->ref_cnt;
  tile->cur = nullptr;
}

// cur and next hold separate references, so an anchor named by both loses two counts. Nulling the
// pointers makes a repeated call harmless.
void kwmadp_chex_release_cx_anchor(kwmadp_chex_tile *tile) {
  kwmadp_chex_rel_cx_code_anchor(tile);
  if (tile->next) --tile->next->ref_cnt;
  tile->next = nullptr;
}

// Zero status is what marks a slot free, and the seq value breaks its links to neighbours. Both
// anchor pointers must be valid or null here, since their counts are decremented.
void kwmadp_chex_set_tile_not_in_use(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  tile->status = 0;
  tile->prev_size = tile->size = tile->next_size = 0;
  tile->seq = -4 * rp->E;
  kwmadp_chex_release_cx_anchor(tile);
  if (tile->rfx) kwmadp_rfx_release_tile_info(tile);
}

void kwmadp_rfx_set_recon_tile_info(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  // More slots than the pool holds would be a tiling fault; the last slot is reused.
  const int32_t slot = std::min(rp->rfx_slots, rp->rfx_pool_size - 1);
  tile->rfx = &rp->rfx_pool[slot];
  // While this is 0, chex_free_recon_past keeps the earlier tiles and kwmadp_rfx_release_tiles
  // does nothing for this tile.
  tile->rfx->release = 0;
}

void kwmadp_rfx_release_tile_info(kwmadp_chex_tile *tile) {
  if (tile->rfx) tile->rfx->link = nullptr;
  tile->rfx = nullptr;
}

// Acts only on a tile whose info is marked for release, then detaches the infos of that tile and
// its unbroken run of predecessors. The tiles stay in the ring.
void kwmadp_rfx_release_tiles(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  if (!tile->rfx || !tile->rfx->release) return;
  kwmadp_chex_tile *t = tile;
  for (int32_t guard = 0; t && guard < rp->E; ++guard) {
    kwmadp_chex_tile *p = kwmadp_chex_prv_tile(rp, t);
    kwmadp_rfx_release_tile_info(t);
    t = p;
  }
}

// Drops the tile's anchors in all cases, but frees its predecessors only once its rfx info, if in
// use, is marked for release. The tile itself keeps its slot and seq.
void chex_free_recon_past(kwmadp_recon_proc *rp, kwmadp_chex_tile *tile) {
  kwmadp_chex_release_cx_anchor(tile);
  if (rp->rfx_on && tile->rfx && !tile->rfx->release) return;
  kwmadp_chex_tile *p = kwmadp_chex_prv_tile(rp, tile);
  for (int32_t guard = 0; p && guard < rp->E; ++guard) {
    // Fetched before p is freed, because freeing overwrites the seq that the neighbour test
    // compares.
    kwmadp_chex_tile *pp = kwmadp_chex_prv_tile(rp, p);
    kwmadp_chex_set_tile_not_in_use(rp, p);
    p = pp;
  }
  kwmadp_rfx_release_tile_info(tile);
}

}  // namespace olmk::wma
