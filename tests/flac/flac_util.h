// Feeding a whole FLAC file through the public API the way a caller does
// (advance by the bytes consumed), and the reference figures the tests
// compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "olmkac/exports/flac.h"

namespace flac_test {

struct Decoded {
  int32_t first_error = 0;  // first negative result, 0 when none
  size_t error_offset = 0;
  int errors = 0;
  int frames = 0;
  bool format_changed = false;
  uint32_t channels = 0, bits = 0, rate = 0;
  size_t bytes_per_sample = 0;
  std::vector<uint8_t> pcm;  // interleaved, as the writers stored it
};

// Decodes every frame of `file` with the given configuration. Output buffers
// are exactly the size the decoder asks callers to provide, and the input is
// copied into a block of exactly its size, so a sanitizer sees any access
// outside either. With `resync`, a failed frame is stepped over and the
// decode goes on.
Decoded decode_file(const std::vector<uint8_t> &file, kcmn_cfg cfg, bool resync = false);

// STREAMINFO fields a test needs (from the file's first block).
struct StreamInfo {
  bool present = false;
  uint32_t max_block = 0, channels = 0, bits = 0;
  uint8_t md5[16] = {};
};
StreamInfo stream_info(const std::vector<uint8_t> &file);

// The data chunk of a WAVE file.
std::vector<uint8_t> wav_data(const std::string &path);

// Native interleaved samples (bytes per sample from the bits) as i32.
std::vector<int32_t> samples(const std::vector<uint8_t> &pcm, size_t bytes_per_sample);

// Samples left-justified into whole bytes, as a WAVE writer stores them.
std::vector<uint8_t> left_justify(const std::vector<uint8_t> &pcm, uint32_t bits);

}  // namespace flac_test
