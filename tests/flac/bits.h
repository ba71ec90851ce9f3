// A bit writer for hand-made FLAC syntax in the unit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "olmkac/exports/flac.h"

namespace flac_test {

class Bits {
 public:
  Bits &put(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  Bits &zeros(int n) { return put(0, n); }
  // Rice code of a residual with parameter k.
  Bits &rice(int32_t v, int k) {
    const uint64_t folded = v >= 0 ? static_cast<uint64_t>(v) << 1 : (static_cast<uint64_t>(-(int64_t)v) << 1) - 1;
    for (uint64_t q = folded >> k; q > 0; --q) bits_.push_back(false);
    bits_.push_back(true);
    return put(folded & ((1ull << k) - 1), k);
  }
  Bits &align() {
    while (bits_.size() % 8) bits_.push_back(false);
    return *this;
  }
  size_t size() const { return bits_.size(); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return b;
  }

 private:
  std::vector<bool> bits_;
};

// Header of a fixed-blocking frame with frame number `number` < 128 (codes
// as in the stream syntax), its CRC-8 appended.
inline std::vector<uint8_t> frame_header(int bs_code, int rate_code, int ch_code, int size_code, int number,
                                         std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> h = {0xFF, 0xF8, static_cast<uint8_t>((bs_code << 4) | rate_code),
                            static_cast<uint8_t>((ch_code << 4) | (size_code << 1)), static_cast<uint8_t>(number)};
  for (uint8_t x : tail) h.push_back(x);
  uint8_t crc = 0;
  for (uint8_t b : h) crc = kflacd_tbl_crc8[crc ^ b];
  h.push_back(crc);
  return h;
}

}  // namespace flac_test
