// Records of the AAC decoder: the handle, its work area and the per-channel
// side information that every stage of a frame reads and writes.
#pragma once

#include <cstdint>

#include "aac/decoder/bsac.h"
#include "aac/decoder/er_records.h"
#include "common/codec_frame.h"
#include "olmkac/exports/aac.h"
#include "aac/sbr/sbr_records.h"

// kaacd_tool_flags bits: which syntax and filter bank apply to a stream.
enum : uint32_t {
  KAACD_TF_SECTION_RES = 1u << 0,   // 5-bit section codebooks, one-band virtual sections
  KAACD_TF_SCF_RES = 1u << 1,       // RVLC scale factors
  KAACD_TF_SPECTRAL_RES = 1u << 2,  // HCR spectral data
  KAACD_TF_GAIN_CONTROL = 1u << 3,  // gain_control_data_present after the TNS data
  KAACD_TF_ELD = 1u << 4,
  KAACD_TF_LD = 1u << 5,
  KAACD_TF_EP = 1u << 6,            // reserved, never set
  KAACD_TF_FRAME_LEN = 1u << 20     // frameLengthFlag
};
typedef uint32_t kaacd_tool_flags;

// Audio object types of the AudioSpecificConfig that the decoder tells apart.
enum : int32_t {
  KAACD_AOT_MAIN = 1,
  KAACD_AOT_LC = 2,
  KAACD_AOT_LTP = 4,
  KAACD_AOT_SBR = 5,
  KAACD_AOT_ER_LD = 23,
  KAACD_AOT_PS = 29,
  KAACD_AOT_ESCAPE = 31,  // the type follows in 6 more bits, plus 32
  KAACD_AOT_ER_ELD = 39
};

// Window sequences as parsed; the LD filter bank stores its own two values.
enum : int32_t {
  KAACD_ONLY_LONG = 0,
  KAACD_LONG_START = 1,
  KAACD_EIGHT_SHORT = 2,
  KAACD_LONG_STOP = 3,
  KAACD_LD480 = 4,
  KAACD_LD512 = 5
};

// Section codebooks with a meaning of their own.
enum : uint8_t {
  KAACD_ZERO_HCB = 0,
  KAACD_ESC_HCB = 11,
  KAACD_RESERVED_HCB = 12,
  KAACD_NOISE_HCB = 13,
  KAACD_INTENSITY_HCB2 = 14,
  KAACD_INTENSITY_HCB = 15
};

// Element ids of a raw data block.
enum : uint8_t {
  KAACD_ID_SCE = 0,
  KAACD_ID_CPE = 1,
  KAACD_ID_CCE = 2,
  KAACD_ID_LFE = 3,
  KAACD_ID_DSE = 4,
  KAACD_ID_PCE = 5,
  KAACD_ID_FIL = 6,
  KAACD_ID_END = 7
};

// Loudspeaker positions in the order of the WAVE channel mask, which is the
// interleaved output order.
enum kaacd_speaker : uint8_t {
  KAACD_SPK_FL = 0,
  KAACD_SPK_FR,
  KAACD_SPK_FC,
  KAACD_SPK_LFE,
  KAACD_SPK_BL,
  KAACD_SPK_BR,
  KAACD_SPK_FLC,
  KAACD_SPK_FRC,
  KAACD_SPK_BC,
  KAACD_SPK_SL,
  KAACD_SPK_SR
};

constexpr int KAACD_MAX_CH = 8;
constexpr int KAACD_SIG_LEN = 2048;
constexpr int KAACD_MAX_ELEM = 10;
constexpr uint32_t KAACD_BSAC_IN_LEN = 6151;

// State of RVLC and HCR. The channel-stream parser fills the three section
// items when spectral data resilience is on; the rest belongs to those tools.
struct kaacd_er_ctx {
  uint16_t sect_len[64];    // lines per section, by section number within its group
  uint8_t sect_cb_list[512];  // section codebooks in stream order over all groups
  int8_t num_sec_last;      // sections of the last window group
  int32_t n_sect_cb;        // entries of sect_cb_list in use
  kaacd_hcr_state hcr;      // HCR tables (set up by decode_asi and reset) and working state
  kaacd_rvlc_ctx rvlc;
  uint16_t reordered_len;   // length_of_reordered_spectral_data, bits
  uint8_t longest_cw;       // length_of_longest_codeword
};

// Per-channel side information.
struct kaacd_ch_rec {
  int32_t sf[128];          // per band 16g+b: scale factor, intensity position or noise energy
  uint32_t bsac_words[64];  // untouched by the channel-stream parser
  int32_t window_sequence;
  int32_t window_shape;
  int32_t max_sfb;
  int32_t scale_factor_grouping;
  int32_t ltp_lag;
  uint8_t ltp_lag_update;
  uint8_t ltp_data_present;
  uint8_t ltp_coef;
  uint8_t ltp_long_used[40];
  int8_t num_window_groups;
  uint8_t window_group_length[8];
  int8_t num_windows;
  uint16_t swb_offset[52];
  int8_t num_swb;
  uint8_t ms_mask_present;
  uint8_t ms_used[192];
  uint8_t sfb_cb[192];
  uint8_t bsac_noise_flag[192];
  int16_t bsac_noise_mode[192];
  int32_t tns_data_present;
  uint8_t n_filt[8];
  uint8_t coef_res[8];
  uint8_t length[8][4];
  uint8_t order[8][4];
  uint8_t direction[8][4];
  uint8_t coef_compress[8][4];
  uint8_t coef[8][48];      // filter f's codes from slot 12f; codes past the twelfth are dropped
  uint8_t tns_max_band;
  uint8_t in_pair;          // 1 in both channels of a CPE
  uint8_t left_of_pair;     // 1 in the left channel of a CPE
  uint8_t tag;
  uint8_t pair_flag;
  kaacd_tool_flags tool_flags;
  kaacd_er_ctx er;
};

struct kaacd_ics_rec {
  int32_t number_pulse;
  int32_t pulse_start_sfb;
  uint8_t pulse_offset[4];
  uint8_t pulse_amp[4];
  uint8_t gc_max_band;
  uint8_t adjust_num[4][8];
  uint8_t alevcode[4][8][7];
  uint8_t aloccode[4][8][7];
  int16_t global_gain;
  int32_t pulse_data_present;
  int32_t gain_control_data_present;
  int8_t num_sec[8];
  uint8_t sect_cb[192];
  uint8_t sect_start[192];
  uint8_t sect_end[192];
  uint16_t group_off[192];  // first coefficient of band b within group g's run, at 16g+b
};

// The coupling channel of a frame.
struct kaacd_cc_rec {
  int32_t sig[KAACD_SIG_LEN];
  int32_t gain[8][192];     // 10 fractional bits
  uint8_t tag;
  uint8_t num_coupled_elements;
  uint8_t ind_sw_cce_flag;
  uint8_t target_sel[8];    // pair targets: cc_l + 2 * cc_r
  uint8_t target_is_cpe[8];
  uint8_t target_tag_select[8];
  uint8_t common_gain_element_present[8];
  uint8_t cc_domain;
  uint8_t gain_element_sign;
  uint8_t gain_element_scale;
  kaacd_ch_rec ch;
  kaacd_ics_rec ics;
};

struct kaacd_elem {
  uint8_t id;
  int8_t tag;
  int8_t first_ch;
  uint8_t pos_class;  // 1 front, 2 side, 3 back, 4 LFE, 255 coupling (from a PCE); 0 learnt
};

struct kaacd_pce_rec {
  uint8_t object_type;
  uint8_t sampling_frequency_index;
  uint8_t num_front_channel_elements;
  uint8_t num_side_channel_elements;
  uint8_t num_back_channel_elements;
  uint8_t num_lfe_channel_elements;
  uint8_t num_assoc_data_elements;
  uint8_t num_valid_cc_elements;
  uint8_t mono_mixdown_present;
  uint8_t mono_mixdown_element_number;
  uint8_t stereo_mixdown_present;
  uint8_t stereo_mixdown_element_number;
  uint8_t matrix_mixdown_idx_present;
  uint8_t pseudo_surround_enable;
  uint8_t matrix_mixdown_idx;
  uint8_t front_is_cpe[16];
  uint8_t front_tag_select[16];
  uint8_t side_is_cpe[16];
  uint8_t side_tag_select[16];
  uint8_t back_is_cpe[16];
  uint8_t back_tag_select[16];
  uint8_t lfe_tag_select[16];
  uint8_t assoc_data_tag_select[16];
  uint8_t cc_is_ind_sw[16];
  uint8_t cc_tag_select[16];
  uint8_t comment_field_bytes;
};

// Parametric-stereo state; its two working buffers hold 1792 and 1920 values.
struct kaacd_ps_ctx : kaacd_ps_state {
  int32_t *work0;
  int32_t *work1;
};

// SBR state that outlives a frame; the SBR work fills in the rest.
struct kaacd_sbr_ctx : kaacd_sbr_state {
  uint8_t hdr_count[KAACD_MAX_CH];  // SBR headers seen per channel
  uint8_t elem_type[KAACD_MAX_CH];  // element id that feeds each channel
  kaacd_tool_flags tool_flags;
  int32_t qmf_slots;                // QMF slots per frame
  uint8_t sbr_rate_idx;
  uint8_t eld_crc;
  int32_t *synth_delay;             // 8 x 2560
  int32_t *ana_delay;               // 8 x 640
  int32_t *qmf_hist;                // 8 x 1024
  kaacd_ps_ctx *ps;
};

// SBR frame data of one access unit; the SBR work fills in its layout.
struct kaacd_sbr_data : kaacd_sbr_frame {
  int32_t reserved;
};

struct kaacd_work {
  int32_t sig[KAACD_MAX_CH][KAACD_SIG_LEN];
  int32_t scratch[KAACD_SIG_LEN];
  kaacd_sbr_data sbr;
  uint8_t bsac_in[KAACD_BSAC_IN_LEN];
  kaacd_ch_rec ch[KAACD_MAX_CH];
  kaacd_ics_rec ics[KAACD_MAX_CH];
  kaacd_cc_rec cc;
  int8_t num_ch;         // channels of the current frame
  int8_t num_cc;         // coupling channels of the current frame
  uint8_t common_window; // of the last channel pair
  int32_t out_shift;     // right shift from the time signal to 16-bit PCM
  uint8_t ds_sbr;        // downsampled SBR of ER AAC ELD
  // The frame's signal came from the SBR synthesis, whose 16-bit samples
  // are the floor of the value and whose low bits hold a finer fraction.
  uint8_t sbr_fraction;
  kaacd_bsac_ctx bsac;
};

struct kaacd_hdl {
  uint32_t tag;
  int32_t *overlap;      // alloc_ch x 1024
  int32_t *cc_overlap;   // 1024
  kcmn_bsr bsr;
  int32_t object_type;
  int32_t sample_rate;
  int32_t channel_config;
  int32_t frame_length_flag;
  int32_t section_res;
  int32_t scf_res;
  int32_t spectral_res;
  int32_t ep_config;
  int32_t asc_error;     // result of the last AudioSpecificConfig; decode refuses with it
  kaacd_tool_flags tool_flags;
  int32_t frame_len;
  kaacd_work *work;
  kaacd_hdl *self;
  kaacd_cfg cfg;
  kaacd_pce_rec *pce;
  kaacd_elem elem[KAACD_MAX_ELEM];
  uint8_t map[KAACD_MAX_CH];
  uint8_t map_built;
  // Position of each decoded channel when a program configuration element
  // laid the channels out (pce_layout 1); the output follows it.
  uint8_t speaker[KAACD_MAX_CH];
  uint8_t pce_layout;
  int8_t ref_ch;
  uint8_t elem_from_stream;
  uint8_t prev_shape[KAACD_MAX_CH];
  uint8_t cc_prev_shape;
  int16_t *ltp_hist;     // alloc_ch x 4096
  // Channels that overlap, ltp_hist and the SBR delay lines hold (those at
  // least two, for parametric stereo): 8 at create, the configuration's
  // count once an AudioSpecificConfig names one.
  uint8_t alloc_ch;
  uint8_t ltp_seen;      // a frame of the stream carried prediction data
  uint8_t first_frame_done;
  uint8_t sbr_on;
  uint8_t ps_on;
  uint32_t pns_state;
  uint32_t pns_saved[128];
  kaacd_sbr_ctx *sbr;
  uint8_t bsac_save[KAACD_MAX_CH][768];
  kcmn_codec_ops ops;
};
