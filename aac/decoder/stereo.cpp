// Joint stereo and the order of the spectral tools within a frame.
#include "aac/decoder/stereo.h"

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/pns.h"
#include "aac/decoder/tns.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

// Turns the parsed spectra of one frame into the finished ones, in place in w->sig. spectral_tools
// is the entry: it hands BSAC to sp_bsac and otherwise walks the channel records, where a left
// record drives M/S, its own noise and the intensity copy, and the right record's noise follows on
// the next turn. Coupling, LTP and TNS come after either path. The order matters because a tool
// works on what the earlier ones left, and the noise calls share h->pns_state.
bool is_intensity(uint8_t cb) { return cb == KAACD_INTENSITY_HCB || cb == KAACD_INTENSITY_HCB2; }

// L * 2^(-pos/4) as (L >> e) * 2^(-f/4); shifts of 32 or more, which no
// working encoder sends, end at the sign (right) or at 0 (left).
inline int32_t intensity_value(int32_t l, int32_t pos) {
  // The shift rounds down, so pos & 3 is the matching remainder for negative positions too.
  // Position 5 gives e = 1 and step 1, so 1000 becomes 500 and then 420; position -3 gives e = -1
  // and step 1, a gain of 2 x 0.841 = 1.68.
  const int e = pos >> 2;
  int32_t t;
  if (e >= 0) t = l >> (e > 31 ? 31 : e);
  else t = -e > 31 ? 0 : olmk::shl_wrap(l, -e);
  return static_cast<int32_t>((int64_t{t} * kaacd_tbl_is_scale[pos & 3]) >> 28);
}

inline int32_t apply_sign(int32_t v, int sign) { return sign < 0 ? olmk::sub_wrap(0, v) : v; }

int group_count(const kaacd_ch_rec *ch) { return ch->num_window_groups > 8 ? 8 : ch->num_window_groups; }

}  // namespace

extern "C" KCMN_API void kaacd_sp_istero(const int32_t *left, int32_t pos, uint32_t count, int32_t codebook,
                                         int32_t sign, int32_t *right) {
  // The second intensity codebook and a negative sign each invert the band; together they cancel
  // out.
  const int s = (codebook == KAACD_INTENSITY_HCB2 ? -1 : 1) * (sign < 0 ? -1 : 1);
  for (uint32_t k = 0; k < count; ++k) right[k] = apply_sign(intensity_value(left[k], pos), s);
}

void olmk::aac::mid_side_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, int32_t *left, int32_t *right) {
  const int bands = band_limit(l);
  int w = 0;
  for (int g = 0; g < group_count(l); ++g) {
    for (int j = 0; j < l->window_group_length[g] && w < 8; ++j, ++w) {
      for (int b = 0; b < bands; ++b) {
        // Flags and codebooks are stored per group but the spectrum per window: with group lengths
        // 3 and 5, windows 0 to 2 read entries from 0 on and windows 3 to 7 entries from 16 on.
        const int idx = 16 * g + b;
        // An intensity band takes its right side from the left later, and its ms_used flag then
        // means a sign, not M/S. A left noise band is filled only after this step.
        if (is_intensity(r->sfb_cb[idx]) || l->sfb_cb[idx] == KAACD_NOISE_HCB) continue;
        if (l->ms_mask_present == 1 && !l->ms_used[idx]) continue;
        const int lo = 128 * w + l->swb_offset[b], hi = 128 * w + l->swb_offset[b + 1];
        for (int k = lo; k < hi; ++k) {
          const int32_t a = left[k], c = right[k];
          left[k] = olmk::add_wrap(a, c);
          right[k] = olmk::sub_wrap(a, c);
        }
      }
    }
  }
}

void olmk::aac::intensity_pair(const kaacd_ch_rec *l, const kaacd_ch_rec *r, const int32_t *left, int32_t *right) {
  const int bands = band_limit(r);
  int w = 0;
  for (int g = 0; g < group_count(r); ++g) {
    for (int j = 0; j < r->window_group_length[g] && w < 8; ++j, ++w) {
      for (int b = 0; b < bands; ++b) {
        const int idx = 16 * g + b;
        const uint8_t cb = r->sfb_cb[idx];
        if (!is_intensity(cb)) continue;
        // Only mask 1 lets ms_used invert an intensity band; under mask 2 the sign comes from the
        // codebook alone.
        const int ms_sign = l->ms_mask_present == 1 && l->ms_used[idx] ? -1 : 1;
        const int lo = 128 * w + r->swb_offset[b], hi = 128 * w + r->swb_offset[b + 1];
        if (hi > lo) kaacd_sp_istero(left + lo, r->sf[idx], static_cast<uint32_t>(hi - lo), cb, ms_sign, right + lo);
      }
    }
  }
}

// ER BSAC: M/S on the flagged bands of a pair, then the noise bands band by
// band, then intensity stereo.
static void sp_bsac(int32_t channels, kaacd_hdl *h) {
  kaacd_work *w = h->work;
  kaacd_ch_rec *c0 = &w->ch[0], *c1 = &w->ch[1];
  if (channels == 2 && c0->ms_mask_present >= 1 && c0->num_window_groups >= 1) {
    const int bands = band_limit(c0);
    int win = 0;
    for (int g = 0; g < group_count(c0); ++g)
      for (int j = 0; j < c0->window_group_length[g] && win < 8; ++j, ++win)
        for (int b = 0; b < bands; ++b) {
          // The flag is tested whatever the nonzero mask value, unlike mid_side_pair, where mask 2
          // takes the bands without looking.
          if (!c0->ms_used[16 * g + b]) continue;
          for (int k = 128 * win + c0->swb_offset[b]; k < 128 * win + c0->swb_offset[b + 1]; ++k) {
            const int32_t a = w->sig[0][k], c = w->sig[1][k];
            w->sig[0][k] = olmk::add_wrap(a, c);
            w->sig[1][k] = olmk::sub_wrap(a, c);
          }
        }
  }
  const int bands0 = band_limit(c0), bands1 = band_limit(c1);
  for (int b = 0; b < bands0; ++b) {
    if (c0->bsac_noise_flag[b]) {
      const int lo = c0->swb_offset[b], width = c0->swb_offset[b + 1] - lo;
      if (width > 0) noise_band(w->sig[0] + lo, width, c0->sf[b], &h->pns_state);
    }
    // Left and right noise alternate band by band on one pns_state, so a separate loop per channel
    // would change the order in which they use it.
    if (channels == 2 && b < bands1 && c0->bsac_noise_mode[b] != 0 && c1->bsac_noise_flag[b]) {
      const int lo = c1->swb_offset[b], width = c1->swb_offset[b + 1] - lo;
      if (width > 0) noise_band(w->sig[1] + lo, width, c1->sf[b], &h->pns_state);
    }
  }
  if (channels == 2) bsac_intensity_stereo(c0, c0->ms_used, w->sig[0], w->sig[1]);
}

void olmk::aac::spectral_tools(int32_t channels, kaacd_hdl *h) {
  kaacd_work *w = h->work;
  if (h->cfg.bsac) {
    sp_bsac(channels, h);
  } else {
    const int n = w->num_ch > KAACD_MAX_CH ? KAACD_MAX_CH : w->num_ch;
    for (int c = 0; c < n; ++c) {
      kaacd_ch_rec *ch = &w->ch[c];
      if (!ch->in_pair) {
        noise_substitution(ch, w->sig[c], &h->pns_state, nullptr, nullptr, h->pns_saved);
      } else if (!ch->left_of_pair) {
        if (c == 0) continue;
        noise_substitution(ch, w->sig[c], &h->pns_state, w->ch[c - 1].sfb_cb, w->ch[c - 1].ms_used, h->pns_saved);
      } else {
        if (c + 1 >= KAACD_MAX_CH) continue;
        kaacd_ch_rec *r = &w->ch[c + 1];
        if ((ch->ms_mask_present == 1 || ch->ms_mask_present == 2) && ch->num_window_groups >= 1)
          mid_side_pair(ch, r, w->sig[c], w->sig[c + 1]);
        noise_substitution(ch, w->sig[c], &h->pns_state, nullptr, nullptr, h->pns_saved);
        // This must follow the left channel's noise, so that a right intensity band is scaled from
        // the finished left band.
        if (r->num_window_groups >= 1) intensity_pair(ch, r, w->sig[c], w->sig[c + 1]);
      }
    }
  }
  if (w->num_cc >= 1) mix_coupling_channel(0, 0, h);
  const int count = channels > KAACD_MAX_CH ? KAACD_MAX_CH : channels;
  for (int c = 0; c < count; ++c) {
    ltp_predict(c, h, &w->ch[c]);
    // LTP goes first because its prediction belongs to the spectrum before the TNS synthesis
    // filter.
    if (w->ch[c].tns_data_present) tns_decode_frame(&w->ch[c], w->sig[c]);
  }
  if (w->num_cc >= 1) mix_coupling_channel(0, 1, h);
}
