// Stages against hand-computed cases and formulas: tables, inverse
// quantisation, the IMDCT, band layout and the output conversions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "aac/aac_util.h"
#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/aacd_tables.h"
#include "aac/er_writers.h"

namespace {

using olmk::aac::kaacd_tbl_num_swb_long;
using olmk::aac::kaacd_tbl_num_swb_short;
using olmk::aac::kaacd_tbl_swb_long;
using olmk::aac::kaacd_tbl_swb_short;

// Every codeword of the standard's books, written out and walked through
// the decoder's tree, gives its values and consumes exactly its bits.
TEST(AacTables, HuffmanTreesHoldTheStandardCodes) {
  std::ifstream f(olmk_test::tables("aac/spectral_huffman.txt"));
  ASSERT_TRUE(f.good());
  std::string line;
  int book = 0, dim = 0, checked = 0;
  auto walk = [](const std::string &bits, int book_no, int *used) {
    std::vector<uint8_t> buf(8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') buf[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    kcmn_bsr r;
    kcmn_bsr_init(&r, buf.data(), static_cast<int32_t>(buf.size()), nullptr);
    const int32_t leaf = olmk::aac::huff_walk(&r, kaacd_tbl_huff[book_no]);
    *used = static_cast<int>(8 * (r.next - r.start) - r.bits);
    return leaf;
  };
  while (std::getline(f, line)) {
    std::istringstream s(line);
    if (line.rfind("codebook", 0) == 0) {
      std::string w;
      s >> w >> book >> w >> dim;
      continue;
    }
    int idx, v[4] = {0, 0, 0, 0}, len;
    std::string bits;
    s >> idx;
    for (int i = 0; i < dim; ++i) s >> v[i];
    s >> len >> bits;
    int used = 0;
    const uint32_t leaf = static_cast<uint32_t>(walk(bits, book, &used));
    ASSERT_EQ(used, len) << "book " << book << " index " << idx;
    EXPECT_EQ(static_cast<int8_t>(leaf & 0xFF), v[0]);
    EXPECT_EQ(static_cast<int8_t>((leaf >> 8) & 0xFF), v[1]);
    if (dim == 4) {
      EXPECT_EQ(static_cast<int8_t>((leaf >> 16) & 0xFF), v[2]);
      EXPECT_EQ(static_cast<int8_t>(static_cast<uint8_t>((leaf >> 24) << 1)) >> 1, v[3]);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 81 * 6 + 64 * 2 + 169 * 2 + 289);
  std::ifstream g(olmk_test::tables("aac/scalefactor_huffman.txt"));
  int n = 0;
  while (std::getline(g, line)) {
    std::istringstream s(line);
    int idx, delta, len;
    std::string bits;
    s >> idx >> delta >> len >> bits;
    int used = 0;
    EXPECT_EQ(walk(bits, 0, &used) + 64, delta);
    EXPECT_EQ(used, len);
    ++n;
  }
  EXPECT_EQ(n, 121);
}

TEST(AacTables, BandsAndWindows) {
  const uint8_t long_n[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  const uint8_t short_n[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(kaacd_tbl_num_swb_long[i], long_n[i]);
    EXPECT_EQ(kaacd_tbl_num_swb_short[i], short_n[i]);
    EXPECT_EQ(kaacd_tbl_swb_long[i][long_n[i]], 1024);
    EXPECT_EQ(kaacd_tbl_swb_short[i][short_n[i]], 128);
    for (int b = 0; b < long_n[i]; ++b) {
      const int w = kaacd_tbl_swb_long[i][b + 1] - kaacd_tbl_swb_long[i][b];
      EXPECT_TRUE(w > 0 && w % 4 == 0);
    }
  }
  // Princen-Bradley: the rising half and the mirrored half are power-complementary.
  struct {
    const int32_t *w;
    int n;
  } wins[] = {{kaac_tbl_sin_lw, 1024}, {kaac_tbl_kbd_lw, 1024}, {kaac_tbl_sin_sw, 128}, {kaac_tbl_kbd_sw, 128}};
  for (const auto &w : wins)
    for (int i = 0; i < w.n; ++i) {
      const double a = w.w[i] / 2147483648.0, b = w.w[w.n - 1 - i] / 2147483648.0;
      EXPECT_NEAR(a * a + b * b, 1.0, 1e-8);
      if (i) {
        EXPECT_GT(w.w[i], w.w[i - 1]);
      }
    }
  EXPECT_EQ(kaacd_tbl_iq[1], 2048);
  EXPECT_EQ(kaacd_tbl_iq[8], 32768);
  EXPECT_EQ(kaacd_tbl_sf_gain[0], 1 << 28);
}

TEST(AacIq, PowerAndScale) {
  std::vector<int32_t> b(1024, 0);
  b[0] = 1024;
  b[1] = -8191;
  b[2] = 8191;
  kaacd_inverse_quantization(b.data());
  EXPECT_EQ(b[0], 16 * kaacd_tbl_iq[128]);
  EXPECT_EQ(b[0], kaacd_tbl_iq[1024]);
  EXPECT_EQ(b[1], -b[2]);
  EXPECT_NEAR(b[2] / 2048.0, std::pow(8191.0, 4.0 / 3), 2.0 * std::pow(8191.0, 1.0 / 3));
  // sf = 100 is unity; right shifts round towards minus infinity.
  int32_t v[4] = {kaacd_tbl_iq[2], -kaacd_tbl_iq[2], kaacd_tbl_iq[1], -kaacd_tbl_iq[1]};
  kaacd_apply_sf((100 >> 2) - 36, 100 & 3, 4, v);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], -3);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(v[3], -1);
  int32_t z[4] = {5, -5, 7, -7};
  kaacd_apply_sf((15 >> 2) - 36, 15 & 3, 4, z);
  for (int32_t x : z) EXPECT_EQ(x, 0);
  int32_t w[4] = {5, -5, 5, -5};
  kaacd_apply_sf((17 >> 2) - 36, 17 & 3, 4, w);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], -2);
  int32_t s[4] = {1610612736, -1610612736, 1 << 30, 0};
  kaacd_apply_sf(0, 3, 4, s);  // a product beyond 32 bits saturates
  EXPECT_EQ(s[0], 2147483647);
  EXPECT_EQ(s[1], -2147483647 - 1);
  // Left shifts wrap before the gain: 3 of 5, 31 of 1 and of 3.
  int32_t l[4] = {5, -5, 1, 3};
  kaacd_apply_sf(3, 0, 2, l);
  kaacd_apply_sf(31, 0, 2, l + 2);
  EXPECT_EQ(l[0], 40);
  EXPECT_EQ(l[1], -40);
  EXPECT_EQ(l[2], INT32_MIN);
  EXPECT_EQ(l[3], INT32_MIN);
}

// The IMDCT of the filter bank against the formula y[n] = G sum X[k]
// cos(2 pi (n + n0)(k + 1/2) / N), G = 1 (long) or 8 (short), in units of
// 2^-9 of a 16-bit step.
TEST(AacFilterBank, ImdctMatchesTheFormula) {
  auto w = std::make_unique<kaacd_work>();
  std::mt19937 rng(3);
  for (int n : {2048, 256}) {
    double worst = 0;
    for (int it = 0; it < 12; ++it) {
      std::vector<int32_t> spectrum(1024, 0), y(2048);
      const double scale = it % 3 == 0 ? 2e6 : (it % 3 == 1 ? 2e3 : 20);
      for (int k = 0; k < n / 2; ++k)
        spectrum[k] = static_cast<int32_t>((static_cast<double>(rng() % 2000001) / 1e6 - 1) * scale *
                                       std::exp(-k * (it % 2 ? 40.0 : 6.0) / n));
      std::vector<int32_t> sig = spectrum;
      const int32_t h = kaacd_max_norm(n, sig.data());
      const bool s = n == 256;
      const int32_t *cs = s ? kaac_tbl_tw_cos_s : kaac_tbl_tw_cos_l, *sn = s ? kaac_tbl_tw_sin_s : kaac_tbl_tw_sin_l;
      kaacd_pre_fft(n, s ? h - 7 : h - 10, sig.data(), w->scratch, cs, sn);
      kaacd_rad4_bfly(n, w->scratch);
      if (s)
        olmk::aac::pr_short(w->scratch, sig.data());
      else
        kaacd_pr_long(w->scratch, sig.data());
      kaacd_post_fft(n, h - 12, sig.data(), y.data(), cs, sn);
      const double n0 = (n / 2 + 1) / 2.0, g = s ? 8 : 1;
      for (int i = 0; i < n; ++i) {
        double ref = 0;
        for (int k = 0; k < n / 2; ++k) ref += spectrum[k] * std::cos(2 * M_PI * (i + n0) * (k + 0.5) / n);
        worst = std::fmax(worst, std::fabs(y[i] - g * ref));
      }
    }
    EXPECT_LT(worst, 256) << "N = " << n << ": half a 16-bit step";
  }
  std::vector<int32_t> zero(1024, 0);
  EXPECT_EQ(kaacd_max_norm(2048, zero.data()), 31);
}

// The block headroom: leading zeros of the largest magnitude less one, over
// the first n/2 values only, -2^31 ignored, 31 for a silent block.
TEST(AacFilterBank, HeadroomOfTheLargestMagnitude) {
  const struct {
    std::vector<int32_t> v;
    int32_t headroom;
  } cases[] = {{{0, 0}, 31},
               {{INT32_MIN, 0}, 31},
               {{1, 0}, 30},
               {{-1, 0}, 30},
               {{-2, 1}, 29},
               {{3, -4}, 28},
               {{INT32_MIN, 5}, 28},
               {{INT32_MAX, 0}, 0},
               {{-(1 << 30), 0}, 0},
               {{-(1 << 30) + 1, 1 << 29}, 1},
               {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70000}, 14}};
  for (const auto &c : cases) {
    std::vector<int32_t> x = c.v;
    const int32_t n = 2 * static_cast<int32_t>(x.size());
    x.push_back(INT32_MAX);  // past n/2: not looked at
    EXPECT_EQ(kaacd_max_norm(n, x.data()), c.headroom) << "first value " << c.v[0] << ", last " << c.v.back();
  }
}

// The rotations around the FFT over every kind of block shift (left, right,
// none, 32 and beyond), the values where shifts wrap or round at a half,
// against the products and shifts written out one value at a time.
TEST(AacFilterBank, RotationsTakeEveryBlockShift) {
  auto hi = [](int32_t a, int32_t b, bool round) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b + (round ? int64_t{1} << 31 : 0)) >> 32);
  };
  auto left = [](int32_t v, int s) { return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << s); };
  auto right = [](int32_t v, int s) { return s >= 32 ? (v < 0 ? -1 : 0) : v >> s; };
  auto right_round = [](int32_t v, int s) {
    return s >= 32 ? 0 : static_cast<int32_t>((static_cast<int64_t>(v) + (int64_t{1} << (s - 1))) >> s);
  };
  std::mt19937 rng(11);
  for (int n : {2048, 256}) {
    const bool s = n == 256;
    const int32_t *cs = s ? kaac_tbl_tw_cos_s : kaac_tbl_tw_cos_l, *sn = s ? kaac_tbl_tw_sin_s : kaac_tbl_tw_sin_l;
    std::vector<int32_t> x(static_cast<size_t>(n));
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = i % 5 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng()) >> (rng() % 31);
    x[0] = INT32_MIN;
    x[1] = INT32_MAX;
    for (int shift : {-40, -32, -31, -9, -1, 0, 1, 12, 31, 32, 45}) {
      std::vector<int32_t> pre(static_cast<size_t>(n) / 2), post(static_cast<size_t>(n));
      kaacd_pre_fft(n, shift, x.data(), pre.data(), cs, sn);
      kaacd_post_fft(n, shift, x.data(), post.data(), cs, sn);
      auto pre_shift = [&](int32_t v) { return shift >= 0 ? left(v, shift) : right_round(v, -shift); };
      auto post_shift = [&](int32_t v) { return shift >= 0 ? right(v, shift) : left(v, -shift); };
      for (int p = 0; p < n / 4; ++p) {
        const int32_t a = x[2 * p], b = x[n / 2 - 1 - 2 * p];
        const uint32_t re = 0u - (static_cast<uint32_t>(hi(a, cs[p], true)) + static_cast<uint32_t>(hi(b, sn[p], true)));
        const uint32_t im = static_cast<uint32_t>(hi(a, sn[p], true)) - static_cast<uint32_t>(hi(b, cs[p], true));
        ASSERT_EQ(pre[2 * p], pre_shift(static_cast<int32_t>(re))) << "n " << n << " shift " << shift << " p " << p;
        ASSERT_EQ(pre[2 * p + 1], pre_shift(static_cast<int32_t>(im))) << "n " << n << " shift " << shift << " p " << p;
      }
      const int n8 = n / 8;
      for (int j = 0; j < n8; ++j) {
        const int q = n8 + j;
        const int32_t ra = post_shift(static_cast<int32_t>(static_cast<uint32_t>(hi(x[2 * q], cs[q], false)) +
                                                           static_cast<uint32_t>(hi(x[2 * q + 1], sn[q], false))));
        const int32_t ia = post_shift(static_cast<int32_t>(static_cast<uint32_t>(hi(x[2 * q], sn[q], false)) -
                                                           static_cast<uint32_t>(hi(x[2 * q + 1], cs[q], false))));
        ASSERT_EQ(post[n / 2 - 1 - 2 * j], ra) << "n " << n << " shift " << shift << " j " << j;
        ASSERT_EQ(post[n / 2 + 2 * j], ia) << "n " << n << " shift " << shift << " j " << j;
        ASSERT_EQ(post[n - 1 - 2 * j], ia) << "n " << n << " shift " << shift << " j " << j;
      }
    }
  }
}

// The ER AAC LD transforms: N = 1024 (gain 1/2, the 256-point FFT halves)
// and N = 960 (gain 1, the 240-point FFT is not scaled).
TEST(AacFilterBank, LowDelayImdctMatchesTheFormula) {
  std::mt19937 rng(5);
  for (int n : {1024, 960}) {
    double worst = 0, peak = 0;
    for (int it = 0; it < 8; ++it) {
      std::vector<int32_t> spectrum(1024, 0), sig(2048, 0), scratch(2048, 0);
      const double scale = it % 2 ? 1e6 : 1e3;
      for (int k = 0; k < n / 2; ++k)
        spectrum[k] = static_cast<int32_t>((static_cast<double>(rng() % 2000001) / 1e6 - 1) * scale *
                                       std::exp(-k * (it % 4 < 2 ? 20.0 : 3.0) / n));
      std::copy(spectrum.begin(), spectrum.end(), sig.begin());
      const bool f480 = n == 960;
      const int32_t *cs = f480 ? kaac_tbl_tw_cos480 : kaac_tbl_tw_cos512;
      const int32_t *sn = f480 ? kaac_tbl_tw_sin480 : kaac_tbl_tw_sin512;
      const int32_t h = kaacd_max_norm(n, sig.data());
      kaacd_pre_fft(n, h - 10, sig.data(), scratch.data(), cs, sn);
      if (f480)
        kaacd_cfft240p(scratch.data(), 240, 16, 15, kaac_cplxfftRe_240p, kaac_cplxfftIm_240p);
      else
        kaacd_cfft256p(scratch.data(), 8, kaac_cplxfft_512p, 512);
      kaacd_post_fft(n, h - 12, scratch.data(), sig.data(), cs, sn);
      const double n0 = (n / 2 + 1) / 2.0, g = f480 ? 1 : 0.5;
      for (int i = 0; i < n; ++i) {
        double ref = 0;
        for (int k = 0; k < n / 2; ++k) ref += spectrum[k] * std::cos(2 * M_PI * (i + n0) * (k + 0.5) / n);
        worst = std::fmax(worst, std::fabs(sig[i] - g * ref));
        peak = std::fmax(peak, std::fabs(g * ref));
      }
    }
    EXPECT_LT(worst, 64) << "N = " << n << " (half a 16-bit step at 2^7), peak " << peak;
  }
}

TEST(AacTables, LowDelayWindows) {
  for (int i = 0; i < 192; ++i) EXPECT_EQ(kaac_tbl_ld512_win[i], 0);
  for (int i = 320; i < 512; ++i) EXPECT_EQ(kaac_tbl_ld512_win[i], 2147483647);
  for (int i = 300; i < 480; ++i) EXPECT_EQ(kaac_tbl_ld480_win[i], 1145324604);
  // Power-complementary halves; the 960-point windows carry 8/15.
  const double k480 = 1145324604.0 / 2147483648.0;
  for (int i = 0; i < 512; ++i) {
    const double a = kaac_tbl_sin512_win[i] / 2147483648.0, b = kaac_tbl_sin512_win[511 - i] / 2147483648.0;
    EXPECT_NEAR(a * a + b * b, 1.0, 1e-8);
  }
  for (int i = 0; i < 480; ++i) {
    const double a = kaac_tbl_sin480_win[i] / 2147483648.0 / k480, b = kaac_tbl_sin480_win[479 - i] / 2147483648.0 / k480;
    EXPECT_NEAR(a * a + b * b, 1.0, 1e-8);
    const double c = kaac_tbl_ld480_win[i] / 2147483648.0 / k480, d = kaac_tbl_ld480_win[479 - i] / 2147483648.0 / k480;
    EXPECT_NEAR(c * c + d * d, 1.0, 1e-8);
  }
}

TEST(AacSyntax, ShortWindowGrouping) {
  kaacd_ch_rec c;
  std::memset(&c, 0, sizeof c);
  uint16_t off[192];
  c.window_sequence = KAACD_EIGHT_SHORT;
  c.scale_factor_grouping = 0x5B;
  c.max_sfb = 14;
  ASSERT_EQ(olmk::aac::windowing_info(3, &c, off), 0);
  ASSERT_EQ(c.num_window_groups, 3);
  EXPECT_EQ(c.window_group_length[0], 2);
  EXPECT_EQ(c.window_group_length[1], 3);
  EXPECT_EQ(c.window_group_length[2], 3);
  EXPECT_EQ(off[16 * 1 + 14], 3 * 128);
  c.max_sfb = 15;  // 48 kHz has 14 short bands
  EXPECT_EQ(olmk::aac::windowing_info(3, &c, off), KCMN_ERR_SYNTAX);
  c.window_sequence = KAACD_ONLY_LONG;
  c.max_sfb = 49;
  ASSERT_EQ(olmk::aac::windowing_info(3, &c, off), 0);
  EXPECT_EQ(off[49], 1024);
  c.max_sfb = 50;
  EXPECT_EQ(olmk::aac::windowing_info(3, &c, off), KCMN_ERR_SYNTAX);
}

// Every power the table gives (the magnitude clamped at 8191), unshifted
// (and so shifted right too), keeps its product with any band gain inside 32
// bits after the gain's 28 fractional bits: the band scaling relies on it to
// go without saturation there.
TEST(AacIq, PowersNeverSaturateWithoutALeftShift) {
  std::vector<int32_t> p(1024);
  int64_t lo = 0, hi = 0;
  for (int32_t q0 = -9000; q0 <= 9000; q0 += 1024) {
    for (int i = 0; i < 1024; ++i) p[static_cast<size_t>(i)] = q0 + i;
    kaacd_inverse_quantization(p.data());
    for (int32_t v : p) {
      lo = std::min<int64_t>(lo, v);
      hi = std::max<int64_t>(hi, v);
    }
  }
  EXPECT_GT(hi, int64_t{1} << 28);  // the clamped top is reached
  for (int f = 0; f < 4; ++f) {
    EXPECT_LE((hi * kaacd_tbl_sf_gain[f]) >> 28, INT32_MAX);
    EXPECT_GE((lo * kaacd_tbl_sf_gain[f]) >> 28, INT32_MIN);
  }
}

// The inverse quantisation stage against its definition: the power over the
// whole block, then each band's gain, then short windows put in window order.
// Values outside the bands (pulses may put them there), magnitudes past the
// table, gains that clear, shift right, left and wrap, and a damaged record
// whose bands run backwards all come up. The small cases give most bands
// values of -2..2 only, under every codebook, with now and then a larger one
// (as a pulse would put there).
TEST(AacIq, StageMatchesPowerThenGain) {
  struct Case {
    int32_t seq, grouping, max_sfb, sr_idx;
    bool backwards, small;
  };
  const Case cases[] = {{KAACD_ONLY_LONG, 0, 49, 3, false, false},     {KAACD_LONG_START, 0, 20, 8, false, false},
                        {KAACD_ONLY_LONG, 0, 0, 4, false, false},      {KAACD_EIGHT_SHORT, 0x5B, 14, 3, false, false},
                        {KAACD_EIGHT_SHORT, 0x00, 9, 4, false, false}, {KAACD_EIGHT_SHORT, 0x7F, 15, 8, false, false},
                        {KAACD_ONLY_LONG, 0, 40, 4, true, false},      {KAACD_ONLY_LONG, 0, 49, 3, false, true},
                        {KAACD_EIGHT_SHORT, 0x5B, 14, 3, false, true}, {KAACD_ONLY_LONG, 0, 40, 4, true, true}};
  auto w = std::make_unique<kaacd_work>();
  std::mt19937 rng(18);
  for (const Case &k : cases) {
    std::memset(w.get(), 0, sizeof(kaacd_work));
    kaacd_ch_rec &c = w->ch[0];
    c.window_sequence = k.seq;
    c.scale_factor_grouping = k.grouping;
    c.max_sfb = k.max_sfb;
    uint16_t off[192];
    ASSERT_EQ(olmk::aac::windowing_info(static_cast<uint32_t>(k.sr_idx), &c, off), 0);
    if (k.backwards) std::swap(c.swb_offset[10], c.swb_offset[11]);
    for (int i = 0; i < 128; ++i) c.sf[i] = static_cast<int32_t>(rng() % 320);
    if (k.small)
      for (uint8_t &cb : c.sfb_cb) cb = static_cast<uint8_t>(rng() % 16);
    for (int i = 0; i < 1024; ++i) {
      const uint32_t r = rng();
      int32_t mag = (r & 15) < 12 ? static_cast<int32_t>(r >> 8) % 17 : static_cast<int32_t>(r >> 8) % 9000;
      if (k.small && (r >> 26) != 0) mag = static_cast<int32_t>(r >> 8) % 3;
      w->sig[0][i] = (r & 16) ? -mag : mag;
    }
    std::vector<int32_t> want(w->sig[0], w->sig[0] + 1024);
    kaacd_inverse_quantization(want.data());
    int win = 0;
    for (int g = 0; g < c.num_window_groups; ++g) {
      int32_t *p = want.data() + 128 * win;
      const int len = c.window_group_length[g];
      win += len;
      for (int b = 0; b < c.max_sfb; ++b) {
        const int width = (c.swb_offset[b + 1] - c.swb_offset[b]) * len;
        const int32_t sf = c.sf[16 * g + b];
        kaacd_apply_sf((sf >> 2) - 36, sf & 3, width, p);
        p += width;
      }
    }
    if (k.seq == KAACD_EIGHT_SHORT) {
      std::vector<int32_t> grouped = want;
      std::fill(want.begin(), want.end(), 0);
      size_t src = 0;
      for (int g = 0, w0 = 0; g < c.num_window_groups; w0 += c.window_group_length[g++])
        for (int b = 0; b < c.num_swb; ++b)
          for (int j = 0; j < c.window_group_length[g]; ++j)
            for (int i = c.swb_offset[b]; i < c.swb_offset[b + 1]; ++i) want[128 * (w0 + j) + i] = grouped[src++];
    }
    olmk::aac::inverse_quantise(1, 0, w.get());
    for (int i = 0; i < 1024; ++i)
      ASSERT_EQ(w->sig[0][i], want[static_cast<size_t>(i)]) << "sequence " << k.seq << " bands " << k.max_sfb << " line " << i;
  }
}

// A long window of escape-codebook pairs written with the standard's codes:
// the channel stream gives back every value and ends on the last bit, from
// every start bit (so codewords and escapes fall across each refill point),
// with room after the data and with the data ending at its last byte.
TEST(AacSyntax, EscapePairsReadBackFromEveryAlignment) {
  const auto sf_code = er_test::table_codes("aac/scalefactor_huffman.txt", nullptr, true);
  ASSERT_EQ(sf_code.count(0), 1u);
  constexpr uint32_t kRate44k = 4;  // 49 long bands
  std::mt19937 rng(1104);
  auto sig = std::make_unique<int32_t[]>(KAACD_SIG_LEN);
  for (int pre = 0; pre < 40; ++pre) {
    std::vector<int32_t> want(1024);
    for (auto &v : want) {
      const uint32_t r = rng();
      // Every prefix length 0..8 of the escape comes up, and small values.
      const int32_t mag = (r & 3) == 0 ? static_cast<int32_t>(r >> 4) % 16
                                       : (16 << ((r >> 2) % 9)) + static_cast<int32_t>((r >> 8) % (16u << ((r >> 2) % 9)));
      v = (r & (1u << 30)) ? -mag : mag;
    }
    aac_test::Bits b;
    for (int i = 0; i < pre; ++i) b.put(rng() & 1u, 1);
    b.put(100, 8);                  // global gain
    b.put(0, 1 + 2 + 1);            // reserved bit, only long, sine shape
    b.put(49, 6);                   // max_sfb
    b.put(0, 1);                    // no prediction
    b.put(11, 4);                   // one section of the escape book over 49 bands
    b.put(31, 5);
    b.put(18, 5);
    for (int k = 0; k < 49; ++k) b.put(sf_code.at(0).c_str());
    b.put(0, 2);                    // no pulses, no TNS
    for (int i = 0; i < 1024; i += 2) b.put(er_test::encode(11, &want[static_cast<size_t>(i)]).c_str());
    const int total = b.used;
    for (int room : {0, 8}) {
      std::vector<uint8_t> bytes = b.bytes;
      bytes.resize(bytes.size() + static_cast<size_t>(room), 0);
      kcmn_bsr r;
      kcmn_bsr_init(&r, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      kcmn_bsr_skip(&r, pre);
      kaacd_ch_rec c;
      std::memset(&c, 0, sizeof c);
      kaacd_ics_rec ics;
      std::memset(&ics, 0, sizeof ics);
      ASSERT_EQ(olmk::aac::individual_channel_stream(kRate44k, 0, &r, &c, &ics, sig.get()), 0) << "start bit " << pre;
      for (int i = 0; i < 1024; ++i) ASSERT_EQ(sig[i], want[static_cast<size_t>(i)]) << "start bit " << pre << " line " << i;
      EXPECT_EQ(8 * (r.next - r.start) - r.bits, total) << "start bit " << pre << " room " << room;
      // An escape prefix of nine ones (a magnitude past 8191) is refused.
      aac_test::Bits bad = b;
      bad.used = total - static_cast<int>(er_test::encode(11, &want[1022]).size());
      bad.bytes.resize(static_cast<size_t>((bad.used + 7) / 8));
      if (bad.used % 8) bad.bytes.back() &= static_cast<uint8_t>(0xFF00 >> (bad.used % 8));
      bad.put(er_test::books().at(11).code.at(16 * 17 + 16).c_str());  // the pair (16, 16)
      bad.put("00" "1111111110");                                        // signs, then the prefix
      bad.put(0, 32);
      bytes = bad.bytes;
      bytes.resize(bytes.size() + static_cast<size_t>(room), 0);
      kcmn_bsr_init(&r, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      kcmn_bsr_skip(&r, pre);
      EXPECT_EQ(olmk::aac::individual_channel_stream(kRate44k, 0, &r, &c, &ics, sig.get()), KCMN_ERR_CORRUPT)
          << "start bit " << pre;
    }
  }
}

// The conversions of the output stage on hand-made time signals.
struct Recon {
  std::unique_ptr<kaacd_work> w = std::make_unique<kaacd_work>();
  std::vector<uint8_t> buf = std::vector<uint8_t>(8 * 2048 * 3);
  kcmn_pcm_out out;
  std::vector<int32_t> run(std::vector<std::vector<int32_t>> chans, uint32_t fmt, uint32_t mode, int shift = 9) {
    std::memset(w.get(), 0, sizeof(kaacd_work));
    w->out_shift = shift;
    int32_t n = 8;
    for (size_t c = 0; c < chans.size(); ++c) {
      chans[c].resize(8, 0);
      std::memcpy(w->sig[c], chans[c].data(), 8 * sizeof(int32_t));
    }
    kaacd_cfg cfg = aac_test::make_cfg(1, mode, fmt);
    const uint8_t map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::memset(&out, 0, sizeof out);
    out.buf[0] = buf.data();
    int32_t ch = static_cast<int32_t>(chans.size());
    EXPECT_EQ(olmk::aac::write_pcm(n, 48000, &cfg, map, nullptr, w.get(), &out, &ch), 0);
    std::vector<uint8_t> bytes(buf.begin(), buf.begin() + out.bytes[0]);
    return aac_test::unpack(bytes, out.bits);
  }
};

TEST(AacOutputStage, RoundingAndSaturation) {
  Recon r;
  // Rounding is symmetric: halves go away from zero for both signs.
  const std::vector<int32_t> x16 = {1 << 24, 256, 255, 0, -1, -256, -255, -768};
  const std::vector<int32_t> e16 = {32767, 1, 0, 0, 0, -1, 0, -2};
  EXPECT_EQ(r.run({x16}, 0, 0), e16);
  const std::vector<int32_t> x8 = {65535, 65536, -65536, -65535, 1 << 30, -(1 << 30), 0, 0};
  const std::vector<int32_t> e8 = {0, 1, -1, 0, 127, -128, 0, 0};
  EXPECT_EQ(r.run({x8}, 1, 0), e8);
  const std::vector<int32_t> x24 = {3, -3, 1 << 24, -(1 << 25), 1, -1, 0, 0};
  const std::vector<int32_t> e24 = {2, -2, 8388607, -8388608, 1, -1, 0, 0};
  EXPECT_EQ(r.run({x24}, 3, 0), e24);
  const std::vector<int32_t> e24s2 = {192, -192, 8388607, -8388608, 64, -64, 0, 0};  // shift 2: times 64
  EXPECT_EQ(r.run({x24}, 3, 0, 2), e24s2);
  int16_t o[16];
  int32_t in[16] = {-1, -256, -257, 256, 255, -512, 511, -511};
  kaacd_output_to_pcm_16bitv2(8, in, o, 9);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], -1);
  EXPECT_EQ(o[5], -1);
  EXPECT_EQ(o[6], 1);
  EXPECT_EQ(o[7], -1);
}

TEST(AacOutputStage, StereoToMono) {
  Recon r;
  // Packed 16-bit values L, R: 3, 4 -> 4; -3, -4 -> -3; -1, 0 -> 0.
  const std::vector<int32_t> l = {3 * 512, -3 * 512, -1 * 512}, rr = {4 * 512, -4 * 512, 0};
  const std::vector<int32_t> mono = r.run({l, rr}, 0, 1);
  EXPECT_EQ(mono[0], 4);
  EXPECT_EQ(mono[1], -3);
  EXPECT_EQ(mono[2], 0);
  const std::vector<int32_t> l24 = {256}, r24 = {256};  // 24-bit 128 each: low byte above 0x7F
  EXPECT_EQ(r.run({l24, r24}, 3, 1)[0], 128);
}

// With eight channels (C, Lc, Rc, L, R, Ls, Rs, LFE) the stereo mix takes
// the outer front pair as L and R, not the first two buffers.
TEST(AacOutputStage, EightChannelMixUsesTheOutputOrder) {
  Recon r;
  std::vector<std::vector<int32_t>> ch(8, std::vector<int32_t>(8, 0));
  ch[3][0] = 1000 * 512;  // L
  ch[4][0] = -2000 * 512; // R
  ch[7][0] = 30000 * 512; // LFE: dropped
  const std::vector<int32_t> st = r.run(ch, 0, 2);
  ASSERT_EQ(st.size(), 16u);
  EXPECT_EQ(st[0], 1000);
  EXPECT_EQ(st[1], -2000);
}

// Two channels to interleaved 16-bit PCM (the stereo case's own pass) give
// what the planar layout gives, sample for sample: rounding both ways,
// saturation, the SBR fraction bits, blocks longer than the pass's chunks.
TEST(AacOutputStage, StereoInterleavedMatchesPlanar) {
  auto w = std::make_unique<kaacd_work>();
  std::mt19937 rng(7);
  for (int fraction = 0; fraction < 2; ++fraction) {
    for (int shift : {9, 7, 2}) {
      for (int32_t n : {2048, 1024, 513, 1}) {
        std::memset(w.get(), 0, sizeof(kaacd_work));
        for (int c = 0; c < 2; ++c)
          for (int32_t i = 0; i < n; ++i) {
            const uint32_t u = rng();
            w->sig[c][i] = i % 7 == 0 ? static_cast<int32_t>(u) : static_cast<int32_t>(u) >> (u % 20);
          }
        w->sig[0][0] = INT32_MIN;
        w->sig[1][0] = INT32_MAX;
        std::vector<int32_t> keep[2] = {std::vector<int32_t>(w->sig[0], w->sig[0] + n),
                                        std::vector<int32_t>(w->sig[1], w->sig[1] + n)};
        const uint8_t map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        std::vector<int16_t> il(2 * static_cast<size_t>(n) + 1), pl0(static_cast<size_t>(n)), pl1(pl0.size());
        kcmn_pcm_out out;
        std::memset(&out, 0, sizeof out);
        out.buf[0] = reinterpret_cast<uint8_t *>(il.data()) + 2;  // any alignment
        kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
        int32_t ch = 2;
        w->out_shift = shift;
        w->sbr_fraction = static_cast<uint8_t>(fraction);
        ASSERT_EQ(olmk::aac::write_pcm(n, 48000, &cfg, map, nullptr, w.get(), &out, &ch), 0);
        ASSERT_EQ(out.count[0], 2u * static_cast<uint32_t>(n));
        ASSERT_EQ(out.bytes[0], 4u * static_cast<uint32_t>(n));
        ASSERT_EQ(out.bits, 16u);
        std::vector<int16_t> inter(2 * static_cast<size_t>(n));
        std::memcpy(inter.data(), static_cast<uint8_t *>(out.buf[0]), inter.size() * 2);

        for (int c = 0; c < 2; ++c) std::memcpy(w->sig[c], keep[c].data(), keep[c].size() * sizeof(int32_t));
        std::memset(&out, 0, sizeof out);
        out.buf[0] = pl0.data();
        out.buf[1] = pl1.data();
        cfg = aac_test::make_cfg(0, 0, 0);
        ch = 2;
        ASSERT_EQ(olmk::aac::write_pcm(n, 48000, &cfg, map, nullptr, w.get(), &out, &ch), 0);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(inter[2 * i], pl0[i]) << "fraction " << fraction << " shift " << shift << " n " << n << " i " << i;
          ASSERT_EQ(inter[2 * i + 1], pl1[i]) << "fraction " << fraction << " shift " << shift << " n " << n << " i " << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Element look-up of later frames: by id and tag over the learnt list.
TEST(AacSyntax, ElementLookUp) {
  kaac_init();
  kaacd_cfg c = aac_test::make_cfg(1, 0, 0);
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  ASSERT_NE(h, nullptr);
  h->map_built = 1;
  h->ref_ch = 2;
  h->elem[0] = {KAACD_ID_SCE, 1, 0, 0};
  h->elem[1] = {KAACD_ID_SCE, 0, 1, 0};
  h->elem[2] = {KAACD_ID_CCE, 4, 0, 0};
  h->elem[3] = {KAACD_ID_END, 0, 0, 0};
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_SCE, 0, 0, 0, h), 1);
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_SCE, 1, 0, 0, h), 0);
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_CCE, 4, 0, 0, h), 0) << "a coupling channel after the channels";
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_LFE, 0, 0, 0, h), KCMN_ERR_SYNTAX) << "LFE and SCE are distinct";
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_SCE, 2, 0, 0, h), KCMN_ERR_SYNTAX);
  for (auto &e : h->elem) e = {KAACD_ID_SCE, 5, 0, 0};  // no end mark at all
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_SCE, 3, 0, 0, h), KCMN_ERR_SYNTAX);
  h->ref_ch = 0;
  EXPECT_EQ(olmk::aac::element_channel(1, KAACD_ID_SCE, 5, 0, 0, h), KCMN_ERR_SYNTAX) << "nothing to search";
  // Learning keeps the last entry for the end mark.
  h->map_built = 0;
  EXPECT_EQ(olmk::aac::element_channel(0, KAACD_ID_SCE, 0, 8, 7, h), 7);
  EXPECT_EQ(olmk::aac::element_channel(0, KAACD_ID_SCE, 0, 9, 7, h), KCMN_ERR_SYNTAX);
  kaacd_delete(h);
}

}  // namespace

namespace {

// AudioSpecificConfig fields as the handle keeps them.
TEST(AacConfig, AudioSpecificConfigFields) {
  struct Case {
    const char *what;
    std::vector<uint8_t> asc;
    int32_t object_type, rate, chan_cfg, frame_len;
    uint32_t tool_flags;
    uint8_t sbr_on;
  } cases[] = {
      {"LC 44.1 kHz stereo", {0x12, 0x10}, 2, 44100, 2, 1024, KAACD_TF_GAIN_CONTROL, 0},
      // 5 (SBR) at 22.05 kHz wrapping 2: extension index 3, inner type 2.
      {"SBR wrapper of LC", {0x2B, 0x91, 0x88}, 2, 22050, 2, 1024, KAACD_TF_GAIN_CONTROL, 0},
      {"LTP", {0x22, 0x10}, 4, 44100, 2, 1024, KAACD_TF_GAIN_CONTROL, 0},
      // Index 15 with an explicit rate of 37800 Hz, mono.
      {"explicit rate", {0x17, 0x80, 0x49, 0xD4, 0x08}, 2, 37800, 1, 1024, KAACD_TF_GAIN_CONTROL, 0},
      // ER AAC LD 48 kHz mono, frameLengthFlag 1, extensionFlag 0.
      {"LD 480", {0xB9, 0x8C}, 23, 48000, 1, 480, KAACD_TF_LD | KAACD_TF_FRAME_LEN, 0},
      // ER AAC LD with all three resilience flags.
      {"LD resilience", {0xB9, 0x89, 0xE0}, 23, 48000, 1, 512,
       KAACD_TF_LD | KAACD_TF_SECTION_RES | KAACD_TF_SCF_RES | KAACD_TF_SPECTRAL_RES, 0},
  };
  kaac_init();
  for (const auto &c : cases) {
    kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
    kaacd_hdl *h = kaacd_create(&cfg, nullptr);
    ASSERT_EQ(kaacd_decode_asi(h, c.asc.data(), static_cast<uint32_t>(c.asc.size())), 0);
    EXPECT_EQ(h->object_type, c.object_type) << c.what;
    EXPECT_EQ(h->sample_rate, c.rate) << c.what;
    EXPECT_EQ(h->cfg.sample_rate, static_cast<uint32_t>(c.rate)) << c.what;
    EXPECT_EQ(h->channel_config, c.chan_cfg) << c.what;
    EXPECT_EQ(h->cfg.channels, static_cast<uint32_t>(c.chan_cfg)) << c.what;
    EXPECT_EQ(h->frame_len, c.frame_len) << c.what;
    EXPECT_EQ(h->tool_flags, c.tool_flags) << c.what;
    EXPECT_EQ(h->work->ch[7].tool_flags, c.tool_flags) << c.what;
    EXPECT_EQ(h->sbr->tool_flags, c.tool_flags) << c.what;
    EXPECT_EQ(h->sbr_on, c.sbr_on) << c.what;
    EXPECT_EQ(h->ps_on, 0) << c.what;
    EXPECT_EQ(h->ep_config, -1) << c.what;
    kaacd_delete(h);
  }
  // Refused configurations leave the handle's own: 31 + escape 10 = 42 has
  // no syntax of its own; rate index 13 names no rate; LC has no 960-sample frames.
  const struct {
    const char *what;
    std::vector<uint8_t> asc;
    int rc;
  } refused[] = {{"escaped object type 42", {0xF9, 0x48, 0x40}, KCMN_ERR_UNSUPPORTED},
                 {"LC with frameLengthFlag", {0x12, 0x14}, KCMN_ERR_UNSUPPORTED},
                 {"rate index 13", {0x16, 0x88}, KCMN_ERR_SYNTAX}};
  for (const auto &c : refused) {
    kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
    cfg.sample_rate = 32000;
    kaacd_hdl *h = kaacd_create(&cfg, nullptr);
    EXPECT_EQ(kaacd_decode_asi(h, c.asc.data(), static_cast<uint32_t>(c.asc.size())), c.rc) << c.what;
    EXPECT_EQ(h->object_type, 2) << c.what;
    EXPECT_EQ(h->cfg.sample_rate, 32000u) << c.what;
    uint8_t au[1] = {0xE0};
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = au;
    in.size = 1;
    kaacd_stream_info si;
    EXPECT_EQ(kaacd_info(h, &in, &si), c.rc) << c.what << ": info refuses what the configuration refused";
    kaacd_delete(h);
  }
}

}  // namespace
