/*
 * Builds and takes apart AAC test streams, decodes them and lines up the channels of two results.
 * Bits assembles bit strings that ics_end can measure and put_sf_delta can extend. split_adts and
 * to_adts convert between ADTS bytes and an Adts, whose asc must be filled before decoding because
 * it configures the decoder. decode and decode24 share one loop that feeds the units in order and
 * differ only in sample width. match_channels yields the map that reorder applies.
 */
#include "tools_oracle_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "aac/decoder/aacd_stages.h"
#include "olmkac/exports/aac.h"
#include "support/test_support.h"

namespace tools_test {

// Writes the low len bits of v, highest first, at bit position n. Zero bits are cleared
// explicitly, so writing over existing bytes works too. On an empty string put(5, 3) leaves the
// byte 0xA0.
void Bits::put(uint32_t v, int len) {
  for (int i = len - 1; i >= 0; --i) {
    if (n % 8 == 0 && n / 8 >= bytes.size()) bytes.push_back(0);
    if ((v >> i) & 1u) bytes[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
    else bytes[n / 8] &= static_cast<uint8_t>(~(0x80u >> (n % 8)));
    ++n;
  }
}

// Reads up to 32 bits, highest first, without moving n. The whole range must lie inside bytes.
uint32_t Bits::get(size_t pos, int len) const {
  uint32_t v = 0;
  for (int i = 0; i < len; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1u);
  return v;
}

// Copies bits [from, to) one at a time, since source and destination may be aligned differently
// within a byte.
void Bits::append(const Bits &src, size_t from, size_t to) {
  for (size_t p = from; p < to; ++p) put(src.get(p, 1), 1);
}

std::vector<uint8_t> Bits::padded() const {
  std::vector<uint8_t> b(bytes.begin(), bytes.begin() + static_cast<long>((n + 7) / 8));
  // Clears the unused low bits of the last byte: with n = 11, three bits count and the mask is
  // 0xE0.
  if (n % 8) b.back() &= static_cast<uint8_t>(0xFF00u >> (n % 8));
  return b;
}

// Parses one channel stream starting at bit `at` and returns the bit position just after it, or 0
// if parsing fails. ch is cleared and refilled. The static buffers are shared between calls, so
// calls must not overlap.
size_t ics_end(const std::vector<uint8_t> &unit, size_t at, uint32_t rate, kaacd_ch_rec &ch) {
  static kaacd_ics_rec ics;
  static int32_t sig[2048];
  std::memset(&ch, 0, sizeof ch);
  ch.tool_flags = KAACD_TF_GAIN_CONTROL;
  kcmn_bsr r;
  kcmn_bsr_init(&r, unit.data(), static_cast<int32_t>(unit.size()), nullptr);
  for (size_t k = 0; k < at; ++k) kcmn_bsr_skip(&r, 1);
  if (olmk::aac::individual_channel_stream(olmk::aac::band_rate_index(rate), 0, &r, &ch, &ics, sig) != 0) return 0;
  // Bytes already loaded, in bits, less those the reader still holds: 6 bytes with 5 bits left
  // gives 43.
  return 8 * static_cast<size_t>(r.next - r.start) - static_cast<size_t>(r.bits);
}

// Loads the code table on first use and keeps it. Row order matters, because delta d is looked up
// at row d + 60; a delta outside the table makes at() throw.
void put_sf_delta(Bits &b, int d) {
  static std::vector<std::string> codes;
  if (codes.empty()) {
    std::ifstream f(olmk_test::tables("aac/scalefactor_huffman.txt"));
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream is(line);
      int index, delta, len;
      std::string bits;
      is >> index >> delta >> len >> bits;
      codes.push_back(bits);
    }
  }
  for (char c : codes.at(static_cast<size_t>(d + 60))) b.put(c == '1', 1);
}

std::vector<uint8_t> to_adts(const Adts &s) {
  std::vector<uint8_t> out;
  for (const auto &u : s.units) {
    // The length includes the 7 header bytes and has 13 bits, so a unit may hold at most 8184
    // bytes. A 100-byte unit gives 107, stored as 0, 0x0D and the top three bits of 0x7F.
    const size_t len = u.size() + 7;
    const uint8_t h[7] = {0xFF, 0xF1,
                          static_cast<uint8_t>(((s.object_type - 1) << 6) | (s.rate_index << 2) | (s.channels >> 2)),
                          static_cast<uint8_t>(((s.channels & 3) << 6) | (len >> 11)),
                          static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                          0xFC};
    out.insert(out.end(), h, h + 7);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Expects frames back to back from the first byte and takes the format from the first one only, so
// out.units must be empty on entry. On false, out may already hold some units. A tail shorter than
// 7 bytes is ignored.
bool split_adts(const std::vector<uint8_t> &f, Adts &out) {
  size_t p = 0;
  while (p + 7 <= f.size()) {
    // The mask checks the sync bits and the two layer bits, leaving the version and CRC bits free.
    if (f[p] != 0xFF || (f[p + 1] & 0xF6) != 0xF0) return false;
    const bool crc = !(f[p + 1] & 1);
    const int profile = f[p + 2] >> 6;
    const int sfi = (f[p + 2] >> 2) & 15;
    const int chc = ((f[p + 2] & 1) << 2) | (f[p + 3] >> 6);
    const size_t len = (size_t(f[p + 3] & 3) << 11) | (size_t(f[p + 4]) << 3) | (f[p + 5] >> 5);
    const int blocks = (f[p + 6] & 3) + 1;
    const size_t hdr = crc ? 9 : 7;
    // A length below the header size would give a negative payload, and a length of 0 would never
    // advance p.
    if (len < hdr || p + len > f.size() || blocks != 1) return false;
    if (out.units.empty()) {
      out.object_type = profile + 1;
      out.rate_index = sfi;
      out.channels = chc;
      // Five bits of object type, four of rate index, four of channels: type 2, index 3 and 2
      // channels give 0x11 0x90.
      out.asc = {static_cast<uint8_t>((out.object_type << 3) | (sfi >> 1)),
                 static_cast<uint8_t>(((sfi & 1) << 7) | (chc << 3))};
    }
    out.units.emplace_back(f.begin() + p + hdr, f.begin() + p + len);
    p += len;
  }
  return !out.units.empty();
}

namespace {

// Returns -1 if setup fails, otherwise the number of units that failed. A failed unit adds no
// output and the same handle goes on with the next. channels ends as the count of the last good
// frame, or 0 without one.
int decode_bytes(const Adts &s, uint32_t fmt, std::vector<uint8_t> &bytes, int &channels,
                 const std::function<void(kaacd_hdl *, size_t)> &on_frame) {
  kaac_init();
  kaacd_cfg cfg{};
  cfg.common.layout = 1;
  cfg.common.out_bytes = fmt;
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) return -1;
  if (kaacd_decode_asi(h, s.asc.data(), static_cast<uint32_t>(s.asc.size())) != 0) {
    kaacd_delete(h);
    return -1;
  }
  // Room for 8 channels of 2048 samples at 3 bytes, the wider of the two formats used here.
  std::vector<uint8_t> buf(8 * 2048 * 3);
  kcmn_frame_info fi{};
  int bad = 0;
  channels = 0;
  for (size_t i = 0; i < s.units.size(); ++i) {
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(s.units[i].data());
    in.size = static_cast<int32_t>(s.units[i].size());
    kcmn_pcm_out out{};
    out.buf[0] = buf.data();
    if (kaacd_decode(h, &in, &out, &fi) != 0) {
      ++bad;
      continue;
    }
    channels = static_cast<int>(out.channels);
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + out.bytes[0]);
    // Runs while the handle is alive, after the output is stored, and is skipped for failed units.
    // i is the unit's index, not a count of good frames.
    if (on_frame) on_frame(h, i);
  }
  kaacd_delete(h);
  return bad;
}

}  // namespace

int decode(const Adts &s, std::vector<int16_t> &pcm, int &channels,
           const std::function<void(kaacd_hdl *, size_t)> &on_frame) {
  std::vector<uint8_t> b;
  const int bad = decode_bytes(s, 2, b, channels, on_frame);
  pcm.resize(b.size() / 2);
  std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
  return bad;
}

int decode24(const Adts &s, std::vector<int32_t> &pcm, int &channels) {
  std::vector<uint8_t> b;
  const int bad = decode_bytes(s, 3, b, channels, nullptr);
  pcm.resize(b.size() / 3);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const uint32_t u = b[3 * i] | (uint32_t{b[3 * i + 1]} << 8) | (uint32_t{b[3 * i + 2]} << 16);
    // Moves bit 23 to the sign position and back: bytes 00 00 80 become -8388608.
    pcm[i] = static_cast<int32_t>(u << 8) >> 8;
  }
  return bad;
}

// For each channel of a, picks the channel of b with the smallest squared difference over the
// common length. Choices are independent, so two entries may name the same channel; ties keep the
// lower index.
std::vector<int> match_channels(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int ch) {
  std::vector<int> map(ch);
  const size_t frames = std::min(a.size(), b.size()) / ch;
  for (int i = 0; i < ch; ++i) {
    double best = std::numeric_limits<double>::max();
    for (int j = 0; j < ch; ++j) {
      double e = 0;
      for (size_t t = 0; t < frames; ++t) {
        const double d = double(a[t * ch + i]) - b[t * ch + j];
        e += d * d;
      }
      if (e < best) {
        best = e;
        map[i] = j;
      }
    }
  }
  return map;
}

// Puts b into the order of a: map {1, 0} swaps a stereo pair. Samples of an incomplete last frame
// come out as 0.
std::vector<int16_t> reorder(const std::vector<int16_t> &b, const std::vector<int> &map, int ch) {
  std::vector<int16_t> r(b.size());
  for (size_t t = 0; t + ch <= b.size(); t += ch)
    for (int i = 0; i < ch; ++i) r[t + i] = b[t + map[i]];
  return r;
}

}  // namespace tools_test
