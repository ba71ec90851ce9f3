// Test-side packing of version 1/2 frames into packets with headers: a bit
// writer, and the packer that lays frames bit after bit over packets of a
// fixed size with their sequence number, frame count and spill-over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace wma_test {

struct Bits {
  std::vector<uint8_t> b;
  size_t n = 0;
  void bit(uint32_t v) {
    if (n % 8 == 0) b.push_back(0);
    if (v) b[n / 8] = static_cast<uint8_t>(b[n / 8] | (0x80u >> (n % 8)));
    ++n;
  }
  void put(uint32_t v, int k) {
    for (int i = k - 1; i >= 0; --i) bit((v >> i) & 1u);
  }
  void code(const std::string &bits) {
    for (char c : bits) bit(c == '1');
  }
};

inline uint32_t get_bit(const uint8_t *p, size_t i) { return (p[i / 8] >> (7 - i % 8)) & 1u; }

// Bits of a packet's payload after a header of 11 + hdr_width bits.
inline size_t payload_bits(size_t ba, int hdr_width) { return 8 * ba - 11 - static_cast<size_t>(hdr_width); }

// Lays the frames of `all` (frame f ends at bit end[f]) over packets of `ba`
// bytes: sequence number, the number of frames that start in the packet and
// the spill-over, the bits that finish the frame begun in an earlier packet.
inline std::vector<uint8_t> pack(const Bits &all, const std::vector<size_t> &end, size_t ba, int hdr_width) {
  const size_t cap = payload_bits(ba, hdr_width);
  std::vector<uint8_t> out;
  size_t at = 0, fi = 0;
  for (uint32_t seq = 0; at < all.n; ++seq) {
    // A frame begun earlier and still running: its rest, or the whole
    // payload when it does not end here either.
    size_t spill = fi < end.size() && (fi == 0 ? 0 : end[fi - 1]) < at ? end[fi] - at : 0;
    if (spill > cap) spill = cap;
    uint32_t ends = 0;
    while (fi < end.size() && end[fi] <= at + cap) {
      ++ends;
      ++fi;
    }
    // Frames that start in the payload: those ending here after the
    // spill-over, and one that runs into the next packet.
    const size_t next_start = fi == 0 ? 0 : end[fi - 1];
    const bool runs_on = fi < end.size() && next_start >= at && next_start < at + cap;
    const uint32_t starts = ends - (spill > 0 && spill < cap ? 1u : 0u) + (runs_on ? 1u : 0u);
    Bits p;
    p.put(seq & 15u, 4);
    p.put(starts, 4);
    p.put(static_cast<uint32_t>(spill), hdr_width + 3);
    for (size_t i = at; i < std::min(all.n, at + cap); ++i) p.bit(get_bit(all.b.data(), i));
    p.b.resize(ba, 0);
    out.insert(out.end(), p.b.begin(), p.b.end());
    at += cap;
  }
  return out;
}

}  // namespace wma_test
