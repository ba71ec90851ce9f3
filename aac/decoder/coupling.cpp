// Coupling channel element. Gain lists hold 10 fractional bits; list 0 is
// always unity, the others come from the stream, one per coupled channel.
#include "aac/decoder/coupling.h"

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/pns.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

constexpr int kLists = 8;

inline uint32_t rd(kcmn_bsr *r, int n) { return static_cast<uint32_t>(kcmn_bsr_read(r, n)); }

// One scalefactor codeword as a difference (index - 60).
inline int32_t sf_delta(kcmn_bsr *r) { return huff_walk(r, kaacd_tbl_huff[0]) + 64; }

int group_count(const kaacd_ch_rec *ch) { return ch->num_window_groups > 8 ? 8 : ch->num_window_groups; }

// Adds the coupling spectrum to a target band by band. Bands, groups and window counts come from
// the coupling channel, not from the target; the shift by 10 removes the fractional bits of the
// gain.
void couple_spectral(const kaacd_cc_rec *cc, const int32_t *gains, int32_t *target) {
  const kaacd_ch_rec *ch = &cc->ch;
  const int bands = band_limit(ch);
  int w = 0;
  for (int g = 0; g < group_count(ch); ++g) {
    for (int j = 0; j < ch->window_group_length[g] && w < 8; ++j, ++w) {
      for (int b = 0; b < bands; ++b) {
        const int idx = 16 * g + b;
        const int64_t G = gains[idx];
        if (ch->sfb_cb[idx] == KAACD_ZERO_HCB || G == 0) continue;
        const int lo = 128 * w + ch->swb_offset[b], hi = 128 * w + ch->swb_offset[b + 1];
        for (int k = lo; k < hi; ++k)
          target[k] = olmk::add_wrap(target[k], static_cast<int32_t>((cc->sig[k] * G) >> 10));
      }
    }
  }
}

// Time samples have no bands. Independently switched coupling stores one gain across a whole list,
// so entry 0 speaks for it.
void couple_time(const kaacd_cc_rec *cc, const int32_t *gains, int32_t *target) {
  const int64_t G = gains[0];
  for (int k = 0; k < 1024; ++k) target[k] = olmk::add_wrap(target[k], static_cast<int32_t>((cc->sig[k] * G) >> 10));
}

}  // namespace

int32_t olmk::aac::coupling_gain(int32_t v, int32_t scale) {
  const int s = scale & 3, D = 3 - s;
  // Positive v attenuates. With scale 0, v = 4 gives f = 4 and k = 0: entry 4 shifted right by 20
  // is 724, or 1024 / sqrt(2). From k = 11 on nothing would be left.
  if (v >= 1) {
    const int f = v & (7 >> s), k = v >> D;
    return k < 11 ? kaacd_tbl_cc_gain[((1 << D) - f) << s] >> (k + 20) : 0;
  }
  // INT32_MIN has no positive counterpart, hence the clamp. v = -4 at scale 0 reads the same entry
  // 4 but shifts by 19, giving 1448.
  const int32_t m = v == INT32_MIN ? INT32_MAX : -v;
  const int f = m & (7 >> s), k = m >> D;
  if (k > 30) return 2147483647;
  // Gains past 2^21 (k above 20) come from no working encoder; they saturate.
  return olmk::sat32((int64_t{kaacd_tbl_cc_gain[f << s]} << k) >> 19);
}

// The order of reads matters: the targets fix the number of gain lists, and the coupling channel's
// own stream must come before the lists, whose codewords depend on its groups and codebooks.
int olmk::aac::coupling_channel_element(kaacd_hdl *h, uint32_t sr_idx) {
  kcmn_bsr *r = &h->bsr;
  kaacd_cc_rec *cc = &h->work->cc;
  cc->tag = static_cast<uint8_t>(rd(r, 4));
  cc->ind_sw_cce_flag = static_cast<uint8_t>(rd(r, 1) & 1);
  cc->num_coupled_elements = static_cast<uint8_t>(rd(r, 3) & 7);
  int lists = 0;
  // The field is the count less one, so at least one target follows.
  for (int c = 0; c <= cc->num_coupled_elements; ++c) {
    cc->target_is_cpe[c] = static_cast<uint8_t>(rd(r, 1) & 1);
    cc->target_tag_select[c] = static_cast<uint8_t>(rd(r, 4) & 15);
    cc->target_sel[c] = 0;
    ++lists;
    if (cc->target_is_cpe[c]) {
      const uint32_t l = rd(r, 1) & 1, rr = rd(r, 1) & 1;
      cc->target_sel[c] = static_cast<uint8_t>(l + 2 * rr);
      // Selecting both sides of a pair takes two lists; selecting neither means that both sides
      // share one.
      if (l && rr) ++lists;
    }
  }
  // Checked before a list is written, because the list number indexes cc->gain.
  if (lists > kLists) return KCMN_ERR_SYNTAX;
  cc->cc_domain = static_cast<uint8_t>(rd(r, 1) & 1);
  cc->gain_element_sign = static_cast<uint8_t>(rd(r, 1) & 1);
  cc->gain_element_scale = static_cast<uint8_t>(rd(r, 2) & 3);

  // The coupling channel's own stream follows the stream's syntax like any
  // other channel, so it needs the tool flags as well.
  kaacd_ch_rec *ch = &cc->ch;
  ch->tool_flags = h->tool_flags;
  ch->in_pair = 0;
  ch->left_of_pair = 0;
  ch->pair_flag = 0;
  ch->tag = cc->tag;
  const int rc = individual_channel_stream(sr_idx, 0, r, ch, &cc->ics, cc->sig);
  if (rc) return rc;

  for (int i = 0; i < 192; ++i) cc->gain[0][i] = 1024;
  const int groups = group_count(ch);
  const int bands = band_limit(ch);
  const int scale = cc->gain_element_scale;
  for (int l = 1; l < lists; ++l) {
    // Independently switched coupling sends no flag: each of its lists is a common gain.
    const uint8_t common = cc->ind_sw_cce_flag ? 1 : static_cast<uint8_t>(rd(r, 1) & 1);
    cc->common_gain_element_present[l] = common;
    if (common) {
      const int32_t g = coupling_gain(sf_delta(r), scale);
      for (int gr = 0; gr < groups; ++gr)
        for (int b = 0; b < bands; ++b) cc->gain[l][16 * gr + b] = g;
      continue;
    }
    // Running sums, one per kind of band, carried across groups; a codeword changes only the sum
    // of its own kind.
    int32_t spectrum = 0, noise = 0, intensity = 0;
    for (int gr = 0; gr < groups; ++gr) {
      for (int b = 0; b < bands; ++b) {
        const uint8_t cb = ch->sfb_cb[16 * gr + b];
        int32_t v;
        if (cb == KAACD_ZERO_HCB) {
          // An empty band has no codeword and repeats the last spectral value.
          v = spectrum;
        } else if (cb == KAACD_RESERVED_HCB) {
          return KCMN_ERR_RESERVED_CB;
        } else if (cb == KAACD_NOISE_HCB) {
          v = noise = olmk::add_wrap(noise, sf_delta(r));
        } else if (cb == KAACD_INTENSITY_HCB || cb == KAACD_INTENSITY_HCB2) {
          v = intensity = olmk::add_wrap(intensity, sf_delta(r));
        } else {
          v = spectrum = olmk::add_wrap(spectrum, sf_delta(r));
        }
        bool negative = false;
        if (cc->gain_element_sign) {
          // The lowest bit is the sign and the rest the gain step: v = 5 is a negative gain with
          // step 2.
          negative = v & 1;
          v >>= 1;
        }
        const int32_t g = coupling_gain(v, scale);
        cc->gain[l][16 * gr + b] = negative ? -g : g;
      }
    }
  }
  return 0;
}

// An independently switched channel applies in the time domain (domain 1); a dependent one applies
// in domain 0 at the point that equals its cc_domain. Other calls leave the targets alone.
int olmk::aac::mix_coupling_channel(int32_t domain, int32_t point, kaacd_hdl *h) {
  kaacd_work *w = h->work;
  for (int n = 0; n < w->num_cc && n < 1; ++n) {
    const kaacd_cc_rec *cc = &w->cc;
    const bool applies = cc->ind_sw_cce_flag ? domain == 1 : (domain == 0 && point == cc->cc_domain);
    if (!applies) continue;
    // Must advance exactly as coupling_channel_element counted the lists, or later targets would
    // get another target's gain.
    int list = 0;
    auto couple = [&](int t, int l) {
      if (t < 0 || t >= KAACD_MAX_CH || l >= kLists) return;
      if (domain == 1) couple_time(cc, cc->gain[l], w->sig[t]);
      else if (w->ch[t].num_window_groups >= 1) couple_spectral(cc, cc->gain[l], w->sig[t]);
    };
    for (int c = 0; c <= cc->num_coupled_elements && c < 8; ++c) {
      const int t = element_channel(1, cc->target_is_cpe[c], cc->target_tag_select[c], 0, 0, h);
      if (t < 0) return KCMN_ERR_SYNTAX;
      if (!cc->target_is_cpe[c]) {
        couple(t, list++);
        continue;
      }
      switch (cc->target_sel[c]) {
        case 0:
          // One list serves both channels, so it moves on once.
          couple(t, list);
          couple(t + 1, list);
          ++list;
          break;
        case 2:
          couple(t + 1, list++);
          break;
        default:  // cc_l, and cc_r as well when the selection is 3
          couple(t, list++);
          if (cc->target_sel[c] == 3) couple(t + 1, list++);
          break;
      }
    }
  }
  return 0;
}
