// Channel-extension constants: band layouts in 1/256 of the spectrum, band
// counts per configuration, reverberator taps, delays and resampling gains,
// and a quarter-wave sine in Q15 (32768 x sin(i x pi / 128), rounded).
#include "wma/pro_ext/chex.h"

extern "C" {

// Constants that the layout, cosine and reverberator code index directly. A configuration index
// from 0 to 7 selects a band count, a base layout and that layout's length in parallel tables, so
// the three must stay aligned.
const int32_t kwmadp_tbl_g_i_cx_bands_v2[8] = {4, 8, 10, 16, 20, 32, 40, 64};
// Where this length is below the band count, the largest bands are split: configuration 5 grows
// from 20 to 32 entries.
const int32_t kwmadp_tbl_g_i_chex_band_mult_msize_v2[8] = {4, 8, 10, 16, 20, 20, 20, 20};
const int32_t kwmadp_tbl_g_i_cx_bands_v3[8] = {1, 4, 8, 10, 12, 16, 20, 32};
const int32_t kwmadp_tbl_g_i_chex_band_mult_msize_v3[8] = {1, 4, 8, 10, 12, 16, 20, 20};
const int32_t kwmadp_tbl_g_i_min_cx_bands_for_two_configs = 16;

// Each layout row sums to 256 and is ascending; the splitting code relies on that order.
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m1[1][1] = {{256}};
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m4[1][4] = {{4, 12, 48, 192}};
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m8[1][8] = {{2, 2, 4, 8, 16, 32, 64, 128}};
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m10[1][10] = {{2, 2, 4, 4, 4, 8, 8, 32, 64, 128}};
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m12[1][12] = {{2, 2, 4, 4, 4, 4, 4, 8, 16, 32, 48, 128}};
// The second row is reached by adding 16 to a pointer to the first, so the rows must stay
// adjacent.
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m16[2][16] = {
    {2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 8, 12, 16, 20, 48, 116},
    {2, 2, 2, 4, 4, 4, 8, 8, 10, 16, 16, 16, 32, 32, 34, 66}};
const int16_t kwmadp_tbl_g_i_chex_band_sizes_m20[2][20] = {
    {1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 8, 12, 16, 20, 48, 116},
    {2, 2, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 40}};

const int16_t *const kwmadp_tbl_g_i_chex_band_sizes_mv2[8] = {
    kwmadp_tbl_g_i_chex_band_sizes_m4[0],  kwmadp_tbl_g_i_chex_band_sizes_m8[0],
    kwmadp_tbl_g_i_chex_band_sizes_m10[0], kwmadp_tbl_g_i_chex_band_sizes_m16[0],
    kwmadp_tbl_g_i_chex_band_sizes_m20[0], kwmadp_tbl_g_i_chex_band_sizes_m20[0],
    kwmadp_tbl_g_i_chex_band_sizes_m20[0], kwmadp_tbl_g_i_chex_band_sizes_m20[0]};
const int16_t *const kwmadp_tbl_g_i_chex_band_sizes_mv3[8] = {
    kwmadp_tbl_g_i_chex_band_sizes_m1[0],  kwmadp_tbl_g_i_chex_band_sizes_m4[0],
    kwmadp_tbl_g_i_chex_band_sizes_m8[0],  kwmadp_tbl_g_i_chex_band_sizes_m10[0],
    kwmadp_tbl_g_i_chex_band_sizes_m12[0], kwmadp_tbl_g_i_chex_band_sizes_m16[0],
    kwmadp_tbl_g_i_chex_band_sizes_m20[0], kwmadp_tbl_g_i_chex_band_sizes_m20[0]};

// Q30 values of about 0.7, 0.6 and 0.5.
const int32_t kwmadp_tbl_cx_reverb_taps[3] = {751619264, 644245120, 536870912};
// Ring offsets per range and selector. After the ring step, 1 is the previous input and 2, 4 and 7
// are the outputs of the successive filter sections; ranges with fewer sections repeat their last.
const int32_t kwmadp_tbl_cx_reverb_delays[3][4] = {{1, 2, 4, 7}, {1, 2, 4, 4}, {1, 2, 2, 2}};
const int32_t kwmadp_tbl_cx_resample_gain[8] = {5931641, 8388608, 4194304, 11863282,
                                                          4194304, 4194304, 4194304, 16777216};
// Unsigned because the last entry, 32768, does not fit int16_t.
const uint16_t kwmadp_tbl_cx_sin_q15[65] = {
    0,     804,   1608,  2411,  3212,  4011,  4808,  5602,  6393,  7180,  7962,  8740,  9512,
    10279, 11039, 11793, 12540, 13279, 14010, 14733, 15447, 16151, 16846, 17531, 18205, 18868,
    19520, 20160, 20788, 21403, 22006, 22595, 23170, 23732, 24279, 24812, 25330, 25833, 26320,
    26791, 27246, 27684, 28106, 28511, 28899, 29269, 29622, 29957, 30274, 30572, 30853, 31114,
    31357, 31581, 31786, 31972, 32138, 32286, 32413, 32522, 32610, 32679, 32729, 32758, 32768};
const float kwmadp_tbl_g_f_max_matrix_scale[4] = {3.0f, 5.0f, 7.0f, 9.0f};
// Q22 squares of 1, 1.25, 1.5 and 1.75.
const int32_t kwmadp_tbl_g_f_cx_adjust_scale_thresh_sq[4] = {4194304, 6553600, 9437184, 12845056};
}
