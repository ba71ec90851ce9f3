// Constant tables of the Layer III stages (scale factors, Huffman decoding and
// requantisation, joint stereo, reordering, alias reduction, IMDCT). All are
// exported data; none is written after load.
#pragma once

#include <cstdint>

#include "olmkac/common.h"

extern "C" {

// Scale-factor field widths by scalefac_compress (MPEG-1) and the number of
// band-list entries in each of four groups: row 0 MPEG-1, rows 1..6 the six
// MPEG-2 partitions.
KCMN_API extern const uint8_t kmp123d_tbl_l3_slen1[16];
KCMN_API extern const uint8_t kmp123d_tbl_l3_slen2[16];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_long[7][4];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_short[7][4];
KCMN_API extern const uint8_t kmp123d_tbl_l3_nsfb_mixed[7][4];

// Requantisation: pre-emphasis of long bands, |x|^(4/3) * 2^13, 2^(-f/4) in Q31.
KCMN_API extern const uint8_t kmp123d_tbl_l3_pretab[22];
KCMN_API extern const int32_t kmp123d_tbl_l3_pow43[1027];
KCMN_API extern const int32_t kmp123d_tbl_l3_pow2_qtr[4];

// Huffman trees indexed by table_select (null: the region decodes to zeros),
// linbits of tables 16..31, and count1 table A's quadruples in walk order.
KCMN_API extern const int16_t *const kmp123d_tbl_l3_huff[32];
KCMN_API extern const uint8_t kmp123d_tbl_l3_linbits[16];
KCMN_API extern const int8_t kmp123d_tbl_l3_count1a[16];

// Joint stereo factors, Q30: MPEG-1 intensity pairs (left, right) without and
// with middle/side, and the MPEG-2 intensity base 2^((2 - m) / 4).
KCMN_API extern const int32_t kmp123d_tbl_js_coef_is[8][2];
KCMN_API extern const int32_t kmp123d_tbl_js_coef_isms[8][2];
KCMN_API extern const int32_t kmp123d_tbl_js_power_of_two[6];

// Short-block pair permutation cycles per band width, entry N / 2 - 1.
KCMN_API extern const uint8_t *const kmp123d_tbl_ro_lc_pos[33];

// Alias butterflies, Q31: cs_0..cs_7 then |ca_0|..|ca_7|; and reversed.
KCMN_API extern const int32_t kmp123d_tbl_ar_csca[16];
KCMN_API extern const int32_t kmp123d_tbl_ar_csca_inv[16];

// IMDCT windows (output factors folded in, Q31 after the shift of
// kmp123d_tbl_imdct_win_shf), even and odd subbands, and the nine-point tables.
KCMN_API extern const int32_t kmp123d_tbl_imdct_win1[4][36];
KCMN_API extern const int32_t kmp123d_tbl_imdct_win2[4][36];
KCMN_API extern const int16_t kmp123d_tbl_imdct_win_shf[4][36];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp1[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp2a[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct36_tbl_lp2b[16];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36_mod[20];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36_shf_int[9];
KCMN_API extern const int32_t kmp123d_tbl_imdct_cos36[9];
KCMN_API extern const int16_t kmp123d_tbl_imdct_cos36_shf[9];

}  // extern "C"
