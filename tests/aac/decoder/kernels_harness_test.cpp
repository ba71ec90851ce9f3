// Kernel harness for the AAC kernels: every kernel of the table, reference
// form against every form this processor runs (the selected one among
// them), over the block sizes of its contract, on seeded random data in
// guarded buffers.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/kernels.h"
#include "aac/sbr/ldqmf.h"
#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"
#include "olmkac/exports/aac.h"
#include "support/kernel_check.h"
#include "support/test_support.h"

namespace {

using olmk_test::Guarded;
using olmk_test::Rng;

// Every form this processor runs besides the reference, the selected one
// among them; the reference too where a test also holds it to a model.
std::vector<olmk::aac::KernelForms> forms_to_check(bool with_reference = false) {
  olmk::aac::KernelForms all[olmk::aac::kMaxKernelForms];
  const int n = olmk::aac::runnable_kernels(all);
  return std::vector<olmk::aac::KernelForms>(all + (with_reference ? 0 : 1), all + n);
}

// The build may keep vector forms out of the selection (to measure the
// others); the harness still checks them.
TEST(AacKernels, SelectionIsTheWidestSelectableForm) {
  const auto forms = forms_to_check(true);
  const olmk::aac::KernelForms *want = &forms.front();
  for (const auto &f : forms)
    if (f.selectable) want = &f;
  EXPECT_EQ(std::memcmp(&olmk::aac::kernels(), &want->forms, sizeof want->forms), 0)
      << "selected: not the " << want->name << " form";
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_GT(forms.size(), 1u) << "no vector form on a processor that has one";
#endif
}

int32_t sample(Rng &rng) { return rng.value(rng.next() % 4 == 0 ? 32 : static_cast<int>(rng.range(12, 30))); }

// The radix-4 pass butterfly by butterfly, group by group, as the twiddle
// layout describes it: the model the portable form's loop order is held to.
int32_t round_hi(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b + (int64_t{1} << 31)) >> 32);
}
void rad4_pass_model(int32_t *x, int m, int len, const int32_t *tw) {
  const int q = len / 4, lanes = q >= 4 ? 4 : q;
  auto turn = [](int32_t &re, int32_t &im, int32_t c, int32_t s) {
    const uint32_t r = static_cast<uint32_t>(round_hi(im, s)) + static_cast<uint32_t>(round_hi(re, c));
    const uint32_t i = static_cast<uint32_t>(round_hi(im, c)) - static_cast<uint32_t>(round_hi(re, s));
    re = static_cast<int32_t>(r << 1);
    im = static_cast<int32_t>(i << 1);
  };
  for (int g = 0; g < m; g += len) {
    for (int j = 0; j < q; ++j) {
      int32_t *p[4];
      uint32_t re[4], im[4];
      for (int k = 0; k < 4; ++k) {
        p[k] = x + 2 * (g + j + k * q);
        re[k] = static_cast<uint32_t>(p[k][0]);
        im[k] = static_cast<uint32_t>(p[k][1]);
      }
      int32_t o[4][2] = {
          {static_cast<int32_t>(re[0] + re[2] + re[1] + re[3]), static_cast<int32_t>(im[0] + im[2] + im[1] + im[3])},
          {static_cast<int32_t>(re[0] - re[2] + im[1] - im[3]), static_cast<int32_t>(im[0] - im[2] - re[1] + re[3])},
          {static_cast<int32_t>(re[0] + re[2] - re[1] - re[3]), static_cast<int32_t>(im[0] + im[2] - im[1] - im[3])},
          {static_cast<int32_t>(re[0] - re[2] - im[1] + im[3]), static_cast<int32_t>(im[0] - im[2] + re[1] - re[3])}};
      if (len > 4) {
        const int32_t *t = tw + 6 * (j - j % lanes) + j % lanes;
        for (int k = 1; k < 4; ++k) turn(o[k][0], o[k][1], t[(2 * k - 1) * lanes], t[(2 * k - 2) * lanes]);
      }
      for (int k = 0; k < 4; ++k) {
        p[k][0] = o[k][0];
        p[k][1] = o[k][1];
      }
    }
  }
}

// Every pass of both transform sizes, with the twiddles the decoder gives it
// and (every fourth seed) random ones, whose first butterflies turn too;
// the reference form against the model too.
TEST(AacKernels, FftPassSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  std::vector<int32_t> random_tw(1020);
  Rng trng(4242);
  for (auto &v : random_tw) v = sample(trng);
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    struct Size {
      int m, last;
      const int32_t *tw;
    } sizes[] = {{512, 8, kaacd_tbl_fft_tw_l}, {64, 16, kaacd_tbl_fft_tw_s}};
    int passes = 0;
    for (const Size &z : sizes) {
      const int32_t *tw = z.tw;
      for (int len = z.m; len >= 4; len /= 4) {
        for (int seed = 0; seed < 40; ++seed) {
          Rng rng(static_cast<uint64_t>(seed * 977 + len + z.m));
          Guarded<int32_t> a(2 * static_cast<size_t>(z.m));
          for (size_t k = 0; k < a.size(); ++k) a[k] = sample(rng);
          Guarded<int32_t> b = a, c = a;
          const int32_t *t = len <= 4 ? nullptr : seed % 4 == 3 ? random_tw.data() + (tw - z.tw) : tw;
          ref.rad4_pass(a.data(), z.m, len, t);
          sel.rad4_pass(b.data(), z.m, len, t);
          rad4_pass_model(c.data(), z.m, len, t);
          ASSERT_TRUE(olmk_test::same_output(a, b)) << "m " << z.m << " len " << len << " seed " << seed;
          ASSERT_TRUE(olmk_test::same_output(a, c)) << "model, m " << z.m << " len " << len << " seed " << seed;
        }
        ++passes;
        if (len >= z.last) tw += 6 * (len / 4);
      }
    }
    EXPECT_EQ(passes, 4 + 3);  // 512, 128, 32, 8 and 64, 16, 4
  }
}

// The eight-point pass with the decoder's twiddles, whose second butterfly
// turns by an eighth (k for sine and cosine) and by three (-k for the
// cosine): values whose products with k have a low word of exactly 2^31
// are ties, which -k rounds the other way; every form against the model.
TEST(AacKernels, FftEighthTurnTiesMatchModel) {
  const int32_t *tw = kaacd_tbl_fft_tw_l + 6 * (128 + 32 + 8);
  const int32_t k = tw[1];
  ASSERT_EQ(tw[3], k);  // the second butterfly's first cosine: the same turn
  ASSERT_GT(k, 0);
  int twos = 0;
  uint32_t odd = static_cast<uint32_t>(k);
  while ((odd & 1u) == 0) {
    odd >>= 1;
    ++twos;
  }
  uint32_t inv = odd;  // odd * inv = 1 modulo 2^32 (Newton steps)
  for (int i = 0; i < 5; ++i) inv *= 2u - odd * inv;
  const uint32_t tie = (1u << (31 - twos)) * inv;
  ASSERT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(tie) * static_cast<uint32_t>(k)), 0x80000000u);
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int seed = 0; seed < 20; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 52000);
      Guarded<int32_t> a(1024);
      for (size_t i = 0; i < a.size(); ++i) a[i] = sample(rng);
      for (int g = 0; g < 64; ++g) {
        int32_t *p = a.data() + 2 * (8 * g + 1);
        // Any multiple of 2^(32 - twos) added keeps the tie.
        for (int part = 0; part < 2; ++part)
          p[part] = static_cast<int32_t>(tie + (static_cast<uint32_t>(rng.next()) << (32 - twos)));
        for (int q = 1; q < 4; ++q) p[4 * q] = p[4 * q + 1] = 0;
      }
      Guarded<int32_t> b = a;
      form.forms.rad4_pass(a.data(), 512, 8, tw);
      rad4_pass_model(b.data(), 512, 8, tw);
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
    }
  }
}

// The 512-point FFT's last two passes against the model's eight-point pass
// and the reference last pass, with the decoder's twiddles and random ones
// (whose first butterflies turn too), on full-range values (-2^31 too).
TEST(AacKernels, FftTailLongEveryFormMatchesModel) {
  const int32_t *tw8 = kaacd_tbl_fft_tw_l + 6 * (128 + 32 + 8);
  Rng trng(777);
  std::vector<int32_t> random_tw(12);
  for (auto &v : random_tw) v = sample(trng);
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int seed = 0; seed < 40; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 61000);
      Guarded<int32_t> fft(1024);
      for (size_t k = 0; k < fft.size(); ++k) fft[k] = seed % 10 == 0 && k % 3 == 0 ? INT32_MIN : sample(rng);
      const int32_t *tw = seed % 4 == 3 ? random_tw.data() : tw8;
      Guarded<int32_t> model_fft = fft, a(1024);
      Guarded<int32_t> b = a;
      rad4_pass_model(model_fft.data(), 512, 8, tw);
      olmk::aac::portable_kernels().fft_last_long(model_fft.data(), a.data());
      form.forms.fft_tail_long(fft.data(), tw, b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
    }
  }
}

// Both SBR window kernels over delay lines of full-range values, -2^31 too,
// with the decoder's window.
TEST(AacKernels, SbrWindowsSelectedMatchReference) {
  using Sums = void (*olmk::aac::Kernels::*)(const int32_t *, const int32_t *, int32_t *);
  const struct {
    const char *name;
    Sums kernel;
    size_t line;
    uint64_t seed;
  } windows[] = {{"synthesis", &olmk::aac::Kernels::sbr_syn_sums, 1280, 5000},
                 {"analysis", &olmk::aac::Kernels::sbr_ana_sums, 320, 9000}};
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (const auto &w : windows) {
      for (int seed = 0; seed < 300; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) + w.seed);
        Guarded<int32_t> g(w.line);
        for (size_t k = 0; k < g.size(); ++k) g[k] = seed % 10 == 0 ? INT32_MIN : sample(rng);
        Guarded<int32_t> a(64);
        Guarded<int32_t> b = a;
        (ref.*w.kernel)(kaacd_tbl_sbr_qmf_coef, g.data(), a.data());
        (sel.*w.kernel)(kaacd_tbl_sbr_qmf_coef, g.data(), b.data());
        ASSERT_TRUE(olmk_test::same_output(a, b)) << w.name << " seed " << seed;
      }
    }
  }
}

// Both window sums held to their formulas by every form, on the decoder's
// window and on windows elsewhere: a copy of the decoder's and random
// full-range ones (without -2^31, which no window holds). The analysis
// output n's tap j is the high word of word 160 ((n >> 3) & 3) + 16 ((n >>
// 5) + 2j) + 2 (n & 7) of the window times x(n + 64j); the synthesis output
// n's taps are words 160 (n >> 4) + 32j + (n & 15) times g(n + 256j) and 16
// words on times g(n + 256j + 192).
TEST(AacKernels, SbrWindowSumsFollowTheFormulaOnAnyWindow) {
  using Sums = void (*olmk::aac::Kernels::*)(const int32_t *, const int32_t *, int32_t *);
  using Model = void (*)(const int32_t *, const int32_t *, int32_t *);
  const Model analysis = [](const int32_t *win, const int32_t *x, int32_t *u) {
    for (int n = 0; n < 64; ++n) {
      uint32_t acc = 0;
      for (int j = 0; j < 5; ++j)
        acc += static_cast<uint32_t>(
            olmk::mul_hi32(win[160 * ((n >> 3) & 3) + 16 * ((n >> 5) + 2 * j) + 2 * (n & 7)], x[n + 64 * j]));
      u[n] = static_cast<int32_t>(acc);
    }
  };
  const Model synthesis = [](const int32_t *win, const int32_t *g, int32_t *sums) {
    for (int n = 0; n < 64; ++n) {
      uint32_t acc = 0;
      for (int j = 0; j < 5; ++j) {
        const int32_t *w = win + 160 * (n >> 4) + 32 * j + (n & 15);
        acc += static_cast<uint32_t>(olmk::mul_hi32(w[0], g[n + 256 * j]));
        acc += static_cast<uint32_t>(olmk::mul_hi32(w[16], g[n + 256 * j + 192]));
      }
      sums[n] = static_cast<int32_t>(acc);
    }
  };
  const struct {
    const char *name;
    Sums kernel;
    Model model;
    size_t line;
  } banks[] = {{"analysis", &olmk::aac::Kernels::sbr_ana_sums, analysis, 320},
               {"synthesis", &olmk::aac::Kernels::sbr_syn_sums, synthesis, 1280}};
  // The synthesis takes the decoder's window from its taps laid out tap by
  // tap with the sign bits flipped.
  for (int t = 0; t < 10; ++t)
    for (int n = 0; n < 64; ++n)
      ASSERT_EQ(kaacd_tbl_sbr_syn_taps_flipped[64 * t + n],
                static_cast<uint32_t>(kaacd_tbl_sbr_qmf_coef[160 * (n >> 4) + 32 * (t >> 1) + 16 * (t & 1) + (n & 15)]) ^
                    0x80000000u)
          << "tap " << t << " output " << n;
  enum WindowKind { kDecoders, kCopyOfDecoders, kRandom, kKinds };
  for (const auto &bank : banks) {
    for (int kind = kDecoders; kind < kKinds; ++kind) {
      for (int seed = 0; seed < 40; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) + 1000 * static_cast<uint64_t>(kind) + 47000);
        Guarded<int32_t> copy(640);
        for (size_t k = 0; k < copy.size(); ++k)
          copy[k] = kind == kRandom ? std::max(sample(rng), INT32_MIN + 1) : kaacd_tbl_sbr_qmf_coef[k];
        const int32_t *win = kind == kDecoders ? kaacd_tbl_sbr_qmf_coef : copy.data();
        Guarded<int32_t> x(bank.line);
        for (size_t k = 0; k < x.size(); ++k) x[k] = seed % 10 == 1 ? INT32_MIN : sample(rng);
        Guarded<int32_t> want(64);
        bank.model(win, x.data(), want.data());
        for (const auto &form : forms_to_check(true)) {
          Guarded<int32_t> got(64);
          (form.forms.*bank.kernel)(win, x.data(), got.data());
          ASSERT_TRUE(olmk_test::same_output(want, got))
              << bank.name << " " << form.name << " window " << kind << " seed " << seed;
        }
      }
    }
  }
}

using SbrAdjustSlotFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t, const int32_t *, const int32_t *,
                                    const int32_t *, int32_t *);

// The slot adjustment of form against that of ref over every band count (0
// to 64), every phase and band parity, noise indexes that run past the
// table's end (odd ones too, and the table's last word), full-range
// samples, gains and levels, sinusoids zero in some bands.
void expect_same_slot_adjustment(SbrAdjustSlotFn ref, SbrAdjustSlotFn form, int seeds, uint64_t salt) {
  for (int32_t m = 0; m <= 64; ++m) {
    for (int seed = 0; seed < seeds; ++seed) {
      Rng rng(static_cast<uint64_t>(m * 100 + seed) + salt);
      const int32_t k0 = static_cast<int32_t>(rng.range(0, 63)), phase = seed & 3;
      const int32_t noise_idx =
          seed == 5   ? static_cast<int32_t>(2 * rng.range(0, 510) + 1)
          : seed >= 8 ? static_cast<int32_t>(1024 - 2 * rng.range(0, 8) - 1)
          : seed < 3  ? static_cast<int32_t>(1024 - 2 * rng.range(1, 8))
                      : static_cast<int32_t>(2 * rng.range(0, 511));
      Guarded<int32_t> gf(static_cast<size_t>(m)), qf(gf.size()), sv(gf.size());
      for (size_t k = 0; k < gf.size(); ++k) {
        gf[k] = sample(rng);
        qf[k] = sample(rng);
        sv[k] = rng.next() % 3 == 0 ? 0 : rng.next() % 17 == 0 ? INT32_MIN : sample(rng);
      }
      Guarded<int32_t> xa(2 * static_cast<size_t>(m));
      for (size_t k = 0; k < xa.size(); ++k) xa[k] = sample(rng);
      Guarded<int32_t> xb = xa;
      const int32_t na = ref(k0, phase, noise_idx, m, gf.data(), qf.data(), sv.data(), xa.data());
      const int32_t nb = form(k0, phase, noise_idx, m, gf.data(), qf.data(), sv.data(), xb.data());
      ASSERT_TRUE(olmk_test::same_output(xa, xb)) << "m " << m << " seed " << seed << " noise " << noise_idx;
      ASSERT_EQ(na, nb) << "m " << m << " seed " << seed;
    }
  }
}

TEST(AacKernels, SbrAdjustSlotSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    expect_same_slot_adjustment(ref.sbr_adjust_slot, form.forms.sbr_adjust_slot, 10, 19000);
  }
}

// The portable slot adjustment, runs of bands up to the noise table's end
// with the sinusoid placed by masks, against the band by band model, so
// that a slip at a run's edge or in the masks shows even where no other
// form runs.
TEST(AacKernels, SbrAdjustSlotPortableMatchesBandByBand) {
  expect_same_slot_adjustment(olmk::aac::sbr_adjust_slot_bands_portable, olmk::aac::sbr_adjust_slot_portable, 12,
                              20000);
}

using SbrCovLagsFn = void (*)(const int32_t *, const int32_t *, int32_t, int32_t, int32_t *);

// The covariance lag sums of form against those of ref over every row count
// (0 to 64) of full-range values, -2^31 among them (in every row or in
// one), unshifted, and of small values shifted up (by as much as 31, which
// wraps).
void expect_same_cov_lags(SbrCovLagsFn ref, SbrCovLagsFn form, int seeds, uint64_t salt) {
  for (int32_t rows = 0; rows <= 64; ++rows) {
    for (int seed = 0; seed < seeds; ++seed) {
      Rng rng(static_cast<uint64_t>(rows * 100 + seed) + salt);
      Guarded<int32_t> re(static_cast<size_t>(rows)), im(re.size());
      for (size_t k = 0; k < re.size(); ++k) {
        re[k] = seed == 0 ? INT32_MIN : seed < 4 ? sample(rng) : rng.value(static_cast<int>(rng.range(1, 26)));
        im[k] = seed == 1 ? INT32_MIN : seed < 4 ? sample(rng) : rng.value(static_cast<int>(rng.range(1, 26)));
      }
      if (seed == 8 && rows > 0) (rng.next() & 1 ? re : im)[rng.range(0, rows - 1)] = INT32_MIN;
      const int32_t sh = seed < 4 || seed == 8 ? 0 : seed == 7 ? 31 : static_cast<int32_t>(rng.range(1, 25));
      Guarded<int32_t> a(5);
      Guarded<int32_t> b = a;
      ref(re.data(), im.data(), rows, sh, a.data());
      form(re.data(), im.data(), rows, sh, b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "rows " << rows << " seed " << seed;
    }
  }
}

TEST(AacKernels, SbrCovLagsEveryFormMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    expect_same_cov_lags(ref.sbr_cov_lags, form.forms.sbr_cov_lags, 9, 23000);
  }
}

// The portable lag sums against the sums of the signed high words, step by
// step, so that a slip in its flipped products or in the hand-over to the
// unsigned ones shows even where no other form runs.
TEST(AacKernels, SbrCovLagsPortableMatchesSignedProducts) {
  const SbrCovLagsFn model = [](const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums) {
    auto v = [sh](const int32_t *x, int32_t n) { return olmk::shl_wrap(x[n], sh); };
    auto p = [](int32_t a, int32_t b) { return static_cast<uint32_t>(olmk::mul_hi32(a, b)); };
    uint32_t s[5] = {};
    for (int32_t n = 2; n < rows; ++n) {
      s[0] += p(v(re, n), v(re, n - 1)) + p(v(im, n), v(im, n - 1));
      s[1] += p(v(im, n), v(re, n - 1)) - p(v(re, n), v(im, n - 1));
      s[2] += p(v(re, n), v(re, n - 2)) + p(v(im, n), v(im, n - 2));
      s[3] += p(v(im, n), v(re, n - 2)) - p(v(re, n), v(im, n - 2));
      s[4] += p(v(re, n - 1), v(re, n - 1)) + p(v(im, n - 1), v(im, n - 1));
    }
    for (int j = 0; j < 5; ++j) sums[j] = static_cast<int32_t>(s[j]);
  };
  expect_same_cov_lags(model, olmk::aac::sbr_cov_lags_portable, 9, 24000);
}

using SbrLpcApplyFn = void (*)(int32_t, int32_t, const olmk::aac::SbrLpcBands *, const int32_t *, int32_t *);

// The patch predictor of form against that of ref over every band count (1
// to 64, from any first band that fits a row) and slot count (0 to 38, and
// 40), full-range values and coefficients (-2^31 among them, in every band
// or in one); and one band that is its own source, two slots on.
void expect_same_lpc_apply(SbrLpcApplyFn ref, SbrLpcApplyFn form, int seeds, uint64_t salt) {
  constexpr int kRow = 128;
  for (int32_t bands = 1; bands <= 64; ++bands) {
    for (int seed = 0; seed < seeds; ++seed) {
      Rng rng(static_cast<uint64_t>(bands * 100 + seed) + salt);
      const int32_t n = seed == 0 ? 40 : static_cast<int32_t>(rng.range(0, 38));
      const int32_t first = static_cast<int32_t>(rng.range(0, 64 - bands));
      olmk::aac::SbrLpcBands k;
      for (int b = 0; b < 64; ++b) {
        k.a0r[b] = sample(rng);
        k.a0i[b] = sample(rng);
        k.a1r[b] = sample(rng);
        k.a1i[b] = seed == 1 ? INT32_MIN : sample(rng);
      }
      if (seed == 6) k.a0i[rng.range(0, bands - 1)] = INT32_MIN;
      Guarded<int32_t> src(static_cast<size_t>(kRow) * (n + 2));
      for (size_t w = 0; w < src.size(); ++w) src[w] = seed == 2 || seed == 6 ? INT32_MIN : sample(rng);
      Guarded<int32_t> da(static_cast<size_t>(kRow) * n);
      for (size_t w = 0; w < da.size(); ++w) da[w] = sample(rng);
      Guarded<int32_t> db = da;
      ref(bands, n, &k, src.data() + 2 * first, da.data() + 2 * first);
      form(bands, n, &k, src.data() + 2 * first, db.data() + 2 * first);
      ASSERT_TRUE(olmk_test::same_output(da, db)) << "bands " << bands << " n " << n << " seed " << seed;
      if (bands == 1) {
        Guarded<int32_t> sa = src;
        Guarded<int32_t> sb = src;
        ref(1, n, &k, sa.data() + 2 * first, sa.data() + 2 * kRow + 2 * first);
        form(1, n, &k, sb.data() + 2 * first, sb.data() + 2 * kRow + 2 * first);
        ASSERT_TRUE(olmk_test::same_output(sa, sb)) << "own source, n " << n << " seed " << seed;
      }
    }
  }
}

TEST(AacKernels, SbrLpcApplyEveryFormMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    expect_same_lpc_apply(ref.sbr_lpc_apply, form.forms.sbr_lpc_apply, 7, 27000);
  }
}

// The portable predictor, the flipped products across the bands, against
// the band by band model the other forms finish with.
TEST(AacKernels, SbrLpcApplyPortableMatchesBandByBand) {
  const SbrLpcApplyFn band_by_band = [](int32_t bands, int32_t n, const olmk::aac::SbrLpcBands *k,
                                        const int32_t *src, int32_t *dst) {
    olmk::aac::sbr_lpc_apply_bands_portable(0, bands, n, k, src, dst);
  };
  expect_same_lpc_apply(band_by_band, olmk::aac::sbr_lpc_apply_portable, 7, 28000);
}

using SbrEnergiesFn = void (*)(const int32_t *, int32_t, int32_t, uint64_t *);

// The energies of form against those of ref over every band count (0 to 64,
// from any first band that fits a row) and slot count (0 to 40), full-range
// values.
void expect_same_band_energies(SbrEnergiesFn ref, SbrEnergiesFn form, int seeds, uint64_t salt) {
  for (int32_t bands = 0; bands <= 64; ++bands) {
    for (int seed = 0; seed < seeds; ++seed) {
      Rng rng(static_cast<uint64_t>(bands * 100 + seed) + salt);
      const int32_t rows = seed == 0 ? 40 : static_cast<int32_t>(rng.range(0, 40));
      const int32_t first = static_cast<int32_t>(rng.range(0, 64 - bands));
      Guarded<int32_t> x(static_cast<size_t>(128) * rows);
      for (size_t w = 0; w < x.size(); ++w) x[w] = seed == 1 ? INT32_MIN : sample(rng);
      Guarded<uint64_t> a(static_cast<size_t>(bands));
      Guarded<uint64_t> b = a;
      ref(x.data() + 2 * first, bands, rows, a.data());
      form(x.data() + 2 * first, bands, rows, b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "bands " << bands << " rows " << rows << " seed " << seed;
    }
  }
}

TEST(AacKernels, SbrBandEnergiesEveryFormMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    expect_same_band_energies(ref.sbr_band_energies, form.forms.sbr_band_energies, 6, 31000);
  }
}

// The portable energies, eight bands at a time with the rows outside,
// against the band by band sums the other forms finish with, so that a slip
// in the eight-band step or the hand-over to the remainder shows here even
// where no other form runs.
TEST(AacKernels, SbrBandEnergiesPortableMatchesBandByBand) {
  const SbrEnergiesFn band_by_band = [](const int32_t *x, int32_t bands, int32_t rows, uint64_t *e) {
    olmk::aac::sbr_band_energies_from_portable(0, x, bands, rows, e);
  };
  expect_same_band_energies(band_by_band, olmk::aac::sbr_band_energies_portable, 4, 32000);
}

// Every band count of a slot (one to all 64), full-range samples and
// matrices, both channels written in place.
TEST(AacKernels, PsMixSlotSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int32_t bands = 1; bands <= 64; ++bands) {
      for (int seed = 0; seed < 8; ++seed) {
        Rng rng(static_cast<uint64_t>(bands * 100 + seed) + 7000);
        int32_t h[8];
        for (int32_t &v : h) v = sample(rng);
        Guarded<int32_t> la(2 * static_cast<size_t>(bands)), ra(la.size());
        for (size_t k = 0; k < la.size(); ++k) {
          la[k] = sample(rng);
          ra[k] = sample(rng);
        }
        Guarded<int32_t> lb = la, rb = ra;
        ref.ps_mix_slot(bands, h, la.data(), ra.data());
        sel.ps_mix_slot(bands, h, lb.data(), rb.data());
        ASSERT_TRUE(olmk_test::same_output(la, lb)) << "bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(ra, rb)) << "bands " << bands << " seed " << seed;
      }
    }
  }
}

// The running power of a row over every band count, on full-range values
// whose squares and sums wrap (and rows of -2^31), compared word by word.
TEST(AacKernels, PsPowerPrefixSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int32_t bands = 1; bands <= 64; ++bands) {
      Rng rng(static_cast<uint64_t>(bands) + 23000);
      Guarded<int32_t> row(2 * static_cast<size_t>(bands));
      for (int pass = 0; pass < 3; ++pass) {
        for (size_t k = 0; k < row.size(); ++k) row[k] = pass == 2 ? INT32_MIN : rng.value(pass == 0 ? 32 : 20);
        Guarded<uint32_t> a(static_cast<size_t>(bands) + 1);
        Guarded<uint32_t> b = a;
        ref.ps_power_prefix(row.data(), bands, a.data());
        sel.ps_power_prefix(row.data(), bands, b.data());
        ASSERT_TRUE(olmk_test::same_output(a, b)) << "bands " << bands << " pass " << pass;
      }
    }
  }
}

// The narrow groups' mixing: one to three bands over up to 32 slots at
// both strides the decoder uses, full-range samples, matrices and steps;
// both channels and the stepped matrix compared.
TEST(AacKernels, PsMixNarrowSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    int run = 0;
    for (int32_t stride : {64, 128})
      for (int32_t slots : {0, 1, 2, 7, 32})
        for (int32_t bands = 1; bands <= 3; ++bands, ++run) {
          Rng rng(static_cast<uint64_t>(run) + 21000);
          int32_t ha[8], hb[8], inc[8];
          for (int i = 0; i < 8; ++i) {
            ha[i] = hb[i] = sample(rng);
            inc[i] = sample(rng);
          }
          Guarded<int32_t> la(static_cast<size_t>(stride) * (slots > 0 ? slots - 1 : 0) + 2 * bands), ra(la.size());
          for (size_t k = 0; k < la.size(); ++k) {
            la[k] = run % 7 == 0 ? INT32_MIN : sample(rng);
            ra[k] = sample(rng);
          }
          Guarded<int32_t> lb = la, rb = ra;
          ref.ps_mix_narrow(stride, slots, bands, inc, ha, la.data(), ra.data());
          sel.ps_mix_narrow(stride, slots, bands, inc, hb, lb.data(), rb.data());
          const std::string what = "stride " + std::to_string(stride) + " slots " + std::to_string(slots) +
                                   " bands " + std::to_string(bands);
          ASSERT_TRUE(olmk_test::same_output(la, lb)) << what;
          ASSERT_TRUE(olmk_test::same_output(ra, rb)) << what;
          ASSERT_EQ(std::memcmp(ha, hb, sizeof ha), 0) << what;
        }
  }
}

// Full-range constants of the all-pass decorrelator's 64 bands.
olmk::aac::PsAllpassBands random_allpass_bands(Rng &rng) {
  olmk::aac::PsAllpassBands k;
  for (int b = 0; b < 64; ++b) {
    k.phase_re[b] = sample(rng);
    k.phase_im[b] = sample(rng);
    for (int m = 0; m < 3; ++m) {
      k.link_re[m][b] = sample(rng);
      k.link_im[m][b] = sample(rng);
      k.decay[m][b] = sample(rng);
    }
  }
  return k;
}

// Every band count of a slot (one to all 64), full-range samples, delays,
// link states, constants and gains; every buffer the kernels update: the
// all-pass decorrelator's, then the plain delays'.
TEST(AacKernels, PsAllpassAndDelaySlotSelectedMatchReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int32_t bands = 1; bands <= 64; ++bands) {
      for (int seed = 0; seed < 8; ++seed) {
        Rng rng(static_cast<uint64_t>(bands * 100 + seed) + 13000);
        const olmk::aac::PsAllpassBands k = random_allpass_bands(rng);
        const size_t n = 2 * static_cast<size_t>(bands);
        Guarded<int32_t> s(n), oa(n), da(n), w2a(n), w1a(n), w0a(n), g(static_cast<size_t>(bands));
        for (Guarded<int32_t> *buf : {&s, &da, &w2a, &w1a, &w0a, &g})
          for (size_t i = 0; i < buf->size(); ++i) (*buf)[i] = sample(rng);
        // Gains of one (2^28, the slots without a transient) on seeds 4-7,
        // all of them or all but one band; -2^31 among the delays on 5 and 7.
        if (seed >= 4) {
          for (size_t i = 0; i < g.size(); ++i) g[i] = 1 << 28;
          if (seed >= 6) g[rng.next() % g.size()] = sample(rng);
          if (seed % 2) da[rng.next() % da.size()] = INT32_MIN;
        }
        Guarded<int32_t> ob = oa, db = da, w2b = w2a, w1b = w1a, w0b = w0a;
        ref.ps_allpass_slot(bands, &k, s.data(), oa.data(), da.data(), w2a.data(), w1a.data(), w0a.data(), g.data());
        sel.ps_allpass_slot(bands, &k, s.data(), ob.data(), db.data(), w2b.data(), w1b.data(), w0b.data(), g.data());
        ASSERT_TRUE(olmk_test::same_output(oa, ob)) << "output, bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(da, db)) << "delay, bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(w2a, w2b)) << "link 2, bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(w1a, w1b)) << "link 1, bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(w0a, w0b)) << "link 0, bands " << bands << " seed " << seed;
        // The plain delays on the same bands, from the updated delays (and
        // once with every word -2^31).
        if (seed == 0)
          for (Guarded<int32_t> *buf : {&s, &da, &g})
            for (size_t i = 0; i < buf->size(); ++i) (*buf)[i] = INT32_MIN;
        db = da;
        ref.ps_delay_slot(bands, s.data(), oa.data(), da.data(), g.data());
        sel.ps_delay_slot(bands, s.data(), ob.data(), db.data(), g.data());
        ASSERT_TRUE(olmk_test::same_output(oa, ob)) << "plain delay output, bands " << bands << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(da, db)) << "plain delays, bands " << bands << " seed " << seed;
      }
    }
  }
}

// The portable all-pass slot and plain delays held to the plain signed
// products (the all-pass bands form from band 0, the delays written out):
// gains of one on every band (taken as a shift), on all but one, and
// full-range, over every band count.
TEST(AacKernels, PsAllpassAndDelayPortableFollowTheSignedProducts) {
  const auto &ref = olmk::aac::portable_kernels();
  for (int32_t bands = 1; bands <= 64; ++bands) {
    for (int gains = 0; gains < 3; ++gains) {
      Rng rng(static_cast<uint64_t>(bands * 10 + gains) + 29000);
      const olmk::aac::PsAllpassBands k = random_allpass_bands(rng);
      const size_t n = 2 * static_cast<size_t>(bands);
      Guarded<int32_t> s(n), oa(n), da(n), w2a(n), w1a(n), w0a(n), g(static_cast<size_t>(bands));
      for (Guarded<int32_t> *buf : {&s, &da, &w2a, &w1a, &w0a, &g})
        for (size_t i = 0; i < buf->size(); ++i) (*buf)[i] = sample(rng);
      da[0] = INT32_MIN;
      if (gains < 2) {
        for (size_t i = 0; i < g.size(); ++i) g[i] = 1 << 28;
        if (gains == 1) g[rng.next() % g.size()] = sample(rng);
      }
      Guarded<int32_t> ob = oa, db = da, w2b = w2a, w1b = w1a, w0b = w0a;
      ref.ps_allpass_slot(bands, &k, s.data(), oa.data(), da.data(), w2a.data(), w1a.data(), w0a.data(), g.data());
      olmk::aac::ps_allpass_bands_portable(0, bands, &k, s.data(), ob.data(), db.data(), w2b.data(), w1b.data(),
                                           w0b.data(), g.data());
      const std::string what = "bands " + std::to_string(bands) + " gains " + std::to_string(gains);
      ASSERT_TRUE(olmk_test::same_output(oa, ob)) << "all-pass output, " << what;
      ASSERT_TRUE(olmk_test::same_output(da, db)) << "all-pass delay, " << what;
      ASSERT_TRUE(olmk_test::same_output(w0a, w0b)) << "link 0, " << what;
      // The plain delays from fresh full-range delays (the all-pass leaves
      // them shifted up by four, their low bits clear), -2^31 among them.
      for (size_t i = 0; i < da.size(); ++i) da[i] = sample(rng);
      da[0] = INT32_MIN;
      Guarded<int32_t> want_o = oa, want_d = da;
      for (int32_t b = 0; b < bands; ++b)
        for (int p = 0; p < 2; ++p) {
          want_o[2 * b + p] = olmk::mul_hi32(da[2 * b + p], g[b]);
          want_d[2 * b + p] = olmk::shl_wrap(s[2 * b + p], 4);
        }
      ref.ps_delay_slot(bands, s.data(), oa.data(), da.data(), g.data());
      ASSERT_TRUE(olmk_test::same_output(oa, want_o)) << "plain delay output, " << what;
      ASSERT_TRUE(olmk_test::same_output(da, want_d)) << "plain delays, " << what;
    }
  }
}

// The hybrid filter's sub-band on full-range samples (-2^31 too) with
// full-range modulations and prototypes, every written word compared.
TEST(AacKernels, PsHybridBandSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < 300; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 17000);
      int32_t c[13], s[13], g[7];
      for (int32_t &v : c) v = sample(rng);
      for (int32_t &v : s) v = sample(rng);
      for (int32_t &v : g) v = sample(rng);
      Guarded<int32_t> x(88);
      for (size_t k = 0; k < x.size(); ++k) x[k] = seed % 20 == 0 ? INT32_MIN : sample(rng);
      Guarded<int32_t> a(64);
      Guarded<int32_t> b = a;
      ref.ps_hybrid_band(c, s, g, x.data(), a.data());
      sel.ps_hybrid_band(c, s, g, x.data(), b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
    }
  }
}

// Mixing by a real matrix: held to the full one-slot mixing (ps_mix_slot.s
// portable form, slot by slot) with the imaginary entries
// and steps zero, then every form to the portable one. Band counts from
// one to a full row, odd and even, at both strides, over up to 32 slots;
// full-range samples, matrices and steps; both channels, the stepped
// entries and the untouched imaginary ones compared. Each case runs also
// with the entries on the decorrelated channel (h2, h3) and their steps
// zero, which the portable form mixes from the left channel alone.
TEST(AacKernels, PsMixRealFollowsTheFullMixing) {
  const auto &ref = olmk::aac::portable_kernels();
  int run = 0;
  for (int32_t stride : {64, 128})
    for (int32_t slots : {0, 1, 2, 7, 32})
      for (int32_t bands : {1, 2, 3, 4, 5, 7, 12, 29, 32})
        for (bool left_only : {false, true}) {
          if (2 * bands > stride) continue;
          if (!left_only) ++run;
          Rng rng(static_cast<uint64_t>(run) + (left_only ? 28000 : 27000));
          int32_t hw[8] = {}, inc[8] = {};
          for (int i = 0; i < 4; ++i) {
            hw[i] = sample(rng);
            inc[i] = run % 5 == 0 ? 0 : sample(rng);
          }
          if (left_only) hw[2] = hw[3] = inc[2] = inc[3] = 0;
          Guarded<int32_t> lw(static_cast<size_t>(stride) * (slots > 0 ? slots - 1 : 0) + 2 * bands), rw(lw.size());
          for (size_t k = 0; k < lw.size(); ++k) {
            lw[k] = run % 7 == 0 ? INT32_MIN : sample(rng);
            rw[k] = run % 11 == 0 ? INT32_MIN : sample(rng);
          }
          const Guarded<int32_t> l0 = lw, r0 = rw;
          int32_t h0[8];
          std::copy(hw, hw + 8, h0);
          // The reference steps and mixes slot by slot, as the one-slot form.
          for (int32_t t = 0; t < slots; ++t) {
            for (int i = 0; i < 8; ++i) hw[i] = static_cast<int32_t>(static_cast<uint32_t>(hw[i]) + static_cast<uint32_t>(inc[i]));
            ref.ps_mix_slot(bands, hw, lw.data() + t * stride, rw.data() + t * stride);
          }
          for (const auto &form : forms_to_check(true)) {
            Guarded<int32_t> lb = l0, rb = r0;
            int32_t hb[8];
            std::copy(h0, h0 + 8, hb);
            hb[4] = hb[5] = hb[6] = hb[7] = 0x5A5A5A5A;  // not the kernel's to read or write
            form.forms.ps_mix_real(stride, slots, bands, inc, hb, lb.data(), rb.data());
            const std::string where = std::string(form.name) + ", stride " + std::to_string(stride) + " slots " +
                                      std::to_string(slots) + " bands " + std::to_string(bands) +
                                      (left_only ? ", left channel only" : "");
            ASSERT_TRUE(olmk_test::same_output(lw, lb)) << "left, " << where;
            ASSERT_TRUE(olmk_test::same_output(rw, rb)) << "right, " << where;
            for (int i = 0; i < 4; ++i) ASSERT_EQ(hb[i], hw[i]) << "stepped entry " << i << ", " << where;
            for (int i = 4; i < 8; ++i) ASSERT_EQ(hb[i], 0x5A5A5A5A) << "imaginary entry " << i << ", " << where;
          }
        }
}

// The hybrid filter's sub-bands of a QMF band at once, written in place in
// the slot rows: held to the one-band reference form sub-band by sub-band
// (the words between the sub-bands untouched), then every form to the
// portable one. The decoder's modulation tables, random tables of few
// values (up to the most the shared products take, and one more) and
// random tables of many values, full-range prototypes and samples.
TEST(AacKernels, PsHybridBandsFollowTheOneBandForm) {
  const auto &ref = olmk::aac::portable_kernels();
  struct Table {
    int32_t bands;
    const int32_t *c, *s;
    int values;  // 0: the decoder's table
  };
  const Table tables[] = {
      {4, kaacd_tbl_ps_mod4_real, kaacd_tbl_ps_mod4_imag, 0},
      {8, kaacd_tbl_ps_mod8_real, kaacd_tbl_ps_mod8_imag, 0},
      {12, kaacd_tbl_cos_12chl_real, kaacd_tbl_cos_12chl_imag, 0},
      {1, nullptr, nullptr, 3},
      {3, nullptr, nullptr, 1},
      {5, nullptr, nullptr, olmk::aac::PsHybridPlan::kMaxValues},
      {12, nullptr, nullptr, olmk::aac::PsHybridPlan::kMaxValues},
      {12, nullptr, nullptr, olmk::aac::PsHybridPlan::kMaxValues + 1},
      {2, nullptr, nullptr, 1 << 20},
      {12, nullptr, nullptr, 1 << 20},
  };
  for (int seed = 0; seed < 40; ++seed) {
    for (const Table &tab : tables) {
      Rng rng(static_cast<uint64_t>(seed) * 131 + static_cast<uint64_t>(tab.bands) * 7 + 23000);
      std::vector<int32_t> cv(13 * 12), sv(13 * 12);
      if (tab.values == 0) {
        std::copy(tab.c, tab.c + 13 * tab.bands, cv.begin());
        std::copy(tab.s, tab.s + 13 * tab.bands, sv.begin());
      } else {
        // Distinct values, -2^31 among them on some seeds.
        std::vector<int32_t> pool;
        if (seed % 8 == 0) pool.push_back(INT32_MIN);
        while (pool.size() < static_cast<size_t>(std::min(tab.values, 2 * 13 * tab.bands))) {
          const int32_t v = sample(rng);
          if (std::find(pool.begin(), pool.end(), v) == pool.end()) pool.push_back(v);
        }
        // Every pool value used at least once, so that the count is exact.
        for (size_t i = 0; i < 2 * 13 * static_cast<size_t>(tab.bands); ++i) {
          const int32_t v = i < pool.size() ? pool[i] : pool[rng.next() % pool.size()];
          (i % 2 ? sv : cv)[i / 2] = v;
        }
      }
      olmk::aac::PsHybridPlan plan;
      const bool shared = olmk::aac::ps_hybrid_plan(tab.bands, cv.data(), sv.data(), plan);
      ASSERT_EQ(shared, tab.values <= olmk::aac::PsHybridPlan::kMaxValues)
          << "bands " << tab.bands << " values " << tab.values;
      // A shared plan lists each distinct value once, and every tap's pair
      // points at its own values.
      if (shared) {
        std::vector<int32_t> distinct(cv.begin(), cv.begin() + 13 * tab.bands);
        distinct.insert(distinct.end(), sv.begin(), sv.begin() + 13 * tab.bands);
        std::sort(distinct.begin(), distinct.end());
        ASSERT_EQ(plan.count, std::unique(distinct.begin(), distinct.end()) - distinct.begin())
            << "bands " << tab.bands << " values " << tab.values;
        for (int32_t i = 0; i < 13 * tab.bands; ++i) {
          ASSERT_EQ(plan.values[plan.c_index[i]], cv[static_cast<size_t>(i)]) << "tap " << i;
          ASSERT_EQ(plan.values[plan.s_index[i]], sv[static_cast<size_t>(i)]) << "tap " << i;
        }
      }
      // Prototypes of either sign, on odd seeds none negative, and on every
      // other odd seed all even too (as the decoder's 8- and 12-band ones
      // are, which take their own path).
      int32_t g[7];
      for (int32_t &v : g) v = sample(rng);
      if (seed % 2)
        for (int32_t &v : g) v = v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
      if (seed % 4 == 1)
        for (int32_t &v : g) v &= ~1;
      Guarded<int32_t> x(88);
      for (size_t k = 0; k < x.size(); ++k) x[k] = seed % 10 == 0 ? INT32_MIN : sample(rng);
      Guarded<int32_t> want(64 * 32);
      for (size_t k = 0; k < want.size(); ++k) want[k] = static_cast<int32_t>(rng.next());
      Guarded<int32_t> got = want;
      for (int32_t q = 0; q < tab.bands; ++q) {
        Guarded<int32_t> one(64);
        ref.ps_hybrid_band(cv.data() + 13 * q, sv.data() + 13 * q, g, x.data(), one.data());
        for (int n = 0; n < 32; ++n) {
          want[64 * n + 2 * q] = one[2 * n];
          want[64 * n + 2 * q + 1] = one[2 * n + 1];
        }
      }
      ref.ps_hybrid_bands(tab.bands, cv.data(), sv.data(), g, x.data(), got.data());
      ASSERT_TRUE(olmk_test::same_output(want, got)) << "portable, bands " << tab.bands << " values " << tab.values
                                                     << " seed " << seed;
      for (const auto &form : forms_to_check()) {
        Guarded<int32_t> b = want;
        form.forms.ps_hybrid_bands(tab.bands, cv.data(), sv.data(), g, x.data(), b.data());
        ASSERT_TRUE(olmk_test::same_output(want, b)) << form.name << ", bands " << tab.bands << " values "
                                                     << tab.values << " seed " << seed;
      }
    }
  }
}

// Four SBR QMF transforms, full-range points (-2^31 too), in side by side
// and out one after another: the portable form is the single transform on
// each, the selected form the portable one. Some seeds draw every point from
// the words where the products by cos 0 and the halving change their
// rounding (0, +-1, the extremes), mixed within each transform.
TEST(AacKernels, SbrFft32x4MatchesSingleTransforms) {
  const auto &ref = olmk::aac::portable_kernels();
  const int32_t edges[] = {0, 1, -1, 2, -2, 3, -3, INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2};
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < 400; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 11000);
      Guarded<int32_t> a(256);
      for (size_t k = 0; k < a.size(); ++k)
        a[k] = seed % 25 == 0 ? INT32_MIN
               : seed % 5 == 1 ? edges[rng.next() % (sizeof edges / sizeof edges[0])]
                               : sample(rng);
      int32_t single[4][64];
      for (int l = 0; l < 4; ++l) {
        for (int i = 0; i < 32; ++i) {
          single[l][2 * i] = a[8 * i + l];
          single[l][2 * i + 1] = a[8 * i + 4 + l];
        }
        olmk::aac::fft_32point(single[l]);
      }
      Guarded<int32_t> b = a;
      ref.sbr_fft32_x4(a.data());
      sel.sbr_fft32_x4(b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
      for (int l = 0; l < 4; ++l)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[64 * l + i], single[l][i]) << "seed " << seed << " transform " << l;
    }
  }
}

// The synthesis twiddles over every band count (0 to 64, the bands past it
// holding values that must not count), full-range values.
TEST(AacKernels, SbrSynthesisTwiddlesSelectedMatchReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int32_t nb = 0; nb <= 64; ++nb) {
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(nb * 100 + seed) + 15000);
        Guarded<int32_t> row(128);
        for (size_t k = 0; k < row.size(); ++k) row[k] = seed == 0 ? INT32_MIN : sample(rng);
        // Into lanes a and b of a transform block (side by side, as the
        // synthesis lays them, or apart and swapped), the others untouched.
        for (const auto &lanes : {std::pair<int, int>{1, 2}, std::pair<int, int>{3, 0}}) {
          Guarded<int32_t> t1(256);
          Guarded<int32_t> t2 = t1, untouched = t1;
          ref.sbr_syn_pre_tw(row.data(), nb, t1.data() + lanes.first, t1.data() + lanes.second);
          sel.sbr_syn_pre_tw(row.data(), nb, t2.data() + lanes.first, t2.data() + lanes.second);
          ASSERT_TRUE(olmk_test::same_output(t1, t2)) << "pre, nb " << nb << " seed " << seed << " lane " << lanes.first;
          for (size_t w = 0; w < t1.size(); ++w) {
            const int l = static_cast<int>(w % 4);
            if (l != lanes.first && l != lanes.second) {
              ASSERT_EQ(t1[w], untouched[w]) << "pre wrote lane " << l;
            }
          }
        }
        // The post-twiddle on full-range vectors.
        Guarded<int32_t> a1(64), b1(64);
        for (size_t k = 0; k < 64; ++k) {
          a1[k] = sample(rng);
          b1[k] = sample(rng);
        }
        Guarded<int32_t> v1(olmk::aac::kSbrSynDelayCopy + 128);
        Guarded<int32_t> v2 = v1;
        ref.sbr_syn_post_tw(a1.data(), b1.data(), v1.data());
        sel.sbr_syn_post_tw(a1.data(), b1.data(), v2.data());
        ASSERT_TRUE(olmk_test::same_output(v1, v2)) << "post, seed " << seed;
      }
    }
  }
}

// The synthesis post-twiddle of every form, the reference too, against its
// products written out plainly (64-bit signed, floored by 2^33), in both
// copies of the delay line with the words between untouched: the portable
// form leans on the factors' signs and reads them from runs of their own,
// so those are checked here too.
TEST(AacKernels, SbrSynthesisPostTwiddleIsThePlainProducts) {
  for (int k = 0; k < 66; ++k) ASSERT_GE(kaacd_tbl_sbr_post_tw[k], 0) << "factor " << k;
  for (int m = 0; m < 32; ++m) {
    ASSERT_EQ(kaacd_tbl_sbr_post_tw_runs[m], kaacd_tbl_sbr_post_tw[2 * m]) << "cosine " << m;
    ASSERT_EQ(kaacd_tbl_sbr_post_tw_runs[32 + m], kaacd_tbl_sbr_post_tw[2 * m + 1]) << "sine " << m;
  }
  constexpr size_t kCopy = olmk::aac::kSbrSynDelayCopy;
  const auto shift33 = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 33);
  };
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int seed = 0; seed < 60; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 33000);
      Guarded<int32_t> a(64), b(64);
      for (size_t k = 0; k < 64; ++k) {
        a[k] = seed % 6 == 0 && k % 5 == 0 ? INT32_MIN : sample(rng);
        b[k] = seed % 6 == 1 && k % 3 == 0 ? INT32_MIN : sample(rng);
      }
      Guarded<int32_t> v(kCopy + 128);
      for (size_t k = 0; k < v.size(); ++k) v[k] = sample(rng);
      Guarded<int32_t> before = v;
      form.forms.sbr_syn_post_tw(a.data(), b.data(), v.data());
      for (size_t k = 128; k < kCopy; ++k) ASSERT_EQ(v[k], before[k]) << "seed " << seed << " wrote word " << k;
      for (size_t k = 0; k < 128; ++k) ASSERT_EQ(v[kCopy + k], v[k]) << "seed " << seed << " copy of word " << k;
      for (int m = 0; m < 32; ++m) {
        const int32_t c = kaacd_tbl_sbr_post_tw[2 * m], s = kaacd_tbl_sbr_post_tw[2 * m + 1];
        const int32_t ar = a[2 * m], ai = a[2 * m + 1], br = b[2 * m], bi = b[2 * m + 1];
        const uint32_t want[4] = {
            shift33(br, c) - shift33(ar, c) + shift33(bi, s) - shift33(ai, s),
            shift33(bi, c) - shift33(ai, c) - shift33(br, s) + shift33(ar, s),
            shift33(br, c) + shift33(ar, c) + shift33(bi, s) + shift33(ai, s),
            shift33(bi, c) + shift33(ai, c) - shift33(br, s) - shift33(ar, s)};
        const int at[4] = {2 * m, 64 + 2 * m, 127 - 2 * m, 63 - 2 * m};
        for (int o = 0; o < 4; ++o)
          ASSERT_EQ(static_cast<uint32_t>(v[static_cast<size_t>(at[o])]), want[o])
              << "seed " << seed << " point " << m << " output " << o;
      }
      ASSERT_TRUE(v.guards_intact()) << "seed " << seed;
    }
  }
}

// The synthesis pre-twiddle of every form, the reference too, against its
// products written out plainly (64-bit signed, floored by 2^33), over every
// band count (groups of four points split anywhere between counting and
// not): the portable form leans on the factors' signs, so they are checked
// here too.
TEST(AacKernels, SbrSynthesisPreTwiddleIsThePlainProducts) {
  for (int k = 0; k < 64; ++k) ASSERT_GE(kaacd_tbl_sbr_pre_tw[k], 0) << "factor " << k;
  // the portable forms read the factors as runs of cosines and sines
  for (int k = 0; k < 32; ++k) {
    ASSERT_EQ(kaacd_tbl_sbr_pre_tw_runs[k], kaacd_tbl_sbr_pre_tw[2 * k]) << "cosine " << k;
    ASSERT_EQ(kaacd_tbl_sbr_pre_tw_runs[32 + k], kaacd_tbl_sbr_pre_tw[2 * k + 1]) << "sine " << k;
  }
  const auto shift33 = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 33);
  };
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int32_t nb = 0; nb <= 64; ++nb) {
      for (int seed = 0; seed < 4; ++seed) {
        Rng rng(static_cast<uint64_t>(nb * 100 + seed) + 35000);
        Guarded<int32_t> row(128);
        for (size_t k = 0; k < row.size(); ++k) row[k] = seed == 0 && k % 3 == 0 ? INT32_MIN : sample(rng);
        const auto part = [&](int band, int im) {
          return band < nb ? row[static_cast<size_t>(2 * band + im)] : 0;
        };
        Guarded<int32_t> t(256);
        form.forms.sbr_syn_pre_tw(row.data(), nb, t.data() + 2, t.data() + 3);
        for (int k = 0; k < 32; ++k) {
          const int32_t c = kaacd_tbl_sbr_pre_tw[2 * k], s = kaacd_tbl_sbr_pre_tw[2 * k + 1];
          const int32_t ar = part(2 * k, 0), bi = part(2 * k, 1), ai = part(63 - 2 * k, 0), br = part(63 - 2 * k, 1);
          const uint32_t want[4] = {shift33(ar, c) + shift33(ai, s), shift33(ai, c) - shift33(ar, s),
                                    shift33(br, c) + shift33(bi, s), shift33(bi, c) - shift33(br, s)};
          const int at[4] = {8 * k + 2, 8 * k + 6, 8 * k + 3, 8 * k + 7};
          for (int o = 0; o < 4; ++o)
            ASSERT_EQ(static_cast<uint32_t>(t[static_cast<size_t>(at[o])]), want[o])
                << "nb " << nb << " seed " << seed << " point " << k << " output " << o;
        }
        ASSERT_TRUE(t.guards_intact()) << "nb " << nb << " seed " << seed;
      }
    }
  }
}

// The synthesis pre-twiddle of every form, the reference too, over every
// band count: the same as the full count on the row with the bands past it
// cleared.
TEST(AacKernels, SbrSynthesisPreTwiddleTakesBandsPastTheCountAsZero) {
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int32_t nb = 0; nb <= 64; ++nb) {
      for (int seed = 0; seed < 3; ++seed) {
        Rng rng(static_cast<uint64_t>(nb * 10 + seed) + 31000);
        Guarded<int32_t> row(128);
        for (size_t k = 0; k < row.size(); ++k) row[k] = seed == 0 ? INT32_MIN : sample(rng);
        Guarded<int32_t> cleared = row;
        for (size_t k = 2 * static_cast<size_t>(nb); k < cleared.size(); ++k) cleared[k] = 0;
        Guarded<int32_t> t1(256);
        Guarded<int32_t> t2 = t1;
        form.forms.sbr_syn_pre_tw(row.data(), nb, t1.data() + 1, t1.data() + 2);
        form.forms.sbr_syn_pre_tw(cleared.data(), 64, t2.data() + 1, t2.data() + 2);
        ASSERT_TRUE(olmk_test::same_output(t1, t2)) << "nb " << nb << " seed " << seed;
      }
    }
  }
}

// The SBR analysis post-twiddle over every band count (0 to 32), full-range
// transform values (-2^31 too), into rows already holding other values:
// every word of the row, and the reference's bands from the count on zero.
TEST(AacKernels, SbrAnalysisPostTwiddleSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int32_t nb = 0; nb <= 32; ++nb) {
      for (int seed = 0; seed < 12; ++seed) {
        Rng rng(static_cast<uint64_t>(nb * 100 + seed) + 23000);
        Guarded<int32_t> t(64), a(128);
        for (size_t k = 0; k < t.size(); ++k) t[k] = seed % 6 == 0 ? INT32_MIN : sample(rng);
        for (size_t k = 0; k < a.size(); ++k) a[k] = sample(rng);
        Guarded<int32_t> b = a;
        ref.sbr_ana_post_tw(t.data(), nb, a.data());
        sel.sbr_ana_post_tw(t.data(), nb, b.data());
        ASSERT_TRUE(olmk_test::same_output(a, b)) << "nb " << nb << " seed " << seed;
        for (size_t k = 2 * static_cast<size_t>(nb); k < a.size(); ++k) ASSERT_EQ(a[k], 0) << "nb " << nb << " word " << k;
      }
    }
  }
}

// The SBR analysis pre-twiddle of four slots' full-range window sums (-2^31
// and 2^31 - 1 too, where halving and negating meet the extremes), every
// word of the transform input.
TEST(AacKernels, SbrAnalysisPreTwiddleSelectedMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < 300; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 29000);
      Guarded<int32_t> u(256), a(256);
      for (size_t k = 0; k < u.size(); ++k)
        u[k] = seed % 10 == 0 ? INT32_MIN : seed % 10 == 1 ? INT32_MAX : sample(rng);
      for (size_t k = 0; k < a.size(); ++k) a[k] = sample(rng);
      Guarded<int32_t> b = a;
      ref.sbr_ana_pre_tw(u.data(), a.data());
      sel.sbr_ana_pre_tw(u.data(), b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
    }
  }
}

// The analysis post-twiddle of every form, the reference too, against its
// products written out plainly (64-bit signed, floored by 2^33) over every
// band count: band 2h from point h turned by h pi / 64, band 2h + 1 from
// point 31 - h conjugated (the negation wrapping at -2^31) turned by
// (h + 1) pi / 64, the bands from the count on
// zero (the portable form works out whole groups of four bands' pairs).
TEST(AacKernels, SbrAnalysisPostTwiddleIsThePlainProducts) {
  const auto shift33 = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 33);
  };
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int32_t nb = -1; nb <= 33; ++nb) {
      for (int seed = 0; seed < 3; ++seed) {
        Rng rng(static_cast<uint64_t>(nb * 10 + seed) + 41000);
        Guarded<int32_t> t(64), row(128);
        for (size_t k = 0; k < t.size(); ++k) t[k] = seed == 0 && k % 3 != 1 ? INT32_MIN : sample(rng);
        for (size_t k = 0; k < row.size(); ++k) row[k] = sample(rng);
        form.forms.sbr_ana_post_tw(t.data(), nb, row.data());
        for (int band = 0; band < 64; ++band) {
          uint32_t want[2] = {0, 0};
          if (band < nb && band < 32) {
            const int h = band / 2, point = band % 2 == 0 ? h : 31 - h;
            const int32_t fr = t[static_cast<size_t>(2 * point)], im = t[static_cast<size_t>(2 * point + 1)];
            const int32_t fi = band % 2 == 0 ? im : olmk::neg_wrap(im);
            const int e = band % 2 == 0 ? h : h + 1;  // the angle e pi / 64
            const int32_t c = kaacd_tbl_sbr_post_tw[2 * e], s = kaacd_tbl_sbr_post_tw[2 * e + 1];
            want[0] = shift33(fr, c) + shift33(fi, s);
            want[1] = shift33(fi, c) - shift33(fr, s);
          }
          for (int part = 0; part < 2; ++part)
            ASSERT_EQ(static_cast<uint32_t>(row[static_cast<size_t>(2 * band + part)]), want[part])
                << "nb " << nb << " seed " << seed << " band " << band << " part " << part;
        }
        ASSERT_TRUE(row.guards_intact() && t.guards_intact()) << "nb " << nb << " seed " << seed;
      }
    }
  }
}

// The analysis pre-twiddle of every form, the reference too, against its
// products written out plainly: slot l's window sums v halved and folded
// (point 0 from v(0) and v(32), point k from -v(64 - k) and v(32 - k)), each
// product 64-bit signed, floored by 2^33, point k of slot l at 8k + l
// (real) and 8k + 4 + l (imaginary).
TEST(AacKernels, SbrAnalysisPreTwiddleIsThePlainProducts) {
  const auto shift33 = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 33);
  };
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (int seed = 0; seed < 40; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 43000);
      Guarded<int32_t> u(256), t(256);
      for (size_t k = 0; k < u.size(); ++k)
        u[k] = seed % 4 == 0 ? (k % 2 == 0 ? INT32_MIN : INT32_MAX) : sample(rng);
      form.forms.sbr_ana_pre_tw(u.data(), t.data());
      for (int l = 0; l < 4; ++l) {
        const int32_t *v = u.data() + 64 * l;
        for (int k = 0; k < 32; ++k) {
          const int32_t re = k == 0 ? v[0] >> 1 : -(v[64 - k] >> 1), im = v[32 - k] >> 1;
          const int32_t c = kaacd_tbl_sbr_pre_tw[2 * k], s = kaacd_tbl_sbr_pre_tw[2 * k + 1];
          ASSERT_EQ(static_cast<uint32_t>(t[static_cast<size_t>(8 * k + l)]), shift33(re, c) + shift33(im, s))
              << "seed " << seed << " slot " << l << " point " << k;
          ASSERT_EQ(static_cast<uint32_t>(t[static_cast<size_t>(8 * k + 4 + l)]), shift33(im, c) - shift33(re, s))
              << "seed " << seed << " slot " << l << " point " << k;
        }
      }
      ASSERT_TRUE(t.guards_intact()) << "seed " << seed;
    }
  }
}

// The first-level tables give the tree walk's codeword and bit count for
// every book, on random bits and where the data ends inside a codeword.
TEST(AacKernels, HuffmanTablesMatchTreeWalk) {
  for (int book = 0; book < 12; ++book) {
    for (int seed = 0; seed < 200; ++seed) {
      Rng rng(static_cast<uint64_t>(book * 1000 + seed));
      std::vector<uint8_t> bytes(static_cast<size_t>(rng.range(1, 40)));
      // Mostly zeros now and then, so long codewords (escapes) come up too.
      for (auto &b : bytes) b = static_cast<uint8_t>(seed % 3 == 0 ? rng.next() & rng.next() & rng.next() : rng.next());
      kcmn_bsr a, b;
      kcmn_bsr_init(&a, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      kcmn_bsr_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      for (int k = 0; k < 24; ++k) {
        const int32_t va = olmk::aac::huff_walk(&a, kaacd_tbl_huff[book]);
        const int32_t vb = olmk::aac::huff_walk_book(&b, book);
        ASSERT_EQ(va, vb) << "book " << book << " seed " << seed << " word " << k;
        ASSERT_EQ(a.next, b.next);
        ASSERT_EQ(a.bits, b.bits);
        ASSERT_EQ(a.cache, b.cache);
      }
    }
  }
}

// A section of spectral values the plain way: each codeword through its
// tree, each nonzero value's sign read as its own bit, an escape bit by bit.
int reference_section(kcmn_bsr *r, int cb, int32_t *p, int count) {
  const int book = cb >= 16 ? 11 : cb;
  const int n = book <= 4 ? 4 : 2;
  const bool signs = !(book == 1 || book == 2 || book == 5 || book == 6);
  for (int pos = 0; pos < count; pos += n) {
    const uint32_t leaf = static_cast<uint32_t>(olmk::aac::huff_walk(r, kaacd_tbl_huff[book]));
    // Leaf: the values as signed bytes, the last in the 7 bits below the sign.
    int32_t v[4] = {static_cast<int8_t>(leaf), static_cast<int8_t>(leaf >> 8), static_cast<int8_t>(leaf >> 16),
                    static_cast<int8_t>(static_cast<uint8_t>((leaf >> 24) << 1)) >> 1};
    for (int j = 0; j < n; ++j)
      if (signs && v[j] != 0 && (kcmn_bsr_read1(r) & 1u)) v[j] = -v[j];
    for (int j = 0; book == 11 && j < 2; ++j) {
      if (v[j] != 16 && v[j] != -16) continue;
      int ones = 0;
      while (kcmn_bsr_read1(r) & 1u)
        if (++ones > 8 || (reinterpret_cast<uintptr_t>(r->next) > reinterpret_cast<uintptr_t>(r->last) && r->bits <= 0))
          return KCMN_ERR_CORRUPT;
      const int32_t mag = (1 << (ones + 4)) + static_cast<int32_t>(kcmn_bsr_read(r, ones + 4) & ((1u << (ones + 4)) - 1u));
      v[j] = v[j] < 0 ? -mag : mag;
    }
    for (int j = 0; j < n; ++j) p[pos + j] = v[j];
  }
  return 0;
}

// Spectral sections of every codebook against the plain decoding: the same
// values, code and reader state, on random bits (sparse ones too, for long
// codewords and escapes) and where the data ends inside a section.
TEST(AacKernels, SpectralSectionsMatchTreeWalk) {
  const int books[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 23, 31};
  int escapes = 0, failures = 0;
  for (const int cb : books) {
    const int n = cb <= 4 ? 4 : 2;
    for (int seed = 0; seed < 300; ++seed) {
      Rng rng(static_cast<uint64_t>(cb * 7919 + seed));
      std::vector<uint8_t> bytes(static_cast<size_t>(rng.range(1, 80)));
      for (auto &b : bytes)
        b = static_cast<uint8_t>(seed % 3 == 0 ? rng.next() & rng.next() & rng.next()
                                 : seed % 3 == 1 ? rng.next() | rng.next() : rng.next());
      const int count = n * rng.range(1, 64 / n);
      kcmn_bsr a, b;
      kcmn_bsr_init(&a, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      kcmn_bsr_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
      Guarded<int32_t> va(64), vb(64);
      const int ra = reference_section(&a, cb, va.data(), count);
      const int rb = olmk::aac::spectral_section(&b, cb, vb.data(), count);
      ASSERT_EQ(ra, rb) << "cb " << cb << " seed " << seed;
      failures += ra != 0;
      ASSERT_TRUE(olmk_test::same_output(va, vb)) << "cb " << cb << " seed " << seed;
      for (int k = 0; k < count && ra == 0; ++k) escapes += va.data()[k] > 16 || va.data()[k] < -16;
      ASSERT_EQ(a.next, b.next) << "cb " << cb << " seed " << seed;
      ASSERT_EQ(a.bits, b.bits) << "cb " << cb << " seed " << seed;
      ASSERT_EQ(a.cache, b.cache) << "cb " << cb << " seed " << seed;
    }
  }
  EXPECT_GT(escapes, 50);
  EXPECT_GT(failures, 5);
}

// Every block length of the rotations' contract with the decoder's tables.
struct RotationBlock {
  int32_t n;
  const int32_t *cs, *sn;
};
const RotationBlock kRotationBlocks[] = {{2048, kaac_tbl_tw_cos_l, kaac_tbl_tw_sin_l},
                                         {256, kaac_tbl_tw_cos_s, kaac_tbl_tw_sin_s},
                                         {1024, kaac_tbl_tw_cos512, kaac_tbl_tw_sin512},
                                         {960, kaac_tbl_tw_cos480, kaac_tbl_tw_sin480}};

// The IMDCT rotations over every block length of the contract with the
// decoder's tables (and, for one seed, full-range tables), at the block
// shifts the decoder gives (headroom less 7, 10 or 12) and those where the
// shifts wrap, round or clear.
TEST(AacKernels, ImdctRotationsEveryFormMatchesReference) {
  const int32_t shifts[] = {-200, -40, -33, -32, -31, -12, -10, -7, -1, 0, 1, 5, 19, 24, 31, 32, 33, 45, 200};
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (const auto &b : kRotationBlocks) {
      const size_t n = static_cast<size_t>(b.n);
      for (int32_t shift : shifts) {
        for (int seed = 0; seed < 3; ++seed) {
          Rng rng(static_cast<uint64_t>(b.n * 1000 + (shift + 300) * 7 + seed) + 21000);
          Guarded<int32_t> x(n), cs(n / 4), sn(n / 4);
          for (size_t k = 0; k < n; ++k) x[k] = seed == 1 && k % 7 == 0 ? INT32_MIN : sample(rng);
          for (size_t k = 0; k < n / 4; ++k) {
            cs[k] = seed == 2 ? rng.value(32) : b.cs[k];
            sn[k] = seed == 2 ? rng.value(32) : b.sn[k];
          }
          Guarded<int32_t> pa(n / 2), qa(n);
          Guarded<int32_t> pb = pa, qb = qa;
          ref.imdct_pre_tw(b.n, shift, x.data(), pa.data(), cs.data(), sn.data());
          sel.imdct_pre_tw(b.n, shift, x.data(), pb.data(), cs.data(), sn.data());
          ASSERT_TRUE(olmk_test::same_output(pa, pb)) << "pre, n " << b.n << " shift " << shift << " seed " << seed;
          ref.imdct_post_tw(b.n, shift, x.data(), qa.data(), cs.data(), sn.data());
          sel.imdct_post_tw(b.n, shift, x.data(), qb.data(), cs.data(), sn.data());
          ASSERT_TRUE(olmk_test::same_output(qa, qb)) << "post, n " << b.n << " shift " << shift << " seed " << seed;
        }
      }
    }
  }
}

// The rotations as their contract states them, one plain signed product
// at a time: the model every form (the reference too) is held to, on the
// decoder's own tables (whose values all lie in [0, 2^31), which the
// reference may rely on) and on full-range ones.
int32_t trunc_hi(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }
int32_t model_shift(int32_t v, int32_t s, bool round) {
  if (s >= 32) return 0;
  if (s >= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
  if (s <= -32) return round ? 0 : (v < 0 ? -1 : 0);
  const int64_t bias = round ? int64_t{1} << (-s - 1) : 0;
  return static_cast<int32_t>((static_cast<int64_t>(v) + bias) >> -s);
}
void imdct_pre_tw_model(int32_t n, int32_t shift, const int32_t *x, int32_t *out, const int32_t *cs,
                        const int32_t *sn) {
  for (int32_t p = 0; p < n / 4; ++p) {
    const int32_t a = x[2 * p], b = x[n / 2 - 1 - 2 * p];
    const int32_t re = olmk::sub_wrap(0, olmk::add_wrap(round_hi(a, cs[p]), round_hi(b, sn[p])));
    const int32_t im = olmk::sub_wrap(round_hi(a, sn[p]), round_hi(b, cs[p]));
    out[2 * p] = model_shift(re, shift, true);
    out[2 * p + 1] = model_shift(im, shift, true);
  }
}
void imdct_post_tw_model(int32_t n, int32_t shift, const int32_t *x, int32_t *out, const int32_t *cs,
                         const int32_t *sn) {
  std::vector<int32_t> re(static_cast<size_t>(n / 4)), im(re.size());
  for (int32_t p = 0; p < n / 4; ++p) {
    re[p] = model_shift(olmk::add_wrap(trunc_hi(x[2 * p], cs[p]), trunc_hi(x[2 * p + 1], sn[p])), -shift, false);
    im[p] = model_shift(olmk::sub_wrap(trunc_hi(x[2 * p], sn[p]), trunc_hi(x[2 * p + 1], cs[p])), -shift, false);
  }
  for (int32_t j = 0; j < n / 8; ++j) {
    const int32_t up = n / 8 + j, down = n / 8 - 1 - j;
    out[2 * j] = olmk::sub_wrap(0, re[up]);
    out[2 * j + 1] = olmk::sub_wrap(0, im[down]);
    out[n / 2 - 2 - 2 * j] = im[down];
    out[n / 2 - 1 - 2 * j] = re[up];
    out[n / 2 + 2 * j] = im[up];
    out[n / 2 + 2 * j + 1] = re[down];
    out[n - 2 - 2 * j] = re[down];
    out[n - 1 - 2 * j] = im[up];
  }
}

TEST(AacKernels, ImdctRotationsEveryFormMatchesModel) {
  for (const auto &b : kRotationBlocks)
    for (int32_t k = 0; k < b.n / 4; ++k) ASSERT_TRUE(b.cs[k] >= 0 && b.sn[k] >= 0) << "n " << b.n << " value " << k;
  const int32_t shifts[] = {-40, -12, -7, -1, 0, 3, 31, 33};
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    for (const auto &b : kRotationBlocks) {
      const size_t n = static_cast<size_t>(b.n);
      for (int32_t shift : shifts) {
        for (int seed = 0; seed < 2; ++seed) {
          Rng rng(static_cast<uint64_t>(b.n * 1000 + (shift + 300) * 7 + seed) + 47000);
          std::vector<int32_t> x(n), full_cs(n / 4), full_sn(n / 4);
          for (size_t k = 0; k < n; ++k) x[k] = k % 11 == 0 ? INT32_MIN : sample(rng);
          for (size_t k = 0; k < n / 4; ++k) {
            full_cs[k] = rng.value(32);
            full_sn[k] = rng.value(32);
          }
          // The decoder's tables themselves (not copies), then full-range ones.
          const int32_t *cs = seed == 0 ? b.cs : full_cs.data(), *sn = seed == 0 ? b.sn : full_sn.data();
          Guarded<int32_t> pa(n / 2), qa(n);
          Guarded<int32_t> pb = pa, qb = qa;
          imdct_pre_tw_model(b.n, shift, x.data(), pa.data(), cs, sn);
          form.forms.imdct_pre_tw(b.n, shift, x.data(), pb.data(), cs, sn);
          ASSERT_TRUE(olmk_test::same_output(pa, pb)) << "pre, n " << b.n << " shift " << shift << " seed " << seed;
          imdct_post_tw_model(b.n, shift, x.data(), qa.data(), cs, sn);
          form.forms.imdct_post_tw(b.n, shift, x.data(), qb.data(), cs, sn);
          ASSERT_TRUE(olmk_test::same_output(qa, qb)) << "post, n " << b.n << " shift " << shift << " seed " << seed;
        }
      }
    }
  }
}

// The 512-point FFT's last pass on full-range values (-2^31 too), every
// output word written once.
TEST(AacKernels, FftLastLongPassEveryFormMatchesReference) {
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < 40; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 29000);
      Guarded<int32_t> fft(1024);
      for (size_t k = 0; k < fft.size(); ++k) fft[k] = seed % 10 == 0 && k % 3 == 0 ? INT32_MIN : sample(rng);
      Guarded<int32_t> a(1024);
      Guarded<int32_t> b = a;
      ref.fft_last_long(fft.data(), a.data());
      sel.fft_last_long(fft.data(), b.data());
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "seed " << seed;
    }
  }
}

// A window of taps in [0, 2^31): the decoder's own, or random ones with the
// extremes 0 and 2^31 - 1 among them.
std::vector<int32_t> window_taps(Rng &rng, const int32_t *table, size_t n) {
  std::vector<int32_t> w(n);
  for (size_t k = 0; k < n; ++k) {
    if (table) {
      w[k] = table[k];
    } else {
      const int32_t v = rng.value(32);
      w[k] = v == INT32_MIN ? 0 : (v < 0 ? -v : v);
    }
  }
  return w;
}

// Both long-window kernels over every length of the contract, the decoder's
// windows and random ones, full-range signals (-2^31 too).
TEST(AacKernels, WindowOverlapEveryFormMatchesReference) {
  const struct {
    int32_t n;
    const int32_t *table;
  } windows[] = {{1024, kaac_tbl_sin_lw}, {1024, kaac_tbl_kbd_lw}, {128, kaac_tbl_sin_sw}, {128, kaac_tbl_kbd_sw},
                 {512, kaac_tbl_ld512_win}, {480, kaac_tbl_sin480_win}, {64, kaac_tbl_sin_sw + 64},
                 {1024, nullptr}, {512, nullptr}, {480, nullptr}, {128, nullptr}, {64, nullptr}};
  const auto &ref = olmk::aac::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (const auto &win : windows) {
      const size_t n = static_cast<size_t>(win.n);
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(win.n * 100 + seed) + 23000 + (win.table ? 0 : 50000));
        const std::vector<int32_t> w = window_taps(rng, win.table, n);
        Guarded<int32_t> y(n), ovl(n);
        for (size_t k = 0; k < n; ++k) {
          y[k] = seed == 0 && k % 5 == 0 ? INT32_MIN : sample(rng);
          ovl[k] = sample(rng);
        }
        using Ola = void (*olmk::aac::Kernels::*)(int32_t, const int32_t *, const int32_t *, const int32_t *,
                                                  int32_t *);
        for (Ola ola : {&olmk::aac::Kernels::win_ola_rise, &olmk::aac::Kernels::win_ola_fall}) {
          const char *what = ola == &olmk::aac::Kernels::win_ola_rise ? "rise" : "fall onto";
          Guarded<int32_t> oa(n);
          Guarded<int32_t> ob = oa, ia = ovl, ib = ovl;
          (ref.*ola)(win.n, w.data(), y.data(), ovl.data(), oa.data());
          (sel.*ola)(win.n, w.data(), y.data(), ovl.data(), ob.data());
          ASSERT_TRUE(olmk_test::same_output(oa, ob)) << what << ", n " << win.n << " seed " << seed;
          // In place, onto the overlap itself.
          (ref.*ola)(win.n, w.data(), y.data(), ia.data(), ia.data());
          (sel.*ola)(win.n, w.data(), y.data(), ib.data(), ib.data());
          ASSERT_TRUE(olmk_test::same_output(ia, ib)) << what << " in place, n " << win.n << " seed " << seed;
          ASSERT_TRUE(olmk_test::same_output(ia, oa)) << what << " in place, n " << win.n << " seed " << seed;
        }
        Guarded<int32_t> fa(n);
        Guarded<int32_t> fb = fa;
        ref.win_fall(win.n, w.data(), y.data(), fa.data());
        sel.win_fall(win.n, w.data(), y.data(), fb.data());
        ASSERT_TRUE(olmk_test::same_output(fa, fb)) << "fall, n " << win.n << " seed " << seed;
      }
    }
  }
}

// The eight-short-window frame as a frame-long sum: each window's halves
// added where they land, then the frame's first 1024 onto the overlap.
void win_short8_model(const int32_t *first, const int32_t *w, const int32_t *y, int32_t *ovl, int32_t *out) {
  std::vector<uint32_t> acc(2048, 0);
  for (int k = 0; k < 8; ++k) {
    const int32_t *rise = k == 0 ? first : w;
    for (int m = 0; m < 128; ++m) {
      acc[448 + 128 * k + m] += static_cast<uint32_t>(
          static_cast<int32_t>((static_cast<int64_t>(rise[m]) * y[256 * k + m]) >> 32));
      acc[576 + 128 * k + m] += static_cast<uint32_t>(
          static_cast<int32_t>((static_cast<int64_t>(w[127 - m]) * y[256 * k + 128 + m]) >> 32));
    }
  }
  for (int p = 0; p < 1024; ++p) out[p] = static_cast<int32_t>(static_cast<uint32_t>(ovl[p]) + acc[p]);
  for (int p = 0; p < 1024; ++p) ovl[p] = static_cast<int32_t>(acc[1024 + p]);
}

// The eight-short-window frame of the window-sequence stage, with every pair
// of window shapes, against the model; through each form's window kernels.
TEST(AacKernels, ShortWindowFrameMatchesTheFrameLongSum) {
  const int32_t *shapes[] = {kaac_tbl_sin_sw, kaac_tbl_kbd_sw};
  for (int prev = 0; prev < 2; ++prev) {
    for (int shape = 0; shape < 2; ++shape) {
      for (int seed = 0; seed < 8; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) + 27000 + 100 * prev + 200 * shape);
        Guarded<int32_t> y(2048), oa(1024), va(1024);
        for (size_t k = 0; k < y.size(); ++k) y[k] = seed == 0 && k % 3 == 0 ? INT32_MIN : sample(rng);
        for (size_t k = 0; k < va.size(); ++k) va[k] = sample(rng);
        Guarded<int32_t> om = oa, vm = va;
        olmk::aac::win_ola(KAACD_EIGHT_SHORT, static_cast<uint32_t>(shape), prev, y.data(), va.data(), oa.data());
        win_short8_model(shapes[prev], shapes[shape], y.data(), vm.data(), om.data());
        ASSERT_TRUE(olmk_test::same_output(oa, om)) << "output, shapes " << prev << shape << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(va, vm)) << "overlap, shapes " << prev << shape << " seed " << seed;
      }
    }
  }
}

}  // namespace

namespace {

// The 16-bit sample of a value shifted down by s, one at a time in 64 bits.
int16_t pcm16_model(int32_t x, int s, bool round) {
  int64_t v = x;
  if (round) {
    const int64_t half = int64_t{1} << (s - 1);
    v = v >= 0 ? (v + half) >> s : -((-v + half) >> s);
  } else {
    v >>= s;
  }
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The stereo 16-bit pack over every frame length the decoder gives and the
// odd lengths of the vector forms' tails, at shifts across the range,
// rounded and not, into buffers at every alignment: every form and the
// model, bit for bit, guards intact.
TEST(AacKernels, Pcm16PairEveryFormMatchesModel) {
  const int32_t lengths[] = {1, 2, 3, 4, 5, 7, 9, 255, 256, 257, 480, 512, 960, 1024, 1920, 2048};
  const int shifts[] = {1, 2, 7, 9, 15, 16, 17, 30, 31};
  for (const auto &form : forms_to_check(true)) {
    SCOPED_TRACE(form.name);
    int seed = 0;
    for (const int32_t n : lengths) {
      for (const int s : shifts) {
        for (int round = 0; round < 2; ++round) {
          const int offset = seed % 4;
          Rng rng(static_cast<uint64_t>(++seed) * 131);
          std::vector<int32_t> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
          for (int32_t i = 0; i < n; ++i) {
            // Full range, values near the saturation points, and halves.
            const int kind = static_cast<int>(rng.next() % 3);
            auto one = [&]() {
              if (kind == 0) return rng.value(32);
              if (kind == 1) return static_cast<int32_t>(rng.range(-40000, 40000) * (int64_t{1} << s) / 2);
              return rng.value(static_cast<int>(rng.range(1, 32)));
            };
            l[static_cast<size_t>(i)] = one();
            r[static_cast<size_t>(i)] = one();
          }
          Guarded<uint8_t> want(4 * static_cast<size_t>(n) + 4), got = want;
          for (int32_t i = 0; i < n; ++i) {
            const int16_t pair[2] = {pcm16_model(l[static_cast<size_t>(i)], s, round != 0),
                                     pcm16_model(r[static_cast<size_t>(i)], s, round != 0)};
            std::memcpy(want.data() + offset + 4 * i, pair, sizeof pair);
          }
          form.forms.pcm16_pair(l.data(), r.data(), n, s, round, got.data() + offset);
          ASSERT_TRUE(olmk_test::same_output(want, got)) << "n " << n << " s " << s << " round " << round;
        }
      }
    }
  }
}

}  // namespace
