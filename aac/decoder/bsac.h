// ER BSAC: the frame context, the arithmetic decoder and the stages of one
// frame (header and layers, layer side information, bit-plane passes).
#pragma once

#include <cstdint>

#include "olmkac/exports/aac.h"

struct kaacd_ch_rec;
struct kaacd_hdl;
struct kcmn_bsr;

constexpr int KAACD_BSAC_MAX_LAYERS = 100;

struct kaacd_bsac_ac_state {
  uint32_t value;   // code bits taken in minus what the decoded symbols took off
  uint32_t range;   // 2^29..2^30 once the pending bits are taken in
  int16_t pending;  // bits the next step shifts in before it decodes
};

// Lines, coding bands (32 lines) and quads (4 lines) are counted per window
// group in coded order; short windows interleave four lines at a time.
struct kaacd_bsac_ctx {
  int32_t *spectrum[8][8];  // per channel and group: first element of the group
  kaacd_bsac_ac_state ac;
  int16_t frame_bits;
  uint8_t sba_mode;
  uint8_t top_layer;
  uint8_t base_thr;  // base_snf_thr + 1
  uint8_t base_band;
  uint8_t max_scalefactor[8];
  uint8_t cband_si_type[8];
  uint8_t base_scf_model[8];
  uint8_t enh_scf_model[8];
  uint8_t max_sfb_si_len[8];
  uint8_t pns_data_present;
  uint8_t pns_start_sfb;
  uint16_t band_off[8][52];  // coded-order line at which band b starts in group g
  int16_t cband_si[8][8][32];
  int8_t cband_planes[8][8][32];
  uint8_t seg_end[KAACD_BSAC_MAX_LAYERS];
  uint16_t stereo_mark[128];  // 16g + b, as the channel records' band arrays
  int16_t nbase;
  int16_t budget;  // bits the current layer may still use
  int16_t lay_group[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_end_line[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_end_cband[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_end_band[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_start_line[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_start_cband[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_start_band[KAACD_BSAC_MAX_LAYERS];
  int16_t lay_len[KAACD_BSAC_MAX_LAYERS];
  int16_t top_planes;
  int8_t line_planes[8][1024];  // planes still to decode per line
  uint8_t sign_done[8][1024];
  uint16_t prefix[8][1024];  // magnitude bits decoded so far
  uint16_t quad_c[8][256];   // bits of the quad since the last merge
  uint16_t quad_d[8][256];   // lines of the quad significant in earlier planes
  int8_t *p_planes[8][8];
  uint8_t *p_sign[8][8];
  uint16_t *p_prefix[8][8];
  uint16_t *p_qc[8][8];
  uint16_t *p_qd[8][8];
};

namespace olmk::aac {

// Arithmetic decoding: the multi-symbol step, the binary decision with a
// probability of a 0 in 1/16384 units and the equiprobable (sign) decision.
// Each returns the renormalisation count that the next step will read.
int16_t bsac_decode_symbol(const uint16_t *model, kcmn_bsr *r, kaacd_bsac_ac_state *ac, uint16_t *sym);
uint32_t bsac_decide(uint32_t p, kcmn_bsr *r, kaacd_bsac_ac_state *ac, int32_t *count);
uint32_t bsac_decide_equiprobable(kcmn_bsr *r, kaacd_bsac_ac_state *ac, int32_t *count);
int16_t bsac_renorm_count(uint32_t range);
bool bsac_exhausted(const kcmn_bsr *r);

int bsac_layer_element(int32_t n, int32_t layer, kaacd_ch_rec *ch0, kcmn_bsr *r, kaacd_bsac_ctx *k);
void bsac_grouping_info(int32_t sr_idx, kaacd_ch_rec *ch, kaacd_bsac_ctx *k);
// Layer table of a frame from its header fields, the nominal rate fs and the
// bits the headers took; returns the number of layers.
int bsac_layer_table(const kaacd_ch_rec *ch0, kaacd_bsac_ctx *k, uint32_t fs, int32_t n, int16_t header_bits);

void bsac_spectral_data_scalar_mono(int32_t g, int32_t thr, int32_t start, int32_t end, kcmn_bsr *r,
                                    kaacd_bsac_ctx *k);
void bsac_spectral_data_scalar_stereo(int32_t g, int32_t thr, int32_t start, int32_t end, kcmn_bsr *r,
                                      kaacd_bsac_ctx *k);
void bsac_lower_spectra(int32_t n, int32_t layer, kaacd_ch_rec *ch0, kcmn_bsr *r, kaacd_bsac_ctx *k);
// Short-window spectra from coded order into window order.
void bsac_reorder_short(const kaacd_ch_rec *ch, int32_t *spectrum, int32_t *scratch);
void bsac_intensity_stereo(const kaacd_ch_rec *ch0, const uint8_t *ms_used, const int32_t *left, int32_t *right);

}  // namespace olmk::aac
