// Delivery bookkeeping of the reconstruction processor: how many samples per
// channel have every overlapping tile reconstructed.
#include <algorithm>

#include "wma/pro_ext/recon_proc.h"

namespace wma {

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

}  // namespace wma
