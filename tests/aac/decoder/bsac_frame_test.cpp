// ER BSAC frames made by the test-side encoder decode back to the side
// information and spectrum that were coded, fully or as far as each
// layer's bit budget reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "aac/aac_util.h"
#include "aac/mp4_writer.h"
#include "bsac_coder.h"

namespace {

using bsac_test::Expect;
using bsac_test::Frame;

// Random spectrum over the lines [0, lines) of every group: each coding band
// gets a cband_si from `si` and values that its plane count can carry.
void fill(Frame &f, std::mt19937 &rng, int si_lo, int si_hi, double density) {
  std::uniform_int_distribution<int> si(si_lo, si_hi);
  std::uniform_real_distribution<double> u(0, 1);
  int groups = 1, len[8] = {1};
  if (f.window_sequence == 2) {
    groups = 1;
    len[0] = 1;
    for (int bit = 6; bit >= 0; --bit) {
      if ((f.sfg >> bit) & 1) ++len[groups - 1];
      else len[groups++] = 1;
    }
  } else {
    len[0] = 8;
  }
  int wb = 0;
  for (int g = 0; g < groups; ++g) {
    const int lines = 128 * len[g];
    for (int c = 0; c < f.channels; ++c)
      for (int kb = 0; kb < lines / 32; ++kb) {
        const int s = si(rng);
        f.cband_si[c][g][kb] = s;
        const int planes = s < 15 ? (s + 1) >> 1 : s - 7;
        for (int i = 32 * kb; i < 32 * kb + 32; ++i) {
          int32_t v = 0;
          if (planes > 0 && u(rng) < density) {
            v = static_cast<int32_t>(rng() % (1u << planes));
            if (rng() & 1) v = -v;
          }
          f.q[c][128 * wb + i] = v;
        }
      }
    wb += len[g];
  }
}

void expect_decoded(const Frame &f, bool want_complete) {
  Expect e;
  const auto au = bsac_test::encode(f, &e);
  ASSERT_LE(au.size(), 6147u);
  if (want_complete) {
    ASSERT_TRUE(e.complete) << "the case should leave every line decoded";
  }
  const auto p = bsac_test::parse(f, au);
  ASSERT_EQ(p.rc, 0);
  const kaacd_work &w = *p.w;
  EXPECT_EQ(w.bsac.nbase, e.nbase);
  for (int c = 0; c < f.channels; ++c) {
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(w.sig[c][i], e.spectrum[c][i]) << "channel " << c << " line " << i;
    const int groups = w.ch[0].num_window_groups;
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < f.max_sfb; ++b) {
        const int idx = 16 * g + b;
        EXPECT_EQ(w.ch[c].sf[idx], e.sf[c][idx]) << "channel " << c << " band " << idx;
        EXPECT_EQ(w.ch[c].bsac_noise_flag[idx], e.noise_flag[c][idx]) << "channel " << c << " band " << idx;
      }
  }
  for (int idx = 0; idx < 128; ++idx) {
    EXPECT_EQ(w.ch[0].ms_used[idx], e.ms_used[idx]) << idx;
    EXPECT_EQ(w.ch[0].sfb_cb[idx], e.sfb_cb[idx]) << idx;
    EXPECT_EQ(w.ch[0].bsac_noise_mode[idx], e.noise_mode[idx]) << idx;
  }
}

TEST(BsacFrame, MonoLongFrameRecoversSpectrumExactly) {
  std::mt19937 rng(1);
  Frame f;
  f.rate = 8000;
  f.max_sfb = 40;
  f.base_band = 4;
  f.top_layer = 14;  // 128 base lines, then 64 lines per layer up to 1024
  f.frame_length = 2000;
  fill(f, rng, 0, 8, 0.15);
  expect_decoded(f, true);
}

TEST(BsacFrame, StereoLongFrameWithScalefactorOffsetsIntensityAndNoise) {
  std::mt19937 rng(2);
  Frame f;
  f.rate = 8000;
  f.channels = 2;
  f.max_sfb = 40;
  f.base_band = 6;
  f.top_layer = 13;
  f.frame_length = 2000;
  f.ms_mask_present = 3;
  f.pns_data_present = 1;
  f.pns_start_sfb = 30;
  f.base_scf_model[0] = 3;
  f.base_scf_model[1] = 5;
  f.enh_scf_model[0] = 7;
  f.enh_scf_model[1] = 2;
  f.max_scalefactor[0] = 150;
  f.max_scalefactor[1] = 140;
  fill(f, rng, 0, 6, 0.1);
  const int counts[8] = {1, 4, 8, 16, 16, 32, 32, 64};
  for (int b = 0; b < 40; ++b) {
    f.stereo_info[b] = static_cast<int>(rng() % 4);
    for (int c = 0; c < 2; ++c) {
      // a symbol that both the base and the enhancement model can code
      const int n = std::min(counts[f.base_scf_model[c]], counts[f.enh_scf_model[c]]);
      f.scf_sym[c][b] = static_cast<int>(rng() % static_cast<unsigned>(n));
      f.noise_flag[c][b] = b >= 30 && (rng() & 1);
    }
    f.noise_mode[b] = static_cast<int>(rng() % 4);
  }
  f.noise_energy[0] = 300;
  f.noise_energy[1] = 17;
  expect_decoded(f, true);
}

TEST(BsacFrame, MonoNoiseFlagsAndMsOnlyStereo) {
  std::mt19937 rng(3);
  for (int ms : {0, 1, 2}) {
    Frame f;
    f.rate = 11025;
    f.channels = ms == 0 ? 1 : 2;
    f.ms_mask_present = ms;
    f.max_sfb = 43;
    f.base_band = 3;
    f.top_layer = 29;
    f.pns_data_present = 1;
    f.pns_start_sfb = 10;
    f.enh_scf_model[0] = 4;
    fill(f, rng, 0, 4, 0.05);
    for (int b = 0; b < 43; ++b) {
      f.stereo_info[b] = static_cast<int>(rng() % 2);
      f.noise_flag[0][b] = b >= 10 && (rng() % 3 == 0);
      f.scf_sym[0][b] = static_cast<int>(rng() % 16);
    }
    f.noise_energy[0] = 511;
    SCOPED_TRACE(ms);
    expect_decoded(f, false);
  }
}

TEST(BsacFrame, ShortWindowGroupsRecoverSpectrumInWindowOrder) {
  std::mt19937 rng(4);
  for (int sfg : {0x00, 0x5B, 0x7F}) {
    Frame f;
    f.rate = 16000;
    f.channels = 2;
    f.window_sequence = 2;
    f.sfg = sfg;
    f.max_sfb = 15;
    f.base_band = 8;
    f.top_layer = 48;
    f.frame_length = 1500;
    f.ms_mask_present = 2;
    fill(f, rng, 0, 5, 0.08);
    SCOPED_TRACE(sfg);
    expect_decoded(f, false);
  }
}

// At 48 kHz a dense spectrum far exceeds the layers' budgets: the decoder
// stops where the encoder stopped, mid-plane and mid-sign included, with
// both segment modes and a base threshold above the lowest plane.
TEST(BsacFrame, BudgetLimitedFramesStopWhereTheBitsEnd) {
  std::mt19937 rng(5);
  for (int sba : {0, 1})
    for (int thr : {0, 2}) {
      Frame f;
      f.channels = 1 + sba;
      f.sba_mode = sba;
      f.base_snf_thr = thr;
      f.max_sfb = 49;
      f.base_band = 10;
      f.top_layer = 40;
      fill(f, rng, 5, 14, 0.6);
      Expect e;
      bsac_test::encode(f, &e);
      EXPECT_FALSE(e.complete);
      SCOPED_TRACE(sba * 10 + thr);
      expect_decoded(f, false);
    }
}

}  // namespace

namespace {

// top_layer 63 lays out 63 enhancement layers but only 48 are decoded: the
// encoder codes 48 and the decoder must not take the padding for more.
TEST(BsacFrame, AtMostFortyEightEnhancementLayers) {
  std::mt19937 rng(6);
  Frame f;
  f.max_sfb = 49;
  f.base_band = 4;
  f.top_layer = 63;
  fill(f, rng, 0, 4, 0.05);
  for (int i = 128 + 48 * 12; i < 1024; ++i) f.q[0][i] = 0;  // lines no decoded layer reaches
  Expect e;
  bsac_test::encode(f, &e);
  EXPECT_EQ(e.layers, 4 + 63);
  expect_decoded(f, false);
}

// The leading fields of each channel record (the scalefactors among them)
// live on in the handle: a frame that ends after its headers keeps the
// previous frame's scalefactors and decodes to silence.
TEST(BsacFrame, ScalefactorsCarryOverToAFrameThatEndsEarly) {
  std::mt19937 rng(8);
  Frame f;
  f.rate = 8000;
  f.max_sfb = 40;
  f.base_band = 4;
  f.top_layer = 14;
  f.max_scalefactor[0] = 130;
  f.base_scf_model[0] = f.enh_scf_model[0] = 3;
  for (int b = 0; b < 40; ++b) f.scf_sym[0][b] = static_cast<int>(rng() % 16);
  fill(f, rng, 0, 6, 0.1);
  Expect e;
  const auto full = bsac_test::encode(f, &e);
  Frame empty = f;
  empty.max_sfb = 10;
  empty.top_layer = 0;
  empty.base_band = 0;
  Expect e2;
  const auto header_only = bsac_test::encode(empty, &e2);

  kaac_init();
  kaacd_cfg cfg{};
  cfg.sample_rate = 8000;
  cfg.channels = 1;
  cfg.bsac = 1;
  kaacd_hdl *h = kaacd_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  const std::vector<uint8_t> *units[] = {&full, &header_only, &header_only};
  for (int u = 0; u < 3; ++u) {
    const std::vector<uint8_t> *au = units[u];
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(au->data());
    in.size = static_cast<int32_t>(au->size());
    kcmn_pcm_out out{};
    out.buf[0] = pcm.data();
    kcmn_frame_info fi{};
    ASSERT_EQ(kaacd_decode(h, &in, &out, &fi), 0);
    for (int b = 0; b < 40; ++b) EXPECT_EQ(h->work->ch[0].sf[b], e.sf[0][b]) << b;
    if (u == 2) {
      for (int i = 0; i < 1024; ++i) ASSERT_EQ(h->work->sig[0][i] >> 9, 0) << "after the overlap, silence";
    }
  }
  kaacd_delete(h);
}

// ER BSAC in MP4 (object type 22): the frames say nothing about
// themselves, so the demo tool takes the BSAC flag, rate and channels from
// the AudioSpecificConfig and decodes the file to the library's samples.
TEST(BsacFrame, Mp4FileDecodesInTheDemoTool) {
  std::mt19937 rng(9);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 6; ++i) {
    Frame f;
    f.rate = 8000;
    f.max_sfb = 40;
    f.base_band = 4;
    f.top_layer = 14;
    f.frame_length = 2000;
    fill(f, rng, 0, 8, 0.15);
    Expect e;
    units.push_back(bsac_test::encode(f, &e));
  }
  kaac_init();
  kaacd_cfg cfg{};
  cfg.common.layout = 1;
  cfg.sample_rate = 8000;
  cfg.channels = 1;
  cfg.bsac = 1;
  kaacd_hdl *h = kaacd_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> lib, pcm(8 * 2048 * 3);
  for (const auto &au : units) {
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(au.data());
    in.size = static_cast<int32_t>(au.size());
    kcmn_pcm_out out{};
    out.buf[0] = pcm.data();
    kcmn_frame_info fi{};
    ASSERT_EQ(kaacd_decode(h, &in, &out, &fi), 0);
    lib.insert(lib.end(), pcm.begin(), pcm.begin() + out.bytes[0]);
  }
  kaacd_delete(h);
  // AudioSpecificConfig: ER BSAC, 8 kHz, mono, GASpecificConfig with the
  // extension flag and its numOfSubFrame and layer_length fields.
  aac_test::Bits b;
  b.put(22, 5);
  b.put(11, 4);
  b.put(1, 4);
  b.put(0, 2);   // frameLengthFlag, dependsOnCoreCoder
  b.put(1, 1);   // extensionFlag
  b.put(0, 5);   // numOfSubFrame
  b.put(0, 11);  // layer_length
  b.put(0, 1);   // extensionFlag3
  const std::string path = olmk_test::work_path("bsac_mono_8k.m4a");
  const auto bytes = aac_test::write_mp4(b.bytes, units, 8000, 1024, 1);
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  const std::string out = path + ".tool.raw";
  ASSERT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + path + "' '" + out + "' --raw"), 0);
  EXPECT_EQ(olmk_test::read_bytes(out), lib);
}

}  // namespace
