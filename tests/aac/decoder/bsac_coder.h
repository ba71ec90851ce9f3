// Test-side ER BSAC encoder: an arithmetic encoder with the decoder's model
// and renormalisation, and a frame writer that codes known side information
// and a known quantised spectrum, following the layers and their bit budget
// as the decoder will.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aac/decoder/aacd_stages.h"

namespace bsac_test {

// Keeps the code's low end as a bit string, so carries reach every bit.
struct AcEncoder {
  std::vector<uint8_t> low;  // one bit per entry, first-sent first
  uint32_t range = 1;
  int pending = 30;
  // Each returns the renormalisation count the decoder will report.
  int symbol(const uint16_t *model, int s);
  int bit(uint32_t p, int b);
  int half(int b);
  // The code so far, the last renormalisation taken in.
  std::vector<uint8_t> finish();

 private:
  void take();
  void add(uint64_t v);
  int settle();
};

int renorm_count(uint32_t range);

struct Frame {
  uint32_t rate = 48000;
  int channels = 1;
  int frame_length = 0, sba_mode = 0, top_layer = 0, base_snf_thr = 0, base_band = 0;
  int max_scalefactor[2] = {144, 144};
  int cband_si_type[2] = {22, 22}, base_scf_model[2] = {0, 0}, enh_scf_model[2] = {0, 0};
  int max_sfb_si_len[2] = {0, 0};
  int window_sequence = 0, window_shape = 0, max_sfb = 0, sfg = 0;
  int pns_data_present = 0, pns_start_sfb = 0, ms_mask_present = 0;
  // What the layers send. Spectral values in coded order per channel (a
  // short-window group of n windows at 128 x the windows before it).
  int32_t q[2][1024] = {};
  int cband_si[2][8][32] = {};
  int scf_sym[2][128] = {};     // offset symbol (or intensity symbol) per band 16g + b
  int stereo_info[128] = {};    // 0..1 with ms_mask_present 1, 0..3 with 3
  int noise_flag[2][128] = {};
  int noise_mode[128] = {};
  int noise_energy[2] = {};     // reference sent at each layer's first noise band
};

// What the decoder should end with, from the encoder's own run.
struct Expect {
  int32_t spectrum[2][1024] = {};   // window order
  int32_t sf[2][128] = {};
  uint8_t ms_used[128] = {};
  uint8_t sfb_cb[128] = {};
  uint8_t noise_flag[2][128] = {};
  int16_t noise_mode[128] = {};
  int layers = 0, nbase = 0;
  bool complete = true;         // every line got all its planes
};

std::vector<uint8_t> encode(const Frame &f, Expect *e);

// Decodes one access unit with a fresh BSAC handle; the decoder's records
// after the frame parse (before inverse quantisation) are copied out.
struct Parsed {
  int rc = 0;
  std::unique_ptr<kaacd_work> w{new kaacd_work()};
};
Parsed parse(const Frame &f, const std::vector<uint8_t> &au);

}  // namespace bsac_test
