// In-process decoding of ADTS streams for the spectral-tool oracle tests:
// raw access units go straight to kaacd_decode, and after each frame the
// test may look at the channel records the frame left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aac/decoder/aacd_records.h"

namespace tools_test {

struct Adts {
  std::vector<uint8_t> asc;                          // 2-byte AudioSpecificConfig
  std::vector<std::vector<uint8_t>> units;           // raw data blocks
  int channels = 0, rate_index = 0, object_type = 0;
};

// Splits an ADTS file; false when it is not one.
bool split_adts(const std::vector<uint8_t> &file, Adts &out);

// Decodes every access unit, 16-bit interleaved. on_frame (optional) runs
// after each successful frame with the handle. Returns the number of
// failed access units.
int decode(const Adts &s, std::vector<int16_t> &pcm, int &channels,
           const std::function<void(kaacd_hdl *, size_t)> &on_frame = nullptr);

// The channel order of a and b may differ: returns for each channel of a the
// channel of b that matches it best.
std::vector<int> match_channels(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels);
std::vector<int16_t> reorder(const std::vector<int16_t> &b, const std::vector<int> &map, int channels);

}  // namespace tools_test
