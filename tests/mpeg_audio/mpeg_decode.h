// Feeds a whole MPEG audio stream to the decoder the way a player does (sync
// search, one frame per call, resynchronise after a refusal) and collects the
// output, checking after every call that nothing was written outside the
// bytes the PCM record reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "olmkac/exports/mpeg_audio.h"

namespace mpeg_test {

struct Decoded {
  std::vector<uint8_t> bytes;  // interleaved samples, 16-bit little-endian or signed 8-bit
  std::vector<int16_t> s16() const;
  int channels = 0, bits = 0, sample_rate = 0;
  int frames = 0, refused = 0, waited = 0;
  bool overrun = false;  // a byte outside the reported output changed
  std::vector<int> codes;  // result codes of refused frames
};

Decoded decode_stream(const std::vector<uint8_t> &file, const kcmn_cfg &cfg);
inline Decoded decode_stream(const std::vector<uint8_t> &file) {
  kcmn_cfg cfg = {1, 0, 0, 0};
  return decode_stream(file, cfg);
}

}  // namespace mpeg_test
