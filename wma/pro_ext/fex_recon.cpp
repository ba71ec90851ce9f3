// Frequency-extension band reconstruction: one mv band of a channel filled
// from a copy of the spectrum or from the noise table, each scale band
// normalised by its source RMS and given its scale factor; the noise table
// as data (its public head held, the whole table installable).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wma/pro_ext/fex_tile.h"

namespace olmk::wma {
namespace {

// The public head of the noise table (Q27); the rest has no public source.
const int32_t kNoiseHead[kFexNoisePublic] = {-248679088, -38011644, -92417248, -27369986,
                                             -222234064, -148056256, 150440560, 49309476};
const int32_t *g_noise = nullptr;  // the whole table, once installed

int32_t refuse_noise() {
  std::fprintf(stderr, "WMA Pro: frequency-extension noise table is not available\n");
  return kErrMissingTable;
}

int32_t step_cursor(int32_t c, uint8_t reverse, int32_t W) {
  if (!reverse) return c >= W - 1 ? 0 : c + 1;
  return c <= 1 - W ? 0 : c - 1;
}

// Lowers the channel's fraction bits by d: the whole buffer shifted right,
// by 31 or more leaving the signs.
void lower_frac(int32_t *buf, int32_t n, int32_t d) {
  for (int32_t i = 0; i < n; ++i) buf[i] = d >= 31 ? (buf[i] < 0 ? -1 : 0) : buf[i] >> d;
}

FastFloat mpy(FastFloat a, FastFloat b) {
  FastFloat r;
  kwmadp_fflt_mpy(a.m, a.f, b.m, b.f, &r.m, &r.f);
  return r;
}

// sign(x) |x|^power of a source value with fb fraction bits.
FastFloat raise_value(int32_t v, int32_t fb, int32_t power) {
  FastFloat y{fb, v};
  kwmadp_norm_ff_rev(&y.m, &y.f);
  if (v == 0 || power == kFexPowerOne) return y;
  const bool neg = y.m < 0;
  if (neg) y.m = -y.m;
  y = power == kFexPowerTwo ? mpy(y, y) : fflt_sqrt(y);
  if (neg) y.m = -y.m;
  return y;
}

bool valid(const kwmadp_freqex_state *fx, int32_t k) {
  if (fx->start_mode3 || !fx->use_valid_mask) return true;
  const int32_t p = fx->band_start + k;
  return fx->mask_row != nullptr && p >= 0 && ((fx->mask_row[p >> 3] >> (p & 7)) & 1);
}

}  // namespace

int32_t fex_noise_table(const int32_t **tbl) {
  *tbl = g_noise ? g_noise : kNoiseHead;
  return g_noise ? kFexNoiseLen : kFexNoisePublic;
}

// Fills up to n coefficients of one scale band.
int32_t freqex_scale_band(FexBandCtx *bc, const FastFloat *scales, FastFloat rms, int32_t *dst, const int32_t *base,
                          const uint8_t *mask, int32_t n, FastFloat divisor, int32_t power, int32_t sign,
                          uint8_t reverse, int32_t W, int32_t *cursor, int32_t *fb, uint8_t noise) {
  kwmadp_freqex_state *fx = bc->fx;
  if ((power != kFexPowerHalf && power != kFexPowerOne && power != kFexPowerTwo) || fx->sb_idx < 0 ||
      fx->sb_idx >= fx->n_sc_bands || W < 1) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  fx->sb_count = 0;
  FastFloat scale;
  if (fx->fixed_scale_on) {
    scale = fx->fixed_scale;
  } else {
    scale = scales[fx->sb_idx];
    if (divisor.m != 0) scale = ffltDivide(scale, divisor);
    if (rms.m != 0) scale = ffltDivide(scale, rms);
  }
  int32_t c = cursor ? *cursor : 0;
  for (int32_t k = 0; k < n; ++k) {
    ++fx->sb_count;
    const bool take = mask == nullptr || mask[k] != 0;
    if (take && dst[k] != 0 && bc->from_last_coded && !fx->overlap && !fx->overlay && !bc->chex_on) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    if (take && valid(fx, k) && (mask == nullptr || mask[k] == 1)) {
      if (dst[k] != 0 && !fx->overlap && !bc->chex_on) {
        say_corrupt();
        return kErrBrokenFrame;
      }
      const int32_t v = base[c];
      if (v == 0) {
        dst[k] = 0;
      } else {
        FastFloat y =
            raise_value(static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(sign)), noise ? 27 : *fb, power);
        y.f -= *fb;
        const FastFloat z = mpy(y, scale);
        if (z.f > 31) {
          dst[k] = 0;
        } else if (z.f >= 0) {
          dst[k] = z.m >> z.f;
        } else {
          *bc->headroom += z.f;
          *fb += z.f;
          lower_frac(bc->buf, bc->buf_len, -z.f);
          dst[k] = z.m;
        }
      }
    }
    c = step_cursor(c, reverse, W);
  }
  if (cursor) *cursor = c;
  const int32_t want = fx->sc_band_size[fx->sb_idx];
  const bool cut_at_top = bc->reduced && fx->sb_count < want && fx->band_start + fx->sb_count == bc->n;
  ++fx->sb_idx;
  if (fx->sb_count != want && !cut_at_top) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  return 0;
}

namespace {

// Noise around offset o: w[i] = table[(o + i) mod 1024] for |i| < span, so
// that a band read forwards or mirrored from o stays inside the window (a
// mirrored read wraps to the table's end instead of running below it); a
// cursor over the whole table never leaves +-1023.
// A band that fills no position reads nothing of the table.
int32_t noise_window(FexBandCtx *bc, int32_t o, int32_t span, bool fills, const int32_t **base) {
  const int32_t *tbl = nullptr;
  const int32_t held = fex_noise_table(&tbl);
  int32_t *w = bc->noise_win + kFexNoiseLen;
  span = std::min(span, kFexNoiseLen);
  for (int32_t i = 1 - span; i < span; ++i) {
    const int32_t q = ((o + i) % kFexNoiseLen + kFexNoiseLen) % kFexNoiseLen;
    if (q >= held && fills) return refuse_noise();
    w[i] = q < held ? tbl[q] : 0;
  }
  *base = w;
  return 0;
}

// Mode 2: the peaks of the copied source at their own scale, the other
// valid positions from the noise table.
int32_t peaks_and_noise(FexBandCtx *bc, const FexChBands &bd, int32_t b, int32_t j, int32_t *dst, const int32_t *base,
                        int32_t len, FastFloat divisor, int32_t sign, uint8_t rev, int32_t W, int32_t *c, int32_t *fb,
                        int32_t mv, int32_t mv2, int32_t R) {
  kwmadp_freqex_state *fx = bc->fx;
  // The peak mask holds max_band_size positions: a longer band is refused
  // before the peaks are marked, not after.
  if (fx->band_size > fx->max_band_size || fx->band_size > kFexMaxBandSize || len > fx->band_size) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  // The cursor is shared with the noise, which cycles over R positions; a
  // mirrored source takes it inside its own W positions, below which the
  // tile ends.
  const int32_t c0 = rev ? -((-*c) % W) : *c;
  int32_t V = 0, cc = c0;
  const int32_t K = freqex_keep_peaks(fx, base, dst, fx->peak_mask, len, rev, W, &cc, &V);
  if (K <= 0 || V < 1) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  const uint32_t e = kwmad_log2(static_cast<uint32_t>(V)) + 1;
  fx->peak_scales[j] = fflt_div(fflt_add(fflt_mpy(bd.scale[j], V, e), fflt_mpy(fx->noise_scales[j], K - V, e)), K,
                                e);
  cc = c0;
  const FastFloat m = freqex_get_mv_band_scale_with_mask(fx, base, dst, fx->peak_mask, len, rev, W, &cc, *fb);
  const int32_t sb = fx->sb_idx, sc = fx->sb_count;
  cc = c0;
  int32_t r = freqex_scale_band(bc, fx->peak_scales, m, dst, base, fx->peak_mask, len, divisor, kFexPowerOne, sign, rev,
                                W, &cc, fb, 0);
  if (r < 0) return r;
  int32_t o = mv2;
  if (bc->no_second_mv) {
    // The modulus is at least 256 once the band fits the peak mask.
    o = (((K + mv) % 10) + 10 * (fx->band_size % 10) + 100 * (fx->band_start % 10)) %
        (kFexNoiseLen + 1 - fx->band_size);
  }
  if (o < 0 || o + fx->band_size > kFexNoiseLen) return kErrBrokenFrame;
  for (int32_t k = 0; k < fx->band_size; ++k) fx->peak_mask[k] = fx->peak_mask[k] ? 0 : 1;
  const int32_t *nz = nullptr;
  if ((r = noise_window(bc, o, fx->band_size, true, &nz)) < 0) return r;
  fx->sb_idx = sb;
  fx->sb_count = sc;
  cc = *c;
  // The noise is measured over the values it fills, which run on over R
  // positions: a source that repeats its W positions below the band says
  // nothing of where the noise wraps.
  const FastFloat m2 = freqex_get_mv_band_scale_with_mask(fx, nz, dst, fx->peak_mask, len, rev, R, &cc, 27);
  fx->sb_idx = sb;
  fx->sb_count = sc;
  return freqex_scale_band(bc, fx->noise_scales, m2, dst, nz, fx->peak_mask, len, divisor, kFexPowerOne, 1, rev, R, c,
                           fb, 1);
}

// Mode 4 (coding domain): only the peaks of the raised source, at its scale.
// The raised source that the peaks are searched in is made in scratch with
// fraction bits of its own: at unit scale in the channel's buffer (a squared
// band overflows there) it would lower the whole channel's fraction bits and
// wipe out the base coefficients' low bits.
int32_t peaks_only(FexBandCtx *bc, const FexChBands &bd, int32_t *dst, const int32_t *base, int32_t len,
                   FastFloat divisor, int32_t power, int32_t sign, uint8_t rev, int32_t W, int32_t *c, int32_t *fb) {
  kwmadp_freqex_state *fx = bc->fx;
  if (len > 2 * kFexNoiseLen || len > fx->max_band_size || len > kFexMaxBandSize) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  int32_t *raised = bc->noise_win;
  int32_t Fs = INT32_MAX;
  int32_t cc = *c;
  // Pass 1: the smallest fraction-bit count of the raised values.
  for (int32_t k = 0; k < len; ++k, cc = step_cursor(cc, rev, W)) {
    const FastFloat v = raise_value(base[cc], *fb, power);
    if (v.m != 0) Fs = std::min(Fs, v.f);
  }
  if (Fs == INT32_MAX) Fs = 0;
  cc = *c;
  for (int32_t k = 0; k < len; ++k, cc = step_cursor(cc, rev, W)) {
    const FastFloat v = raise_value(base[cc], *fb, power);
    const int32_t d = v.f - Fs;
    raised[k] = v.m == 0 ? 0 : (d >= 31 ? (v.m < 0 ? -1 : 0) : v.m >> d);
  }
  int32_t V = 0;
  freqex_keep_peaks(fx, raised, dst, fx->peak_mask, len, 0, len, nullptr, &V);
  const FastFloat m = freqex_get_mv_band_scale_with_mask(fx, raised, dst, fx->peak_mask, len, 0, len, nullptr, Fs);
  std::memset(dst, 0, sizeof(int32_t) * static_cast<size_t>(len));
  return freqex_scale_band(bc, bd.scale, m, dst, base, fx->peak_mask, len, divisor, power, sign, rev, W, c, fb, 0);
}

}  // namespace

int32_t kwmadp_freqex_recon_band(FexBandCtx *bc, const FexChBands &bd, int32_t b, int32_t *dst, const int32_t *src,
                                 FastFloat divisor) {
  kwmadp_freqex_state *fx = bc->fx;
  int32_t fb = bc->fb;
  const int32_t N = bc->n;
  int32_t mode = kFexNoise, mv = 0, power = kFexPowerOne, sign = 1;
  uint8_t reverse = 0;
  if (fx->need_mv) {
    mode = bd.mode[b];
    mv = bd.mv[b];
    reverse = bd.reverse[b];
    if (fx->domain == 1 || bc->power_coded) power = bd.power[b];
    if (fx->domain == 1 || bc->sign_coded) sign = bd.sign[b];
  }
  const int32_t L = std::min(fx->band_size, N - fx->band_start);
  if (bc->off || bc->rebuilt) return 0;
  int32_t mv2 = bd.mv2[b];
  const bool recon = fx->domain == 1;
  if (fx->domain == 1 && (fx->n_lead_bands != 0 || (b == 0 && fx->band_start != fx->start))) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  if (L < 1) return 0;
  int32_t first = 0;
  for (int32_t i = 0; i < b; ++i) first += fx->n_sc_in_mv[i];
  const int32_t *base = nullptr;
  int32_t W = 0, cursor = 0;
  int32_t r = 0;
  if (mode == kFexCopy || mode == kFexPeaksNoise || mode == kFexPeaks) {
    // Vectors held from a tile of another size keep their place relative
    // to it.
    if (recon && bc->mv_den > 0 && bc->mv_num != bc->mv_den) {
      mv = static_cast<int32_t>(static_cast<int64_t>(mv) * bc->mv_num / bc->mv_den);
      mv2 = static_cast<int32_t>(static_cast<int64_t>(mv2) * bc->mv_num / bc->mv_den);
    }
    // The source: forwards the positions from mv, mirrored those below
    // P = band_start - mv, never outside the tile. A source that starts
    // below the band and runs into it repeats its part below the band.
    const int32_t gap = fx->band_start - mv;
    const bool overlaps = gap > 0 && gap < fx->band_size;
    const int32_t room = reverse ? gap : N - mv;
    const int32_t A = std::min(std::max(room, 0), fx->band_size);
    if (overlaps && !fx->overlap_ok && !fx->overlap) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    W = overlaps ? gap : A;
    if ((!overlaps && A != fx->band_size) || W < 1 || mv < 0 || (reverse && gap < W) || (!reverse && mv + W > N)) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    base = reverse ? src + (gap - 1) : src + mv;
  } else if (mode == kFexNoise) {
    if (mv < 0 || mv >= kFexNoiseLen) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    int32_t at = mv;
    if (recon) {
      // The reconstruction domain runs on through the table from tile to
      // tile while the parameters are held.
      const int32_t run = bd.noise_pos ? bd.noise_pos[b] : -1;
      if (run < 0) {
        say_corrupt();
        return kErrBrokenFrame;
      }
      at = static_cast<int32_t>((static_cast<int64_t>(mv) + run) % kFexNoiseLen);
      bd.noise_pos[b] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(run) + fx->band_size, INT32_MAX));
    }
    bool fills = false;
    for (int32_t k = 0; k < L && !fills; ++k) fills = valid(fx, k);
    if ((r = noise_window(bc, at, L, fills, &base)) < 0) return r;
    W = kFexNoiseLen;
  } else {
    say_corrupt();
    return kErrBrokenFrame;
  }
  const int32_t n = fx->n_sc_in_mv[b];
  if (mode == kFexPeaksNoise)
    for (int32_t k = 0; k < n && first + k < fx->max_coefs; ++k) {
      FastFloat &ns = fx->noise_scales[first + k];
      // The reconstruction domain codes the noise relative to the band's scale.
      if (recon) kwmadp_fflt_mpy(bd.scale2[b].m, bd.scale2[b].f, bd.scale[first + k].m, bd.scale[first + k].f, &ns.m, &ns.f);
      else ns = bd.scale2[b];
    }
  const int32_t band_start0 = fx->band_start;
  int32_t R = L;
  for (int32_t k = 0; k < n && R > 0; ++k) {
    const int32_t j = first + k;
    if (j >= fx->n_sc_bands) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    const int32_t len = std::min(R, fx->sc_band_size[j]);
    // Mode 4 of the reconstruction domain copies plainly; the tile's own
    // coefficients are mixed back in afterwards.
    if (mode == kFexCopy || mode == kFexNoise || (recon && mode == kFexPeaks)) {
      int32_t c = cursor;
      const bool noise = mode == kFexNoise;
      const FastFloat m = freqex_get_mv_band_scale(fx, base, dst, len, power, reverse, W, &c, noise ? 27 : fb);
      r = freqex_scale_band(bc, bd.scale, m, dst, base, nullptr, len, divisor, power, sign, reverse, W, &cursor, &fb,
                            noise);
    } else if (mode == kFexPeaksNoise) {
      r = peaks_and_noise(bc, bd, b, j, dst, base, len, divisor, sign, reverse, W, &cursor, &fb, mv, mv2, R);
    } else {
      r = peaks_only(bc, bd, dst, base, len, divisor, power, sign, reverse, W, &cursor, &fb);
    }
    if (r < 0) return r;
    fx->band_start += fx->sc_band_size[j];
    dst += fx->sc_band_size[j];
    R -= len;
  }
  fx->band_start = band_start0;
  bc->fb = fb;
  return 0;
}

}  // namespace olmk::wma

extern "C" {

KCMN_API int32_t kwmadp_test_set_fex_noise(const int32_t *table) {
  olmk::wma::g_noise = table;
  return KCMN_OK;
}

}
