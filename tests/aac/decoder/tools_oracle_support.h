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

// A growable MSB-first bit string for rewriting raw data blocks.
struct Bits {
  std::vector<uint8_t> bytes;
  size_t n = 0;
  Bits() = default;
  explicit Bits(const std::vector<uint8_t> &b) : bytes(b), n(8 * b.size()) {}
  void put(uint32_t v, int len);
  uint32_t get(size_t pos, int len) const;
  void append(const Bits &src, size_t from, size_t to);
  std::vector<uint8_t> padded() const;  // zero bits up to the next byte
};

// Bits from the start of a raw data block to the end of the channel stream
// that begins at bit `at` (common_window 0), parsed by the library's own
// channel-stream parser. ch receives the side information.
size_t ics_end(const std::vector<uint8_t> &unit, size_t at, uint32_t rate, kaacd_ch_rec &ch);

// Scalefactor codebook: the codeword of difference d (-60..60).
void put_sf_delta(Bits &b, int d);

// Writes raw data blocks back into an ADTS file.
std::vector<uint8_t> to_adts(const Adts &s);

// Splits an ADTS file; false when it is not one.
bool split_adts(const std::vector<uint8_t> &file, Adts &out);

// Decodes every access unit, 16-bit interleaved. on_frame (optional) runs
// after each successful frame with the handle. Returns the number of
// failed access units.
int decode(const Adts &s, std::vector<int16_t> &pcm, int &channels,
           const std::function<void(kaacd_hdl *, size_t)> &on_frame = nullptr);

// The same at 24 bits, samples sign-extended to 32 bits (256 per 16-bit LSB).
int decode24(const Adts &s, std::vector<int32_t> &pcm, int &channels);

// The channel order of a and b may differ: returns for each channel of a the
// channel of b that matches it best.
std::vector<int> match_channels(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels);
std::vector<int16_t> reorder(const std::vector<int16_t> &b, const std::vector<int> &map, int channels);

}  // namespace tools_test
