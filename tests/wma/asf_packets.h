// Audio format and packets of the single-stream ASF sample files whose
// data packets carry one whole WMA packet each.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"

namespace olmk_test {

inline uint64_t asf_le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The audio format and packets of a single-stream ASF file whose data
// packets carry one whole WMA packet each (as the sample files do).
struct Asf {
  uint16_t tag = 0, channels = 0;
  uint32_t rate = 0, block_align = 0, options = 0, mask = 0, avg_bytes = 0, bits = 0, adv = 0;
  std::vector<std::vector<uint8_t>> packets;
};

inline Asf read_asf(const std::string &file) {
  static const uint8_t kFileProps[4] = {0xA1, 0xDC, 0xAB, 0x8C};
  static const uint8_t kStreamProps[4] = {0x91, 0x07, 0xDC, 0xB7};
  Asf a;
  const auto f = olmk_test::read_bytes(olmk_test::testdata(file));
  if (f.size() < 30) return a;
  const size_t hsize = static_cast<size_t>(asf_le(f.data() + 16, 8));
  uint32_t pkt_size = 0;
  for (size_t p = 30; p + 24 <= hsize && hsize <= f.size();) {
    const size_t osize = static_cast<size_t>(asf_le(f.data() + p + 16, 8));
    if (osize < 24 || p + osize > hsize) break;
    const uint8_t *o = f.data() + p;
    if (std::memcmp(o, kFileProps, 4) == 0 && osize >= 104) pkt_size = static_cast<uint32_t>(asf_le(o + 92, 4));
    if (std::memcmp(o, kStreamProps, 4) == 0 && osize >= 78 + 36) {
      const uint8_t *w = o + 78;
      a.tag = static_cast<uint16_t>(asf_le(w, 2));
      a.channels = static_cast<uint16_t>(asf_le(w + 2, 2));
      a.rate = static_cast<uint32_t>(asf_le(w + 4, 4));
      a.block_align = static_cast<uint32_t>(asf_le(w + 12, 2));
      a.avg_bytes = static_cast<uint32_t>(asf_le(w + 8, 4));
      a.bits = static_cast<uint32_t>(asf_le(w + 14, 2));
      a.adv = static_cast<uint32_t>(asf_le(w + 34, 2));
      a.mask = static_cast<uint32_t>(asf_le(w + 20, 4));
      a.options = static_cast<uint32_t>(asf_le(w + 32, 2));
    }
    p += osize;
  }
  // Packets: error-correction bytes, flags with a one-byte padding length,
  // property byte, send time and duration, then one payload header with a
  // replicated-data block; the WMA packet follows at byte 27.
  for (size_t p = hsize + 50; pkt_size > 0 && p + pkt_size <= f.size(); p += pkt_size) {
    const uint8_t *q = f.data() + p;
    if (q[0] != 0x82 || q[3] != 0x08 || q[18] != 8) break;
    const size_t len = pkt_size - 27 - q[5];
    if (len != a.block_align) break;
    a.packets.emplace_back(q + 27, q + 27 + len);
  }
  return a;
}

// A version 3 decoder configuration for a file's stream: full rate, the
// given output width (0: the stream's) and advanced options.
inline kwmad_cfg pro_cfg_of(const Asf &a, uint32_t out_bytes, uint32_t adv) {
  kwma_init();
  kwmad_cfg c{};
  c.layout = 1;
  c.channels = a.channels;
  c.sample_rate = a.rate;
  c.avg_bytes = a.avg_bytes;
  c.block_align = a.block_align;
  c.bits = a.bits;
  c.full_rate = 1;
  c.out_bytes = out_bytes;
  c.enc_options = a.options;
  c.channel_mask = a.mask;
  c.adv_options = adv;
  c.format_tag = a.tag;
  return c;
}

}  // namespace olmk_test
