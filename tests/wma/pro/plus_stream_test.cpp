// A low-bit-rate WMA Pro sample (plus mode 3, mono, 16 kHz): with the plus
// layer switched off its base layer matches ffmpeg's decoder, which decodes
// the base layer only; with it on, the sample's plus fields (frame and
// super-frame headers that announce base peaks, and no peaks, base plus or
// frequency extension) leave the base layer as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/asf_packets.h"
#include "wma/tolerance.h"

namespace {

using olmk_test::Asf;

constexpr const char *kMovi = "wma/movi_wmapro_classical_16k_mono_8kbps.wma";

kwmad_cfg cfg_of(const Asf &a, uint32_t adv) { return olmk_test::pro_cfg_of(a, 2, adv); }

// Every packet through the decoder; 16-bit samples out, the first failure kept.
std::vector<int16_t> decode(kwmad_hdl *h, const Asf &a, int32_t *first_bad) {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  *first_bad = 0;
  for (const auto &p : a.packets) {
    size_t pos = 0;
    for (int idle = 0; pos < p.size() && idle < 4;) {
      kcmn_bs_in in{};
      in.data = const_cast<uint8_t *>(p.data()) + pos;
      in.size = static_cast<int32_t>(p.size() - pos);
      kcmn_pcm_out out{};
      out.buf[0] = buf.data();
      kcmn_frame_info info{};
      const int32_t rc = kwmad_decode(h, &in, &out, &info);
      if (rc < 0 && *first_bad == 0) *first_bad = rc;
      const int16_t *s = reinterpret_cast<const int16_t *>(buf.data());
      pcm.insert(pcm.end(), s, s + out.count[0] * a.channels);
      pos += info.consumed;
      idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
      if (rc < 0) break;
    }
  }
  return pcm;
}

TEST(WmaPlusStream, BaseLayerOfPlusMode3MatchesFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Asf a = olmk_test::read_asf(kMovi);
  ASSERT_GT(a.packets.size(), 100u);
  ASSERT_EQ(a.adv & 0xE000u, 0x4000u);  // plus mode 3
  const kwmad_cfg cfg = cfg_of(a, a.adv & ~0xE000u);
  int32_t err = 1;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  ASSERT_NE(h, nullptr) << err;
  int32_t bad = 0;
  const std::vector<int16_t> ours = decode(h, a, &bad);
  kwmad_delete(h);
  EXPECT_EQ(bad, 0);
  const std::string ref = olmk_test::make_stream(
      "plus_movi.ref.raw", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" +
                               olmk_test::testdata(kMovi) + "' -map 0:a -f s16le {out}");
  ASSERT_FALSE(ref.empty());
  const auto rb = olmk_test::read_bytes(ref);
  const int16_t *r = reinterpret_cast<const int16_t *>(rb.data());
  const size_t n = rb.size() / 2;
  ASSERT_EQ(ours.size(), n);
  int worst = 0;
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = std::abs(ours[i] - r[i]);
    worst = d > worst ? d : worst;
    sq += static_cast<double>(d) * d;
  }
  std::printf("base layer: %zu samples, max %d LSB, rms %.3f LSB\n", n, worst, std::sqrt(sq / static_cast<double>(n)));
  EXPECT_LE(worst, wma_tolerance::kMaxLsbPro);
  EXPECT_LE(std::sqrt(sq / static_cast<double>(n)), wma_tolerance::kMaxRmsLsbPro);

  const kwmad_cfg plus = cfg_of(a, a.adv);
  h = kwmad_create(&plus, &err);
  ASSERT_NE(h, nullptr) << err;
  const std::vector<int16_t> with_plus = decode(h, a, &bad);
  kwmad_delete(h);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(with_plus, ours);
}

// With the layer on: a reset in mid-stream resumes as a new decoder would at
// the next frame, and damaged packets give no positive result.
TEST(WmaPlusStream, ResetAndDamagedPacketsWithTheLayerOn) {
  Asf a = olmk_test::read_asf(kMovi);
  ASSERT_GT(a.packets.size(), 100u);
  a.packets.resize(80);
  const kwmad_cfg cfg = cfg_of(a, a.adv);
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  int32_t bad = 0;
  const std::vector<int16_t> whole = decode(h, a, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(kwmad_reset(h), 0);
  EXPECT_EQ(decode(h, a, &bad), whole);

  Asf head = a, tail = a;
  head.packets.resize(40);
  tail.packets.erase(tail.packets.begin(), tail.packets.begin() + 40);
  kwmad_hdl *fresh = kwmad_create(&cfg, nullptr);
  const std::vector<int16_t> expect = decode(fresh, tail, &bad);
  kwmad_delete(fresh);
  decode(h, head, &bad);
  EXPECT_EQ(kwmad_reset(h), 0);
  const std::vector<int16_t> after = decode(h, tail, &bad);
  EXPECT_EQ(after, expect);
  kwmad_delete(h);

  std::mt19937 rng(14);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    Asf d = a;
    for (auto &p : d.packets) {
      if (trial % 2 == 0) {
        for (int i = 0; i < 6; ++i) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      } else if (rng() % 3 == 0) {
        for (size_t i = 4 + rng() % 8; i < p.size(); ++i) p[i] = static_cast<uint8_t>(rng());
      }
    }
    kwmad_hdl *k = kwmad_create(&cfg, nullptr);
    ASSERT_NE(k, nullptr);
    std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
    for (const auto &p : d.packets) {
      kcmn_bs_in in{};
      in.data = const_cast<uint8_t *>(p.data());
      in.size = static_cast<int32_t>(p.size());
      for (int guard = 0; guard < 8 && in.size > 0; ++guard) {
        kcmn_pcm_out out{};
        out.buf[0] = buf.data();
        kcmn_frame_info info{};
        const int32_t rc = kwmad_decode(k, &in, &out, &info);
        EXPECT_LE(rc, 0);
        if (rc < 0 || info.consumed > 0) break;
      }
    }
    kwmad_delete(k);
  }
}

}  // namespace
