// Records of the AAC LC encoder: the handle, its working state and the side
// information of one channel's individual_channel_stream.
#pragma once

#include <cstdint>

#include "olmkac/exports/aac.h"

constexpr int KAACE_FRAME = 1024;
constexpr int KAACE_HIST = 3 * KAACE_FRAME;  // per channel: call n-2, n-1, n
constexpr int KAACE_MAX_CH = 2;
constexpr int KAACE_MAX_BANDS = 128;

struct kaace_ics_info {
  uint16_t global_gain;
  uint8_t window_groups;
  uint8_t group_len[8];
  uint8_t coded_bands;  // window groups x max_sfb
  uint32_t window_sequence;
  uint32_t window_shape;
  uint32_t max_sfb;
  uint32_t sf_grouping;
};

struct kaace_state {
  kaace_hdl *handle;  // set by every encode call; the writer is reached through it
  kaace_ics_info ics[KAACE_MAX_CH];
  int32_t channels;
  int32_t res_rest;        // reservoir bits still open to channel 1 in this call
  int32_t hpf[KAACE_MAX_CH][2];
  int32_t kbps;
  int16_t peaks[KAACE_MAX_CH][4][17];  // 2, 4, 8, 16 segments; [0] = last of the previous call
  int32_t next_seq[KAACE_MAX_CH];
  int32_t prev_seq[KAACE_MAX_CH];
  uint32_t sign[64];
  int32_t codebook[KAACE_MAX_CH][KAACE_MAX_BANDS];
  int32_t scf[KAACE_MAX_CH][KAACE_MAX_BANDS];
  int32_t demand;
  int32_t res_level;
  int32_t res_low;
  int32_t res_high;
  int32_t mean_bits;
  int32_t frame_share;
  int32_t ch_share;
  int32_t budget[KAACE_MAX_CH];
  const uint8_t *w_long;
  const uint8_t *w_short;
  int32_t offset[KAACE_MAX_BANDS];
  int32_t bandwidth;  // Hz x 256
  int32_t sf_index;
  int32_t last_gain;
  // Bookkeeping of the reservoir against the bytes actually written.
  int32_t res_max;       // the reservoir's size: 6144 x channels - mean bits
  int32_t res_at_call;   // level when the call began
  int32_t cut;           // a write of this call did not fit the output
};

struct kaace_hdl {
  kcmn_bsw writer;  // first member: the handle's address is the writer's
  kaace_state *state;
  kaace_hdl *self;
  kaace_cfg cfg;
  int16_t *history;    // KAACE_MAX_CH x KAACE_HIST
  int32_t *spectrum;   // KAACE_MAX_CH x 1024
  int32_t *quantised;  // KAACE_MAX_CH x 1024; the transform's scratch before quantisation
};

namespace olmk::aac::enc {

// One channel's individual_channel_stream into the handle's writer.
void write_channel_stream(kaace_state *s, int32_t channel, const int32_t *quantised);
// The channel's bit budget for this call: its share of the mean plus what
// the bit reservoir lends (channel 1 never more than channel 0 left).
void budget_from_reservoir(kaace_state *s, int32_t channel, int32_t *budgets, int32_t demand);

// Fixed bits of a block besides the channels' counted section, scalefactor
// and spectral data: element header, ics_info, the three absent-tool flags and
// END, for the given channel count and window sequence.
int32_t fixed_bits(int32_t channels, int32_t window_sequence);

}  // namespace olmk::aac::enc
