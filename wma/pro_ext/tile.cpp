// Tile processing: analysis of the base layer's PCM over a tile's window,
// the extensions in the MLT domain, synthesis with overlap-add into the
// channel's output buffer, and the base layer's own overlap-add.
#include <algorithm>
#include <cstring>

#include "common/fixed.h"
#include "wma/pro_ext/chex.h"

namespace olmk::wma {
namespace {
constexpr int32_t kBaseFracBits = 5;  // fraction bits of the base layer's PCM
}  // namespace

// A left shift of 32 or more shifts every bit out; a right shift of 32 or
// more leaves the signs.
void kwmadp_pr_scale_coefs(int32_t shift, uint32_t n, int32_t *buf) {
  if (shift >= 32) {
    for (uint32_t i = 0; i < n; ++i) buf[i] = 0;
  } else if (shift >= 0) {
    for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<int32_t>(static_cast<uint32_t>(buf[i]) << shift);
  } else {
    const int32_t s = std::min(-shift, 31);
    for (uint32_t i = 0; i < n; ++i) buf[i] >>= s;
  }
}

void kwmadp_ps_scale_coefs(int32_t shift, uint32_t n, int32_t *buf) {
  if (shift == INT32_MIN) shift = INT32_MIN + 1;
  kwmadp_pr_scale_coefs(-shift, n, buf);
}

// The synthesis keeps the base's 5 fraction bits, less the tiles' depth
// shift; a shift past them raises the samples back, saturated.
void kwmadp_int_frm_coeff(int32_t *buf, int32_t n, int32_t depth_shift) {
  const int32_t s = kBaseFracBits - depth_shift;
  if (s >= 0) {
    for (int32_t i = 0; i < n; ++i) buf[i] >>= std::min(s, 31);
  } else {
    const int32_t up = std::min(-s, 31);
    for (int32_t i = 0; i < n; ++i) buf[i] = olmk::sat32(static_cast<int64_t>(buf[i]) * (int64_t{1} << up));
  }
}

int32_t kwmadp_pre_sclae_coeffs_lbr(ReconEnv *env, const kwmadp_chex_tile *tile) {
  kwmadp_recon_proc *rp = env->rp;
  const int32_t n = tile->size;
  rp->scale_shift = 0;
  if (n < 1) return 0;
  uint32_t acc = 0;
  for (int32_t i = 0; i < 2 * n; ++i) {
    const int32_t v = rp->work[i];
    acc |= v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  }
  // -2^31 has no magnitude in 32 bits: the OR reads negative and nothing is scaled.
  if (static_cast<int32_t>(acc) >= 1) {
    rp->scale_shift = 30 - static_cast<int32_t>(kwmad_log2(acc)) - static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n)));
  }
  kwmadp_pr_scale_coefs(rp->scale_shift, static_cast<uint32_t>(2 * n), rp->work);
  return 0;
}

int32_t kwmadp_post_sclae_coeffs_lbr(ReconEnv *env, const kwmadp_chex_tile *tile) {
  kwmadp_recon_proc *rp = env->rp;
  if (tile->size > 0) kwmadp_ps_scale_coefs(rp->scale_shift + rp->depth_shift, static_cast<uint32_t>(tile->size), rp->work);
  rp->scale_shift = 0;
  return 0;
}

void kwmadp_cx_mlt_tile(ReconEnv *env, int32_t *buf, const kwmadp_chex_tile *tile) {
  const ReconKernels &k = env->rp->k;
  k.apply_win(k.obj, buf, tile->prev_size, tile->size, tile->next_size, 0);
  k.reflection(buf, tile->size);
  k.audct4(buf, 0x40000000, nullptr, tile->size);
}

int32_t kwmadp_chex_imclt_tile(ReconEnv *env, int32_t /*ch*/, const kwmadp_chex_tile *tile, int32_t /*mode*/,
                               int32_t *coefs, int32_t *out, int32_t *history) {
  const ReconKernels &k = env->rp->k;
  k.audct4(coefs, 2 * (0x40000000 / tile->size), nullptr, tile->size);
  const int32_t r = k.ola_v3(k.obj, out, history, coefs, nullptr, nullptr, tile->prev_size, tile->size, 1, 0, 0, 0);
  if (r >= 0) k.shift_history(history, coefs, tile->size, 0);
  return r;
}

int32_t kwmadp_chex_get_smpl_frm_pcm_buf(ReconEnv *env, int32_t ch, const kwmadp_chex_tile *tile, int32_t *buf) {
  kwmadp_recon_proc *rp = env->rp;
  const int32_t ws = tile->start - std::min(tile->size, tile->prev_size) / 2;
  const int32_t we = tile->start + tile->size + std::min(tile->size, tile->next_size) / 2;
  if (ws < rp->out_pos || (we > rp->decoded_end[ch] && !(tile->status & kTileLast) && !rp->end)) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  std::memset(buf, 0, sizeof(int32_t) * static_cast<size_t>(2 * tile->size));
  const int32_t base = rp->base_pos[ch];
  const int32_t a = std::max(ws, base);
  // The window never reaches outside 2 x size words; the buffer end bounds the copy.
  const int32_t b = std::min({we, rp->decoded_end[ch], base + rp->buf_len});
  if (b > a) {
    std::memcpy(buf + (a - tile->start + tile->size / 2), rp->ch[ch].out + (a - base),
                sizeof(int32_t) * static_cast<size_t>(b - a));
  }
  return 0;
}

namespace {

// The tile whose parameters this tile interpolates towards.
int32_t find_target(ReconEnv *env, kwmadp_chex_tile *tile) {
  kwmadp_recon_proc *rp = env->rp;
  kwmadp_chex_state *cs = env->chex;
  if (tile->cur && tile->cur->valid == 0) return 0;
  kwmadp_chex_tile *t = tile;
  if (tile->cx_coded && tile->cur && tile->cur->pos_bit) t = kwmadp_chex_next_tile(rp, tile);
  for (int32_t guard = 0; t && guard < rp->E; ++guard) {
    if ((t->status & kTileCode) && t->cx_coded) {
      if (cs) {
        cs->target = t;
        cs->before_target = t != tile ? kwmadp_chex_prv_tile(rp, t) : cs->before_target;
        cs->no_target = 0;
      }
      return 0;
    }
    if (t->status & (kTileNoCx | kTileLast)) {
      if (cs) {
        cs->target = tile;
        cs->no_target = 0;
      }
      return 0;
    }
    if (!(t->status & kTileCode)) break;
    t = kwmadp_chex_next_tile(rp, t);
  }
  if (cs) {
    cs->target = tile;
    cs->no_target = 1;
  }
  say_corrupt();
  return kErrBrokenFrame;
}

}  // namespace

int32_t kwmadp_chex_process_tile(ReconEnv *env, kwmadp_chex_tile *tile, kwmadp_chex_tile *prev) {
  kwmadp_recon_proc *rp = env->rp;
  if (kwmadp_chex_tile_not_in_use(tile) || tile->size < 1 || tile->size > rp->L || tile->prev_size > rp->L) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  int32_t r;
  if (env->chex_on && (r = find_target(env, tile)) < 0) return r;
  // The tile's own marks say whether its frame coded the parameters: a tile
  // of one frame is often reconstructed after the next frame's header, whose
  // flags describe other tiles.
  const bool do_cx = env->chex_on && (tile->status & kTileCode);
  const bool do_rfx = env->rfx_on && (tile->status & (kTileCodeFx | kTileCodeBs));
  if (!do_rfx && !(tile->status & kTileNoFx) && env->rfx_on && !rp->end) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  const int32_t half = (tile->prev_size + tile->size) / 2;
  bool first = true;
  int32_t rebuilt_seen = 0;
  const int32_t nch = std::min<int32_t>(env->channels, rp->channels);
  for (int32_t c = 0; c < nch; ++c) {
    const int32_t fx = rp->k.fex_ch ? rp->k.fex_ch(rp->k.obj, c) : c;
    if (fx < 0) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    if (!((tile->mask >> c) & 1u)) continue;
    ReconChannel &ch = rp->ch[c];
    if (first || !env->chex_on) {
      if ((r = kwmadp_chex_get_smpl_frm_pcm_buf(env, c, tile, rp->work)) < 0) return r;
      kwmadp_pre_sclae_coeffs_lbr(env, tile);
      kwmadp_cx_mlt_tile(env, rp->work, tile);
      kwmadp_post_sclae_coeffs_lbr(env, tile);
    } else {
      std::memcpy(rp->work, rp->copy, sizeof(int32_t) * static_cast<size_t>(tile->size));
    }
    if (do_rfx && c == fx && rp->k.recon_fex) {
      if ((r = rp->k.recon_fex(rp->k.obj, c, tile, rp->work, rp->scratch)) < 0) return r;
    }
    if (env->chex_on && first) std::memcpy(rp->copy, rp->work, sizeof(int32_t) * static_cast<size_t>(tile->size));
    first = false;
    if (do_cx && (r = kwmadp_chex_recon_ch(env, tile, c, rp->work, rp->scratch)) < 0) return r;
    int32_t *out;
    if (!ch.rebuilt) {
      const int32_t len = tile->prev_size / 2 + tile->size / 2;
      int32_t o = rp->out_pos - rp->base_pos[c];
      o = std::max(0, std::min(o, rp->buf_len - len));
      out = ch.out + o;
    } else {
      out = rp->rebuilt_out + static_cast<size_t>(rp->L) * static_cast<size_t>(rebuilt_seen++);
    }
    if ((r = kwmadp_chex_imclt_tile(env, c, tile, 0, rp->work, out, ch.history)) < 0) return r;
    kwmadp_int_frm_coeff(out, half, rp->depth_shift);
    ch.undelivered = out;
    int32_t f1 = 0, l1 = 0, f2 = 0, l2 = 0;
    const int32_t ps = tile->prev_size;
    if (prev) kwmadp_chex_get_2nd_half_pts(prev, &f2, &l2);
    kwmadp_chex_get_1st_half_pts(tile, &f1, &l1);
    // Valid points of a damaged or freed neighbour are kept inside the
    // region just synthesised, [out, out + ps/2 + size/2).
    f2 = prev ? std::min(std::max(f2, ps / 2), ps) : ps;
    l2 = prev ? std::min(std::max(l2, f2), ps) : ps;
    f1 = std::min(std::max(f1, 0), tile->size / 2);
    l1 = std::min(std::max(l1, f1), tile->size / 2);
    rp->pending[c] += l2 - f2;
    ch.undelivered += f2 - ps / 2;
    rp->pending[c] += l1 - f1;
    if (f2 == ps) {
      ch.undelivered += f1;
    } else if (f1 != 0 || l2 != ps) {
      std::memmove(ch.undelivered + (l2 - f2), ch.undelivered + (f1 + ps - f2),
                   sizeof(int32_t) * static_cast<size_t>(l1 - f1));
    }
  }
  if (!env->chex_on) {
    kwmadp_rfx_release_tiles(rp, tile);
    ++rp->rfx_pos;
  }
  rp->synth_pos += half;
  rp->out_pos += half;
  return 0;
}

int32_t kwmadp_chex_subfrm_recon(ReconEnv *env, const int32_t *channels, int32_t count) {
  kwmadp_recon_proc *rp = env->rp;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = channels[i];
    if (c < 0 || c >= rp->channels) continue;
    ReconChannel &ch = rp->ch[c];
    if (ch.rebuilt) continue;
    const int32_t p = ch.prev_sfrm, s = ch.cur_sfrm;
    const int32_t r = rp->k.ola_v3(rp->k.obj, ch.recon - p / 2, ch.recon - p / 2, ch.recon, nullptr, nullptr, p, s, 1,
                                   0, 1, 1);
    if (r < 0) return r;
    rp->decoded_end[c] += (p + s) / 2;
  }
  if (env->post_channels != env->coded_channels && env->post_channels >= 2) {
    for (int32_t c = 1; c < std::min<int32_t>(env->post_channels, rp->channels); ++c) {
      rp->base_pos[c] = rp->base_pos[0];
      rp->decoded_end[c] = rp->decoded_end[0];
    }
  }
  return 0;
}

namespace {

int32_t ff_apply(FastFloat w, int32_t value) {
  int64_t m = w.m;
  int32_t f = w.f;
  if (f > 32) {
    m >>= std::min(f - 32, 63);
    f = 32;
  }
  const int64_t p = m * value;
  // Rounded to nearest: a floor's bias of half a unit on every weighted
  // value adds up over a sub-frame with many coded values and lands, as a
  // near-constant offset of the spectrum, on the transform's edge samples.
  if (f > 0) return static_cast<int32_t>((p + (int64_t{1} << (f - 1))) >> f);
  return static_cast<int32_t>(static_cast<int64_t>(static_cast<uint64_t>(p) << std::min(-f, 63)));
}

}  // namespace

int32_t kwmadp_cx_set_coef_recon(uint8_t rebuilt, const uint8_t *band_flags, int32_t band, uint8_t same, FastFloat wA,
                                 FastFloat wB, int32_t value, int32_t *dst) {
  const bool flagged = same && band_flags && band_flags[band] != 0;
  if (rebuilt) {
    if (!flagged) *dst = olmk::add_wrap(*dst, ff_apply(wB, value));
  } else {
    *dst = flagged ? value : ff_apply(wA, value);
  }
  return 0;
}

}  // namespace olmk::wma
