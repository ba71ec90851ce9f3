// Test-side ASF container for one audio stream: header object with file
// properties and stream properties (WAVEFORMATEX and its extra data), data
// object, and fixed-size data packets of one payload each carrying one whole
// codec packet. The layout is the one ffmpeg's demuxer reads and the one the
// tests' own ASF readers expect (codec packet at byte 27 of each data packet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wma_writer {

struct AsfAudio {
  uint16_t format_tag = 0x162;
  uint16_t channels = 2;
  uint32_t sample_rate = 44100;
  uint32_t avg_bytes = 0;
  uint16_t block_align = 0;
  uint16_t bits = 16;
  std::vector<uint8_t> extra;  // the codec's extra data after the WAVEFORMATEX
  uint64_t duration_samples = 0;
};

class ByteSink {
 public:
  std::vector<uint8_t> b;
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) { u8(v), u8(v >> 8); }
  void u32(uint32_t v) { u16(v), u16(v >> 16); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
  void bytes(const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }
  void bytes(const std::vector<uint8_t> &v) { b.insert(b.end(), v.begin(), v.end()); }
  void patch64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
};

namespace guid {
const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kNoErrorCorrection[16] = {0x00, 0x57, 0xFB, 0x20, 0x55, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFileId[16] = {0x6F, 0x6C, 0x6D, 0x6B, 0x2D, 0x70, 0x72, 0x6F, 0x2D, 0x77, 0x72, 0x69, 0x74, 0x65, 0x72, 0x21};
}  // namespace guid

// Bytes of the data packet around the codec packet.
constexpr size_t kAsfPacketOverhead = 27;

// The whole file: header objects, then one data packet per codec packet
// (each exactly block_align bytes) with its presentation time in ms; without
// times the packets are spaced evenly by the average byte rate.
inline std::vector<uint8_t> asf_file(const AsfAudio &a, const std::vector<std::vector<uint8_t>> &packets,
                                     const std::vector<uint32_t> &times_ms = {}) {
  const uint32_t psize = static_cast<uint32_t>(a.block_align + kAsfPacketOverhead);
  const uint64_t dur100ns = a.sample_rate ? a.duration_samples * 10000000ull / a.sample_rate : 0;
  ByteSink s;
  s.bytes(guid::kHeader, 16);
  const size_t hsize_at = s.b.size();
  s.u64(0);
  s.u32(2);
  s.u8(1), s.u8(2);
  // File properties.
  s.bytes(guid::kFileProps, 16);
  s.u64(104);
  s.bytes(guid::kFileId, 16);
  const size_t fsize_at = s.b.size();
  s.u64(0);
  s.u64(0);  // creation date
  s.u64(packets.size());
  s.u64(dur100ns);  // play duration
  s.u64(dur100ns);  // send duration
  s.u64(0);         // preroll in ms
  s.u32(0x02);      // seekable
  s.u32(psize), s.u32(psize);
  s.u32(a.avg_bytes * 8);
  // Stream properties with the WAVEFORMATEX.
  const uint32_t wfx = 18 + static_cast<uint32_t>(a.extra.size());
  s.bytes(guid::kStreamProps, 16);
  s.u64(78 + wfx);
  s.bytes(guid::kAudio, 16);
  s.bytes(guid::kNoErrorCorrection, 16);
  s.u64(0);
  s.u32(wfx), s.u32(0);
  s.u16(1);  // stream number 1
  s.u32(0);
  s.u16(a.format_tag), s.u16(a.channels), s.u32(a.sample_rate), s.u32(a.avg_bytes), s.u16(a.block_align), s.u16(a.bits);
  s.u16(static_cast<uint32_t>(a.extra.size()));
  s.bytes(a.extra);
  s.patch64(hsize_at, s.b.size());
  // Data object.
  s.bytes(guid::kData, 16);
  s.u64(50 + static_cast<uint64_t>(packets.size()) * psize);
  s.bytes(guid::kFileId, 16);
  s.u64(packets.size());
  s.u16(0x0101);
  uint64_t send_ms = 0;
  const uint32_t pkt_ms = a.avg_bytes ? static_cast<uint32_t>(1000ull * a.block_align / a.avg_bytes) : 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i < times_ms.size()) send_ms = times_ms[i];
    const uint32_t dur = i + 1 < times_ms.size() ? times_ms[i + 1] - times_ms[i] : pkt_ms;
    s.u8(0x82), s.u8(0), s.u8(0);  // error correction: two bytes of data
    s.u8(0x08);                     // padding length as a byte, no packet length
    s.u8(0x5D);                     // replicated-data, offset, object number and stream number widths
    s.u8(0);                        // padding
    s.u32(static_cast<uint32_t>(send_ms));
    s.u16(dur);
    s.u8(0x81);                                // key frame, stream 1
    s.u8(static_cast<uint32_t>(i & 0xFF));     // media object number
    s.u32(0);                                  // offset into the object
    s.u8(8);                                   // replicated data: object size and time
    s.u32(a.block_align);
    s.u32(static_cast<uint32_t>(send_ms));
    s.bytes(packets[i]);
    for (size_t k = packets[i].size(); k < a.block_align; ++k) s.u8(0);
    send_ms += pkt_ms;
  }
  s.patch64(fsize_at, s.b.size());
  return s.b;
}

}  // namespace wma_writer
