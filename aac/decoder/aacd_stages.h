// The stages of one AAC access unit and the calls between them. Every stage
// works in place on the records of aacd_records.h.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

namespace olmk::aac {

// ---- Configuration and syntax ----
// 0, or the code that refuses the configuration (the handle keeps its
// previous one then).
int parse_audio_specific_config(kaacd_hdl *h);
int parse_raw_data_block(kaacd_hdl *h, uint8_t *sbr_found, uint8_t *ps_found);
int element_channel(int32_t mode, uint8_t id, uint8_t tag, int32_t idx, int8_t ch, kaacd_hdl *h);
int extension_payload(int32_t ch, kcmn_bsr *r, int32_t *count, uint8_t *sbr_found, uint8_t *ps_found,
                      kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
int individual_channel_stream(uint32_t sr_idx, uint32_t common_window, kcmn_bsr *r, kaacd_ch_rec *ch,
                              kaacd_ics_rec *ics, int32_t *sig);
int ics_info(kcmn_bsr *r, kaacd_ch_rec *ch, uint32_t *predictor_data_present);
void ltp_data(kcmn_bsr *r, kaacd_ch_rec *ch);
int windowing_info(uint32_t sr_idx, kaacd_ch_rec *ch, uint16_t *group_off);
// The quantised values of one section of spectral codebook cb (1..11, or
// 16..31 for book 11 with its escapes), count lines (a multiple of the
// book's 4 or 2) into p: 0, or the code of a damaged escape.
int spectral_section(kcmn_bsr *r, int cb, int32_t *p, int count);
// Next codeword of a tree of kaacd_tbl_huff: its leaf value, the codeword consumed.
int32_t huff_walk(kcmn_bsr *r, const int32_t *tree);
// Sampling-rate index of the channel-stream band tables for a rate in Hz.
uint32_t band_rate_index(uint32_t rate);

// ---- Reconstruction ----
void inverse_quantise(int32_t channels, uint32_t bsac, kaacd_work *w);
// |q|^(4/3) with q's sign for q in -1023..1023 (index q), built on first use:
// a decoder asks for it when created, so no decode call builds it.
const int32_t *signed_pow43();
void inverse_filter_bank(int32_t channels, kaacd_hdl *h, kaacd_work *w);
void win_ola(uint32_t seq, uint32_t shape, int32_t prev_shape, const int32_t *y, int32_t *ovl, int32_t *out);
void pr_short(const int32_t *fft, int32_t *dst);
// speaker: the position of each decoded channel, or null for the order of
// the channel configurations.
int write_pcm(int32_t n, uint32_t rate, kaacd_cfg *cfg, const uint8_t map[8], const uint8_t *speaker,
                kaacd_work *w, kcmn_pcm_out *out, int32_t *channels);

// ---- Spectral tools, coupling and LTP ----
void spectral_tools(int32_t channels, kaacd_hdl *h);
int mix_coupling_channel(int32_t domain, int32_t point, kaacd_hdl *h);
// The coupling channel element from its instance tag on (the raw-data-block
// parser has placed it in the element list); 0 or an error code.
int coupling_channel_element(kaacd_hdl *h, uint32_t sr_idx);
void tns_decode_frame(kaacd_ch_rec *ch, int32_t *spectrum);
int ltp_predict(int32_t ch, kaacd_hdl *h, kaacd_ch_rec *rec);
int ltp_update_history(int32_t channels, kaacd_hdl *h);

// ---- Low-delay filter bank, error resilience, BSAC ----
void inverse_filter_bank_eld(int32_t channels, kaacd_hdl *h, kaacd_work *w);
void hcr_init_reorder(kaacd_er_ctx *er);
void hcr_read_lengths(kcmn_bsr *r, kaacd_ch_rec *ch);
int hcr_spectral_data(kcmn_bsr *r, kaacd_ch_rec *ch, int32_t *out);
void rvlc_read(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics);
void rvlc_decode(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics);
int bsac_decode_frame(kaacd_hdl *h);
void apply_scalefactors_bsac(kaacd_ch_rec *ch, int32_t *spectrum);

// ---- SBR and parametric stereo ----
void sbr_init(kaacd_sbr_ctx *sbr, kaacd_ps_ctx *ps);
void dec_sbr(int32_t channels, kaacd_work *w, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
// The parametric-stereo path of a mono SBR frame; ends with two channels.
void parametric_stereo_path(kaacd_hdl *h, int32_t *channels);
int sbr_extension_data(int32_t ch, int32_t type, kcmn_bsr *r, int32_t *bits, kaacd_sbr_ctx *sbr,
                             kaacd_sbr_data *sd, uint8_t *ps_found);
int eld_sbr_parse(int32_t ch, int32_t is_config, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);

// Whether the stages of an object type are built: a type whose stages are
// still empty is refused (KCMN_ERR_UNSUPPORTED) instead of being decoded
// into garbage.
bool object_type_built(int32_t object_type, uint32_t bsac);

}  // namespace olmk::aac
