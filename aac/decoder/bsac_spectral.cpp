// ER BSAC bit-plane decoding of the quantised spectrum, the short-window
// reordering, and the band scaling and intensity stereo of BSAC frames.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/bsac.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

// Probability of a 0 for one decision. Combinations that no consistent
// layer structure produces (a model of -1, a context outside its table)
// decide with 1/2 instead of reading outside the tables.
int32_t spec_probability(const kaacd_bsac_ctx *k, int ch, int g, int i, int p, uint16_t prefix, uint16_t qc,
                         uint16_t qd) {
  // A line takes its symbol and plane count from its 32-line coding band; d is how far plane p
  // lies below that band's top.
  const int s = k->cband_si[ch][g][(i >> 5) & 31] & 31;
  const int d = k->cband_planes[ch][g][(i >> 5) & 31] - p;
  int base, ctx;
  if (prefix) {
    if (d < 1) return 8192;
    // Columns 4 to 7 serve lines with a prefix, 0 to 3 lines that are still zero. For a band of 6
    // planes at p = 4, d is 2: prefix 3 reads column 5 with context 2, prefix 0 reads column 2
    // with the quad's context.
    base = kaacd_tbl_bsac_spec_base[s][d <= 3 ? d + 3 : 7];
    ctx = (prefix < 16 ? prefix : 16) - 1;
  } else {
    if (d < 0 || qd > 15 || qc > 7) return 8192;
    base = kaacd_tbl_bsac_spec_base[s][d < 3 ? d : 3];
    ctx = kaacd_tbl_bsac_spec_ctx[qd][i & 3][qc];
  }
  if (base < 0 || ctx < 0 || base + ctx >= 1016) return 8192;
  return kaacd_tbl_bsac_spec_prob[base + ctx];
}

// One decision step for line i of channel ch in group g at plane count p.
// Returns true when the budget ran out and the pass must stop.
bool step(kaacd_bsac_ctx *k, kcmn_bsr *r, int ch, int g, int i, int p) {
  int8_t &planes = k->p_planes[ch][g][i];
  // The line still has this many planes to decode; a number below p means that its band starts
  // lower or that plane p was done in an earlier pass.
  if (planes < p) return false;
  uint8_t &sign = k->p_sign[ch][g][i];
  uint16_t &prefix = k->p_prefix[ch][g][i];
  int32_t &x = k->spectrum[ch][g][i];
  int32_t count = 0;
  // A line with a prefix but no sign was cut off between the two when the budget ended; it resumes
  // at the sign and skips the magnitude bit.
  if (!(prefix != 0 && !sign)) {
    uint16_t &qc = k->p_qc[ch][g][i >> 2];
    uint16_t &qd = k->p_qd[ch][g][i >> 2];
    // A quad's first line opens a new plane: lines found significant in the last one move into qd,
    // and qc starts collecting again, one bit per line with earlier lines higher.
    if ((i & 3) == 0) {
      qd = static_cast<uint16_t>(qd | qc);
      qc = 0;
    }
    const int32_t prob = spec_probability(k, ch, g, i, p, prefix, qc, qd);
    const uint32_t bit = bsac_decide(static_cast<uint32_t>(prob), r, &k->ac, &count);
    k->budget = static_cast<int16_t>(k->budget - count);
    if (bit) {
      const int32_t v = int32_t{1} << ((p - 1) & 15);
      // Grows away from zero, so a sign already applied holds.
      x = x >= 0 ? x + v : x - v;
    }
    qc = static_cast<uint16_t>((qc << 1) | bit);
    prefix = static_cast<uint16_t>((prefix << 1) | bit);
    if (prefix != 0 && !sign) {
      // The plane count is left unchanged here, which brings the line back at the same p for its
      // missing sign.
      if (k->budget < 1) return true;
    } else {
      --planes;
      return k->budget < 1;
    }
  }
  if (bsac_decide_equiprobable(r, &k->ac, &count)) x = -x;
  k->budget = static_cast<int16_t>(k->budget - count);
  sign = 1;
  --planes;
  return k->budget < 1;
}

// Works from the highest plane down to thr over lines a to e - 1, taking the channels in turn at
// each line. The end of the budget stops the whole pass; the lines not reached keep their plane
// counts, so bsac_lower_spectra can pick them up later.
void layer_pass(int nch, int32_t g, int32_t thr, int32_t a, int32_t e, kcmn_bsr *r, kaacd_bsac_ctx *k) {
  int p = k->top_planes;
  if (p < thr) return;
  for (;;) {
    if (k->budget < 1) return;
    for (int i = a; i < e; ++i)
      for (int c = 0; c < nch; ++c)
        if (step(k, r, c, g, i, p)) return;
    if (p <= thr) return;
    --p;
  }
}

}  // namespace

void olmk::aac::bsac_spectral_data_scalar_mono(int32_t g, int32_t thr, int32_t start, int32_t end, kcmn_bsr *r,
                                               kaacd_bsac_ctx *k) {
  layer_pass(1, g, thr, start, end, r, k);
}

void olmk::aac::bsac_spectral_data_scalar_stereo(int32_t g, int32_t thr, int32_t start, int32_t end, kcmn_bsr *r,
                                                 kaacd_bsac_ctx *k) {
  layer_pass(2, g, thr, start, end, r, k);
}

void olmk::aac::bsac_lower_spectra(int32_t n, int32_t layer, kaacd_ch_rec *ch0, kcmn_bsr *r, kaacd_bsac_ctx *k) {
  const int nch = n < 2 ? n : 2;
  const int groups = ch0->num_window_groups > 8 ? 8 : ch0->num_window_groups;
  // The latest earlier layer of each group marks how far its lines have been reached; a group
  // without one keeps 0 and takes no part.
  int bound[8] = {0};
  for (int g = 0; g < groups; ++g)
    for (int l = layer - 1; l >= 0; --l)
      if (k->lay_group[l] == g) {
        bound[g] = k->lay_end_line[l];
        break;
      }
  int p = 0;
  for (int g = 0; g < groups; ++g)
    for (int c = 0; c < nch; ++c)
      for (int i = 0; i < bound[g]; ++i)
        if (k->p_planes[c][g][i] > p) p = k->p_planes[c][g][i];
  // Goes down to plane 1 whatever the base threshold was, so planes the base layers held back are
  // decoded here. Lines already below p are passed over by step.
  for (; p >= 1; --p) {
    if (k->budget < 1) return;
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < bound[g]; ++i)
        for (int c = 0; c < nch; ++c)
          if (step(k, r, c, g, i, p)) return;
  }
}

void olmk::aac::bsac_reorder_short(const kaacd_ch_rec *ch, int32_t *spectrum, int32_t *scratch) {
  // Windows that no group covers end up zero, since scratch replaces the whole spectrum.
  std::memset(scratch, 0, 1024 * sizeof(int32_t));
  int W = 0;
  for (int g = 0; g < ch->num_window_groups && g < 8; ++g) {
    const int n = ch->window_group_length[g];
    if (W + n > 8) break;
    for (int q = 0; q < 32; ++q)
      for (int w = 0; w < n; ++w)
        for (int j = 0; j < 4; ++j) scratch[128 * (W + w) + 4 * q + j] = spectrum[128 * W + 4 * (n * q + w) + j];
    W += n;
  }
  std::memcpy(spectrum, scratch, 1024 * sizeof(int32_t));
}

void olmk::aac::apply_scalefactors_bsac(kaacd_ch_rec *ch, int32_t *spectrum) {
  int win = 0;
  const int bands = ch->max_sfb < 0 ? 0 : (ch->max_sfb > 51 ? 51 : ch->max_sfb);
  for (int g = 0; g < ch->num_window_groups && g < 8; ++g) {
    for (int j = 0; j < ch->window_group_length[g] && win < 8; ++j, ++win) {
      int32_t *x = spectrum + 128 * win;
      for (int b = 0; b < bands; ++b) {
        const int32_t s = ch->sf[(16 * g + b) & 127];
        const int64_t gain = kaacd_tbl_sf_gain[s & 3];
        const int32_t e = s >> 2;
        for (int i = ch->swb_offset[b]; i < ch->swb_offset[b + 1] && i < 1024 - 128 * win; ++i) {
          // Exponent 11 is the neutral point: s from 44 to 47 needs no shift, s = 50 shifts left
          // by 1 before the multiplication, s = 40 right by 1 after it.
          if (s >= 48) {
            // 2^(e - 11) with e up to 63 would shift past 32 bits: the
            // value is lost to the wrap, as with any oversized scalefactor
            const int sh = e - 11;
            const int32_t u = sh >= 32 ? 0 : olmk::shl_wrap(x[i], sh);
            x[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{u} * gain) >> 28)));
          } else {
            const int32_t y =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{x[i]} * gain) >> 28)));
            if (s < 44) {
              const int sh = 11 - e;
              x[i] = sh >= 32 ? (y < 0 ? -1 : 0) : y >> sh;
            } else {
              x[i] = y;
            }
          }
        }
      }
    }
  }
}

// Overwrites the right channel's intensity bands with scaled left ones. In those bands the sf of
// the second channel holds the intensity position that bsac_layer_element stored, not a
// scalefactor.
void olmk::aac::bsac_intensity_stereo(const kaacd_ch_rec *ch0, const uint8_t *ms_used, const int32_t *left,
                                      int32_t *right) {
  const kaacd_ch_rec *ch1 = ch0 + 1;
  const int bands = ch0->max_sfb < 0 ? 0 : (ch0->max_sfb > 51 ? 51 : ch0->max_sfb);
  int win = 0;
  for (int g = 0; g < ch0->num_window_groups && g < 8; ++g) {
    for (int j = 0; j < ch0->window_group_length[g] && win < 8; ++j, ++win) {
      for (int b = 0; b < bands; ++b) {
        const int idx = (16 * g + b) & 127;
        const uint8_t cb = ch0->sfb_cb[idx];
        if (cb != KAACD_INTENSITY_HCB && cb != KAACD_INTENSITY_HCB2) continue;
        const int32_t p = ch1->sf[idx];
        int64_t t = kaacd_tbl_is_scale[p & 3];
        // The two codebooks have opposite phase, and ms_used flips either one.
        if ((cb == KAACD_INTENSITY_HCB && ms_used[idx]) || (cb == KAACD_INTENSITY_HCB2 && !ms_used[idx])) t = -t;
        const int32_t e = p >> 2;
        const int base = 128 * win;
        for (int i = ch0->swb_offset[b]; i < ch0->swb_offset[b + 1] && i < 1024 - base; ++i) {
          const int32_t l = left[base + i];
          // Positions move in quarter powers of two: p = 5 shifts right by 1 with table entry 1, p
          // = -3 shifts left by 1 with the same entry.
          if (p >= 0) {
            const int32_t y =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{l} * t) >> 28)));
            right[base + i] = e >= 32 ? (y < 0 ? -1 : 0) : y >> e;
          } else {
            const int sh = -e;
            const int32_t u = sh >= 32 ? 0 : olmk::shl_wrap(l, sh);
            right[base + i] =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{u} * t) >> 28)));
          }
        }
      }
    }
  }
}
