// The stages of one AAC access unit and the calls between them. Every stage
// works in place on the records of aacd_records.h.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"

// ---- Configuration and syntax ----
// 0, or the code that refuses the configuration (the handle keeps its
// previous one then).
int kaac_parse_audioconf(kaacd_hdl *h);
int kaacd_vld(kaacd_hdl *h, uint8_t *sbr_found, uint8_t *ps_found);
int kaacd_get_ch_num(int32_t mode, uint8_t id, uint8_t tag, int32_t idx, int8_t ch, kaacd_hdl *h);
int extension_payload(int32_t ch, kcmn_bsr *r, int32_t *count, uint8_t *sbr_found, uint8_t *ps_found,
                      kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
int individual_channel_stream(uint32_t sr_idx, uint32_t common_window, kcmn_bsr *r, kaacd_ch_rec *ch,
                              kaacd_ics_rec *ics, int32_t *sig);
int ics_info(kcmn_bsr *r, kaacd_ch_rec *ch, uint32_t *predictor_data_present);
void ltp_data(kcmn_bsr *r, kaacd_ch_rec *ch);
int windowing_info(uint32_t sr_idx, kaacd_ch_rec *ch, uint16_t *group_off);
// Next codeword of a tree of kaacd_tbl_huff: its leaf value, the codeword consumed.
int32_t kaacd_huff_walk(kcmn_bsr *r, const int32_t *tree);
// Sampling-rate index of the channel-stream band tables for a rate in Hz.
uint32_t kaacd_rate_index(uint32_t rate);

// ---- Reconstruction ----
void kaacd_iq(int32_t channels, uint32_t bsac, kaacd_work *w);
void kaacd_itf(int32_t channels, kaacd_hdl *h, kaacd_work *w);
void win_ola(uint32_t seq, uint32_t shape, int32_t prev_shape, const int32_t *y, int32_t *ovl, int32_t *out);
void pr_short(const int32_t *fft, int32_t *dst);
// speaker: the position of each decoded channel, or null for the order of
// the channel configurations.
int kaacd_recon(int32_t n, uint32_t rate, kaacd_cfg *cfg, const uint8_t map[8], const uint8_t *speaker,
                kaacd_work *w, kcmn_pcm_out *out, int32_t *channels);

// ---- Spectral tools, coupling and LTP ----
void kaacd_sp(int32_t channels, kaacd_hdl *h);
int kaacd_mix_cc(int32_t domain, int32_t point, kaacd_hdl *h);
// The coupling channel element from its instance tag on (the raw-data-block
// parser has placed it in the element list); 0 or an error code.
int coupling_channel_element(kaacd_hdl *h, uint32_t sr_idx);
void kaacd_tns_decode_frame(kaacd_ch_rec *ch, int32_t *spectrum);
int kaacd_ltp(int32_t ch, kaacd_hdl *h, kaacd_ch_rec *rec);
int kaacd_ltp_update_x_rec(int32_t channels, kaacd_hdl *h);

// ---- Low-delay filter bank, error resilience, BSAC ----
void kaacd_itf_eld(int32_t channels, kaacd_hdl *h, kaacd_work *w);
void kaac_er_init_huffcode_reorder(kaacd_er_ctx *er);
void kaacd_reordered_length(kcmn_bsr *r, kaacd_ch_rec *ch);
int kaacd_reordered_spectral_data(kcmn_bsr *r, kaacd_ch_rec *ch, int32_t *out);
void kaacd_scf_rvlc_read(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics);
void kaacd_scf_rvlc_decode(kcmn_bsr *r, kaacd_ch_rec *ch, kaacd_ics_rec *ics);
int kaacd_bsac(kaacd_hdl *h);
void apply_scalefactors_bsac(kaacd_ch_rec *ch, int32_t *spectrum);

// ---- SBR and parametric stereo ----
void sbr_init(kaacd_sbr_ctx *sbr, kaacd_ps_ctx *ps);
void dec_sbr(int32_t channels, kaacd_work *w, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
// The parametric-stereo path of a mono SBR frame; ends with two channels.
void kaacd_ps_path(kaacd_hdl *h, int32_t *channels);
int kaacd_sbr_extension_data(int32_t ch, int32_t type, kcmn_bsr *r, int32_t *bits, kaacd_sbr_ctx *sbr,
                             kaacd_sbr_data *sd, uint8_t *ps_found);
int kaac_eld_sbr_parse(int32_t ch, int32_t is_config, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);

// Whether the stages of an object type are built: a type whose stages are
// still empty is refused (-8) instead of being decoded into garbage.
bool kaacd_object_type_built(int32_t object_type, uint32_t bsac, kaacd_tool_flags tf);
