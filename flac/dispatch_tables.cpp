// Dispatch tables of the decoder: subframe decoders, fixed predictors,
// decorrelations and output writers.
#include "flac/flac_internal.h"

using namespace olmk::flac;

extern "C" {

// Indexed by the leading zeros of (type << 26) | (1 << 25); the empty slots
// are the reserved types.
KCMN_API extern const kflacd_subfrm_dec_fn kflacd_subfrm_fn[7] = {dec_lpc, nullptr,  dec_fixed, nullptr,
                                                          nullptr, dec_verb, dec_const};

KCMN_API extern const kflacd_pred_fn kflac_tbl_fn_pred_fixed[4] = {kflac_pred_fixed_o1, kflac_pred_fixed_o2,
                                                           kflac_pred_fixed_o3, kflac_pred_fixed_o4};

KCMN_API extern const kflacd_recon_fn kflac_tbl_fn_recon[3] = {kflacd_recon_left_side, kflacd_recon_right_side,
                                                       kflacd_recon_mid_side};

// Row per coded channel count; within a row, slot output channels * 3 +
// output bytes (each 0, 1 or 2).
KCMN_API extern const kflacd_mux_fn kflacd_tbl_fn_mux_pck[72] = {
    // 1 coded channel
    kflacd_mux_1ch_to_pck,
    nullptr,
    kflacd_mux_1ch_pck_1ch16b,
    nullptr,
    nullptr,
    nullptr,
    kflacd_mux_1ch_to_pck_2ch,
    nullptr,
    kflacd_mux_1ch_pck_2ch16b,
    // 2 coded channels
    kflacd_mux_2ch_to_pck,
    nullptr,
    kflacd_mux_2ch_to_pck2ch16b,
    nullptr,
    nullptr,
    nullptr,
    kflacd_mux_2ch_to_pck,
    nullptr,
    kflacd_mux_2ch_to_pck2ch16b,
    // 3 coded channels
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 4 coded channels
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 5 coded channels
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 6 coded channels
    kflacd_mux_6ch_to_pck6ch,
    nullptr,
    kflacd_mux_6ch_to_pck6ch16b,
    nullptr,
    nullptr,
    nullptr,
    kflacd_mux_6ch_to_pck2ch,
    nullptr,
    kflacd_mux_6ch_to_pck2ch16b,
    // 7 coded channels
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 8 coded channels
    kflacd_mux_8ch_to_pck8ch,
    nullptr,
    kflacd_mux_8ch_to_pck8ch16b,
    nullptr,
    nullptr,
    nullptr,
    kflacd_mux_8ch_to_pck,
    nullptr,
    kflacd_mux_8ch_to_pck2ch16b,
};

// Three, four, five and seven channels have no interleaved writer; one
// buffer per channel at the stream's width is their only output.
KCMN_API extern const kflacd_mux_fn kflacd_tbl_fn_mux_unpck[72] = {
    // 1 coded channel
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 2 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    // 3 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 4 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 5 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 6 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    kflacd_mux_nch_to_unpck16b,
    nullptr,
    nullptr,
    nullptr,
    mux_6ch_to_unpck2ch,
    nullptr,
    nullptr,
    // 7 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 8 coded channels
    kflacd_mux_nch_to_unpck,
    nullptr,
    kflacd_mux_nch_to_unpck16b,
    nullptr,
    nullptr,
    nullptr,
    mux_8ch_to_unpck2ch,
    nullptr,
    nullptr,
};

}  // extern "C"
