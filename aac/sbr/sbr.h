// Stages of SBR and parametric stereo shared between the files of aac/sbr.
#pragma once

#include <cstdint>

#include "aac/decoder/aacd_records.h"
#include "olmkac/exports/aac.h"

namespace olmk::aac {

// Connects the stages that read an SBR payload, rebuild the high band and apply parametric stereo.
// They exchange almost nothing through return values: the context `sbr` keeps what must survive
// between frames, such as the previous scale factors, while `sd` receives the grids, flags and
// dequantised values of a frame. sbr_parse_data runs the grid, envelope, noise and dequantisation
// steps in bitstream order.
void sbr_parse_hdr(int32_t ch, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
int calc_freq_tbl(int32_t ch, kaacd_sbr_data *sd, kaacd_sbr_ctx *sbr);
void copy_freq_tbl(int32_t ch, kaacd_sbr_ctx *sbr);
// `bits_left` is counted from the reader's position on entry. `ps_found` is only ever set to 1, so
// the caller has to clear it first.
void sbr_parse_data(int32_t ch, int32_t bits_left, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd,
                    uint8_t *ps_found);
int sbr_grid(int32_t ch, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_ld_grid(int32_t ch, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_envelope(int32_t ch, int32_t first, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_noise(int32_t ch, int32_t first, kcmn_bsr *r, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_dequant_envelope(int32_t ch, int32_t first, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_dequant_noise(int32_t ch, int32_t first, int32_t nq, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
uint32_t ps_data(int32_t bits, kcmn_bsr *r, kaacd_ps_ctx *ps, kaacd_ps_work *pw);
uint32_t sbr_huff_decode(const int8_t *tree, kcmn_bsr *r);

void sbr_hf_generate(int32_t ch, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void sbr_hf_adjust(int32_t ch, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd);
void ps_apply(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);
void map_coeff_20_to_34(int32_t (*c)[4]);
void map_coeff_34_to_20(int32_t (*c)[4]);

// Sampling rates by index, shared by the band tables.
extern const int32_t kSbrRates[16];

}  // namespace olmk::aac
