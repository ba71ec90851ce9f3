// Test-side ASF writing: an ffmpeg-made file's header and audio media
// objects, and data packets of any layout built from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace wma_test {

inline uint64_t le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void put(std::vector<uint8_t> &b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

struct Source {
  std::vector<uint8_t> header;   // the header object, as ffmpeg wrote it
  size_t file_props = 0;         // offset of the file properties object in it
  size_t format = 0;             // offset of the audio stream's WAVEFORMATEX in it
  int stream = 0;
  uint32_t block_align = 0;
  std::vector<uint8_t> payload;  // the audio stream's media objects, in order
  std::string path;
};

inline bool load(const std::string &asf, const std::string &raw, Source &s) {
  const auto f = olmk_test::read_bytes(asf);
  if (f.size() < 30) return false;
  const size_t hs = static_cast<size_t>(le(f.data() + 16, 8));
  if (hs > f.size()) return false;
  s.header.assign(f.begin(), f.begin() + static_cast<long>(hs));
  for (size_t p = 30; p + 24 <= hs;) {
    const size_t os = static_cast<size_t>(le(f.data() + p + 16, 8));
    if (os < 24 || p + os > hs) break;
    const uint8_t *o = f.data() + p;
    if (o[0] == 0xA1 && o[1] == 0xDC) s.file_props = p;
    if (o[0] == 0x91 && o[1] == 0x07 && o[24] == 0x40 && o[25] == 0x9E) {
      s.stream = o[72] & 0x7F;
      s.format = p + 78;
      s.block_align = static_cast<uint32_t>(le(o + 78 + 12, 2));
    }
    p += os;
  }
  s.payload = olmk_test::read_bytes(raw);
  return s.file_props != 0 && s.block_align != 0 && !s.payload.empty();
}

// Builds one data packet of a fixed size from payloads.
struct Packet {
  bool multiple = true, ec = false, length_field = false, short_length = false;
  std::vector<std::vector<uint8_t>> payloads;  // each: stream number .. data

  void add(int stream, uint32_t obj, uint32_t off, const std::vector<uint8_t> &rep, const uint8_t *data, size_t n) {
    std::vector<uint8_t> p;
    p.push_back(static_cast<uint8_t>(0x80 | stream));
    put(p, obj, 1);
    put(p, off, 4);
    put(p, rep.size(), 1);
    p.insert(p.end(), rep.begin(), rep.end());
    if (multiple) put(p, n, 2);
    p.insert(p.end(), data, data + n);
    payloads.push_back(p);
  }
  size_t head_size() const { return (ec ? 3 : 0) + 2 + (length_field ? 2 : 0) + 2 + 6 + (multiple ? 1 : 0); }
  size_t used() const {
    size_t n = head_size();
    for (const auto &p : payloads) n += p.size();
    return n;
  }
  std::vector<uint8_t> bytes(size_t size) const {
    std::vector<uint8_t> b;
    if (ec) b.insert(b.end(), {0x82, 0, 0});
    // Lengths: packet length (WORD or absent), padding WORD, sequence absent.
    b.push_back(static_cast<uint8_t>((multiple ? 1 : 0) | 0x10 | (length_field ? 0x40 : 0)));
    b.push_back(0x5D);  // stream BYTE, object BYTE, offset DWORD, replicated BYTE
    const size_t pad = size - used();
    // A short packet-length field leaves the padding outside the packet.
    if (length_field) put(b, short_length ? used() : size, 2);
    put(b, short_length ? 0 : pad, 2);
    put(b, 0, 4);
    put(b, 0, 2);
    if (multiple) b.push_back(static_cast<uint8_t>(0x80 | payloads.size()));
    for (const auto &p : payloads) b.insert(b.end(), p.begin(), p.end());
    b.resize(size, 0);
    return b;
  }
};

inline std::vector<uint8_t> rep_of(uint32_t size) {
  std::vector<uint8_t> r;
  put(r, size, 4);
  put(r, 0, 4);
  return r;
}

// The header with the new packet size and a data object of the packets.
inline std::string write_asf(const Source &s, const std::string &name, size_t size,
                             const std::vector<std::vector<uint8_t>> &pk) {
  std::vector<uint8_t> f = s.header;
  for (int i = 0; i < 8; ++i) f[s.file_props + 92 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * (i & 3)));
  f.insert(f.end(), kDataGuid, kDataGuid + 16);
  put(f, 50 + size * pk.size(), 8);
  put(f, 0, 8);
  put(f, 0, 8);
  put(f, pk.size(), 8);
  put(f, 0x0101, 2);
  for (const auto &p : pk) f.insert(f.end(), p.begin(), p.end());
  const std::string path = olmk_test::work_path(name);
  FILE *o = std::fopen(path.c_str(), "wb");
  if (o == nullptr) return "";
  std::fwrite(f.data(), 1, f.size(), o);
  std::fclose(o);
  return path;
}

// An ffmpeg-made stream (tests/oracle/wma/make_wma.sh) and its audio
// payload as ffmpeg's demuxer hands it out.
inline Source source(const std::string &codec, int ch, int rate, const std::string &br) {
  const std::string base = "asf_" + codec + "_" + std::to_string(ch) + "_" + std::to_string(rate) + "_" + br;
  const std::string asf = olmk_test::make_stream(base + ".wma", "sh '" + olmk_test::source_dir() +
                                                                     "/tests/oracle/wma/make_wma.sh' {out} " + codec + " " +
                                                                     std::to_string(ch) + " " + std::to_string(rate) + " " + br);
  const std::string raw = olmk_test::make_stream(
      base + ".payload", "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + asf + "' -map 0:a -c copy -f data {out}");
  Source s;
  s.path = asf;
  EXPECT_TRUE(load(asf, raw, s)) << base;
  return s;
}

}  // namespace wma_test
