// Small helpers for the PCM and ADPCM tests: configurations and one-call
// decode/encode wrappers over the public API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "olmkac/exports/pcm.h"

namespace pcm_test {

inline kxpcmd_cfg dec_cfg(uint32_t codec, uint32_t coded_channels = 1, uint32_t block = 0, uint32_t out_channels = 0,
                          uint32_t layout = 1) {
  kxpcmd_cfg c{};
  c.codec_id = codec;
  c.coded_channels = coded_channels;
  c.block_size = block;
  c.out.layout = layout;
  c.out.out_channels = out_channels;
  return c;
}

inline kxpcme_cfg enc_cfg(uint32_t codec, uint32_t channels = 1) {
  kxpcme_cfg c{};
  c.codec_id = codec;
  c.channels = channels;
  return c;
}

struct DecHandle {
  kxpcmd_hdl *h = nullptr;
  int err = 1;
  explicit DecHandle(const kxpcmd_cfg &c) {
    kxpcm_init();
    h = kxpcmd_create(&c, &err);
  }
  ~DecHandle() { kxpcmd_delete(h); }
  DecHandle(const DecHandle &) = delete;
  DecHandle &operator=(const DecHandle &) = delete;
};

struct EncHandle {
  kxpcme_hdl *h = nullptr;
  int err = 1;
  explicit EncHandle(const kxpcme_cfg &c) {
    kxpcm_init();
    h = kxpcme_create(&c, &err);
  }
  ~EncHandle() { kxpcme_delete(h); }
  EncHandle(const EncHandle &) = delete;
  EncHandle &operator=(const EncHandle &) = delete;
};

// The PCM of one decode call, with the record the decoder filled. Each slot
// buffer has guard samples after its end that must stay untouched.
struct Decoded {
  int rc = 0;
  uint32_t consumed = 0;
  kcmn_pcm_out out{};
  std::vector<int16_t> slot[3];
  bool guards_intact = true;
  std::vector<int16_t> samples(int s) const {
    const uint32_t n = out.count[s];
    return std::vector<int16_t>(slot[s].begin(), slot[s].begin() + n);
  }
};

constexpr int16_t kGuard = 0x5A5A;

inline Decoded decode(kxpcmd_hdl *h, const std::vector<uint8_t> &data, size_t room = 0) {
  Decoded d;
  if (room == 0) room = 8 * data.size() + 8;
  for (auto &s : d.slot) s.assign(room + 16, kGuard);
  for (int i = 0; i < 3; ++i) d.out.buf[i] = d.slot[i].data();
  d.out.sample_rate = 12345;
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(data.data());
  in.size = static_cast<int32_t>(data.size());
  d.rc = kxpcmd_decode(h, &in, &d.out, &d.consumed);
  for (int i = 0; i < 3; ++i)
    for (size_t k = room; k < d.slot[i].size(); ++k) d.guards_intact = d.guards_intact && d.slot[i][k] == kGuard;
  return d;
}

struct Encoded {
  int rc = 0;
  uint32_t written = 0;
  std::vector<uint8_t> bytes;
};

inline Encoded encode(kxpcme_hdl *h, const std::vector<int16_t> &pcm, size_t capacity) {
  Encoded e;
  e.written = 0xDEADu;
  std::vector<uint8_t> buf(capacity + 16, 0xA5);
  kcmn_pcm_out in{};
  in.count[0] = static_cast<uint32_t>(pcm.size());
  in.buf[0] = const_cast<int16_t *>(pcm.data());
  kcmn_bs_in out{};
  out.data = buf.data();
  out.size = static_cast<int32_t>(capacity);
  e.rc = kxpcme_encode(h, &in, &out, &e.written);
  for (size_t k = capacity; k < buf.size(); ++k) EXPECT_EQ(buf[k], 0xA5) << "encoder wrote past its capacity";
  if (e.rc == 0) e.bytes.assign(buf.begin(), buf.begin() + e.written);
  return e;
}

// One call with a fresh handle of the given configuration.
inline Decoded decode_block(const kxpcmd_cfg &cfg, const std::vector<uint8_t> &data) {
  DecHandle d(cfg);
  EXPECT_NE(d.h, nullptr);
  return decode(d.h, data);
}

// Whole-buffer decode with a fresh mono handle: the samples of slot 0.
inline std::vector<int16_t> decode_all(uint32_t codec, const std::vector<uint8_t> &data) {
  DecHandle d(dec_cfg(codec));
  Decoded r = decode(d.h, data);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, data.size());
  return r.samples(0);
}

// Whole-buffer encode with a fresh mono handle and exactly enough room.
inline std::vector<uint8_t> encode_all(uint32_t codec, const std::vector<int16_t> &pcm, size_t room) {
  EncHandle e(enc_cfg(codec));
  Encoded r = encode(e.h, pcm, room);
  EXPECT_EQ(r.rc, 0);
  return r.bytes;
}

// ITU test files: 16-bit little-endian words holding a code in the low 8 bits.
inline std::vector<uint8_t> low_bytes(const std::vector<int16_t> &w) {
  std::vector<uint8_t> c(w.size());
  for (size_t i = 0; i < w.size(); ++i) c[i] = static_cast<uint8_t>(w[i] & 0xFF);
  return c;
}

}  // namespace pcm_test
