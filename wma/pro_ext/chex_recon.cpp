// Channel-extension reconstruction of a tile: interpolated per-band
// matrices, a reverberated copy of the coded channel at the largest tile's
// resolution, and the mix of direct and decorrelated parts.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/fixed.h"
#include "wma/pro_ext/chex.h"

namespace olmk::wma {

// Rebuilds channels from one coded signal by scaling it per band and adding a decorrelated copy
// from a delay-line reverberator. Setup divides the bands into ranges below 5 kHz, below 10 kHz
// and above, each with its own ring of spectra at the largest tile's resolution. For a tile,
// channel 0 has to be rebuilt before channel 1, because only channel 0 computes the layouts,
// matrices and band energies that both use. Each channel then steps its rings, reads the delayed
// copy, stores its scaled signal as new input and mixes the two. The rings carry over from tile to
// tile until they are cleared.
int32_t chex_reverb_setup(kwmadp_chex_state *chex, int32_t L, int32_t sample_rate, int32_t channels) {
  kwmadp_cx_reverb_state &rv = chex->reverb;
  chex_reverb_free(chex);
  rv.channels = std::min(std::max(channels, 1), 2);
  rv.L = L;
  int32_t r = kwmadp_chex_init_tile_config(chex, nullptr, true, L);
  if (r < 0) return r;
  rv.n_bands = chex->band_count;
  rv.total = rv.n_bands;
  rv.below10 = rv.below5 = 0;
  rv.raw10 = rv.raw5 = 0;
  // Band centres never decrease, so the bands of each range are contiguous. raw5 and raw10 end up
  // as the first bin past the last band whose centre lies under 5 and 10 kHz.
  for (int32_t b = 0; b < rv.n_bands; ++b) {
    rv.sizes[b] = chex->band_sizes[b];
    rv.ends[b] = chex->band_starts[b + 1];
    const double centre = (chex->band_starts[b] + rv.sizes[b] / 2.0) / L * (sample_rate / 2.0);
    if (centre < 10000.0) {
      ++rv.below10;
      rv.raw10 = rv.ends[b];
    }
    if (centre < 5000.0) {
      ++rv.below5;
      rv.raw5 = rv.ends[b];
    }
  }
  // Buffer lengths of the three ranges, rounded up to whole vectors of four.
  rv.bins5 = (rv.raw5 + 3) & ~3;
  rv.bins10 = (rv.raw10 - rv.raw5 + 3) & ~3;
  rv.bins_all = (L - rv.raw10 + 3) & ~3;
  // Ten, six and three buffers per channel: lower ranges have longer rings. Slots 16 to 19 of buf
  // stay unset, as the last range starts at 20.
  const int32_t per = 10 * rv.bins5 + 6 * rv.bins10 + 3 * rv.bins_all;
  rv.block_words = per * rv.channels;
  // The extra word keeps the request from being zero bytes, for which calloc may return null.
  rv.block = static_cast<int32_t *>(std::calloc(static_cast<size_t>(rv.block_words) + 1, sizeof(int32_t)));
  if (!rv.block) return kErrNoMemory;
  for (int32_t c = 0; c < rv.channels; ++c) {
    int32_t *p = rv.block + static_cast<size_t>(per) * c;
    for (int32_t i = 0; i < 10; ++i, p += rv.bins5) rv.buf[c][i] = p;
    for (int32_t i = 0; i < 6; ++i, p += rv.bins10) rv.buf[c][10 + i] = p;
    for (int32_t i = 0; i < 3; ++i, p += rv.bins_all) rv.buf[c][20 + i] = p;
  }
  chex_reverb_clear(chex);
  return 0;
}

// The mode, L, max_bands and the default configuration must be in place before the reverberator is
// set up, because that builds the default layout from them. The downward scan keeps the lowest
// index with at least 20 bands: 4 in mode 2, 6 in mode 3.
int32_t chex_state_setup(kwmadp_chex_state *chex, int32_t plus_mode, int32_t L, int32_t sample_rate, int32_t channels) {
  chex->plus_mode = plus_mode == kPlusMode3 ? kPlusMode3 : kPlusMode2;
  chex->L = L;
  const int32_t *bands = chex->plus_mode == kPlusMode3 ? kwmadp_tbl_g_i_cx_bands_v3 : kwmadp_tbl_g_i_cx_bands_v2;
  chex->max_bands = 0;
  chex->cfg_idx = 7;  // every table has a configuration of 20 bands; the last index otherwise
  for (int32_t i = 7; i >= 0; --i) {
    chex->max_bands = std::max(chex->max_bands, bands[i]);
    if (bands[i] >= 20) chex->cfg_idx = i;
  }
  chex->cfg_alt = 0;
  chex->start_band = 0;
  return chex_reverb_setup(chex, L, sample_rate, channels);
}

void kwmadp_chex_free(ReconEnv *env) {
  if (env && env->chex) chex_reverb_free(env->chex);
}

// Clearing the pointer makes a second call harmless and makes kwmadp_chex_recon_ch refuse to run.
// Setup calls this first, so block must already be null or a live allocation.
void chex_reverb_free(kwmadp_chex_state *chex) {
  std::free(chex->reverb.block);
  chex->reverb.block = nullptr;
}

void chex_reverb_clear(kwmadp_chex_state *chex) {
  kwmadp_cx_reverb_state &rv = chex->reverb;
  if (rv.block) std::memset(rv.block, 0, sizeof(int32_t) * static_cast<size_t>(rv.block_words));
  for (int32_t c = 0; c < 2; ++c) rv.r10[c] = rv.r6[c] = rv.r3[c] = 0;
}

namespace {

constexpr int32_t kOne = 0x400000;

// Linear blend with a Q22 weight: 0 gives from, 0x400000 gives to.
int32_t interp(int32_t from, int32_t to, int32_t w) {
  return olmk::add_wrap(from, static_cast<int32_t>((static_cast<int64_t>(olmk::sub_wrap(to, from)) * w) >> 22));
}

// Modulo that stays in 0..m-1 for negative v, so stepping a ring back from 0 works: wrapm(-1, 10)
// is 9.
int32_t wrapm(int32_t v, int32_t m) { return ((v % m) + m) % m; }

// Table gain for even ratios from 2 to 16, and 1.0 for other ratios.
int32_t gain_of(int32_t q) {
  if (q > 16 || (q & 1) || q < 2) return kOne;
  return kwmadp_tbl_cx_resample_gain[(q - 2) / 2];
}

// The three ranges of a channel's reverberator: the buffer selected in each
// ring and the bins it covers.
struct Ranges {
  int32_t *p[3];
  int32_t n[3];
};

Ranges ranges(kwmadp_cx_reverb_state &rv, int32_t c, int32_t d10, int32_t d6, int32_t d3) {
  Ranges r;
  r.p[0] = rv.buf[c][wrapm(rv.r10[c] + d10, 10)];
  r.p[1] = rv.buf[c][10 + wrapm(rv.r6[c] + d6, 6)];
  r.p[2] = rv.buf[c][20 + wrapm(rv.r3[c] + d3, 3)];
  r.n[0] = rv.raw5;
  r.n[1] = rv.raw10 - rv.raw5;
  r.n[2] = rv.L - rv.raw10;
  return r;
}

// Runs the filter sections of each band, three, two or one by range, then steps the rings back by
// one. After the step the buffer at offset d is found at d + 1, and offset 0 is the oldest one,
// due to be overwritten by reverb_input.
void reverb_update(kwmadp_cx_reverb_state &rv, int32_t c) {
  // Ring offsets of the two inputs and the accumulator of each section. A section's accumulator is
  // the next one's first input (1, then 3), so the sections must run in this order.
  static const int32_t kPqs[3][3] = {{0, 2, 1}, {1, 5, 3}, {3, 9, 6}};
  int32_t start = 0;
  for (int32_t b = 0; b < rv.n_bands; ++b) {
    const int32_t n = rv.sizes[b];
    if (n > 0) {
      int32_t ring, base, taps, first;
      int32_t idx;
      if (b < rv.below5) {
        ring = 10, base = 0, taps = 3, first = 0, idx = rv.r10[c];
      } else if (b < rv.below10) {
        ring = 6, base = 10, taps = 2, first = rv.raw5, idx = rv.r6[c];
      } else {
        ring = 3, base = 20, taps = 1, first = rv.raw10, idx = rv.r3[c];
      }
      const int32_t o = start - first;
      for (int32_t i = 0; i < taps; ++i) {
        kwmadp_cx_rf_loop(n, kwmadp_tbl_cx_reverb_taps[i], rv.buf[c][base + wrapm(idx + kPqs[i][0], ring)] + o,
                          rv.buf[c][base + wrapm(idx + kPqs[i][1], ring)] + o,
                          rv.buf[c][base + wrapm(idx + kPqs[i][2], ring)] + o);
      }
    }
    start += n;
  }
  rv.r10[c] = wrapm(rv.r10[c] - 1, 10);
  rv.r6[c] = wrapm(rv.r6[c] - 1, 6);
  rv.r3[c] = wrapm(rv.r3[c] - 1, 3);
}

// Reads the delayed buffers, resampled from L bins down to N.
void reverb_output(kwmadp_cx_reverb_state &rv, int32_t c, int32_t sel, int32_t N, int32_t *out) {
  // Whole number of L bins per output bin. With L 2048 and N 512 it is 4, and each output is the
  // sum of four bins times the table gain. If N is 0 or above L, out is left untouched.
  const int32_t q = N ? rv.L / N : 0;
  const Ranges r = ranges(rv, c, kwmadp_tbl_cx_reverb_delays[0][sel], kwmadp_tbl_cx_reverb_delays[1][sel],
                          kwmadp_tbl_cx_reverb_delays[2][sel]);
  if (q <= 0) return;
  const int32_t g = gain_of(q);
  int32_t w = 0, cnt = 0;
  int32_t sum = 0;
  // cnt and sum are not reset between ranges, so a group of q bins may straddle a range boundary.
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < r.n[k]; ++i) {
      if (q == 1) {
        if (w < N) out[w++] = r.p[k][i];
        continue;
      }
      if (++cnt < q) {
        sum = olmk::add_wrap(sum, r.p[k][i]);
        continue;
      }
      const int64_t total = static_cast<int64_t>(sum) + r.p[k][i];
      if (w < N) out[w++] = static_cast<int32_t>((total * g) >> 22);
      sum = 0;
      cnt = 0;
    }
  }
  while (w < N) out[w++] = 0;
}

// Writes the direct part, resampled from N bins up to L, as the new input.
void reverb_input(kwmadp_cx_reverb_state &rv, int32_t c, const int32_t *in, int32_t N) {
  const int32_t q = N ? rv.L / N : 0;
  const Ranges r = ranges(rv, c, 0, 0, 0);
  if (q <= 0) return;
  const int32_t g = gain_of(q);
  int32_t i = 0, p = 0;
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t j = 0; j < r.n[k]; ++j) {
      int32_t v;
      if (q == 1) {
        v = i < N ? in[i] : 0;
        ++i;
      } else if (p == 0) {
        // At p = 0 the input sample itself is written; the following q - 1 bins blend it with its
        // successor. With q 4 the weights at p = 1 are 3/4 and 1/4. Past the end of the input the
        // last sample is held.
        v = i < N ? static_cast<int32_t>((static_cast<int64_t>(in[i]) * g) >> 22) : 0;
        ++i;
      } else if (i >= N) {
        v = static_cast<int32_t>((static_cast<int64_t>(in[N - 1]) * g) >> 22);
      } else {
        const int32_t ga = static_cast<int32_t>((static_cast<int64_t>(q - p) * g) / q);
        const int32_t gb = static_cast<int32_t>((static_cast<int64_t>(p) * g) / q);
        v = olmk::add_wrap(static_cast<int32_t>((static_cast<int64_t>(in[i - 1]) * ga) >> 22),
                           static_cast<int32_t>((static_cast<int64_t>(in[i]) * gb) >> 22));
      }
      if (q > 1) p = (p + 1) % q;
      r.p[k][j] = v;
    }
  }
}

int32_t fail() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Fills one matrix row per band of next's layout and measures the band energy of the coded signal.
// It must run before coefs is scaled, since both channels later relate their reverberation to that
// energy.
int32_t matrices(kwmadp_chex_state *chex, kwmadp_chex_tile *tile, const kwmadp_cx_anchor *cur,
                 const kwmadp_cx_anchor *next, const kwmadp_cx_anchor *tgtA, const kwmadp_cx_anchor *a,
                 const int32_t *coefs) {
  const int32_t nb = std::min(next->n_bands, kCxMaxBands);
  const kwmadp_cx_anchor *from_set = cur ? cur : tgtA;
  for (int32_t b = 0; b < nb; ++b) {
    chex->cur_band = b;
    int32_t from = b, to = b;
    if (!chex->same && chex->other_count > 0) {
      // When the layouts differ, the band of the other layout that contains this band's centre
      // supplies the parameters. The other layout is the target's if cur equals next, else cur's.
      const int32_t centre = chex->band_starts[b] + chex->band_sizes[b] / 2;
      int32_t j = 0, run = 0;
      for (j = 0; j < chex->other_count - 1; ++j) {
        run += chex->other_sizes[j];
        if (run > centre) break;
      }
      if (cur == next) to = j;
      else from = j;
    }
    if (!cur) from = to;
    // Parameters of different kinds cannot be blended. The weight then goes fully to the side
    // whose kind matches next: the target when cur and next differ, else the current anchor.
    const int32_t w = a->prm_set == next->prm_set ? chex->alpha : (cur != next ? kOne : 0);
    int32_t *row = chex->matrix[b];
    if (next->prm_set == 0) {
      const int32_t P = interp(from_set->prm0[from], tgtA->prm0[to], w);
      const int32_t C = interp(from_set->prm1[from], tgtA->prm1[to], w);
      int32_t x = from_set->prm2[from], y = tgtA->prm2[to];
      // Angles more than about pi apart are blended across the wrap by adding a full turn to the
      // smaller one: from -0.9 pi to 0.9 pi the path runs from 1.1 pi to 0.9 pi.
      if (static_cast<int64_t>(y) - x >= 13176796) x = olmk::add_wrap(x, 26353590);
      if (static_cast<int64_t>(x) - y >= 13176796) y = olmk::add_wrap(y, 26353590);
      kwmadp_comp_lr_params_4m_pw_mtx(chex, tile, P, C, interp(x, y, w), row);
    } else {
      kwmadp_comp_lr_params_4m_pw_mtx_lmrm(chex, tile, interp(from_set->prm0[from], tgtA->prm0[to], w),
                                           interp(from_set->prm1[from], tgtA->prm1[to], w),
                                           interp(from_set->prm2[from], tgtA->prm2[to], w), row);
    }
    chex->band_energy[b] = 0;
    if (chex->band_sizes[b] > 0) kwmadp_chex_cbsc(coefs + chex->band_starts[b], chex->band_sizes[b], &chex->band_energy[b]);
    if (chex->band_energy[b] < 0) return fail();
  }
  return 0;
}

}  // namespace

int32_t kwmadp_chex_recon_ch(ReconEnv *env, kwmadp_chex_tile *tile, int32_t ch, int32_t *coefs, int32_t *scratch) {
  kwmadp_chex_state *chex = env->chex;
  if (!chex || !chex->reverb.block || ch < 0 || ch >= chex->reverb.channels) return fail();
  kwmadp_cx_anchor *saved_next = tile->next;
  kwmadp_cx_anchor *cur = tile->cur;
  // Without a target the current anchor stands in for next. The guard below puts the tile's own
  // pointer back on every return path.
  if (chex->no_target) tile->next = cur;
  struct Restore {
    kwmadp_chex_tile *t;
    kwmadp_cx_anchor *n;
    ~Restore() { t->next = n; }
  } restore{tile, saved_next};
  kwmadp_cx_anchor *next = tile->next;
  kwmadp_chex_tile *tgt = chex->target;
  if (!tgt || !next) return fail();
  kwmadp_cx_anchor *tgtA = tgt->cur;
  // The target must have a single anchor, and next must equal either it or cur. The choice of
  // sides in matrices() relies on this.
  if (!tgtA || tgtA != tgt->next || (next != tgtA && cur != next)) return fail();
  const int32_t N = tile->size;
  int32_t r;
  if (ch == 0) {
    chex->same = !cur || (cur->band_cfg == tgtA->band_cfg && cur->band_cfg_alt == tgtA->band_cfg_alt);
    chex->other_count = 0;
    if (!chex->same) {
      // The other layout is built first and copied away, because building next's layout below
      // overwrites band_sizes.
      if ((r = cur == next ? kwmadp_chex_init_tile_config(chex, tgt, false, N)
                           : kwmadp_chex_init_tile_config(chex, tile, false, N)) < 0) {
        return r;
      }
      chex->other_count = (cur == next ? tgtA : cur)->n_bands;
      std::memcpy(chex->other_sizes, chex->band_sizes, sizeof(chex->other_sizes));
    }
  }
  const kwmadp_cx_anchor *a = (cur == next || !cur) ? tgtA : cur;
  if ((r = kwmadp_chex_init_tile_config(chex, tile, true, 0)) < 0) return r;
  if (chex->band_starts[std::min(next->n_bands, kCxMaxBands)] > N) return fail();
  if (ch == 0) {
    // A tile that is its own target has one parameter set to interpolate
    // (current, next and target anchors agree): no weight, and no tile
    // before it is read, which may be one of an earlier frame or stream.
    const bool own = tgt == tile && cur == next;
    const kwmadp_chex_tile *before = chex->before_target;
    if (!before && !own) return fail();
    const kwmadp_cx_anchor *b2 = cur ? cur : next;
    const int32_t lo = b2->pos_bit ? -1 : -2;
    // Positions count in half tiles, with pos_bit as the odd half. With both bits clear,
    // since_anchor 2 here and 4 in the tile before the target, alpha is (-2 + 4) / 8 = 0.25.
    const int32_t den = own ? 0 : ((b2->pos_bit ? 1 : 0) | (2 * before->since_anchor)) - (tgtA->pos_bit ? 1 : 0);
    chex->alpha = 0;
    if (!own && den) chex->alpha = static_cast<int32_t>((static_cast<int64_t>(lo + 2 * tile->since_anchor) * kOne) / den);
    if (chex->no_target) chex->alpha = 0;
    if ((r = matrices(chex, tile, cur, next, tgtA, a, coefs)) < 0) return r;
  }
  kwmadp_cx_reverb_state &rv = chex->reverb;
  // The update has to come first: it still needs the oldest buffer, and its ring step sets the
  // positions that the reads and the new input use.
  reverb_update(rv, ch);
  reverb_output(rv, ch, next->anchor_sel & 3, N, scratch);
  const int32_t nb = std::min(next->n_bands, kCxMaxBands);
  const int32_t dsel = ch == 0 ? 0 : 4;
  for (int32_t b = 0; b < nb; ++b) {
    const int32_t g = chex->matrix[b][dsel];
    int32_t *c = coefs + chex->band_starts[b];
    for (int32_t i = 0; i < chex->band_sizes[b]; ++i) c[i] = static_cast<int32_t>(kwmad_mul_32_shift(c[i], g, 22));
  }
  // Stored after the direct gain but before the mix, so no reverberation is fed back into the
  // rings.
  reverb_input(rv, ch, coefs, N);
  for (int32_t b = 0; b < nb; ++b) {
    const int32_t n = chex->band_sizes[b], s = chex->band_starts[b];
    int64_t er = 0;
    if (n > 0) kwmadp_chex_cbsc(scratch + s, n, &er);
    uint64_t es = static_cast<uint64_t>(chex->band_energy[b]);
    // Both energies are shifted together, which keeps their ratio while making room for the
    // products below.
    while (es > (uint64_t{1} << 32)) {
      es >>= 4;
      er >>= 4;
    }
    const int64_t t = ((static_cast<int64_t>(es) * chex->K) >> 22) * chex->matrix[b][ch == 0 ? 10 : 11];
    int64_t u = t >> 22;
    while (er > 0x7FFFFFFF || u > 0x7FFFFFFF) {
      u >>= 4;
      er >>= 4;
    }
    int32_t g = kOne;
    // Reverberation is only ever attenuated, and only when its energy er exceeds the wanted energy
    // u. With u 100 and er 400 the root of 0.25 gives a gain of 0.5.
    if (u >= 0 && er > u && er >= 1) g = chex_sqrt22(static_cast<int32_t>((u << 22) / er));
    const int32_t wr = static_cast<int32_t>((static_cast<int64_t>(chex->matrix[b][ch == 0 ? 8 : 9]) * g) >> 22);
    for (int32_t i = 0; i < n; ++i) {
      coefs[s + i] = olmk::add_wrap(coefs[s + i], static_cast<int32_t>(kwmad_mul_32_shift(scratch[s + i], wr, 22)));
    }
  }
  return 0;
}

}  // namespace olmk::wma
