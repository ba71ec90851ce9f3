// Test-side writer of HE-AAC v1 raw data blocks: one mono channel element
// (a quiet tone of one quantised line, or silence) followed by a fill
// element with an SBR payload of one fixed envelope, flat envelope and noise
// values. No public encoder makes HE-AAC; these blocks stand in for mono SBR
// streams without parametric stereo.
#pragma once

#include <cstdint>
#include <vector>

namespace aac_test {

struct SbrHeader {
  int amp_res = 0, start = 5, stop = 9, xover = 0;
  bool extra1 = false;  // then freq_scale, alter_scale and noise_bands follow
  int freq_scale = 2, alter_scale = 1, noise_bands = 2;
};

// Band counts of the header at an SBR rate (twice the core rate): the
// high-resolution envelope bands and the noise bands; false when the header
// describes no valid table.
bool sbr_band_counts(const SbrHeader &hdr, uint32_t sbr_rate, int &n_high, int &n_q);

// One raw data block at a core rate of sbr_rate / 2; with_header puts the
// SBR header in front of the frame data.
std::vector<uint8_t> he_aac_mono_block(const SbrHeader &hdr, uint32_t sbr_rate, bool with_header, bool tone = true);

// AudioSpecificConfig of AAC LC mono at a core rate (implicit SBR signalling).
std::vector<uint8_t> lc_mono_asc(uint32_t core_rate);

}  // namespace aac_test
