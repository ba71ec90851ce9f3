// Random, truncated and bit-flipped input through every decoder and output
// layout: a call returns 0 or a negative code, consumes no more than it was
// given, and writes only inside the samples its counts report (the PCM
// buffers are exactly as large as the largest output a call may give, so
// the sanitizers catch any write beyond).
#include <gtest/gtest.h>

#include "olmkac/exports/pcm.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"

using namespace pcm_test;

namespace {

struct Config {
  uint32_t codec, coded, block;
};

// Samples per channel a successful call delivers for n input bytes (n
// already cut to the block size for ADPCM).
uint64_t per_channel(const kxpcmd_cfg &cfg, uint64_t n) {
  switch (cfg.codec_id) {
    case KXPCM_G711_ALAW:
    case KXPCM_G711_MLAW:
      return n;
    case KXPCM_ADPCM_IMA:
      return cfg.coded_channels == 1 ? (n >= 4 ? 2 * n - 8 : 0) : (n >= 8 ? n - 8 : 0);
    case KXPCM_ADPCM_MS:
      return cfg.coded_channels == 1 ? (n >= 7 ? 2 * n - 12 : 0) : (n >= 14 ? n - 12 : 0);
    default:
      return 8 * n / (cfg.codec_id - 1);
  }
}

void feed(const kxpcmd_cfg &cfg, const std::vector<uint8_t> &data) {
  DecHandle d(cfg);
  ASSERT_NE(d.h, nullptr) << cfg.codec_id;
  const bool adpcm = cfg.codec_id >= KXPCM_ADPCM_IMA;
  const uint32_t coded = adpcm ? cfg.coded_channels : 1;
  const uint32_t out_ch = cfg.out.out_channels == 0 ? coded : cfg.out.out_channels;
  const bool planar = out_ch == 2 && cfg.out.layout == 0;
  size_t pos = 0;
  int calls = 0;
  while (pos < data.size() && calls++ < 10000) {
    uint64_t n = data.size() - pos;
    if (adpcm && static_cast<int32_t>(cfg.block_size) > 0 && cfg.block_size < n) n = cfg.block_size;
    const uint64_t c = per_channel(cfg, n);
    // Buffers exactly as large as the call may fill.
    std::vector<int16_t> slot0(planar ? 0 : c * out_ch), slot1(planar ? c : 0), slot2(planar ? c : 0);
    kcmn_pcm_out out{};
    out.buf[0] = slot0.data();
    out.buf[1] = slot1.data();
    out.buf[2] = slot2.data();
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(data.data() + pos);
    in.size = static_cast<int32_t>(data.size() - pos);
    uint32_t used = 0;
    const int rc = kxpcmd_decode(d.h, &in, &out, &used);
    ASSERT_LE(rc, 0);
    if (rc < 0) {
      ASSERT_EQ(used, 0u);
      ++pos;  // skip a byte and try again, as a resyncing caller would
      continue;
    }
    ASSERT_GE(used, 1u);
    ASSERT_LE(used, static_cast<uint32_t>(in.size));
    ASSERT_EQ(out.channels, out_ch);
    ASSERT_EQ(out.count[planar ? 1 : 0], planar ? c : c * out_ch);
    ASSERT_EQ(out.bits, 16u);
    pos += used;
  }
}

}  // namespace

TEST(PcmRobustness, DamagedInputNeverEscapes) {
  const Config configs[] = {
      {KXPCM_G711_ALAW, 1, 0},    {KXPCM_G711_MLAW, 1, 0},    {KXPCM_G726_16K, 1, 0}, {KXPCM_G726_24K, 1, 0},
      {KXPCM_G726_32K, 1, 0},     {KXPCM_G726_40K, 1, 0},     {KXPCM_ADPCM_IMA, 1, 256}, {KXPCM_ADPCM_IMA, 2, 512},
      {KXPCM_ADPCM_IMA, 2, 13},   {KXPCM_ADPCM_IMA, 1, 3},    {KXPCM_ADPCM_MS, 1, 256},  {KXPCM_ADPCM_MS, 2, 512},
      {KXPCM_ADPCM_MS, 2, 9},     {KXPCM_ADPCM_MS, 1, 0xFFFFFFFFu},
  };
  const uint32_t layouts[][2] = {{0, 1}, {1, 0}, {2, 1}, {2, 0}};
  std::vector<std::vector<uint8_t>> inputs;
  for (uint32_t seed = 1; seed <= 3; ++seed) inputs.push_back(olmk_test::random_bytes(1500 + 37 * seed, seed));
  std::vector<uint8_t> flipped = olmk_test::random_bytes(2048, 99);
  for (size_t i = 0; i < flipped.size(); i += 7) flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
  inputs.push_back(flipped);
  inputs.push_back(std::vector<uint8_t>(700, 0xFF));
  for (size_t n : {1u, 2u, 5u, 7u, 13u, 14u, 15u}) inputs.push_back(olmk_test::random_bytes(n, static_cast<uint32_t>(n)));
  for (const auto &c : configs)
    for (const auto &l : layouts)
      for (const auto &in : inputs) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " channels " << c.coded << " block " << c.block
                                        << " out " << l[0] << " layout " << l[1] << " bytes " << in.size());
        feed(dec_cfg(c.codec, c.coded, c.block, l[0], l[1]), in);
      }
}
