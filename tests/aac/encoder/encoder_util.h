// Helpers of the AAC encoder tests: running the encoder over PCM, ADTS
// framing of its raw blocks, test signals and reference decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aac/encoder/aace_records.h"

namespace aace_test {

struct Encoded {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint32_t> window_sequence;  // channel 0's, per call
  int32_t first_error = 0;
  int32_t mean_bits = 0;
  int32_t reservoir_size = 0;  // 6144 x channels - mean bits
};

int sf_index(int rate);

// Encodes interleaved PCM (padded with silence to whole frames, plus two
// frames that flush the 2048-sample lag) with an output capacity per call.
Encoded encode(const std::vector<int16_t> &pcm, int rate, int channels, int bit_rate, int capacity = 8192);

// The blocks as an ADTS stream (MPEG-4, LC, no CRC).
std::vector<uint8_t> adts(const std::vector<std::vector<uint8_t>> &blocks, int rate, int channels);

// A cached test signal made by tests/oracle/aac_encoder/make_signal.sh.
std::vector<int16_t> signal(const std::string &kind, int rate, int channels, double seconds);

// Frame-by-frame walk of the decoder buffer: the level starts full and each
// frame adds mean bits and removes its own, capped at the buffer's size.
// Returns the lowest level reached (negative: the stream overran the buffer).
int64_t lowest_reservoir(const Encoded &e);

}  // namespace aace_test
