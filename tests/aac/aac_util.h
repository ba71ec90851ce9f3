// Helpers of the AAC decoder tests: streams from ffmpeg's native encoder,
// ADTS splitting, decoding every access unit, the ffmpeg reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "olmkac/exports/aac.h"
#include "support/test_support.h"

namespace aac_test {

// Encoder options that keep the stereo and prediction tools off.
extern const char *const kNoTools;

struct Adts {
  std::vector<uint8_t> asc;  // built from the first header
  std::vector<std::vector<uint8_t>> units;
  uint32_t rate = 0;
  unsigned channel_config = 0;
};
bool split_adts(const std::vector<uint8_t> &file, Adts &out);

// Makes (and caches) an ADTS stream with tests/oracle/aac/make_aac.sh.
std::string make_aac(const std::string &name, int channels, int rate, const std::string &bitrate,
                     const std::string &options);
// ffmpeg's float decoder output of a stream, interleaved s16.
std::vector<int16_t> ffmpeg_s16(const std::string &stream);

struct Decoded {
  std::vector<uint8_t> pcm;  // interleaved or, in planar mode, slot-ordered per frame
  unsigned channels = 0, bits = 0, rate = 0;
  int first_error = 0;       // first non-zero result
  size_t bad_consumed = 0;   // access units whose bytes consumed differ from their size
  size_t units = 0;
  // What the channel streams used, from the decoder's records.
  bool pce_list = false;  // the element list came from a program configuration element
  size_t short_frames = 0, grouped_frames = 0, esc_sections = 0;
};

kaacd_cfg make_cfg(uint32_t layout, uint32_t out_channels, uint32_t fmt);
// Decodes every access unit; planar output is gathered per slot, slot after slot.
Decoded decode_all(const Adts &a, const kaacd_cfg &cfg, std::vector<std::vector<uint8_t>> *slots = nullptr);

std::vector<int32_t> unpack(const std::vector<uint8_t> &pcm, unsigned bits);

// MSB-first bit packer for hand-made access units.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
      ++used;
    }
  }
  void put(const char *code) {
    for (; *code; ++code) put(*code == '1', 1);
  }
};


}  // namespace aac_test
