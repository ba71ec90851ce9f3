// Kernel harness for the MPEG audio kernels: every kernel of the table,
// reference form against selected form, on seeded random blocks in guarded
// buffers laid out as the decoder lays them out.
#include <vector>

#include "mpeg_audio/kernels.h"
#include "olmkac/exports/mpeg_audio.h"
#include "support/kernel_check.h"
#include "support/test_support.h"

namespace {

using olmk_test::Guarded;
using olmk_test::Rng;

constexpr int kSeeds = 400;

// Every form the processor runs, the portable one (the reference) first,
// whichever of them the build selects.
std::vector<olmk::mpa::KernelForms> all_forms() {
  olmk::mpa::KernelForms all[olmk::mpa::kMaxKernelForms];
  const int n = olmk::mpa::runnable_kernels(all);
  return std::vector<olmk::mpa::KernelForms>(all, all + n);
}
// The forms held to the reference: all but the portable one.
std::vector<olmk::mpa::KernelForms> forms_to_check() {
  std::vector<olmk::mpa::KernelForms> f = all_forms();
  f.erase(f.begin());
  return f;
}

// The build may keep vector forms out of the selection (to measure the
// others); the harness still checks them all.
TEST(MpegKernels, SelectionIsTheWidestSelectableForm) {
  const auto forms = all_forms();
  ASSERT_FALSE(forms.empty());
  EXPECT_STREQ(forms.front().name, "portable");
  const olmk::mpa::Kernels *want = &forms.front().forms;
  for (const auto &f : forms)
    if (f.selectable) want = &f.forms;
  const olmk::mpa::Kernels &sel = olmk::mpa::kernels();
  EXPECT_EQ(sel.sf_dct64, want->sf_dct64);
  EXPECT_EQ(sel.sf_wndowing, want->sf_wndowing);
  EXPECT_EQ(sel.imdct36, want->imdct36);
  EXPECT_EQ(sel.imdct12, want->imdct12);
  EXPECT_EQ(sel.alias_reduction, want->alias_reduction);
}

// Values as the stages see them: mostly of moderate size, sometimes the full
// range (the saturating stages must agree there too).
int32_t sample(Rng &rng) { return rng.value(rng.next() % 4 == 0 ? 32 : static_cast<int>(rng.range(8, 28))); }

TEST(MpegKernels, SynthesisDctEveryFormMatchesReference) {
  const auto &ref = olmk::mpa::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < kSeeds; ++seed) {
      Rng rng(static_cast<uint64_t>(seed));
      Guarded<int32_t> in(18 * 31 + 1);
      for (size_t k = 0; k < in.size(); ++k) in[k] = sample(rng);
      // A and B rows land in the two ring halves, one column of each.
      Guarded<int32_t> a1(16 * 15 + 1), b1(16 * 16 + 1);
      Guarded<int32_t> a2 = a1, b2 = b1;
      ref.sf_dct64(in.data(), a1.data(), b1.data());
      sel.sf_dct64(in.data(), a2.data(), b2.data());
      ASSERT_TRUE(olmk_test::same_output(a1, a2)) << "A, seed " << seed;
      ASSERT_TRUE(olmk_test::same_output(b1, b2)) << "B, seed " << seed;
    }
  }
}

// The portable table's DCT against the scalar definition on one block.
::testing::AssertionResult dct_matches_scalar(const Guarded<int32_t> &in) {
  Guarded<int32_t> a1(16 * 15 + 1), b1(16 * 16 + 1);
  Guarded<int32_t> a2 = a1, b2 = b1;
  kmp123d_sf_dct64(in.data(), a1.data(), b1.data());
  olmk::mpa::portable_kernels().sf_dct64(in.data(), a2.data(), b2.data());
  if (!olmk_test::same_output(a1, a2)) return ::testing::AssertionFailure() << "A differs";
  if (!olmk_test::same_output(b1, b2)) return ::testing::AssertionFailure() << "B differs";
  return ::testing::AssertionSuccess();
}

// The portable table's DCT runs in vectors, without saturation for inputs
// up to 2^25 in magnitude: it must give the scalar definition's bits, on
// random blocks, on blocks of extremes that saturate every stage or wrap its
// sums, and on blocks at and just past the bound of the unsaturated path.
TEST(MpegKernels, SynthesisDctPortableFormMatchesScalarDefinition) {
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1, 1 << 30, -(1 << 30)};
  const int32_t at_bound[] = {-(1 << 25), (1 << 25) - 1, -(1 << 25), (1 << 25) - 1, 1 << 25, -(1 << 25) - 1, 0, 1};
  for (int seed = 0; seed < 6 * kSeeds; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 200000);
    Guarded<int32_t> in(18 * 31 + 1);
    for (size_t k = 0; k < in.size(); ++k) {
      if (seed >= 5 * kSeeds)
        in[k] = extremes[rng.next() % 8];
      else if (seed >= 4 * kSeeds)  // mostly inside the bound, a few blocks just past it
        in[k] = at_bound[rng.next() % (seed % 8 == 0 ? 8 : 4)];
      else
        in[k] = sample(rng);
    }
    ASSERT_TRUE(dct_matches_scalar(in)) << "seed " << seed;
  }
}

// Each value the DCT's stages 2 to 4 take or give, as a linear form in its 32
// inputs (the products' truncations left out): the signs of these forms
// are the inputs that drive that value furthest.
std::vector<std::vector<double>> dct_stage_forms() {
  using Form = std::vector<double>;
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  auto lin = [](const Form &a, double fa, const Form &b, double fb) {
    Form r(32);
    for (int j = 0; j < 32; ++j) r[j] = fa * a[j] + fb * b[j];
    return r;
  };
  auto factor = [&](int i, int s) { return C[i] / 2147483648.0 * (1 << s); };
  std::vector<Form> x(32, Form(32)), y(32), all;
  for (int j = 0; j < 32; ++j) x[j][j] = 1;
  for (int i = 0; i < 16; ++i) {
    y[i] = lin(x[i], 1, x[31 - i], 1);
    y[16 + i] = lin(x[i], factor(i, 0) * (1 << kmp123d_tbl_sf_dct64_shf16[i]), x[31 - i],
                    -factor(i, 0) * (1 << kmp123d_tbl_sf_dct64_shf16[i]));
  }
  for (int g = 0; g < 32; g += 16)
    for (int i = 0; i < 8; ++i) {
      x[g + i] = lin(y[g + i], 1, y[g + 15 - i], 1);
      all.push_back(lin(y[g + i], 1, y[g + 15 - i], -1));
      x[g + 8 + i] = lin(all.back(), factor(16 + i, kmp123d_tbl_sf_dct64_shf8[i]), all.back(), 0);
    }
  for (int g = 0; g < 32; g += 8)
    for (int i = 0; i < 4; ++i) {
      y[g + i] = lin(x[g + i], 1, x[g + 7 - i], 1);
      all.push_back(lin(x[g + i], 1, x[g + 7 - i], -1));
      y[g + 4 + i] = lin(all.back(), factor(24 + i, kmp123d_tbl_sf_dct64_shf4[i]), all.back(), 0);
    }
  for (int g = 0; g < 32; g += 4) {
    const Form u0 = lin(y[g], 1, y[g + 3], 1), v0 = lin(y[g + 1], 1, y[g + 2], 1);
    const Form u1 = lin(y[g], factor(28, 0), y[g + 3], -factor(28, 0));
    const Form v1 = lin(y[g + 1], 2 * factor(29, 0), y[g + 2], -2 * factor(29, 0));
    for (const Form &f : {u0, v0, u1, v1, lin(u0, 1, v0, 1), lin(u0, 1, v0, -1), lin(u1, 1, v1, 1), lin(v1, 1, u1, -1)})
      all.push_back(f);
  }
  all.insert(all.end(), x.begin(), x.end());
  all.insert(all.end(), y.begin(), y.end());
  return all;
}

// Inputs that drive one of those values furthest, at magnitudes around the
// bound where the portable form stops saturating (2^25): held to the scalar
// definition, they catch a bound set too high.
TEST(MpegKernels, SynthesisDctPortableFormMatchesScalarAtWorstInputs) {
  const int64_t magnitudes[] = {1 << 24, 1 << 25, (1 << 25) + 1, 3 << 24, (1 << 26) - 1, 1 << 27};
  for (const auto &form : dct_stage_forms()) {
    for (int64_t m : magnitudes) {
      Guarded<int32_t> in(18 * 31 + 1);
      for (size_t k = 0; k < in.size(); ++k) in[k] = 0;
      for (int j = 0; j < 32; ++j) in[18 * j] = static_cast<int32_t>(form[j] < 0 ? -m : m - 1);
      ASSERT_TRUE(dct_matches_scalar(in)) << "magnitude " << m;
    }
  }
}

TEST(MpegKernels, SynthesisWindowEveryFormMatchesReference) {
  const auto &ref = olmk::mpa::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < kSeeds; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 100000);
      Guarded<int32_t> half(17 * 16);
      for (size_t k = 0; k < half.size(); ++k) half[k] = sample(rng);
      const int32_t index = seed % 16;
      Guarded<int32_t> o1(18 * 31 + 1);
      Guarded<int32_t> o2 = o1;
      ref.sf_wndowing(half.data(), index, o1.data());
      sel.sf_wndowing(half.data(), index, o2.data());
      ASSERT_TRUE(olmk_test::same_output(o1, o2)) << "index " << index << " seed " << seed;
    }
  }
}

// The window's defining sums, in 64-bit integers: output r from ring row r
// (r < 16) or 32 - r (r > 16) with the row's 16 taps; output 16 from every
// other tap of row 16.
void direct_window(const int32_t *half, int index, int32_t *out) {
  const int i = index & 15;
  for (int r = 0; r < 32; ++r) {
    const int row = r <= 16 ? r : 32 - r;
    const int32_t *w = kmp123d_tbl_sf_win + 32 * (r <= 16 ? r : 16 + row) + 16 - i;
    int64_t s = 0;
    for (int j = 0; j < 16; ++j)
      if (r != 16 || ((j - i) & 1) != 0) s += static_cast<int64_t>(half[16 * row + j]) * w[j];
    const int64_t top = (s >> 32) * 64;
    out[18 * r] = static_cast<int32_t>(top > INT32_MAX ? INT32_MAX : (top < INT32_MIN ? INT32_MIN : top));
  }
}

void check_window_sums(const olmk::mpa::Kernels &form, int seed) {
  Rng rng(static_cast<uint64_t>(seed) + 300000);
  const int32_t index = seed % 16;
  Guarded<int32_t> half(17 * 16);
  for (size_t k = 0; k < half.size(); ++k) {
    switch (seed - kSeeds) {
      case 0: half[k] = INT32_MIN; break;
      case 1: half[k] = INT32_MAX; break;
      case 2: case 3: {
        // Each word's sign follows its tap in output 0's or output 1's
        // row (the sums of largest magnitude).
        const int row = static_cast<int>(k / 16), j = static_cast<int>(k % 16);
        const int32_t w = kmp123d_tbl_sf_win[32 * row + 16 - index + j];
        half[k] = (w < 0) == (seed - kSeeds == 2) ? INT32_MIN : INT32_MAX;
        break;
      }
      default: half[k] = sample(rng);
    }
  }
  Guarded<int32_t> o1(18 * 31 + 1);
  Guarded<int32_t> o2 = o1;
  direct_window(half.data(), index, o1.data());
  form.sf_wndowing(half.data(), index, o2.data());
  ASSERT_TRUE(olmk_test::same_output(o1, o2)) << "index " << index << " seed " << seed;
}

// The portable and the 256-bit window work in doubles: their sums must be
// the exact integer sums for every ring content, the largest magnitudes
// among them.
TEST(MpegKernels, SynthesisWindowMatchesDirectSums) {
  for (const auto &form : all_forms())
    for (int seed = 0; seed < kSeeds + 4; ++seed) check_window_sums(form.forms, seed);
}

TEST(MpegKernels, ImdctEveryFormMatchesReference) {
  const auto &ref = olmk::mpa::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < kSeeds; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 200000);
      const int bt = seed % 4;
      const bool odd = (seed / 4) % 2 != 0;
      // 18 output words, then the 18 lines.
      Guarded<int32_t> lines1(36), ov1(18);
      for (size_t k = 0; k < 36; ++k) lines1[k] = sample(rng);
      for (size_t k = 0; k < 18; ++k) ov1[k] = sample(rng);
      Guarded<int32_t> lines2 = lines1, ov2 = ov1;
      const int32_t *win = odd ? kmp123d_tbl_imdct_win2[bt] : kmp123d_tbl_imdct_win1[bt];
      if (bt == 2) {
        ref.imdct12(lines1.data() + 18, ov1.data(), win);
        sel.imdct12(lines2.data() + 18, ov2.data(), win);
      } else {
        ref.imdct36(lines1.data() + 18, ov1.data(), win, kmp123d_tbl_imdct_win_shf[bt]);
        sel.imdct36(lines2.data() + 18, ov2.data(), win, kmp123d_tbl_imdct_win_shf[bt]);
      }
      ASSERT_TRUE(olmk_test::same_output(lines1, lines2)) << "block type " << bt << " seed " << seed;
      ASSERT_TRUE(olmk_test::same_output(ov1, ov2)) << "block type " << bt << " seed " << seed;
    }
  }
}

// The decoder passes the overlap of a subband whose lines are all zero
// straight out instead of transforming it: every form must give exactly that
// (the overlap as output, a zero overlap kept), for every window.
TEST(MpegKernels, ImdctOfZeroLinesPassesTheOverlap) {
  for (const auto &form : all_forms())
    for (int seed = 0; seed < 64; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 700000);
      const int bt = seed % 4;
      const bool odd = (seed / 4) % 2 != 0;
      Guarded<int32_t> lines(36), ov(18);
      for (size_t i = 0; i < 18; ++i) lines[i] = sample(rng);  // stale output row
      for (size_t i = 18; i < 36; ++i) lines[i] = 0;
      for (size_t i = 0; i < 18; ++i) ov[i] = sample(rng);
      Guarded<int32_t> ov_in = ov;
      const int32_t *win = odd ? kmp123d_tbl_imdct_win2[bt] : kmp123d_tbl_imdct_win1[bt];
      if (bt == 2)
        form.forms.imdct12(lines.data() + 18, ov.data(), win);
      else
        form.forms.imdct36(lines.data() + 18, ov.data(), win, kmp123d_tbl_imdct_win_shf[bt]);
      for (size_t i = 0; i < 18; ++i) {
        ASSERT_EQ(lines[i], ov_in[i]) << "block type " << bt << " odd " << odd << " slot " << i;
        ASSERT_EQ(ov[i], 0) << "block type " << bt << " odd " << odd << " slot " << i;
      }
    }
}

// Butterflies across a boundary with zeros on both sides leave zeros: the
// decoder stops them at the granule's last non-zero line.
TEST(MpegKernels, AliasReductionKeepsZeroBandsZero) {
  for (const auto &form : all_forms())
    for (int seed = 0; seed < 64; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 800000);
      const int nz = static_cast<int>(rng.range(0, 540));
      const int64_t used = (nz + 17) / 18;  // boundaries the non-zero lines reach
      Guarded<int32_t> full(576);
      for (int i = 0; i < 576; ++i) full[static_cast<size_t>(i)] = i < nz ? sample(rng) : 0;
      Guarded<int32_t> bounded = full;
      form.forms.alias_reduction(full.data(), 31);
      if (used > 0) form.forms.alias_reduction(bounded.data(), used);
      ASSERT_TRUE(olmk_test::same_output(full, bounded)) << "non-zero lines " << nz;
    }
}

TEST(MpegKernels, AliasReductionEveryFormMatchesReference) {
  const auto &ref = olmk::mpa::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    for (int seed = 0; seed < kSeeds; ++seed) {
      Rng rng(static_cast<uint64_t>(seed) + 500000);
      const int64_t count = 1 + seed % 31;
      Guarded<int32_t> lines1(576);
      for (size_t k = 0; k < lines1.size(); ++k) lines1[k] = sample(rng);
      Guarded<int32_t> lines2 = lines1;
      ref.alias_reduction(lines1.data(), count);
      sel.alias_reduction(lines2.data(), count);
      ASSERT_TRUE(olmk_test::same_output(lines1, lines2)) << "count " << count << " seed " << seed;
    }
  }
}

}  // namespace
