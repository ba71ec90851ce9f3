/*
 * Walks a byte buffer from one sync pattern to the next, hands the decoder up to 2048 bytes from
 * there, and gathers the accepted output in a Decoded. One handle serves the whole stream, so
 * decoder state carries over from call to call. The output planes are refilled with a guard byte
 * before each call, and a changed guard outside the reported output sets overrun, which then stays
 * set.
 */
#include "mpeg_decode.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mpeg_test {

std::vector<int16_t> Decoded::s16() const {
  std::vector<int16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return v;
}

namespace {

constexpr size_t kPlane = 2 * 1152 * 2;  // largest frame in one buffer
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kWindow = 2048;

bool untouched(const std::vector<uint8_t> &b, size_t from) {
  for (size_t i = from; i < b.size(); ++i)
    if (b[i] != kGuard) return false;
  return true;
}

}  // namespace

Decoded decode_stream(const std::vector<uint8_t> &file, const kcmn_cfg &cfg) {
  Decoded d;
  kmp123_init();
  int err = 1;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  EXPECT_EQ(err, 0);
  if (!h) return d;
  std::vector<uint8_t> planes[3];
  size_t pos = 0;
  while (pos + 4 <= file.size()) {
    if (!(file[pos] == 0xFF && (file[pos + 1] & 0xE0) == 0xE0)) {
      ++pos;
      continue;
    }
    // The bytes handed in are copied into an exact-size heap block so a read
    // past them shows under the address sanitizer; no frame is longer than
    // the window.
    const size_t take = file.size() - pos < kWindow ? file.size() - pos : kWindow;
    std::vector<uint8_t> frame(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + take));
    for (auto &p : planes) p.assign(kPlane, kGuard);
    kcmn_bs_in in = {};
    in.data = frame.data();
    in.size = static_cast<int32_t>(frame.size());
    kcmn_pcm_out out = {};
    for (int i = 0; i < 3; ++i) out.buf[i] = planes[i].data();
    kcmn_frame_info info = {};
    const int rc = kmp123d_decode(h, &in, &out, &info);
    if (rc != 0) {
      ++d.refused;
      d.codes.push_back(rc);
      // A refused call must leave all three planes as they were, so each is checked from offset 0.
      d.overrun |= !untouched(planes[0], 0) || !untouched(planes[1], 0) || !untouched(planes[2], 0);
      ++pos;
      continue;
    }
    // A successful call that reports nothing consumed still moves on by one byte, or the loop
    // would never end.
    pos += info.consumed ? info.consumed : 1;
    if (!info.has_output) {
      ++d.waited;
      continue;
    }
    ++d.frames;
    d.channels = static_cast<int>(out.channels);
    d.bits = static_cast<int>(out.bits);
    d.sample_rate = static_cast<int>(out.sample_rate);
    const size_t bps = out.bits == 16 ? 2 : 1;
    if (out.interleaved) {
      d.overrun |= !untouched(planes[0], out.bytes[0]) || !untouched(planes[1], 0) || !untouched(planes[2], 0);
      d.bytes.insert(d.bytes.end(), planes[0].begin(), planes[0].begin() + out.bytes[0]);
    } else {
      // Planar output leaves plane 0 alone and puts the channels in planes 1 and 2. With one
      // channel the limit is 0, so the whole of plane 2 must still hold the guard.
      const size_t used2 = out.channels == 2 ? out.bytes[2] : 0;
      d.overrun |= !untouched(planes[0], 0) || !untouched(planes[1], out.bytes[1]) || !untouched(planes[2], used2);
      // Interleaves the planes sample by sample, so that planar and interleaved runs of one stream
      // can be compared byte for byte.
      for (uint32_t n = 0; n < out.count[1]; ++n) {
        d.bytes.insert(d.bytes.end(), &planes[1][n * bps], &planes[1][(n + 1) * bps]);
        if (out.channels == 2) d.bytes.insert(d.bytes.end(), &planes[2][n * bps], &planes[2][(n + 1) * bps]);
      }
    }
  }
  kmp123d_delete(h);
  return d;
}

}  // namespace mpeg_test
