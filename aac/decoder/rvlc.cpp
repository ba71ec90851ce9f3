// Reversible scale factor codes of ER AAC LD and ELD. The side information
// gives the length of the RVLC data and of the escapes behind it; decoding
// runs forwards over the bands, and a damaged codeword leaves the bands
// after it at 0. The reader always ends after both blocks of data.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/hcr.h"
#include "aac/decoder/rvlc.h"

using namespace olmk::aac;

namespace {

constexpr uint32_t kBad = 255;

inline uint32_t rd(kcmn_bsr *r, int n) {
  const uint32_t v = kcmn_bsr_read(r, n);
  return v == 0xFFFFFFFFu ? 0u : v;
}

// The escape values from the escape start; whether they may be used.
bool read_escapes(kcmn_bsr *r, kaacd_rvlc_ctx &c) {
  c.esc_count = 0;
  if (!c.sf_escapes_present || c.esc_len < 1) return false;
  uint32_t pos = c.esc_start;
  while (c.esc_len > 0) {
    uint32_t node = 0, index, half;
    int len = 0;
    for (;;) {
      const uint32_t bit = er_bit_at(r, pos++);
      ++len;
      er_tree_branch(static_cast<uint8_t>(bit), c.esc_tree[node], &index, &half);
      if ((half & 0x400u) || len > 20) break;
      node = index;
    }
    c.esc_len -= len;
    if (len > 20 || c.esc_len < 0) {
      c.error |= 0x80000000u;
      return false;
    }
    if (c.esc_count < 128) c.esc[c.esc_count++] = static_cast<uint16_t>(index);
  }
  return true;
}

}  // namespace

uint32_t olmk::aac::rvlc_codeword(kcmn_bsr *r, kaacd_rvlc_ctx *c) {
  uint32_t node = 0, index, half;
  int len = 0;
  for (;;) {
    const uint32_t bit = er_bit_at(r, c->direction ? c->pos-- : c->pos++);
    ++len;
    er_tree_branch(static_cast<uint8_t>(bit), c->tree[node], &index, &half);
    if (half & 0x400u) break;
    node = index;
  }
  *c->bits_cur -= len;
  if (*c->bits_cur < 0) {
    c->error |= c->direction ? 0x20000000u : 0x40000000u;
    return kBad;
  }
  if (index > 14) {
    c->error |= c->direction ? 0x4000000u : 0x8000000u;
    return kBad;
  }
  return index;
}

void olmk::aac::rvlc_read(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics) {
  (void)ics;
  kaacd_rvlc_ctx &c = ch->er.rvlc;
  c.num_window_groups = static_cast<uint8_t>(ch->num_window_groups);
  c.max_sfb = static_cast<uint8_t>(ch->max_sfb);
  c.noise_used = 0;
  c.dpcm_noise_nrg = 0;
  c.dpcm_noise_last_position = 0;
  c.esc_len = -1;
  c.sf_concealment = rd(r, 1);
  c.rev_global_gain = rd(r, 8);
  uint32_t len = rd(r, ch->window_sequence == KAACD_EIGHT_SHORT ? 11 : 9);
  for (int g = 0; g < ch->num_window_groups && g < 8; ++g)
    for (int b = 0; b < ch->max_sfb && 16 * g + b < 128; ++b)
      if (ch->sfb_cb[16 * g + b] == KAACD_NOISE_HCB) c.noise_used = 1;
  if (c.noise_used) c.dpcm_noise_nrg = rd(r, 9);
  c.sf_escapes_present = rd(r, 1);
  if (c.sf_escapes_present) c.esc_len = static_cast<int32_t>(rd(r, 8));
  if (c.noise_used) {
    c.dpcm_noise_last_position = rd(r, 9);
    // The first noise energy was counted in the length; a length too short
    // to hold it leaves nothing to decode.
    len = len >= 9 ? len - 9 : 0;
  }
  c.rvlc_len = static_cast<uint16_t>(len);
  c.bits_fwd = static_cast<int32_t>(len);
  c.bits_bwd = static_cast<int32_t>(len);
}

void olmk::aac::rvlc_decode(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics) {
  kaacd_rvlc_ctx &c = ch->er.rvlc;
  std::memset(ch->sf, 0, sizeof ch->sf);
  std::memset(c.esc, 0, sizeof c.esc);
  std::memset(c.fwd, 0, sizeof c.fwd);
  std::memset(c.bwd, 0, sizeof c.bwd);
  c.error = 0;
  c.tree = kaacd_tbl_rvlc_tree;
  c.esc_tree = kaacd_tbl_rvlc_esc_tree;
  c.rvlc_start = er_bit_position(r);
  c.rvlc_end = c.rvlc_start + c.rvlc_len - 1;
  er_skip_forward(r, c.rvlc_len);
  if (c.sf_escapes_present) {
    c.esc_start = er_bit_position(r);
    er_skip_forward(r, c.esc_len);
  }
  if (c.num_window_groups == 0) return;
  const bool esc_ok = read_escapes(r, c);

  c.direction = 0;
  c.pos = c.rvlc_start;
  c.bits_cur = &c.bits_fwd;
  c.bits_fwd = c.rvlc_len;
  c.esc_fwd_used = 0;
  c.first_noise_band = 0;
  c.intensity_used = 0;
  c.sf_used = 0;
  int32_t sf = ics->global_gain, is = 0, noise = ics->global_gain - 346;
  bool first_noise = true, stop = false;
  // A delta from the next codeword, escapes resolved; false ends the pass.
  auto delta = [&](int32_t *d) {
    const uint32_t s = rvlc_codeword(r, &c);
    if (s == kBad) return false;
    *d = static_cast<int32_t>(s) - 7;
    if (s == 0 || s == 14) {
      if (!esc_ok || c.esc_fwd_used >= c.esc_count) return false;
      const int32_t e = c.esc[c.esc_fwd_used++];
      *d = s == 0 ? -(7 + e) : 7 + e;
    }
    return true;
  };
  const int groups = c.num_window_groups < 8 ? c.num_window_groups : 8;
  for (int g = 0; g < groups && !stop; ++g) {
    // Long windows run their bands past 16 within the one group.
    for (int b = 0; b < c.max_sfb && 16 * g + b < 128 && !stop; ++b) {
      const int k = 16 * g + b;
      int32_t d = 0;
      switch (ch->sfb_cb[k]) {
        case KAACD_ZERO_HCB:
          c.fwd[k] = 0;
          break;
        case KAACD_INTENSITY_HCB:
        case KAACD_INTENSITY_HCB2:
          c.intensity_used = 1;
          if (!(stop = !delta(&d))) c.fwd[k] = static_cast<int16_t>(is += d);
          break;
        case KAACD_NOISE_HCB:
          if (first_noise) {
            first_noise = false;
            c.first_noise_band = static_cast<uint8_t>(k);
            noise += static_cast<int32_t>(c.dpcm_noise_nrg);
          } else if ((stop = !delta(&d))) {
            break;
          } else {
            noise += d;
          }
          c.fwd[k] = static_cast<int16_t>(noise);
          break;
        default:
          c.sf_used = 1;
          if (!(stop = !delta(&d))) c.fwd[k] = static_cast<int16_t>(sf += d);
          break;
      }
    }
  }
  for (int k = 0; k < 128; ++k) ch->sf[k] = c.fwd[k];
}
