// What kaacd_info promises is what kaacd_decode delivers: output buffers
// sized from the stream information take every frame of mono, stereo,
// HE-AAC v1 and v2 streams in every output mode, also after a reset (a mono
// SBR stream once came out as stereo into a mono-sized buffer). The
// AudioSpecificConfig entry refuses what decode refuses, and the first SBR
// header always builds the frequency tables.
#include <cmath>
#include <cstring>
#include <memory>

#include "aac/aac_util.h"
#include "aac/decoder/aacd_records.h"
#include "aac/he_aac_writer.h"

namespace {

using namespace aac_test;

constexpr uint32_t kSbrRate = 48000;

Adts he_aac_v1(const SbrHeader &hdr, size_t frames) {
  Adts a;
  a.asc = lc_mono_asc(kSbrRate / 2);
  a.rate = kSbrRate / 2;
  a.channel_config = 1;
  for (size_t i = 0; i < frames; ++i) a.units.push_back(he_aac_mono_block(hdr, kSbrRate, i % 5 == 0));
  return a;
}

struct Named {
  const char *what;
  Adts a;
};

std::vector<Named> streams() {
  std::vector<Named> s;
  for (int ch : {1, 2}) {
    Adts a;
    EXPECT_TRUE(split_adts(olmk_test::read_bytes(make_aac("aac_contract_" + std::to_string(ch) + "ch.aac", ch,
                                                          44100, "96k", kNoTools)),
                           a));
    a.units.resize(12);
    s.push_back({ch == 1 ? "LC mono" : "LC stereo", a});
  }
  s.push_back({"HE-AAC v1 mono", he_aac_v1(SbrHeader{}, 12)});
  Adts v2;
  EXPECT_TRUE(split_adts(olmk_test::read_bytes(olmk_test::testdata("aac/shaka_id3-metadata_heaacv2.adts.aac")), v2));
  v2.units.resize(12);
  s.push_back({"HE-AAC v2", v2});
  return s;
}

kcmn_bs_in input(const std::vector<uint8_t> &au) {
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = const_cast<uint8_t *>(au.data());
  in.size = static_cast<int32_t>(au.size());
  return in;
}

// Room for a stereo frame of 2048 samples in buffer 0.
struct Stereo {
  std::vector<uint8_t> pcm = std::vector<uint8_t>(2 * 2048 * 2);
  kcmn_pcm_out out;
  kcmn_frame_info fi;
  Stereo() {
    std::memset(&out, 0, sizeof out);
    std::memset(&fi, 0, sizeof fi);
    out.buf[0] = pcm.data();
  }
};

// Decodes a unit into buffers of exactly the size the information asks for
// (separate heap blocks, so that a sanitizer sees a write past their end).
int decode_sized(kaacd_hdl *h, const std::vector<uint8_t> &au, uint32_t layout, const kaacd_stream_info &si,
                 uint32_t core_rate, kcmn_pcm_out &out) {
  const uint32_t samples = 1024 * si.sample_rate / core_rate;
  std::vector<std::unique_ptr<uint8_t[]>> bufs;
  std::memset(&out, 0, sizeof out);
  if (layout) {
    bufs.emplace_back(new uint8_t[2 * samples * si.channels]);
    out.buf[0] = bufs.back().get();
  } else {
    for (uint32_t k = 0; k < si.channels; ++k) {
      bufs.emplace_back(new uint8_t[2 * samples]);
      out.buf[k] = bufs.back().get();
    }
  }
  kcmn_bs_in in = input(au);
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  return kaacd_decode(h, &in, &out, &fi);
}

TEST(AacContract, OutputSizedFromInfoTakesEveryFrame) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  kaac_init();
  for (const Named &s : streams()) {
    for (uint32_t layout : {1u, 0u})
      for (uint32_t mode : {0u, 1u, 2u})
        for (uint32_t sbr_mode : {0u, 1u, 3u}) {
          const std::string what = std::string(s.what) + " layout " + std::to_string(layout) + " mode " +
                                   std::to_string(mode) + " sbr mode " + std::to_string(sbr_mode);
          kaacd_cfg c = make_cfg(layout, mode, 0);
          c.sbr_mode = sbr_mode;
          std::unique_ptr<kaacd_hdl, void (*)(kaacd_hdl *)> owner(kaacd_create(&c, nullptr), kaacd_delete);
          kaacd_hdl *h = owner.get();
          ASSERT_NE(h, nullptr);
          ASSERT_EQ(kaacd_decode_asi(h, s.a.asc.data(), static_cast<uint32_t>(s.a.asc.size())), 0) << what;
          kaacd_stream_info si, again;
          kcmn_bs_in in = input(s.a.units[0]);
          ASSERT_EQ(kaacd_info(h, &in, &si), 0) << what;
          ASSERT_EQ(kaacd_info(h, &in, &again), 0) << what;
          EXPECT_EQ(std::memcmp(&si, &again, sizeof si), 0) << what << ": a second query answers otherwise";
          const uint32_t want_ch = mode == 0 ? (s.a.channel_config == 2 || (si.ps_found && sbr_mode == 0) ? 2 : 1)
                                             : mode;
          EXPECT_EQ(si.channels, want_ch) << what;
          EXPECT_EQ(si.sample_rate, s.a.rate * (si.sbr_found && sbr_mode != 3 ? 2 : 1)) << what;
          kaacd_reset(h);
          for (size_t i = 0; i < s.a.units.size(); ++i) {
            if (i == 6) kaacd_reset(h);  // a jump keeps the stream's shape
            kcmn_pcm_out out;
            ASSERT_EQ(decode_sized(h, s.a.units[i], layout, si, s.a.rate, out), 0) << what << " unit " << i;
            ASSERT_EQ(out.channels, si.channels) << what << " unit " << i;
            ASSERT_EQ(out.sample_rate, si.sample_rate) << what << " unit " << i;
          }
        }
  }
}

// Asked twice about the same unit, kaacd_info answers alike, also for
// damaged units: every single-bit flip of an HE-AAC v2 stream's first unit
// (some once gave 0 with SBR and then -5).
TEST(AacContract, InfoAnswersAlikeTwice) {
  Adts v2;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(olmk_test::testdata("aac/shaka_id3-metadata_heaacv2.adts.aac")), v2));
  kaac_init();
  const std::vector<uint8_t> &unit = v2.units[0];
  size_t differ = 0;
  for (size_t bit = 0; bit < 8 * unit.size(); ++bit) {
    std::vector<uint8_t> u = unit;
    u[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    kaacd_cfg c = make_cfg(1, 0, 0);
    kaacd_hdl *h = kaacd_create(&c, nullptr);
    ASSERT_NE(h, nullptr);
    kaacd_decode_asi(h, v2.asc.data(), static_cast<uint32_t>(v2.asc.size()));
    kcmn_bs_in in = input(u);
    kaacd_stream_info x, y;
    std::memset(&x, 0, sizeof x);
    std::memset(&y, 0, sizeof y);
    const int r1 = kaacd_info(h, &in, &x), r2 = kaacd_info(h, &in, &y);
    if (r1 != r2 || std::memcmp(&x, &y, sizeof x) != 0) {
      if (++differ < 5) ADD_FAILURE() << "bit " << bit << ": " << r1 << " then " << r2;
    }
    kaacd_delete(h);
  }
  EXPECT_EQ(differ, 0u);
}

// A configuration that decode would refuse is refused by the configuration
// call already, with decode's code; decode then refuses with the same code.
TEST(AacContract, ConfigurationRefusedLikeDecode) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  Adts st;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(make_aac("aac_contract_2ch.aac", 2, 44100, "96k", kNoTools)), st));
  struct Case {
    const char *what;
    std::vector<uint8_t> asc;
    int expect;
  } cases[] = {
      {"LC stereo", st.asc, 0},
      {"object type 1 (Main)", {0x0A, 0x10}, KCMN_ERR_UNSUPPORTED},
      {"object type 3 (SSR)", {0x1A, 0x10}, KCMN_ERR_UNSUPPORTED},
      {"object type 6", {0x32, 0x10}, KCMN_ERR_UNSUPPORTED},
      {"960-sample LC frames", {0x12, 0x14}, KCMN_ERR_UNSUPPORTED},
      {"truncated: one byte", {0x12}, KCMN_ERR_SYNTAX},
      {"reserved rate index", {0x16, 0x90}, KCMN_ERR_SYNTAX},
      {"escape rate cut short", {0x17, 0x80, 0x00}, KCMN_ERR_SYNTAX},
      {"all ones (cut inside the rate)", {0xFF, 0xFF, 0xFF, 0xFF}, KCMN_ERR_SYNTAX},
  };
  kaac_init();
  for (const Case &c : cases) {
    kaacd_cfg cfg = make_cfg(1, 0, 0);
    kaacd_hdl *h = kaacd_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kaacd_decode_asi(h, c.asc.data(), static_cast<uint32_t>(c.asc.size())), c.expect) << c.what;
    Stereo io;
    kcmn_bs_in in = input(st.units[3]);
    const int rc = kaacd_decode(h, &in, &io.out, &io.fi);
    const kcmn_pcm_out &out = io.out;
    if (c.expect != 0) {
      EXPECT_EQ(rc, c.expect) << c.what;
      EXPECT_EQ(out.count[0], 0u) << c.what << ": samples reported for a failed call";
    } else {
      EXPECT_EQ(rc, 0) << c.what;
    }
    kaacd_delete(h);
  }
}

// A zeroed configuration asks for planar output: a caller that sets only
// the first buffer of a stereo stream gets -4 and no samples reported.
TEST(AacContract, FailedCallReportsNoSamples) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  Adts st;
  ASSERT_TRUE(split_adts(olmk_test::read_bytes(make_aac("aac_contract_2ch.aac", 2, 44100, "96k", kNoTools)), st));
  kaac_init();
  kaacd_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  kaacd_hdl *h = kaacd_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kaacd_decode_asi(h, st.asc.data(), static_cast<uint32_t>(st.asc.size())), 0);
  Stereo io;
  kcmn_pcm_out &out = io.out;
  kcmn_frame_info &fi = io.fi;
  kcmn_bs_in in = input(st.units[2]);
  EXPECT_EQ(kaacd_decode(h, &in, &out, &fi), KCMN_ERR_ARG);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(out.count[k], 0u) << "slot " << k;
    EXPECT_EQ(out.bytes[k], 0u) << "slot " << k;
  }
  EXPECT_EQ(fi.has_output, 0u);
  out.buf[1] = io.pcm.data() + 2048 * 2;
  EXPECT_EQ(kaacd_decode(h, &in, &out, &fi), 0);
  EXPECT_EQ(out.count[0], 1024u);
  EXPECT_EQ(out.count[1], 1024u);
  kaacd_delete(h);
}

// A first SBR header whose compared fields (start, stop, crossover, scale,
// alter scale, noise bands) are all 0 is a legal header: it builds the
// tables and the high band is generated.
TEST(AacContract, FirstSbrHeaderAlwaysBuildsTheTables) {
  SbrHeader zero;
  zero.start = zero.stop = zero.xover = 0;
  zero.extra1 = true;
  zero.freq_scale = zero.alter_scale = zero.noise_bands = 0;
  int n_high = 0, n_q = 0;
  ASSERT_TRUE(sbr_band_counts(zero, kSbrRate, n_high, n_q));
  for (const SbrHeader &hdr : {zero, SbrHeader{}}) {
    const Adts a = he_aac_v1(hdr, 6);
    kaac_init();
    kaacd_cfg c = make_cfg(1, 0, 0);
    kaacd_hdl *h = kaacd_create(&c, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(kaacd_decode_asi(h, a.asc.data(), static_cast<uint32_t>(a.asc.size())), 0);
    int hn = 0, hq = 0;
    ASSERT_TRUE(sbr_band_counts(hdr, kSbrRate, hn, hq));
    // Asked twice, the stream information is the same.
    kcmn_bs_in in = input(a.units[0]);
    kaacd_stream_info twice[2];
    for (auto &x : twice) {
      std::memset(&x, 0, sizeof x);
      ASSERT_EQ(kaacd_info(h, &in, &x), 0);
    }
    EXPECT_EQ(std::memcmp(&twice[0], &twice[1], sizeof twice[0]), 0);
    EXPECT_EQ(twice[1].sbr_found, 1u);
    EXPECT_EQ(twice[1].sample_rate, kSbrRate);
    kaacd_reset(h);
    for (size_t i = 0; i < a.units.size(); ++i) {
      kcmn_pcm_out out;
      kaacd_stream_info si = {1, kSbrRate, 1, 0};
      ASSERT_EQ(decode_sized(h, a.units[i], 1, si, a.rate, out), 0) << i;
      EXPECT_EQ(h->sbr->ft.n_high[0], hn) << "unit " << i;
      EXPECT_EQ(h->sbr->ft.n_q[0], hq) << "unit " << i;
      EXPECT_GE(h->sbr->ft.kx[0], 1) << "unit " << i;
    }
    kaacd_delete(h);
  }
}

}  // namespace
