// ER BSAC arithmetic decoding and the side information of one layer.
// Renormalisation is deferred: a step charges the bits that the next step
// will shift in, which is how the decoder keeps count of a layer's budget.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/bsac.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::wrap16;

// Bits past the end of the access unit read as ones.
inline uint32_t take_bits(kcmn_bsr *r, int n) {
  if (n <= 0) return 0;
  return kcmn_bsr_read(r, n) & olmk::low_mask32(n);
}

// Value and range move up by the same count. As value was below range beforehand, it stays below
// whatever the new low bits are.
inline void take_pending(kcmn_bsr *r, kaacd_bsac_ac_state *ac) {
  const int n = ac->pending;
  if (n <= 0) return;
  // pending is at most 30 here (15 only after a damaged state)
  ac->range <<= n;
  ac->value = (ac->value << n) | take_bits(r, n);
  ac->pending = 0;
}

}  // namespace

int16_t olmk::aac::bsac_renorm_count(uint32_t range) {
  // The index of the first threshold the range reaches is itself the count, so a range that meets
  // entry 0 needs no new bits.
  for (int16_t i = 0; i < 16; ++i)
    if (range >= kaacd_tbl_bsac_norm[i]) return i;
  return 15;  // only a damaged state gets here; the next step then fails or charges 15 again
}

bool olmk::aac::bsac_exhausted(const kcmn_bsr *r) {
  // Both tests are needed: next may already be past last while loaded bits still wait to be read.
  return reinterpret_cast<uintptr_t>(r->next) > reinterpret_cast<uintptr_t>(r->last) && r->bits <= 0;
}

// The range has collapsed: no symbol can be told apart.
constexpr int16_t kNoSymbol = -1;

int16_t olmk::aac::bsac_decode_symbol(const uint16_t *model, kcmn_bsr *r, kaacd_bsac_ac_state *ac, uint16_t *sym) {
  // The step works on a copy, so a failure leaves *ac as it was, although the reader has already
  // moved past the pending bits.
  kaacd_bsac_ac_state s = *ac;
  take_pending(r, &s);
  // The model counts in 1/16384 of the range; with a range below 16384 the unit is 0 and could not
  // be divided by.
  const uint32_t rr = s.range >> 14;
  if (rr == 0) return kNoSymbol;
  const int16_t cum = static_cast<int16_t>(s.value / rr);
  // Entries fall towards a closing 0, and symbol k owns the span from model[k] up to the entry
  // before it. With 12000, 5000, 0 and cum = 10000 the loop stops at k = 1 and the new range is
  // 7000 units.
  int k = 0;
  while (model[k] != 0 && model[k] > cum) ++k;
  const uint32_t high = k == 0 ? 16384u : model[k - 1];
  s.value -= rr * model[k];
  s.range = rr * (high - model[k]);
  s.pending = bsac_renorm_count(s.range);
  *ac = s;
  *sym = static_cast<uint16_t>(k);
  return s.pending;
}

namespace {

// A decision whose 0 takes the lower t of the range.
uint32_t decide_at(uint32_t t, kaacd_bsac_ac_state *ac, int32_t *count) {
  uint32_t bit;
  if (ac->value < t) {
    bit = 0;
    ac->range = t;
  } else {
    bit = 1;
    ac->value -= t;
    // The low 14 bits are dropped because t was built from whole units of range >> 14. With range
    // 2^29 and p = 12288, t is 402653184 and a 1 keeps 134217728.
    ac->range = (ac->range & ~0x3FFFu) - t;
  }
  ac->pending = bsac_renorm_count(ac->range);
  *count = ac->pending;
  return bit;
}

}  // namespace

uint32_t olmk::aac::bsac_decide(uint32_t p, kcmn_bsr *r, kaacd_bsac_ac_state *ac, int32_t *count) {
  take_pending(r, ac);
  return decide_at((ac->range >> 14) * p, ac, count);
}

// t = r x 8192 without the multiplication.
uint32_t olmk::aac::bsac_decide_equiprobable(kcmn_bsr *r, kaacd_bsac_ac_state *ac, int32_t *count) {
  take_pending(r, ac);
  return decide_at((ac->range >> 1) & ~0x1FFFu, ac, count);
}

// The decision of bsac_decide on loose state variables. No reader is involved, so the caller must
// shift the pending bits into value and range itself before the next call.
extern "C" KCMN_API uint32_t kaacd_decode_symbol2(uint32_t p, uint32_t *value, uint32_t *range, uint16_t *pending) {
  const uint32_t t = (*range >> 14) * p;
  uint32_t bit;
  if (*value >= t) {
    *value -= t;
    *range = (*range & ~0x3FFFu) - t;
    bit = 1;
  } else {
    *range = t;
    bit = 0;
  }
  *pending = static_cast<uint16_t>(bsac_renorm_count(*range));
  return bit;
}

namespace {

// Decodes side information symbols and adds up their bit counts for the budget. After a failure it
// stays failed and returns 0 without touching the decoder, so one test after a loop is enough.
struct Dec {
  kcmn_bsr *r;
  kaacd_bsac_ac_state *ac;
  int32_t sum = 0;
  bool failed = false;
  uint16_t sym(const uint16_t *model) {
    uint16_t s = 0;
    if (failed) return 0;
    const int16_t n = bsac_decode_symbol(model, r, ac, &s);
    if (n < 0) {
      failed = true;
      return 0;
    }
    sum += n;
    return s;
  }
};

}  // namespace

// Takes one layer in stream order: plane counts per coding band, then stereo, noise and
// scalefactor data, then the spectrum. The side information is charged to the budget first, so the
// spectral pass sees just what is left.
int olmk::aac::bsac_layer_element(int32_t n, int32_t layer, kaacd_ch_rec *ch0, kcmn_bsr *r, kaacd_bsac_ctx *k) {
  if (bsac_exhausted(r)) return KCMN_ERR_TRUNCATED;
  const int g = k->lay_group[layer] & 7;
  const int nch = n < 2 ? n : 2;  // streams of more channels are refused before this
  // Adds to what the previous layer left, which can be negative: -3 carried into a layer of 80
  // bits gives 77.
  k->budget = wrap16(k->budget + k->lay_len[layer]);
  const int c0 = k->lay_start_cband[layer], c1 = k->lay_end_cband[layer];
  const int l0 = k->lay_start_line[layer], l1 = k->lay_end_line[layer];
  const int b0 = k->lay_start_band[layer], b1 = k->lay_end_band[layer];

  Dec d{r, &k->ac};
  for (int c = 0; c < nch; ++c) {
    const uint16_t *model = kaacd_tbl_bsac_cband_model[c0 == 0 ? 7 : kaacd_tbl_bsac_cband_map[k->cband_si_type[c] & 31]];
    for (int kb = c0; kb < c1 && kb < 32; ++kb) k->cband_si[c][g][kb] = static_cast<int16_t>(d.sym(model));
  }
  if (d.failed) return KCMN_ERR_SYNTAX;
  k->budget = wrap16(k->budget - d.sum);

  int top = 0;
  for (int c = 0; c < nch; ++c) {
    for (int kb = c0; kb < c1 && kb < 32; ++kb) {
      const int si = k->cband_si[c][g][kb];
      // Symbols 1 to 14 share a plane count in pairs, higher ones have their own: 1 and 2 give 1,
      // 14 gives 7, 15 gives 8.
      k->cband_planes[c][g][kb] = static_cast<int8_t>(si < 15 ? (si + 1) >> 1 : si - 7);
    }
    for (int i = l0; i < l1; ++i) {
      const int8_t pc = k->cband_planes[c][g][(i >> 5) & 31];
      k->p_planes[c][g][i] = pc;
      if (pc > top) top = pc;
    }
  }
  k->top_planes = static_cast<int16_t>(top);

  d.sum = 0;
  uint8_t first_noise[2] = {1, 1};
  int16_t noise_ref[2] = {0, 0};
  for (int c = 0; c < nch; ++c) {
    kaacd_ch_rec *rc = ch0 + c;
    const int m = (layer < k->nbase ? k->base_scf_model[c] : k->enh_scf_model[c]) & 7;
    for (int b = b0; b < b1; ++b) {
      const int idx = 16 * g + b;
      if (n == 1) {
        if (k->pns_data_present && b >= k->pns_start_sfb)
          ch0->bsac_noise_flag[idx] = static_cast<uint8_t>(d.sym(kaacd_tbl_bsac_noise_flag_model));
      } else if (k->stereo_mark[idx] == 0) {
        // A band can come up again in a later layer or in the pass for channel 1; the mark makes
        // its stereo data be read once. The noise flags of both channels are read here too.
        const uint8_t msp = ch0->ms_mask_present;
        if (msp != 2) {
          uint16_t info = 0;
          if (msp == 3) {
            info = d.sym(kaacd_tbl_bsac_stereo_model);
          } else if (msp == 1) {
            info = d.sym(kaacd_tbl_bsac_ms_model);
            k->pns_data_present = 0;
          }
          if (info == 1) ch0->ms_used[idx] = 1;
          else if (info == 2) ch0->sfb_cb[idx] = KAACD_INTENSITY_HCB;
          else if (info == 3) ch0->sfb_cb[idx] = KAACD_INTENSITY_HCB2;
          if (k->pns_data_present && b >= k->pns_start_sfb) {
            ch0->bsac_noise_flag[idx] = static_cast<uint8_t>(d.sym(kaacd_tbl_bsac_noise_flag_model));
            ch0[1].bsac_noise_flag[idx] = static_cast<uint8_t>(d.sym(kaacd_tbl_bsac_noise_flag_model));
            if (msp == 3 && ch0->sfb_cb[idx] == KAACD_INTENSITY_HCB2 && ch0->bsac_noise_flag[idx] &&
                ch0[1].bsac_noise_flag[idx])
              ch0->bsac_noise_mode[idx] = static_cast<int16_t>(d.sym(kaacd_tbl_bsac_noise_mode_model));
          }
        }
        k->stereo_mark[idx] = 1;
      }
      int32_t v;
      if (rc->bsac_noise_flag[idx]) {
        // The noise reference is sent once per channel in a layer, ahead of its first noise band.
        if (first_noise[c]) {
          noise_ref[c] = static_cast<int16_t>(d.sym(kaacd_tbl_bsac_noise_energy_model));
          first_noise[c] = 0;
        }
        v = noise_ref[c] - (m ? d.sym(kaacd_tbl_bsac_scf_model[m]) : 0);
      } else if (c == 1 && ch0->sfb_cb[idx] >= KAACD_INTENSITY_HCB2) {
        v = 0;
        if (m) {
          const int s = d.sym(kaacd_tbl_bsac_scf_model[m]);
          // Unfolds the sign: 1, 2, 3, 4 become -1, 1, -2, 2.
          v = (s & 1) ? -((s + 1) >> 1) : s >> 1;
        }
      } else {
        // Model 0 carries no symbol, so the band then takes the channel's maximum.
        v = k->max_scalefactor[c] - 100 - (m ? d.sym(kaacd_tbl_bsac_scf_model[m]) : 0);
      }
      rc->sf[idx] = v;
      if (d.failed) return KCMN_ERR_SYNTAX;
    }
  }
  k->budget = wrap16(k->budget - d.sum);

  const int thr = layer < k->nbase ? k->base_thr : 1;
  if (nch == 1)
    bsac_spectral_data_scalar_mono(g, thr, l0, l1, r, k);
  else if (nch == 2)
    bsac_spectral_data_scalar_stereo(g, thr, l0, l1, r, k);
  // With sba_mode set, a layer spends leftover bits on the lines of earlier layers only if its
  // seg_end is set; otherwise the bits carry over to the next layer.
  if (k->budget >= 1 && (k->sba_mode == 0 || k->seg_end[layer])) bsac_lower_spectra(n, layer, ch0, r, k);
  return 0;
}
