// Reconstruction of BSAC spectra: band scaling, intensity stereo, and the
// PCM of a BSAC frame against a plain AAC LC block carrying the same
// quantised spectrum and scalefactors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "aac/aac_util.h"
#include "bsac_coder.h"

namespace {

const uint16_t kLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                            96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                            480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

void one_band(kaacd_ch_rec &c, int max_sfb) {
  c.window_sequence = KAACD_ONLY_LONG;
  c.num_windows = 1;
  c.num_window_groups = 1;
  c.window_group_length[0] = 1;
  c.num_swb = 49;
  c.max_sfb = max_sfb;
  std::memcpy(c.swb_offset, kLong48, sizeof kLong48);
}

// x is |q|^(4/3) with 11 fractional bits; entry s scales by 2^(s/4), floored.
TEST(BsacRecon, ScalefactorEntries) {
  struct Case {
    int32_t s, x, want;
  } cases[] = {{0, 2048, 1},   {44, 2048, 2048},  {44, -77, -77},     {48, 2048, 4096}, {52, -2048, -8192},
               {40, 2048, 1024}, {40, -3, -2},    {-84, 5, 0},        {-84, -5, -1},    {45, 1 << 20, 1246974}};
  for (const auto &c : cases) {
    kaacd_ch_rec ch{};
    one_band(ch, 1);
    ch.sf[0] = c.s;
    int32_t spectrum[1024] = {};
    for (int i = 0; i < 4; ++i) spectrum[i] = c.x;
    spectrum[4] = 999;  // band 1 is past max_sfb: untouched
    olmk::aac::apply_scalefactors_bsac(&ch, spectrum);
    EXPECT_EQ(spectrum[0], c.want) << c.s << " " << c.x;
    EXPECT_EQ(spectrum[3], c.want);
    EXPECT_EQ(spectrum[4], 999);
  }
}

// Short windows in window order: each window takes its group's entries,
// band b at 128w + swb_offset[b].
TEST(BsacRecon, ShortWindowsTakeTheirGroupsScalefactors) {
  const uint16_t short48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
  kaacd_ch_rec ch{};
  ch.window_sequence = KAACD_EIGHT_SHORT;
  ch.num_windows = 8;
  ch.num_window_groups = 3;
  ch.window_group_length[0] = 2;
  ch.window_group_length[1] = 3;
  ch.window_group_length[2] = 3;
  ch.num_swb = 14;
  ch.max_sfb = 12;
  std::memcpy(ch.swb_offset, short48, sizeof short48);
  for (int g = 0; g < 3; ++g)
    for (int b = 0; b < 14; ++b) ch.sf[16 * g + b] = 44 + 4 * g + (b & 1) * 4;  // x1, x2, x4 by group, x2 on odd bands
  int32_t spectrum[1024];
  for (auto &v : spectrum) v = 3;
  olmk::aac::apply_scalefactors_bsac(&ch, spectrum);
  const int group_of[8] = {0, 0, 1, 1, 1, 2, 2, 2};
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 128; ++i) {
      int b = 0;
      while (b < 14 && short48[b + 1] <= i) ++b;
      const int32_t want = b >= 12 ? 3 : 3 << (group_of[w] + (b & 1));
      ASSERT_EQ(spectrum[128 * w + i], want) << "window " << w << " line " << i;
    }
}

TEST(BsacRecon, IntensityPositionsAndSigns) {
  struct Case {
    int32_t pos;
    uint8_t cb, ms;
    int32_t left, want;
  } cases[] = {{0, 15, 0, 12345, 12345}, {4, 15, 0, 12345, 6172}, {-4, 15, 0, 12345, 24690},
               {0, 14, 0, 12345, -12345}, {0, 14, 1, 12345, 12345}, {0, 15, 1, 12345, -12345},
               {8, 15, 0, -1000, -250},   {1, 15, 0, 1 << 20, 881743}};
  for (const auto &c : cases) {
    std::unique_ptr<kaacd_work> w(new kaacd_work());
    one_band(w->ch[0], 3);
    w->ch[0].sfb_cb[1] = c.cb;
    w->ch[0].ms_used[1] = c.ms;
    w->ch[1].sf[1] = c.pos;
    for (int i = 0; i < 1024; ++i) {
      w->sig[0][i] = c.left;
      w->sig[1][i] = 7;
    }
    olmk::aac::bsac_intensity_stereo(&w->ch[0], w->ch[0].ms_used, w->sig[0], w->sig[1]);
    EXPECT_EQ(w->sig[1][4], c.want) << c.pos << " " << int(c.cb) << " " << int(c.ms);
    EXPECT_EQ(w->sig[1][7], c.want);
    EXPECT_EQ(w->sig[1][3], 7);  // bands of other codebooks are left alone
    EXPECT_EQ(w->sig[1][8], 7);
  }
}

// Codebook 11 pairs from the shared table, keyed by y * 17 + z.
std::map<int, std::string> codebook11() {
  std::ifstream in(olmk_test::tables("aac/spectral_huffman.txt"));
  std::map<int, std::string> m;
  std::string line;
  bool on = false;
  while (std::getline(in, line)) {
    if (line.rfind("codebook", 0) == 0) {
      on = line.rfind("codebook 11 ", 0) == 0;
      continue;
    }
    if (!on) continue;
    std::istringstream s(line);
    int idx, y, z, len;
    std::string bits;
    s >> idx >> y >> z >> len >> bits;
    m[idx] = bits;
  }
  return m;
}

// One SCE: a single codebook-11 section over max_sfb bands, every scale
// factor equal to the global gain, the spectrum's pairs, END.
std::vector<uint8_t> lc_block(const int32_t *q, int max_sfb, int gain, const std::map<int, std::string> &cb) {
  aac_test::Bits b;
  b.put(0, 3);
  b.put(0, 4);
  b.put(static_cast<uint32_t>(gain), 8);
  b.put(0, 1);
  b.put(0, 2);
  b.put(0, 1);
  b.put(static_cast<uint32_t>(max_sfb), 6);
  b.put(0, 1);
  b.put(11, 4);
  for (int l = max_sfb;; l -= 31) {
    b.put(static_cast<uint32_t>(l >= 31 ? 31 : l), 5);
    if (l < 31) break;
  }
  for (int i = 0; i < max_sfb; ++i) b.put("0");
  b.put(0, 3);  // pulse, TNS, gain control
  for (int i = 0; i < kLong48[max_sfb]; i += 2) {
    const int y = std::abs(q[i]), z = std::abs(q[i + 1]);
    b.put(cb.at(17 * y + z).c_str());
    if (y) b.put(q[i] < 0, 1);
    if (z) b.put(q[i + 1] < 0, 1);
  }
  b.put(7, 3);
  return b.bytes;
}

std::vector<int32_t> decode_pcm(kaacd_cfg cfg, const std::vector<std::vector<uint8_t>> &units) {
  kaac_init();
  kaacd_hdl *h = kaacd_create(&cfg, nullptr);
  std::vector<int32_t> all;
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  for (const auto &u : units) {
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = const_cast<uint8_t *>(u.data());
    in.size = static_cast<int32_t>(u.size());
    kcmn_pcm_out out;
    std::memset(&out, 0, sizeof out);
    out.buf[0] = pcm.data();
    kcmn_frame_info fi;
    std::memset(&fi, 0, sizeof fi);
    EXPECT_EQ(kaacd_decode(h, &in, &out, &fi), 0);
    const auto v = aac_test::unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
    all.insert(all.end(), v.begin(), v.end());
  }
  kaacd_delete(h);
  return all;
}

// Scalefactor 144 (entry 44) and 128 scale both paths by a plain shift, so
// the PCM must match exactly; 133 has a fractional gain that the two paths
// round at different points, within one step.
TEST(BsacRecon, PcmMatchesThePlainAacPathForTheSameSpectrum) {
  const auto cb = codebook11();
  ASSERT_EQ(cb.size(), 289u);
  std::mt19937 rng(31);
  for (auto [gain, tol] : {std::pair<int, int>{144, 0}, {128, 0}, {133, 1}}) {
    std::vector<std::vector<uint8_t>> bsac_units, lc_units;
    for (int frame = 0; frame < 3; ++frame) {
      bsac_test::Frame f;
      f.rate = 48000;
      f.max_sfb = 30;  // 352 lines
      f.base_band = 2;
      f.top_layer = 48;
      f.max_scalefactor[0] = gain;
      for (int k = 0; k < 11; ++k) f.cband_si[0][0][k] = 8;
      for (int i = 0; i < 352; ++i)
        if (rng() % 6 == 0) f.q[0][i] = static_cast<int32_t>(rng() % 31) - 15;
      bsac_test::Expect e;
      bsac_units.push_back(bsac_test::encode(f, &e));
      ASSERT_TRUE(e.complete);
      lc_units.push_back(lc_block(f.q[0], f.max_sfb, gain, cb));
    }
    kaacd_cfg c = aac_test::make_cfg(1, 0, 0);
    c.sample_rate = 48000;
    const auto lc = decode_pcm(c, lc_units);
    c.channels = 1;
    c.bsac = 1;
    const auto bs = decode_pcm(c, bsac_units);
    ASSERT_EQ(lc.size(), 3u * 1024u);
    ASSERT_EQ(bs.size(), lc.size());
    int max_err = 0, peak = 0;
    for (size_t i = 0; i < lc.size(); ++i) {
      max_err = std::max(max_err, std::abs(lc[i] - bs[i]));
      peak = std::max(peak, std::abs(lc[i]));
    }
    EXPECT_LE(max_err, tol) << gain;
    EXPECT_GT(peak, 20) << gain;  // a signal, not silence
  }
}

}  // namespace

namespace {

// Through the spectral stage: bands sent as intensity (position 0, codebook
// 15) come out as copies of the left channel, the others as coded.
TEST(BsacRecon, IntensityBandsOfADecodedFrameCopyTheLeftChannel) {
  std::mt19937 rng(41);
  bsac_test::Frame f;
  f.rate = 8000;
  f.channels = 2;
  f.max_sfb = 40;
  f.base_band = 4;
  f.top_layer = 14;
  f.ms_mask_present = 3;
  for (int b = 5; b < 10; ++b) f.stereo_info[b] = 2;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 32; ++k) f.cband_si[c][0][k] = 6;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1024; ++i) f.q[c][i] = static_cast<int32_t>(rng() % 15) - 7;
  bsac_test::Expect e;
  const auto au = bsac_test::encode(f, &e);  // partly decoded: the layers' budgets are small

  kaac_init();
  kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
  cfg.sample_rate = 8000;
  cfg.channels = 2;
  cfg.bsac = 1;
  kaacd_hdl *h = kaacd_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  kaacd_work *w = h->work;
  std::memcpy(w->bsac_in, au.data(), au.size());
  std::memset(w->bsac_in + au.size(), 0, 4);
  kcmn_bsr_init(&h->bsr, w->bsac_in, static_cast<int32_t>(au.size() + 4), nullptr);
  ASSERT_EQ(olmk::aac::bsac_decode_frame(h), 0);
  olmk::aac::inverse_quantise(2, 1, w);
  std::vector<int32_t> right_before(w->sig[1], w->sig[1] + 1024);
  olmk::aac::spectral_tools(2, h);
  const uint16_t *off = w->ch[0].swb_offset;
  int differ = 0, copied = 0;
  for (int b = 0; b < 40; ++b)
    for (int i = off[b]; i < off[b + 1]; ++i) {
      if (b >= 5 && b < 10) {
        ASSERT_EQ(w->sig[1][i], w->sig[0][i]) << "band " << b;
        copied += w->sig[0][i] != 0 && right_before[static_cast<size_t>(i)] != w->sig[0][i];
      } else {
        ASSERT_EQ(w->sig[1][i], right_before[static_cast<size_t>(i)]) << "band " << b;
        differ += w->sig[1][i] != w->sig[0][i];
      }
    }
  EXPECT_GT(differ, 100);
  EXPECT_GT(copied, 5);
  kaacd_delete(h);
}

}  // namespace
