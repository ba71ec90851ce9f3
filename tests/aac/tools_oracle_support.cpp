/*
 * Turns an ADTS byte stream into PCM in two steps, then helps line the result up with a reference.
 * split_adts strips the frame headers and builds the decoder configuration from the first one;
 * decode feeds that configuration to a fresh handle before the first unit. match_channels finds
 * which reference channel fits each decoded one, and reorder applies that map.
 */
#include "tools_oracle_support.h"

#include <cmath>
#include <limits>

#include "olmkac/aac.h"

namespace tools_test {

bool split_adts(const std::vector<uint8_t> &f, Adts &out) {
  size_t p = 0;
  while (p + 7 <= f.size()) {
    // The mask demands the 12 sync bits and a layer of 0, and ignores the MPEG version bit between
    // them.
    if (f[p] != 0xFF || (f[p + 1] & 0xF6) != 0xF0) return false;
    const bool crc = !(f[p + 1] & 1);
    const int profile = f[p + 2] >> 6;
    const int sfi = (f[p + 2] >> 2) & 15;
    const int chc = ((f[p + 2] & 1) << 2) | (f[p + 3] >> 6);
    const size_t len = (size_t(f[p + 3] & 3) << 11) | (size_t(f[p + 4]) << 3) | (f[p + 5] >> 5);
    const int blocks = (f[p + 6] & 3) + 1;
    const size_t hdr = crc ? 9 : 7;
    // The length counts the header too, so a smaller one would give a reversed range below. Only
    // one block per frame is accepted, which keeps one unit equal to one decode call.
    if (len < hdr || p + len > f.size() || blocks != 1) return false;
    if (out.units.empty()) {
      out.object_type = profile + 1;
      out.rate_index = sfi;
      out.channels = chc;
      // Packs 5 bits of object type, 4 of rate index and 4 of channel configuration: 2, 4 and 2
      // give 0x12 0x10.
      out.asc = {static_cast<uint8_t>((out.object_type << 3) | (sfi >> 1)),
                 static_cast<uint8_t>(((sfi & 1) << 7) | (chc << 3))};
    }
    out.units.emplace_back(f.begin() + p + hdr, f.begin() + p + len);
    p += len;
  }
  return !out.units.empty();
}

int decode(const Adts &s, std::vector<int16_t> &pcm, int &channels,
           const std::function<void(kaacd_hdl *, size_t)> &on_frame) {
  kaac_init();
  kaacd_cfg cfg{};
  cfg.common.layout = 1;
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) return -1;
  if (kaacd_decode_asi(h, s.asc.data(), static_cast<uint32_t>(s.asc.size())) != 0) {
    kaacd_delete(h);
    return -1;
  }
  std::vector<int16_t> buf(8 * 2048);
  kcmn_frame_info fi{};
  int bad = 0;
  channels = 0;
  for (size_t i = 0; i < s.units.size(); ++i) {
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(s.units[i].data());
    in.size = static_cast<int32_t>(s.units[i].size());
    kcmn_pcm_out out{};
    out.buf[0] = buf.data();
    // A failed unit adds no samples and skips on_frame, but the same handle goes on with the next
    // unit, so pcm comes out shorter.
    if (kaacd_decode(h, &in, &out, &fi) != 0) {
      ++bad;
      continue;
    }
    channels = static_cast<int>(out.channels);
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + out.bytes[0] / 2);
    // Runs before the next kaacd_decode call can change the records that the callback looks at.
    if (on_frame) on_frame(h, i);
  }
  kaacd_delete(h);
  return bad;
}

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
      // The strict comparison keeps the lowest j on a tie. Nothing stops two channels of a from
      // mapping to the same channel of b.
      if (e < best) {
        best = e;
        map[i] = j;
      }
    }
  }
  return map;
}

std::vector<int16_t> reorder(const std::vector<int16_t> &b, const std::vector<int> &map, int ch) {
  std::vector<int16_t> r(b.size());
  // map[i] names the source, not the target: map {2, 0, 1} turns the frame 10, 20, 30 into 30, 10,
  // 20. Samples of an incomplete last frame stay 0.
  for (size_t t = 0; t + ch <= b.size(); t += ch)
    for (int i = 0; i < ch; ++i) r[t + i] = b[t + map[i]];
  return r;
}

}  // namespace tools_test
