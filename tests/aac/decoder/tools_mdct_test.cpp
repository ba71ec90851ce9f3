// Forward MDCT against a double-precision MDCT of the same windowed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "olmkac/exports/aac.h"

namespace {

const double kPi = 3.14159265358979323846;

// The full window of a sequence as the encoder's filter bank defines it, from
// the library's rising halves (so the test checks the transform, not the
// window's last bits).
std::vector<double> full_window(uint32_t seq, uint32_t sh1, uint32_t sh2) {
  auto lw = [](uint32_t s, int n) { return (s ? kaac_tbl_kbd_lw : kaac_tbl_sin_lw)[n] / 2147483648.0; };
  auto sw = [](uint32_t s, int n) { return (s ? kaac_tbl_kbd_sw : kaac_tbl_sin_sw)[n] / 2147483648.0; };
  if (seq == 2) {
    std::vector<double> w(256);
    for (int n = 0; n < 128; ++n) {
      w[n] = sw(sh1, n);
      w[255 - n] = sw(sh2, n);
    }
    return w;
  }
  std::vector<double> w(2048);
  // Rising half.
  for (int n = 0; n < 1024; ++n) {
    if (seq == 3) w[n] = n < 448 ? 0.0 : n < 576 ? sw(sh1, n - 448) : 1.0;
    else w[n] = lw(sh1, n);
  }
  // Falling half, indexed from the end.
  for (int n = 0; n < 1024; ++n) {
    double v;
    if (seq == 1) v = n < 448 ? 0.0 : n < 576 ? sw(sh2, n - 448) : 1.0;
    else v = lw(sh2, n);
    w[2047 - n] = v;
  }
  return w;
}

std::vector<double> ref_mdct(const std::vector<int16_t> &x, const std::vector<double> &w) {
  const int N2 = static_cast<int>(x.size()), N = N2 / 2;
  // cos(2 pi (n + n0)(k + 1/2) / 2N) = cos(2 pi (2n + N + 1)(2k + 1) / 8N)
  std::vector<double> c(8 * N);
  for (int i = 0; i < 8 * N; ++i) c[i] = std::cos(2 * kPi * i / (8.0 * N));
  std::vector<double> X(N);
  for (int k = 0; k < N; ++k) {
    double s = 0;
    for (int n = 0; n < N2; ++n) s += w[n] * x[n] * c[(int64_t{2 * n + N + 1} * (2 * k + 1)) % (8 * N)];
    X[k] = s / 4;
  }
  return X;
}

struct Signal {
  const char *name;
  int kind;  // 0 noise at full scale, 1 sine near full scale, 2 quiet noise, 3 impulse
};

std::vector<int16_t> make_input(int kind, int len, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> x(len);
  for (int n = 0; n < len; ++n) {
    switch (kind) {
      case 0: x[n] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768); break;
      case 1: x[n] = static_cast<int16_t>(std::lround(32000 * std::sin(2 * kPi * 1000.5 * n / 44100.0))); break;
      case 2: x[n] = static_cast<int16_t>(static_cast<int>(rng() % 65) - 32); break;
      default: x[n] = n == len / 3 ? 30000 : 0; break;
    }
  }
  return x;
}

TEST(ToolsMdct, MatchesDoublePrecisionForEverySequenceAndShape) {
  const Signal sigs[] = {{"noise", 0}, {"sine", 1}, {"quiet", 2}, {"impulse", 3}};
  double worst_all = 0;
  for (uint32_t seq = 0; seq < 4; ++seq) {
    const int N = seq == 2 ? 128 : 1024;
    for (uint32_t sh1 = 0; sh1 < 2; ++sh1) {
      for (uint32_t sh2 = 0; sh2 < 2; ++sh2) {
        const auto w = full_window(seq, sh1, sh2 ? 7 : 0);  // any non-zero shape means KBD
        for (const Signal &sg : sigs) {
          auto x = make_input(sg.kind, 2 * N, 17 * seq + 5 * sh1 + sh2);
          std::vector<int32_t> scratch(N + 16, 0x5a5a5a5a), out(N + 16, 0x5a5a5a5a);
          kaac_mdct(x.data(), scratch.data(), out.data(), seq, sh1, sh2 ? 7 : 0);
          const auto ref = ref_mdct(x, w);
          double worst = 0, peak = 0;
          for (int k = 0; k < N; ++k) {
            worst = std::max(worst, std::fabs(out[k] - ref[k]));
            peak = std::max(peak, std::fabs(ref[k]));
          }
          for (int k = N; k < N + 16; ++k) {
            ASSERT_EQ(out[k], 0x5a5a5a5a) << "output written past N";
            ASSERT_EQ(scratch[k], 0x5a5a5a5a) << "scratch written past N";
          }
          worst_all = std::max(worst_all, worst);
          // The FFT truncates at each of its passes and the post-rotation
          // drops 8 (long) or 11 (short) further bits, so the result lies
          // within a few units of the exact quarter-scale MDCT.
          EXPECT_LE(worst, 2.0) << "seq " << seq << " shapes " << sh1 << sh2 << " " << sg.name << " peak "
                                << peak;
        }
      }
    }
  }
  std::printf("kaac_mdct worst deviation from double precision: %.3f units\n", worst_all);
}

TEST(ToolsMdct, StartAndStopWindowsIgnoreTheirZeroQuarters) {
  auto x = make_input(0, 2048, 99);
  std::vector<int32_t> scratch(1024), a(1024), b(1024);
  // LONG_START: the last 448 samples have no influence.
  auto y = x;
  for (int n = 2048 - 448; n < 2048; ++n) y[n] = static_cast<int16_t>(-y[n] / 2);
  kaac_mdct(x.data(), scratch.data(), a.data(), 1, 0, 1);
  kaac_mdct(y.data(), scratch.data(), b.data(), 1, 0, 1);
  EXPECT_EQ(a, b);
  // LONG_STOP: the first 448 have none.
  y = x;
  for (int n = 0; n < 448; ++n) y[n] = 0;
  kaac_mdct(x.data(), scratch.data(), a.data(), 3, 1, 0);
  kaac_mdct(y.data(), scratch.data(), b.data(), 3, 1, 0);
  EXPECT_EQ(a, b);
}

TEST(ToolsMdct, TablesHoldTheirDefinitions) {
  for (int i = 0; i < 448; ++i) {
    EXPECT_EQ(kaac_tbl_stop_sin_win[i], 0);
    EXPECT_EQ(kaac_tbl_stop_kbd_win[i], 0);
    EXPECT_EQ(kaac_tbl_stop_sin_win[576 + i], 2147483016);
    EXPECT_EQ(kaac_tbl_stop_kbd_win[576 + i], 2147483647);
  }
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(kaac_tbl_stop_sin_win[448 + i], kaac_tbl_sin_sw[i]);
    EXPECT_EQ(kaac_tbl_stop_kbd_win[448 + i], kaac_tbl_kbd_sw[i]);
  }
  EXPECT_EQ(kaac_tbl_stop_sin_win[1023], kaac_tbl_sin_lw[1023]);
  const int32_t h = 5931642;  // sqrt(1/2) in Q23
  EXPECT_EQ(kaac_tbl_fftcos[0], -8388608);
  EXPECT_EQ(kaac_tbl_fftsin[0], 0);
  EXPECT_EQ(kaac_tbl_fftcos[1], 0);
  EXPECT_EQ(kaac_tbl_fftsin[1], -8388608);
  EXPECT_EQ(kaac_tbl_fftcos[2], -h);
  EXPECT_EQ(kaac_tbl_fftsin[2], -h);
  EXPECT_EQ(kaac_tbl_fftcos[3], h);
  EXPECT_EQ(kaac_tbl_fftsin[3], -h);
  for (int k = 0; k < 512; ++k) {
    const double m = std::hypot(kaac_tbl_fftcos[k], kaac_tbl_fftsin[k]) / 8388608.0;
    EXPECT_NEAR(m, 1.0, 1e-6);
    EXPECT_LE(kaac_tbl_fftsin[k], 0);  // the lower half of the circle
  }
}

}  // namespace
