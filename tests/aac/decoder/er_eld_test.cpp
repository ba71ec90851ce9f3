// ER AAC ELD inverse filter bank against the low-delay synthesis filter bank
// computed in double precision: a cosine-modulated transform of 4L samples
// per frame, windowed by the ELD synthesis window (the plain window of the
// shared tables, not the factored one the decoder multiplies) and overlapped
// over four frames. Both frame lengths, the start from a cleared state and
// the fading out of the state, and hand-made ELD frames end to end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "aac/aac_util.h"
#include "aac/decoder/aacd_records.h"
#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/eld.h"

namespace {

using namespace aac_test;

// The ELD synthesis window of 4L taps (zero past the stored ones).
std::vector<double> eld_window(int L) {
  std::vector<double> e(static_cast<size_t>(4 * L), 0.0);
  FILE *f = std::fopen(olmk_test::tables("aac/eld_windows.txt").c_str(), "r");
  if (!f) return {};
  char line[256];
  const std::string want = "table eld_window_" + std::to_string(L) + " ";
  bool in = false;
  size_t got = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "table", 5) == 0) {
      in = std::strncmp(line, want.c_str(), want.size()) == 0;
      continue;
    }
    int k;
    double v;
    if (in && std::sscanf(line, "%d %lf", &k, &v) == 2 && k >= 0 && k < 4 * L) {
      e[static_cast<size_t>(k)] = v;
      ++got;
    }
  }
  std::fclose(f);
  if (got != static_cast<size_t>(4 * L - L / 4)) return {};
  return e;
}

// Double-precision reference: keeps the last four spectra and forms
// out[n] = -1/L sum_m e[n + mL] V_{t-m}(n + mL - L/4), where V(m) is the
// cosine sum of a spectrum at time index m.
struct EldReference {
  int L;
  std::vector<double> e;
  std::vector<std::vector<double>> hist;  // newest first
  explicit EldReference(int l) : L(l), e(eld_window(l)), hist(4, std::vector<double>(static_cast<size_t>(l), 0.0)) {}
  std::vector<double> frame(const std::vector<int32_t> &x) {
    hist.pop_back();
    hist.insert(hist.begin(), std::vector<double>(x.begin(), x.end()));
    std::vector<double> out(static_cast<size_t>(L), 0.0);
    for (int n = 0; n < L; ++n) {
      double acc = 0;
      for (int m = 0; m < 4; ++m) {
        const double wv = e[static_cast<size_t>(n + m * L)];
        if (wv == 0) continue;
        const int t = n + m * L - L / 4;
        double v = 0;
        for (int k = 0; k < L; ++k) v += hist[static_cast<size_t>(m)][static_cast<size_t>(k)] * std::cos(M_PI / L * (k + 0.5) * (t + 0.5));
        acc += wv * v;
      }
      out[static_cast<size_t>(n)] = -acc / L;
    }
    return out;
  }
};

std::vector<uint8_t> eld_asc(bool f480, int channel_config) {
  Bits b;
  b.put(31, 5);  // audioObjectType escape: 32 + 7 = 39
  b.put(7, 6);
  b.put(3, 4);   // 48 kHz
  b.put(static_cast<uint32_t>(channel_config), 4);
  b.put(f480 ? 1 : 0, 1);
  b.put(0, 3);   // no section, scale factor or spectral resilience
  b.put(0, 1);   // no low-delay SBR
  b.put(0, 4);   // ELDEXT_TERM
  return b.bytes;
}

kaacd_hdl *open_eld(bool f480, int channel_config) {
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  if (!h) return nullptr;
  const auto asc = eld_asc(f480, channel_config);
  if (kaacd_decode_asi(h, asc.data(), static_cast<uint32_t>(asc.size())) != 0) {
    kaacd_delete(h);
    return nullptr;
  }
  return h;
}

// Spectra of a few frames: random lines of a few thousand units (the size
// of real reconstructed spectra) followed by silent frames.
std::vector<std::vector<int32_t>> spectra(int L, int loud, int quiet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-60000, 60000);
  std::vector<std::vector<int32_t>> s;
  for (int f = 0; f < loud + quiet; ++f) {
    std::vector<int32_t> x(static_cast<size_t>(L), 0);
    if (f < loud)
      for (int k = 0; k < L; ++k) x[static_cast<size_t>(k)] = k < L / 2 ? d(rng) : d(rng) / 16;
    s.push_back(x);
  }
  return s;
}

TEST(ErEldFilterBank, FramesFollowTheLowDelaySynthesisBank) {
  for (bool f480 : {false, true}) {
    const int L = f480 ? 480 : 512;
    kaacd_hdl *h = open_eld(f480, 2);
    ASSERT_NE(h, nullptr);
    EldReference ref(L);
    ASSERT_FALSE(ref.e.empty());
    EldReference ref2(L);
    const auto s = spectra(L, 3, 4, 7u + static_cast<uint32_t>(L));
    const auto s2 = spectra(L, 2, 5, 99u);
    for (size_t f = 0; f < s.size(); ++f) {
      kaacd_work *w = h->work;
      std::memcpy(w->sig[0], s[f].data(), sizeof(int32_t) * static_cast<size_t>(L));
      std::memcpy(w->sig[1], s2[f].data(), sizeof(int32_t) * static_cast<size_t>(L));
      olmk::aac::inverse_filter_bank_eld(2, h, w);
      const auto want = ref.frame(s[f]);
      const auto want2 = ref2.frame(s2[f]);
      double worst = 0, peak = 0;
      for (int n = 0; n < L; ++n) {
        // Without SBR the bank's output is at four times the PCM scale.
        worst = std::fmax(worst, std::fabs(w->sig[0][n] / 4.0 - want[static_cast<size_t>(n)]));
        worst = std::fmax(worst, std::fabs(w->sig[1][n] / 4.0 - want2[static_cast<size_t>(n)]));
        peak = std::fmax(peak, std::fabs(want[static_cast<size_t>(n)]));
      }
      // A few PCM steps against outputs of several thousand: the error of
      // the Q31 products and of the truncating shifts (once up to 10, when
      // the window kept only steps of 2 and 4 over parts of the frame).
      EXPECT_LT(worst, 3.0) << "L " << L << " frame " << f;
      if (f < 3) {
        EXPECT_GT(peak, 2000) << "L " << L << " frame " << f;
      }
      if (f == 6) {
        // The fourth frame after the last spectrum: nothing is left in the state.
        for (int n = 0; n < L; ++n) EXPECT_EQ(w->sig[0][n], 0) << n;
      }
    }
    kaacd_delete(h);
  }
}

TEST(ErEldFilterBank, DctFourGainIsAnEighthAndAQuarter) {
  for (int L : {512, 480}) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> d(-(1 << 20), 1 << 20);
    std::vector<int32_t> x(static_cast<size_t>(L));
    for (auto &v : x) v = d(rng);
    std::vector<int32_t> y = x;
    if (L == 512)
      olmk::aac::eld_dct4_512(y.data());
    else
      olmk::aac::eld_dct4_480(y.data());
    const double g = L == 512 ? 1.0 / 8 : 1.0 / 4;
    double worst = 0, peak = 0;
    for (int k = 0; k < L; ++k) {
      double u = 0;
      for (int n = 0; n < L; ++n) u += x[static_cast<size_t>(n)] * std::cos(M_PI / L * (n + 0.5) * (k + 0.5));
      worst = std::fmax(worst, std::fabs(y[static_cast<size_t>(k)] - g * u));
      peak = std::fmax(peak, std::fabs(g * u));
    }
    EXPECT_LT(worst, 4e-5 * peak) << L;  // about 90 dB: truncating Q31 stages
    EXPECT_GT(peak, 1e6);
  }
}

TEST(ErEldFilterBank, TablesHoldTheirStatedLayout) {
  struct Case {
    const int32_t *w;
    int L;
    int32_t first[6], lo, hi;
  } cases[] = {
      {kaac_tbl_eld512_win, 512, {-624327488, -1074044799, -1256116607, 175419680, -1382501247, -699042624},
       -2146877952, 1838180874},
      {kaac_tbl_eld480_win, 480, {-623712576, -1074365951, -1261001855, 174096928, -1372799487, -702743488},
       -2146236032, 1835547520},
  };
  for (const auto &c : cases) {
    const int h = c.L / 2;
    // Sections L/2 and L are exact to one step; the later ones were derived
    // from an 8-digit window and differ by up to a few hundred steps.
    const int tol[6] = {1, 1, 1, 300, 300, 300};
    const int start[6] = {0, h, 2 * h, 3 * h, 4 * h, 5 * h};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.w[start[i]], c.first[i], tol[i]) << c.L << " section " << i;
    for (int j = c.L / 4; j < h; ++j) EXPECT_EQ(c.w[j], 0) << j;
    int32_t lo = c.w[0], hi = c.w[0];
    for (int j = 0; j < 3 * c.L; ++j) {
      lo = std::min(lo, c.w[j]);
      hi = std::max(hi, c.w[j]);
    }
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
  for (int n = 0; n < 256; ++n) {
    EXPECT_NEAR(olmk::aac::dct512_prefac_re[n], 2147483648.0 * std::cos(M_PI * (2 * n + 1) / 2048), 1.0);
    EXPECT_NEAR(olmk::aac::dct512_prefac_im[n], 2147483648.0 * std::sin(M_PI * (2 * n + 1) / 2048), 1.0);
  }
  for (int n = 0; n < 240; ++n)
    EXPECT_NEAR(olmk::aac::dct480_prefac_im[n], 2147483648.0 * std::sin(M_PI * (2 * n + 1) / 1920), 1.0);
  EXPECT_EQ(olmk::aac::dct512_postfac_re[0], 2147483647);
  EXPECT_EQ(olmk::aac::dct480_postfac_im[120], 1518500250);
}

// One ELD SCE: max_sfb 1, band 0 (4 lines) of codebook 1 holding (1, 0, 0, 0)
// at scale factor 160, so line 0 is 2^15; or an empty frame.
std::vector<uint8_t> eld_frame(bool loud) {
  Bits b;
  b.put(160, 8);           // global_gain
  b.put(loud ? 1 : 0, 6);  // max_sfb
  if (loud) {
    b.put(1, 4);           // section: codebook 1, one band
    b.put(1, 5);
  }
  if (loud) b.put("0");    // scale factor delta 0
  b.put(0, 1);             // tns_data_present
  if (loud) b.put("10000");  // codebook 1 index 67: (1, 0, 0, 0)
  return b.bytes;
}

TEST(ErEldFilterBank, HandMadeFramesDecodeEndToEnd) {
  for (bool f480 : {false, true}) {
    const int L = f480 ? 480 : 512;
    kaacd_hdl *h = open_eld(f480, 1);
    ASSERT_NE(h, nullptr);
    EldReference ref(L);
    for (int f = 0; f < 5; ++f) {
      const auto au = eld_frame(f == 0);
      std::vector<uint8_t> pcm(8 * 2048 * 3);
      kcmn_bs_in in;
      std::memset(&in, 0, sizeof in);
      in.data = const_cast<uint8_t *>(au.data());
      in.size = static_cast<int32_t>(au.size());
      kcmn_pcm_out out;
      std::memset(&out, 0, sizeof out);
      out.buf[0] = pcm.data();
      kcmn_frame_info fi;
      std::memset(&fi, 0, sizeof fi);
      ASSERT_EQ(kaacd_decode(h, &in, &out, &fi), 0) << "L " << L << " frame " << f;
      ASSERT_EQ(out.count[0], static_cast<uint32_t>(L));
      EXPECT_EQ(fi.consumed, au.size());
      const auto got = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
      std::vector<int32_t> x(static_cast<size_t>(L), 0);
      if (f == 0) x[0] = 32768;
      const auto want = ref.frame(x);
      double worst = 0, peak = 0;
      for (int n = 0; n < L; ++n) {
        worst = std::fmax(worst, std::fabs(got[static_cast<size_t>(n)] - want[static_cast<size_t>(n)]));
        peak = std::fmax(peak, std::fabs(want[static_cast<size_t>(n)]));
      }
      // The time signal has no fraction bits: each truncation costs up to a
      // PCM step, and four frames' worth of them add up.
      EXPECT_LT(worst, 6.0) << "L " << L << " frame " << f;
      if (f < 2) {
        EXPECT_GT(peak, 10) << "L " << L << " frame " << f;
      }
      if (f == 4) {
        EXPECT_EQ(peak, 0.0);
      }
    }
    kaacd_delete(h);
  }
}

}  // namespace
