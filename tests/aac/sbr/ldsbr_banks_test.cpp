// Low-delay SBR QMF banks against a double-precision form of the same
// filter banks: the 320-tap windowed complex analysis and the 640-tap
// windowed complex synthesis, each as a direct sum. Also the DCT-IV/DST-IV
// pairs under them, the window tables against the shared tables, and the
// slot bookkeeping (history rows, untouched high bands, 15-slot frames).
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aac/decoder/aacd_records.h"
#include "aac/sbr/ldqmf.h"
#include "aac/sbr/sbr.h"
#include "support/test_support.h"

namespace {

using cd = std::complex<double>;

// One channel's fixed-point state for a test. The context holds plain pointers into ana and syn,
// so those vectors must live as long as it does and must not be resized. Everything starts at
// zero, the same start as RefAnalysis and RefSynthesis, so fixed-point and direct results can be
// compared from the first slot on.
struct Ctx {
  std::unique_ptr<kaacd_sbr_ctx> sbr{new kaacd_sbr_ctx()};
  std::unique_ptr<kaacd_sbr_data> sd{new kaacd_sbr_data()};
  std::vector<int32_t> ana = std::vector<int32_t>(8 * 640), syn = std::vector<int32_t>(8 * 2560);
  explicit Ctx(int slots = 16) {
    sbr->ana_delay = ana.data();
    sbr->synth_delay = syn.data();
    // Sets how many slots the banks handle per call: 16 for 512 core samples, 15 for 480, at 32
    // samples a slot.
    sbr->qmf_slots = slots;
  }
};

// Direct analysis: X(k) = 1/256 sum_n u(n) e^(-i pi (k + 1/2)(2n - 31) / 64)
// with u(n) = sum_j wa(n + 64j) x(n + 64j) over the last 320 samples.
struct RefAnalysis {
  // Oldest sample first: hist[0] is 319 samples older than hist[319]. It carries over between
  // calls, so slots must be fed in time order and once each.
  std::vector<double> hist = std::vector<double>(320, 0.0);
  std::vector<cd> slot(const int32_t *in32) {
    hist.erase(hist.begin(), hist.begin() + 32);
    for (int k = 0; k < 32; ++k) hist.push_back(in32[k]);
    double u[64];
    for (int n = 0; n < 64; ++n) {
      u[n] = 0;
      // Folds the 320 windowed samples into 64 sums. That is enough because the exponential below
      // changes only its sign when n moves by 64. For n = 3 the taps are 3, 67, 131, 195 and 259.
      for (int j = 0; j < 5; ++j) u[n] += kaac_sbrld_qmf_win320tbl[n + 64 * j] * hist[static_cast<size_t>(n + 64 * j)];
    }
    std::vector<cd> X(32);
    for (int k = 0; k < 32; ++k) {
      cd acc = 0;
      for (int n = 0; n < 64; ++n) acc += u[n] * std::polar(1.0, -M_PI * (k + 0.5) * (2 * n - 31) / 64);
      X[static_cast<size_t>(k)] = acc / 256.0;
    }
    return X;
  }
};

// Direct synthesis: v(m) = 1/128 Re sum_k X(k) e^(i pi (k + 1/2)(2m - 63) / 128),
// out(n) = sum_j W(320 + 5t + j) v_{l-8+2j}(n) / 2^16 + W(5t + j) v_{l-9+2j}(64 + n) / 2^16.
struct RefSynthesis {
  std::vector<std::vector<double>> v = std::vector<std::vector<double>>(10, std::vector<double>(128, 0.0));  // newest first
  std::vector<double> slot(const std::vector<cd> &X) {
    // Drop the oldest row and, once computed, put the new one in front before the output sum: that
    // sum reads row 0 at j = 4, so it needs the current slot.
    v.pop_back();
    std::vector<double> cur(128);
    for (int m = 0; m < 128; ++m) {
      cd acc = 0;
      for (int k = 0; k < 64; ++k) acc += X[static_cast<size_t>(k)] * std::polar(1.0, M_PI * (k + 0.5) * (2 * m - 63) / 128);
      cur[static_cast<size_t>(m)] = acc.real() / 128.0;
    }
    v.insert(v.begin(), cur);
    std::vector<double> out(64, 0.0);
    const int32_t *W = kaac_sbrld_qmf_win640tbl;
    for (int n = 0; n < 64; ++n) {
      // The window table runs backwards over the output samples. For n = 0, t is 63: W[635..639]
      // weight v[8], v[6], v[4], v[2], v[0] at position 0, and W[315..319] weight v[9], v[7],
      // v[5], v[3], v[1] at position 64.
      const int t = 63 - n;
      for (int j = 0; j < 5; ++j) {
        out[static_cast<size_t>(n)] += W[320 + 5 * t + j] * v[static_cast<size_t>(8 - 2 * j)][static_cast<size_t>(n)] / 65536.0;
        out[static_cast<size_t>(n)] += W[5 * t + j] * v[static_cast<size_t>(9 - 2 * j)][static_cast<size_t>(64 + n)] / 65536.0;
      }
    }
    return out;
  }
};

// Reads the text file into one vector per "table" line. The index on a number line is parsed but
// ignored, so values keep their file order; lines of neither form are skipped. If the file can't
// be opened the map is empty, and the caller's size checks then fail.
std::map<std::string, std::vector<int32_t>> shared_windows() {
  std::map<std::string, std::vector<int32_t>> t;
  FILE *f = std::fopen(olmk_test::tables("aac/ldsbr_windows.txt").c_str(), "r");
  if (!f) return t;
  char line[256], name[64];
  std::string cur;
  while (std::fgets(line, sizeof line, f)) {
    int k, v;
    if (std::sscanf(line, "table %63s", name) == 1)
      cur = name;
    else if (std::sscanf(line, "%d %d", &k, &v) == 2)
      t[cur].push_back(v);
  }
  std::fclose(f);
  return t;
}

TEST(LdSbrTables, WindowsAreTheSharedOnesInBankOrder) {
  auto t = shared_windows();
  // operator[] adds an empty vector for a missing name, so these assertions also catch absent
  // tables and must come before any indexing below. The two spec_order tables are checked for
  // length only.
  ASSERT_EQ(t["ldsbr_win320_spec_order"].size(), 320u);
  ASSERT_EQ(t["ldsbr_win640_spec_order"].size(), 640u);
  ASSERT_EQ(t["ldsbr_qmf_320"].size(), 320u);
  ASSERT_EQ(t["ldsbr_qmf_640"].size(), 640u);
  const auto &c320 = t["ldsbr_qmf_320"], &c640 = t["ldsbr_qmf_640"];
  // The analysis window is the shared one reversed, to fit a history kept oldest first: entry 0
  // equals shared entry 319.
  for (int n = 0; n < 320; ++n) EXPECT_EQ(kaac_sbrld_qmf_win320tbl[n], c320[static_cast<size_t>(319 - n)]) << n;
  for (int n = 0; n < 64; ++n)
    for (int j = 0; j < 5; ++j) {
      const int tt = 63 - n;
      // Block b of 64 shared coefficients belongs to the slot that is b slots old, as in
      // RefSynthesis: odd blocks fill the first half of the table, even blocks the second. For n =
      // 0 and j = 0, entry 315 is shared entry 576 and entry 635 is shared entry 512.
      EXPECT_EQ(kaac_sbrld_qmf_win640tbl[5 * tt + j], c640[static_cast<size_t>(n + 64 * (9 - 2 * j))]);
      EXPECT_EQ(kaac_sbrld_qmf_win640tbl[320 + 5 * tt + j], c640[static_cast<size_t>(n + 64 * (8 - 2 * j))]);
    }
  // Literal values pin the tables independently of the text file, so a change made to both alike
  // still shows.
  EXPECT_EQ(kaac_sbrld_qmf_win320tbl[62], -1);
  EXPECT_EQ(kaac_sbrld_qmf_win320tbl[256], 8543);
  EXPECT_EQ(kaac_sbrld_qmf_win320tbl[319], 285);
  const int32_t s0[5] = {0, 0, -20, 147, 8403}, s320[5] = {0, -1, -63, 2087, 16265};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kaac_sbrld_qmf_win640tbl[i], s0[i]);
    EXPECT_EQ(kaac_sbrld_qmf_win640tbl[320 + i], s320[i]);
  }
  // These angles are odd multiples of pi/4, so each entry is about 23170 in size and only the
  // signs vary, with period four: the 32-band cosines go -, +, +, - and the sines +, +, -, -.
  for (int k = 0; k < 32; ++k) {
    EXPECT_NEAR(kaac_sbrld_qmf_cos32tbl[k], 32768 * std::cos(3 * M_PI / 4 - k * M_PI / 2), 1.0);
    EXPECT_NEAR(kaac_sbrld_qmf_sin32tbl[k], 32768 * std::sin(3 * M_PI / 4 - k * M_PI / 2), 1.0);
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(kaac_sbrld_qmf_cos64tbl[k], 32768 * std::cos((2 * k + 1) * M_PI / 4), 1.0);
    EXPECT_NEAR(kaac_sbrld_qmf_sin64tbl[k], 32768 * std::sin((2 * k + 1) * M_PI / 4), 1.0);
  }
  // The pair for angle 0 stands alone in front. Its cosine would be 2^31, one more than int32_t
  // holds, so it is stored as the largest value.
  EXPECT_EQ(olmk::aac::dct64_postfac_re_im[0], 0x7FFFFFFF);
  EXPECT_EQ(olmk::aac::dct64_postfac_re_im[1], 0);
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 4; ++i) {
      // After that pair come groups of four cosines followed by four sines. For g = 1 and i = 2, k
      // is 7, with its cosine at index 12 and its sine at index 16.
      const int k = 4 * g + i + 1;
      EXPECT_NEAR(olmk::aac::dct64_postfac_re_im[2 + 8 * g + i], 2147483648.0 * std::cos(k * M_PI / 64), 1.0);
      EXPECT_NEAR(olmk::aac::dct64_postfac_re_im[6 + 8 * g + i], 2147483648.0 * std::sin(k * M_PI / 64), 1.0);
    }
  for (int k = 0; k < 32; ++k)
    EXPECT_NEAR(olmk::aac::dct64_prefac_im[k], 2147483648.0 * std::sin((2 * k + 1) * M_PI / 256), 1.0);
}

// Unscaled DCT-IV, or DST-IV when sine is true, as a direct sum whose length is that of x. The
// fixed-point transforms divide by N, so callers must do the same to this result.
double dct4(const std::vector<int32_t> &x, int k, bool sine) {
  const size_t N = x.size();
  double acc = 0;
  for (size_t n = 0; n < N; ++n) {
    const double a = M_PI * (n + 0.5) * (k + 0.5) / static_cast<double>(N);
    acc += x[n] * (sine ? std::sin(a) : std::cos(a));
  }
  return acc;
}

// Basis vectors come out as one line; random input follows the direct sums.
TEST(LdSbrTransforms, DctAndDstFourOfBothLengths) {
  std::mt19937 rng(3);
  for (int N : {32, 64}) {
    // One call transforms both arrays in place, the DCT-IV on a and the DST-IV on b, so inputs
    // needed afterwards have to be copied first.
    auto run = [N](std::vector<int32_t> &a, std::vector<int32_t> &b) {
      if (N == 32)
        kaacd_dct4_dst4_32P(a.data(), b.data());
      else
        kaacd_dct4_dst4_64P(a.data(), b.data());
    };
    const double amp = 1 << 28;
    for (int k0 = 0; k0 < N; ++k0) {
      std::vector<int32_t> a(static_cast<size_t>(N)), b(static_cast<size_t>(N));
      for (int n = 0; n < N; ++n) {
        const double ang = M_PI * (n + 0.5) * (k0 + 0.5) / N;
        a[static_cast<size_t>(n)] = static_cast<int32_t>(std::lround(amp * std::cos(ang)));
        b[static_cast<size_t>(n)] = static_cast<int32_t>(std::lround(amp * std::sin(ang)));
      }
      run(a, b);
      // DCT-IV of its own basis vector is N/2 at that index, divided by N.
      for (int k = 0; k < N; ++k) {
        // The squared basis sums to N/2, so the expected line is 2^28 / 2 = 2^27 for both lengths.
        // The tolerance is about 537.
        const double want = k == k0 ? amp / 2 : 0.0;
        EXPECT_NEAR(a[static_cast<size_t>(k)], want, 2e-6 * amp) << N << " cos " << k0 << " at " << k;
        EXPECT_NEAR(b[static_cast<size_t>(k)], want, 2e-6 * amp) << N << " sin " << k0 << " at " << k;
      }
    }
    std::uniform_int_distribution<int32_t> d(-(1 << 29), 1 << 29);
    std::vector<int32_t> a(static_cast<size_t>(N)), b(static_cast<size_t>(N));
    for (auto &v : a) v = d(rng);
    for (auto &v : b) v = d(rng);
    auto a0 = a, b0 = b;
    run(a, b);
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(a[static_cast<size_t>(k)], dct4(a0, k, false) / N, 1e-6 * (1 << 29)) << N << " " << k;
      EXPECT_NEAR(b[static_cast<size_t>(k)], dct4(b0, k, true) / N, 1e-6 * (1 << 29)) << N << " " << k;
    }
  }
}

// Checks sign, output order and scale of the transforms on interleaved real and imaginary parts.
// With inputs up to 2^28, an output component is at most 4 * sqrt(2) * 2^28, about 1.52e9, so the
// expected values fit in 32 bits.
TEST(LdSbrTransforms, FftsAreScaledForwardDfts) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> d(-(1 << 28), 1 << 28);
  struct Case {
    int n;
    void (*f)(int32_t *);
    // The factor is not 1/N: lengths 8 and 16 share 1/4, while 32 has 1/8.
    double scale;
  } cases[] = {
      {8, olmk::aac::fft_8point, 0.25}, {16, olmk::aac::fft_16point, 0.25}, {32, olmk::aac::fft_32point, 0.125}};
  for (const auto &c : cases) {
    std::vector<int32_t> z(static_cast<size_t>(2 * c.n));
    for (auto &v : z) v = d(rng);
    const auto z0 = z;
    c.f(z.data());
    for (int k = 0; k < c.n; ++k) {
      cd acc = 0;
      for (int m = 0; m < c.n; ++m)
        acc += cd(z0[static_cast<size_t>(2 * m)], z0[static_cast<size_t>(2 * m + 1)]) * std::polar(1.0, -2 * M_PI * k * m / c.n);
      acc *= c.scale;
      EXPECT_NEAR(z[static_cast<size_t>(2 * k)], acc.real(), 8.0) << c.n << " " << k;
      EXPECT_NEAR(z[static_cast<size_t>(2 * k + 1)], acc.imag(), 8.0) << c.n << " " << k;
    }
  }
}

// Noise in the 16-bit range held in 32-bit words, which is the input level the analysis bank is
// tested at. A fixed seed keeps a failure repeatable.
std::vector<int32_t> random_pcm(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-32768, 32767);
  std::vector<int32_t> x(n);
  for (auto &v : x) v = d(rng);
  return x;
}

// Runs three frames so that the saved delay line is tested too: the window spans ten slots, so the
// first nine slots of a frame still reach into the one before.
TEST(LdSbrBanks, AnalysisFollowsTheDirectSum) {
  Ctx x;
  RefAnalysis ref;
  const auto in = random_pcm(3 * 512, 21);
  double worst = 0, peak = 0;
  for (int f = 0; f < 3; ++f) {
    kaacld_sbr_anal(0, in.data() + 512 * f, x.sbr.get(), x.sd.get());
    for (int l = 0; l < 16; ++l) {
      const auto X = ref.slot(in.data() + 512 * f + 32 * l);
      for (int k = 0; k < 32; ++k) {
        // Slot l lands in row l + 2, since rows 0 and 1 are set aside for history.
        const cd got(x.sd->qmf[l + 2][k][0], x.sd->qmf[l + 2][k][1]);
        worst = std::fmax(worst, std::abs(got - X[static_cast<size_t>(k)]));
        peak = std::fmax(peak, std::abs(X[static_cast<size_t>(k)]));
      }
    }
  }
  // A floor on the reference level, because the next bound is relative and would say little about
  // a near-silent signal.
  EXPECT_GT(peak, 1e5);
  EXPECT_LT(worst, 2e-4 * peak) << "peak " << peak;
}

// Writes random subbands straight into rows 2 to 17, so the synthesis is judged without the
// analysis. In the silent third frame the reference is still fed by earlier slots up to slot 8 and
// is zero from slot 9 on.
TEST(LdSbrBanks, SynthesisFollowsTheDirectSum) {
  Ctx x;
  RefSynthesis ref;
  std::mt19937 rng(8);
  std::uniform_int_distribution<int32_t> d(-(1 << 20), 1 << 20);
  double worst = 0, peak = 0;
  std::vector<int32_t> out(1024);
  for (int f = 0; f < 3; ++f) {
    std::vector<std::vector<cd>> X(16, std::vector<cd>(64));
    for (int l = 0; l < 16; ++l)
      for (int k = 0; k < 64; ++k) {
        // silent last frame: the partial sums still carry the earlier slots
        const int32_t re = f == 2 ? 0 : d(rng), im = f == 2 ? 0 : d(rng);
        x.sd->qmf[l + 2][k][0] = re;
        x.sd->qmf[l + 2][k][1] = im;
        X[static_cast<size_t>(l)][static_cast<size_t>(k)] = cd(re, im);
      }
    kaacld_sbr_synth(0, x.sbr.get(), x.sd.get(), out.data());
    double frame_peak = 0;
    for (int l = 0; l < 16; ++l) {
      const auto want = ref.slot(X[static_cast<size_t>(l)]);
      for (int n = 0; n < 64; ++n) {
        worst = std::fmax(worst, std::fabs(out[static_cast<size_t>(64 * l + n)] - want[static_cast<size_t>(n)]));
        frame_peak = std::fmax(frame_peak, std::fabs(want[static_cast<size_t>(n)]));
      }
    }
    if (f == 2) {
      EXPECT_GT(frame_peak, 1000) << "the state is left after a silent frame";
    }
    peak = std::fmax(peak, frame_peak);
  }
  EXPECT_GT(peak, 2e4);
  // The constant 16 leaves room for rounding that doesn't shrink with the signal.
  EXPECT_LT(worst, 2e-4 * peak + 16) << "peak " << peak;
}

// A sine through analysis and synthesis returns at twice the rate with gain 4.
TEST(LdSbrBanks, SineReconstructsAtTwiceTheRateWithGainFour) {
  for (int slots : {16, 15}) {
    Ctx x(slots);
    const int L = 32 * slots, frames = 8;
    // 1 kHz at a 24 kHz input rate, 24 samples a period; at the output it takes 48, hence w / 2
    // below.
    const double A = 8000, w = 2 * M_PI * 1000.0 / 24000.0;
    std::vector<int32_t> in(static_cast<size_t>(L * frames)), out(static_cast<size_t>(2 * L * frames));
    for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<int32_t>(std::lround(A * std::sin(w * n)));
    for (int f = 0; f < frames; ++f) {
      std::vector<int32_t> sig(in.begin() + L * f, in.begin() + L * (f + 1));
      kaacld_sbr_anal(0, sig.data(), x.sbr.get(), x.sd.get());
      kaacld_sbr_synth(0, x.sbr.get(), x.sd.get(), out.data() + 2 * L * f);
      // Copies the last two rows written, slots and slots + 1, to rows 0 and 1 ahead of the next
      // frame. A row is 64 complex values, or 128 words.
      std::memcpy(&x.sd->qmf[0][0][0], &x.sd->qmf[slots][0][0], 2 * 128 * sizeof(int32_t));
    }
    // Least-squares fit of a sine at the output rate over the settled part.
    const double w2 = w / 2;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    // Skips the start-up of the banks: two whole output frames with 16 slots, slightly more with
    // 15.
    const size_t n0 = 2048;
    for (size_t n = n0; n < out.size(); ++n) {
      const double s = std::sin(w2 * n), c = std::cos(w2 * n), y = out[n];
      ss += s * s;
      sc += s * c;
      cc += c * c;
      ys += y * s;
      yc += y * c;
    }
    // Solves the two normal equations for y = a sin + b cos. With both terms free the phase fits
    // itself, so the delay of the banks needn't be known.
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double err = 0;
    for (size_t n = n0; n < out.size(); ++n) {
      const double e = out[n] - (a * std::sin(w2 * n) + b * std::cos(w2 * n));
      err += e * e;
    }
    const double amp = std::hypot(a, b), rms_err = std::sqrt(err / static_cast<double>(out.size() - n0));
    EXPECT_NEAR(amp, 4 * A, 0.01 * 4 * A) << slots;
    // Compares the fitted sine's RMS with that of the residual. At amplitude 32000, 65 dB allows
    // an RMS error of about 12.7.
    const double snr = 20 * std::log10(amp / std::sqrt(2.0) / rms_err);
    EXPECT_GT(snr, 65.0) << slots;
    std::printf("slots %d: amplitude %.1f (want %.1f), SNR %.1f dB\n", slots, amp, 4 * A, snr);
  }
}

// An impulse at several positions in the slot, fixed point against the two
// direct sums one after the other.
TEST(LdSbrBanks, ImpulseResponsesFollowTheDirectBanks) {
  for (int pos : {0, 7, 31}) {
    Ctx x;
    RefAnalysis ra;
    RefSynthesis rs;
    double worst = 0, peak = 0;
    std::vector<int32_t> out(1024);
    for (int f = 0; f < 3; ++f) {
      std::vector<int32_t> in(512, 0);
      // The impulse falls in slot 2 of the first frame; pos = 7 gives sample 71. Ten slots of
      // analysis followed by ten of synthesis spread it over slots 2 to 20, so the second frame
      // depends on saved state and the third expects silence.
      if (f == 0) in[static_cast<size_t>(64 + pos)] = 30000;
      kaacld_sbr_anal(0, in.data(), x.sbr.get(), x.sd.get());
      kaacld_sbr_synth(0, x.sbr.get(), x.sd.get(), out.data());
      std::memcpy(&x.sd->qmf[0][0][0], &x.sd->qmf[16][0][0], 2 * 128 * sizeof(int32_t));
      for (int l = 0; l < 16; ++l) {
        auto X = ra.slot(in.data() + 32 * l);
        // The analysis yields 32 bands and the synthesis takes 64. The upper half is zero, as it
        // is in the fixed-point rows, which the analysis leaves alone there.
        X.resize(64, cd(0, 0));
        const auto want = rs.slot(X);
        for (int n = 0; n < 64; ++n) {
          worst = std::fmax(worst, std::fabs(out[static_cast<size_t>(64 * l + n)] - want[static_cast<size_t>(n)]));
          peak = std::fmax(peak, std::fabs(want[static_cast<size_t>(n)]));
        }
      }
    }
    EXPECT_GT(peak, 30000.0) << pos;
    EXPECT_LT(worst, 1e-3 * peak) << pos << " peak " << peak;
  }
}

TEST(LdSbrBanks, SlotCountsAndUntouchedRegions) {
  // A filler pattern that shows which words a call has written. With 0 slots neither bank may
  // write anything.
  constexpr int32_t kMark = 0x5A5A5A5A;
  for (int slots : {0, 15, 16}) {
    Ctx x(slots);
    int32_t *m = &x.sd->qmf[0][0][0];
    for (int i = 0; i < 40 * 128; ++i) m[i] = kMark;
    std::vector<int32_t> in = random_pcm(512, 5);
    // Longer than the 1024 samples of a full frame, so the last 76 words catch writes past the
    // end.
    std::vector<int32_t> out(1100, kMark);
    kaacld_sbr_anal(0, in.data(), x.sbr.get(), x.sd.get());
    for (int r = 0; r < 40; ++r) {
      // Rows 0 and 1 and those from slots + 2 on must keep the filler; with 15 slots, rows 2 to 16
      // are written.
      const bool written = r >= 2 && r < slots + 2;
      int changed = 0;
      for (int k = 0; k < 64; ++k) changed += x.sd->qmf[r][k][0] != kMark;
      for (int k = 32; k < 64; ++k) {
        EXPECT_EQ(x.sd->qmf[r][k][0], kMark) << "high band of row " << r;
        EXPECT_EQ(x.sd->qmf[r][k][1], kMark) << "high band of row " << r;
      }
      if (!written) {
        EXPECT_EQ(changed, 0) << "slots " << slots << " row " << r;
      } else {
        // Asks for more than half of the 32 low bands to change, rather than each one, since a
        // result could equal the filler by chance.
        EXPECT_GT(changed, 16) << "slots " << slots << " row " << r;
      }
    }
    kaacld_sbr_synth(0, x.sbr.get(), x.sd.get(), out.data());
    for (size_t n = static_cast<size_t>(64 * slots); n < out.size(); ++n) EXPECT_EQ(out[n], kMark) << slots << " " << n;
    if (slots == 0) {
      // With no slots to process, the delay lines must stay as they were too, or the next frame
      // would start from a shifted history.
      for (int32_t v : x.ana) EXPECT_EQ(v, 0);
      for (int32_t v : x.syn) EXPECT_EQ(v, 0);
    }
  }
}

// Gives two windowing routines the same input and separate copies of the state, and requires
// bit-exact agreement in output and state. Comparing the state after each slot finds a difference
// before it reaches the output.
TEST(LdSbrBanks, BothWindowingFormsAgree) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
  // The state is 576 words, 9 * 64: one partial sum for each of 64 output positions and for each
  // of the nine later slots a subband slot still affects.
  std::vector<int32_t> s1(576), s2, p(64), q(64), o1(64), o2(64);
  for (auto &v : s1) v = d(rng);
  s2 = s1;
  for (int slot = 0; slot < 12; ++slot) {
    for (auto &v : p) v = d(rng);
    for (auto &v : q) v = d(rng);
    // The returned pointer must be just past the state, wherever the routine stops writing inside
    // it.
    EXPECT_EQ(kaacd_sbrsynthqmf_windowing(s1.data(), p.data(), q.data(), o1.data()), s1.data() + 576);
    EXPECT_EQ(kaacd_sbrsynthqmf_windowing1(s2.data(), p.data(), q.data(), o2.data()), s2.data() + 576);
    ASSERT_EQ(o1, o2) << slot;
    ASSERT_EQ(s1, s2) << slot;
  }
}

}  // namespace
