// Kernel harness for the WMA kernels: every kernel of the table, reference
// form against selected form, over the block sizes of its contract, on
// seeded random data in guarded buffers.
#include <algorithm>
#include <vector>

#include "support/kernel_check.h"
#include "support/test_support.h"
#include "olmkac/exports/wma.h"
#include "wma/core/dct_chains.h"
#include "wma/core/dct_tables.h"
#include "wma/core/kernels.h"
#include "wma/core/records.h"
#include "wma/core/rl_tables.h"
#include "wma/core/window_tables.h"

namespace {

using olmk_test::Guarded;
using olmk_test::Rng;

// Every form this processor runs, the reference first.
std::vector<olmk::wma::KernelForms> every_form() {
  olmk::wma::KernelForms all[olmk::wma::kMaxKernelForms];
  const int n = olmk::wma::runnable_kernels(all);
  return std::vector<olmk::wma::KernelForms>(all, all + n);
}

// Every form this processor runs besides the reference, the selected one
// among them.
std::vector<olmk::wma::KernelForms> forms_to_check() {
  const auto all = every_form();
  return std::vector<olmk::wma::KernelForms>(all.begin() + 1, all.end());
}

// The build may keep vector forms out of the selection (to measure the
// others); the harness still checks them.
TEST(WmaKernels, SelectionIsTheWidestSelectableForm) {
  const auto forms = forms_to_check();
  const olmk::wma::Kernels &sel = olmk::wma::kernels();
  const olmk::wma::Kernels *want = &olmk::wma::portable_kernels();
  for (const auto &f : forms)
    if (f.selectable) want = &f.forms;
  EXPECT_EQ(sel.fft_stage, want->fft_stage);
  EXPECT_EQ(sel.fft_stage_pair, want->fft_stage_pair);
  EXPECT_EQ(sel.pre_rotate, want->pre_rotate);
  EXPECT_EQ(sel.post_rotate, want->post_rotate);
  EXPECT_EQ(sel.window_turn, want->window_turn);
  EXPECT_EQ(sel.fft_last_two, want->fft_last_two);
  EXPECT_EQ(sel.post_rotate_reversed, want->post_rotate_reversed);
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_FALSE(forms.empty()) << "no vector form on a processor that has one";
#endif
}

// The reference form itself against the butterflies written out plainly
// here: both inputs halved, the difference (k > 0) rotated with each 64-bit
// product truncated to Q30 and the results wrapped to 32 bits.
void plain_stage(std::vector<int32_t> &x, int32_t n, int32_t m, const int32_t *cw, const int32_t *sw) {
  const int32_t half = m / 2;
  for (int32_t g = 0; g < n; g += m)
    for (int32_t k = 0; k < half; ++k) {
      int32_t *u = &x[2 * static_cast<size_t>(g + k)], *v = &x[2 * static_cast<size_t>(g + k + half)];
      const int64_t ar = u[0] >> 1, ai = u[1] >> 1, br = v[0] >> 1, bi = v[1] >> 1;
      const int64_t dr = ar - br, di = ai - bi;
      u[0] = static_cast<int32_t>(ar + br);
      u[1] = static_cast<int32_t>(ai + bi);
      if (k == 0) {
        v[0] = static_cast<int32_t>(dr);
        v[1] = static_cast<int32_t>(di);
      } else {
        v[0] = static_cast<int32_t>(static_cast<uint32_t>(((cw[k] * dr) >> 30) - ((sw[k] * di) >> 30)));
        v[1] = static_cast<int32_t>(static_cast<uint32_t>(((cw[k] * di) >> 30) + ((sw[k] * dr) >> 30)));
      }
    }
}

TEST(WmaKernels, PortableFftStageIsThePlainButterflies) {
  for (int32_t n = 4; n <= 1024; n *= 2)
    for (int32_t m = n; m >= 4; m /= 2)
      for (int seed = 0; seed < 3; ++seed) {
        Rng rng(static_cast<uint64_t>(n * 5 + m * 61 + seed));
        std::vector<int32_t> x(2 * static_cast<size_t>(n)), cw(static_cast<size_t>(m / 2)), sw(cw.size());
        for (auto &v : x) v = rng.value(seed == 0 ? 28 : 32);
        for (size_t k = 0; k < cw.size(); ++k) {
          cw[k] = rng.value(seed == 2 ? 32 : 31);
          sw[k] = rng.value(seed == 2 ? 32 : 31);
        }
        std::vector<int32_t> want = x;
        plain_stage(want, n, m, cw.data(), sw.data());
        olmk::wma::fft_stage_portable(x.data(), n, m, cw.data(), sw.data());
        ASSERT_EQ(x, want) << "n " << n << " m " << m << " seed " << seed;
      }
}

TEST(WmaKernels, FftStageEveryFormMatchesReference) {
  const auto &ref = olmk::wma::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    int cases = 0;
    for (int32_t n = 4; n <= 1024; n *= 2) {
      for (int32_t m = n; m >= 4; m /= 2) {
        for (int seed = 0; seed < 6; ++seed) {
          Rng rng(static_cast<uint64_t>(n * 7 + m * 131 + seed));
          Guarded<int32_t> a(2 * static_cast<size_t>(n)), cw(static_cast<size_t>(m / 2)),
              sw(static_cast<size_t>(m / 2));
          for (size_t k = 0; k < a.size(); ++k) a[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
          // Rotations of unit 2^30 as the recurrences make them, or anything.
          for (size_t k = 0; k < cw.size(); ++k) {
            cw[k] = seed == 5 ? rng.value(32) : rng.value(31);
            sw[k] = seed == 5 ? rng.value(32) : rng.value(31);
          }
          Guarded<int32_t> b = a;
          ref.fft_stage(a.data(), n, m, cw.data(), sw.data());
          sel.fft_stage(b.data(), n, m, cw.data(), sw.data());
          ASSERT_TRUE(olmk_test::same_output(a, b)) << "n " << n << " m " << m << " seed " << seed;
          ++cases;
        }
      }
    }
    EXPECT_EQ(cases, 6 * 45);  // every n of 4..1024 with every group size
  }
}

// A stage pair is defined as two reference stages, m then m / 2, the second
// reading its twiddles after the first's; every form, the portable one too.
TEST(WmaKernels, FftStagePairEveryFormMatchesTwoStages) {
  const auto &ref = olmk::wma::portable_kernels();
  for (const auto &form : every_form()) {
    SCOPED_TRACE(form.name);
    int cases = 0;
    for (int32_t n = 8; n <= 1024; n *= 2) {
      for (int32_t m = n; m >= 8; m /= 2) {
        for (int seed = 0; seed < 6; ++seed) {
          Rng rng(static_cast<uint64_t>(n * 11 + m * 197 + seed));
          const size_t tw = static_cast<size_t>(m / 2 + m / 4);
          Guarded<int32_t> a(2 * static_cast<size_t>(n)), cw(tw), sw(tw);
          for (size_t k = 0; k < a.size(); ++k) a[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
          for (size_t k = 0; k < tw; ++k) {
            cw[k] = seed == 5 ? rng.value(32) : rng.value(31);
            sw[k] = seed == 5 ? rng.value(32) : rng.value(31);
          }
          Guarded<int32_t> b = a;
          ref.fft_stage(a.data(), n, m, cw.data(), sw.data());
          ref.fft_stage(a.data(), n, m / 2, cw.data() + m / 2, sw.data() + m / 2);
          form.forms.fft_stage_pair(b.data(), n, m, cw.data(), sw.data());
          ASSERT_TRUE(olmk_test::same_output(a, b)) << "n " << n << " m " << m << " seed " << seed;
          ++cases;
        }
      }
    }
    EXPECT_EQ(cases, 6 * 36);  // every n of 8..1024 with every group size from 8
  }
}

// The stage pair the transform runs with its tables' twiddles (their signs
// taken as known) against two reference stages: on every stage pair of
// every table, and on random twiddles of the same signs, magnitudes up to
// 2^31 (the halved differences keep every negation within 32 bits).
TEST(WmaKernels, FftStagePairOfTableSignsMatchesTwoStages) {
  const auto &ref = olmk::wma::portable_kernels();
  auto check = [&](int32_t n, int32_t m, const int32_t *cw, const int32_t *sw, uint64_t seed) {
    Rng rng(seed);
    Guarded<int32_t> a(2 * static_cast<size_t>(n));
    for (size_t k = 0; k < a.size(); ++k) a[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
    Guarded<int32_t> b = a;
    ref.fft_stage(a.data(), n, m, cw, sw);
    ref.fft_stage(a.data(), n, m / 2, cw + m / 2, sw + m / 2);
    olmk::wma::fft_stage_pair_table_signs(b.data(), n, m, cw, sw);
    return olmk_test::same_output(a, b);
  };
  int pairs = 0;
  for (int32_t i = 0; i < olmk::wma::kDctTableSizes; ++i) {
    const olmk::wma::DctTwiddleTable &t = olmk::wma::kDctV12Tables[i];
    const int32_t n = 1 << (olmk::wma::kDctTableMinLog2 + i - 1);
    const int32_t *c = t.stage_c, *s = t.stage_s;
    for (int32_t m = n; m >= 16; m >>= 2, ++pairs) {
      ASSERT_TRUE(check(n, m, c, s, static_cast<uint64_t>(n + m))) << "table n " << n << " m " << m;
      c += m / 2 + m / 4;
      s += m / 2 + m / 4;
    }
  }
  EXPECT_EQ(pairs, 1 + 2 + 2 + 3 + 3 + 4);  // the pairs of FFTs of 32 .. 1024 points
  for (int32_t n = 16; n <= 1024; n *= 2)
    for (int32_t m = n; m >= 16; m /= 2)
      for (int seed = 0; seed < 4; ++seed) {
        Rng rng(static_cast<uint64_t>(n * 13 + m * 7 + seed));
        const int32_t q = m / 4;
        std::vector<int32_t> cw(static_cast<size_t>(3 * q)), sw(cw.size());
        auto magnitude = [&] { return static_cast<uint32_t>(rng.range(0, seed == 3 ? (int64_t{1} << 31) : (1 << 30))); };
        for (int32_t k = 0; k < 3 * q; ++k) {
          // Cosines: stage m's first quarter and stage m/2's first half of
          // its quarter never below zero, the rest never above; sines never above.
          const bool neg_c = (k >= q && k < 2 * q) || k >= 2 * q + q / 2;
          const uint32_t mc = magnitude(), ms = magnitude();
          cw[k] = static_cast<int32_t>(neg_c ? 0u - mc : std::min(mc, 0x7FFFFFFFu));
          sw[k] = static_cast<int32_t>(0u - ms);
        }
        ASSERT_TRUE(check(n, m, cw.data(), sw.data(), static_cast<uint64_t>(seed * 977 + n))) << "n " << n << " m " << m << " seed " << seed;
      }
}

// The last two passes are defined as the reference stage of groups of four
// followed by the pass of pairs; every form, the portable one too. Every
// point of the output is some group's result, so all of it is compared.
TEST(WmaKernels, FftLastTwoEveryFormMatchesStageThenPass) {
  for (const auto &form : every_form()) {
    SCOPED_TRACE(form.name);
    int cases = 0;
    for (int32_t L = 4; L <= 10; ++L) {
      const int32_t n = 1 << L;
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(L * 23 + seed));
        Guarded<int32_t> x(2 * static_cast<size_t>(n)), want(x.size()), got(x.size());
        for (size_t k = 0; k < x.size(); ++k) x[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
        const int32_t c = rng.value(seed == 5 ? 32 : 31), s = rng.value(seed == 5 ? 32 : 31);
        const int32_t cw[2] = {0, c}, sw[2] = {0, s};
        Guarded<int32_t> y = x;
        olmk::wma::fft_stage_portable(y.data(), n, 4, cw, sw);
        olmk::wma::fft_last_pass(y.data(), want.data(), L);
        form.forms.fft_last_two(x.data(), got.data(), L, c, s);
        ASSERT_TRUE(olmk_test::same_output(want, got)) << "L " << L << " seed " << seed;
        ++cases;
      }
    }
    EXPECT_EQ(cases, 7 * 6);  // every L of 4..10
  }
}

// Twiddles as the recurrences make them (magnitudes below 1), in one case in
// six anything; tb never -2^31, which the post rotation negates.
void fill_twiddles(Rng &rng, int seed, Guarded<int32_t> &ta, Guarded<int32_t> &tb) {
  for (size_t k = 0; k < ta.size(); ++k) {
    ta[k] = rng.value(seed == 5 ? 32 : 31);
    const int32_t b = rng.value(seed == 5 ? 32 : 31);
    tb[k] = b == INT32_MIN ? INT32_MAX : b;
  }
}

// A post-rotation's points and twiddles (points j of the front half with
// points half - 1 - j of the back half, in place).
struct PostCase {
  Guarded<int32_t> y, pa, pb;
};
PostCase post_case(Rng &rng, int seed, int32_t half) {
  const size_t n = 2 * static_cast<size_t>(half), q = n / 4;
  PostCase c{Guarded<int32_t>(n), Guarded<int32_t>(q + 1), Guarded<int32_t>(q + 1)};
  for (size_t k = 0; k < n / 2; ++k) c.y[k] = rng.value(rng.next() % 4 == 0 ? 32 : 30);
  for (size_t k = 0; k < q; ++k) {
    c.y[n - 2 - 2 * k] = rng.value(30);
    c.y[n - 1 - 2 * k] = rng.value(rng.next() % 4 == 0 ? 32 : 30);
  }
  fill_twiddles(rng, seed, c.pa, c.pb);
  return c;
}

TEST(WmaKernels, TwiddleRotationsEveryFormMatchesReference) {
  const auto &ref = olmk::wma::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    int cases = 0;
    for (int32_t half = 32; half <= 1024; half *= 2) {
      const size_t n = 2 * static_cast<size_t>(half);
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(half * 13 + seed));
        // Pre: rotation k takes its real part from point k, its imaginary
        // part from point half - 1 - k.
        Guarded<int32_t> x(n), ta(n / 2), tb(n / 2), x1(n);
        for (size_t k = 0; k < n / 2; ++k) {
          x[2 * k] = rng.value(rng.next() % 4 == 0 ? 32 : 30);
          x[n - 1 - 2 * k] = rng.value(rng.next() % 4 == 0 ? 32 : 30);
        }
        fill_twiddles(rng, seed, ta, tb);
        Guarded<int32_t> x2 = x1;
        ref.pre_rotate(x1.data(), x.data(), ta.data(), tb.data(), half);
        sel.pre_rotate(x2.data(), x.data(), ta.data(), tb.data(), half);
        ASSERT_TRUE(olmk_test::same_output(x1, x2)) << "pre, half " << half << " seed " << seed;

        PostCase post = post_case(rng, seed, half);
        Guarded<int32_t> &y1 = post.y, &pa = post.pa, &pb = post.pb;
        Guarded<int32_t> y2 = y1;
        const uint32_t o1 = ref.post_rotate(y1.data(), pa.data(), pb.data(), half);
        const uint32_t o2 = sel.post_rotate(y2.data(), pa.data(), pb.data(), half);
        ASSERT_EQ(o1, o2) << "post, half " << half << " seed " << seed;
        ASSERT_TRUE(olmk_test::same_output(y1, y2)) << "post, half " << half << " seed " << seed;
        ++cases;
      }
    }
    EXPECT_EQ(cases, 6 * 6);  // every half of 32..1024
  }
}

// The reversed post-rotation of every form, the portable one too, leaves
// the words the reference post-rotation does in reverse order.
TEST(WmaKernels, ReversedPostRotationEveryFormMatchesReference) {
  const auto &ref = olmk::wma::portable_kernels();
  for (const auto &form : every_form()) {
    SCOPED_TRACE(form.name);
    int cases = 0;
    for (int32_t half = 32; half <= 1024; half *= 2)
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(half * 29 + seed));
        PostCase post = post_case(rng, seed, half);
        Guarded<int32_t> got = post.y;
        ref.post_rotate(post.y.data(), post.pa.data(), post.pb.data(), half);
        form.forms.post_rotate_reversed(got.data(), post.pa.data(), post.pb.data(), half);
        std::reverse(post.y.data(), post.y.data() + post.y.size());
        ASSERT_TRUE(olmk_test::same_output(post.y, got)) << "half " << half << " seed " << seed;
        ++cases;
      }
    EXPECT_EQ(cases, 6 * 6);  // every half of 32..1024
  }
}

// The rotations for twiddles of the tables' signs against the general
// portable ones: on the decoder's tables (whose signs the test checks) and
// on random twiddles of those signs (tb never -2^31).
TEST(WmaKernels, TableSignRotationsMatchTheGeneralForms) {
  const auto &ref = olmk::wma::portable_kernels();
  auto check = [&](int32_t half, const int32_t *pa, const int32_t *pb, const int32_t *qa, const int32_t *qb,
                   uint64_t seed) -> testing::AssertionResult {
    Rng rng(seed);
    const size_t n = 2 * static_cast<size_t>(half);
    Guarded<int32_t> x(n), y1(n), y2(n);
    for (size_t k = 0; k < n; ++k) x[k] = rng.value(rng.next() % 4 == 0 ? 32 : 30);
    ref.pre_rotate(y1.data(), x.data(), pa, pb, half);
    olmk::wma::pre_rotate_table_signs(y2.data(), x.data(), pa, pb, half);
    if (!olmk_test::same_output(y1, y2)) return testing::AssertionFailure() << "pre";
    ref.post_rotate_reversed(y1.data(), qa, qb, half);
    olmk::wma::post_rotate_reversed_table_signs(y2.data(), qa, qb, half);
    return olmk_test::same_output(y1, y2);
  };
  for (int32_t i = 0; i < olmk::wma::kDctTableSizes; ++i) {
    const olmk::wma::DctTwiddleTable &t = olmk::wma::kDctV12Tables[i];
    const int32_t half = 1 << (olmk::wma::kDctTableMinLog2 + i - 1);
    for (int32_t k = 0; k < half; ++k) ASSERT_TRUE(t.pre_a[k] >= 0 && t.pre_b[k] <= 0 && t.pre_b[k] > INT32_MIN) << k;
    for (int32_t k = 0; k <= half / 2; ++k)
      ASSERT_TRUE(t.post_a[k] >= 0 && t.post_b[k] <= 0 && t.post_b[k] > INT32_MIN) << k;
    for (uint64_t seed = 0; seed < 3; ++seed)
      ASSERT_TRUE(check(half, t.pre_a, t.pre_b, t.post_a, t.post_b, seed + static_cast<uint64_t>(half)))
          << "tables, half " << half;
  }
  for (int32_t half = 32; half <= 1024; half *= 2)
    for (int seed = 0; seed < 4; ++seed) {
      Rng rng(static_cast<uint64_t>(half * 31 + seed));
      std::vector<int32_t> ta(static_cast<size_t>(half)), tb(ta.size());
      // Magnitudes of 30 bits (the tables') or 31, one in eight each end.
      const int64_t top = (int64_t{1} << (seed == 3 ? 31 : 30)) - 1;
      auto magnitude = [&] {
        const uint64_t pick = rng.next() % 8;
        return static_cast<int32_t>(pick == 0 ? 0 : pick == 1 ? top : rng.range(0, top));
      };
      for (size_t k = 0; k < ta.size(); ++k) {
        ta[k] = magnitude();
        tb[k] = -magnitude();
      }
      ASSERT_TRUE(check(half, ta.data(), tb.data(), ta.data(), tb.data(), static_cast<uint64_t>(seed)))
          << "random, half " << half << " seed " << seed;
    }
}

TEST(WmaKernels, WindowTurnEveryFormMatchesReference) {
  const auto &ref = olmk::wma::portable_kernels();
  for (const auto &form : forms_to_check()) {
    SCOPED_TRACE(form.name);
    const auto &sel = form.forms;
    int cases = 0;
    for (int32_t len = 1; len <= 256; len += len < 20 ? 1 : 37) {
      for (int32_t shift : {0, 5, 31}) {
        for (int seed = 0; seed < 3; ++seed) {
          Rng rng(static_cast<uint64_t>(len * 17 + shift * 5 + seed));
          // lo and hi are the two halves of one overlap, hi running down to
          // the point after lo's last.
          Guarded<int32_t> a(2 * static_cast<size_t>(len)), wc(static_cast<size_t>(len)), ws(wc.size());
          for (size_t k = 0; k < a.size(); ++k) a[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
          for (size_t k = 0; k < wc.size(); ++k) {
            wc[k] = rng.value(seed == 2 ? 32 : 31);
            const int32_t v = rng.value(seed == 2 ? 32 : 31);
            ws[k] = v == INT32_MIN ? INT32_MAX : v;
          }
          Guarded<int32_t> b = a;
          ref.window_turn(a.data(), a.data() + 2 * len - 1, wc.data(), ws.data(), len, shift);
          sel.window_turn(b.data(), b.data() + 2 * len - 1, wc.data(), ws.data(), len, shift);
          ASSERT_TRUE(olmk_test::same_output(a, b)) << "len " << len << " shift " << shift << " seed " << seed;
          ++cases;
        }
      }
    }
    EXPECT_EQ(cases, (19 + 7) * 3 * 3);  // lengths 1..19 one by one, then to 256 in steps of 37
  }
}

// The window turn for factors never below zero against the general
// portable one: on the decoder's window tables (whose signs the test
// checks) and on random factors in [0, 2^31), each end one in eight.
TEST(WmaKernels, TableSignWindowTurnMatchesTheGeneralForm) {
  auto check = [](const int32_t *wc, const int32_t *ws, int32_t len, int32_t shift, uint64_t seed) {
    Rng rng(seed);
    Guarded<int32_t> a(2 * static_cast<size_t>(len));
    for (size_t k = 0; k < a.size(); ++k) a[k] = rng.value(rng.next() % 4 == 0 ? 32 : 28);
    Guarded<int32_t> b = a;
    olmk::wma::window_turn_portable(a.data(), a.data() + 2 * len - 1, wc, ws, len, shift);
    olmk::wma::window_turn_table_signs(b.data(), b.data() + 2 * len - 1, wc, ws, len, shift);
    return olmk_test::same_output(a, b);
  };
  for (int32_t i = 0; i < olmk::wma::kWindowTableSizes; ++i) {
    const olmk::wma::WindowTable &t = olmk::wma::kWindowV12Tables[i];
    const int32_t len = (1 << (olmk::wma::kWindowTableMinLog2 + i)) / 2;
    for (int32_t k = 0; k < len; ++k) ASSERT_TRUE(t.wc[k] >= 0 && t.ws[k] >= 0) << "table " << i << " k " << k;
    for (int32_t shift : {0, 5})
      ASSERT_TRUE(check(t.wc, t.ws, len, shift, static_cast<uint64_t>(len + shift))) << "table " << i << " shift " << shift;
  }
  for (int32_t len = 1; len <= 256; len += len < 20 ? 1 : 37)
    for (int32_t shift : {0, 5, 31}) {
      Rng rng(static_cast<uint64_t>(len * 19 + shift));
      std::vector<int32_t> wc(static_cast<size_t>(len)), ws(wc.size());
      auto factor = [&] {
        const uint64_t pick = rng.next() % 8;
        return static_cast<int32_t>(pick == 0 ? 0 : pick == 1 ? INT32_MAX : rng.range(0, INT32_MAX));
      };
      for (size_t k = 0; k < wc.size(); ++k) {
        wc[k] = factor();
        ws[k] = factor();
      }
      ASSERT_TRUE(check(wc.data(), ws.data(), len, shift, static_cast<uint64_t>(len * 3 + shift)))
          << "len " << len << " shift " << shift;
    }
}

// The exported decoder's walk from the root over the 23-bit window w (code
// word first); false when it reports a failure.
bool root_walk(const int16_t *nodes, uint32_t w, uint32_t *len, uint32_t *sym) {
  const uint32_t word = w << 9;
  const uint8_t bytes[8] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0, 0, 0, 0};
  kcmn_bsr r;
  kcmn_bsr_init(&r, bytes, 8, nullptr);
  return kwmad_huff_dec_get(nodes, &r, len, sym, nullptr) == 0;
}

// The run-level codes' walks start from a first-level table on their first
// ten bits: from there, the walk over the rest of a word must end on the
// leaf the walk from the root ends on, for every prefix.
TEST(WmaTables, RunLevelFirstLevelTablesMatchTheRootWalk) {
  const struct {
    const int16_t *nodes, *first;
  } codes[] = {{kwmads_tbl_rgi_huff_44smqb, kwmads_tbl_rgi_huff_44smqb_first},
               {kwmad_tbl_rgi_huff_44ssqb, kwmad_tbl_rgi_huff_44ssqb_first},
               {kwmads_tbl_rgi_huff_44smob, kwmads_tbl_rgi_huff_44smob_first},
               {kwmad_tbl_rgi_huff_44ssob, kwmad_tbl_rgi_huff_44ssob_first},
               {kwmads_tbl_rgi_huff_16smob, kwmads_tbl_rgi_huff_16smob_first},
               {kwmads_tbl_rgi_huff_16ssob, kwmads_tbl_rgi_huff_16ssob_first}};
  Rng rng(18);
  int leaves = 0;
  for (const auto &c : codes) {
    for (uint32_t v = 0; v < 1024; ++v) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t w = v << 13 | static_cast<uint32_t>(rng.next() & 0x1FFFu);
        uint32_t len = 0, sym = 0;
        ASSERT_TRUE(root_walk(c.nodes, w, &len, &sym));
        int32_t p = c.first[v];
        for (int i = 5; i <= 7 && c.nodes[p] >= 0; ++i) p += c.nodes[p] + static_cast<int32_t>((w >> (21 - 2 * i)) & 3u);
        for (int j = 6; j >= 1 && c.nodes[p] >= 0; --j) p += c.nodes[p] + static_cast<int32_t>((w >> j) & 1u);
        const uint16_t leaf = static_cast<uint16_t>(c.nodes[p]);
        uint32_t s = leaf & 1023u;
        if (s >= 1020) s = static_cast<uint16_t>(c.nodes[p + 1 + (leaf & 3)]);
        ASSERT_EQ((leaf >> 10) & 31u, len) << "prefix " << v << " word " << w;
        ASSERT_EQ(s, sym) << "prefix " << v << " word " << w;
        leaves += len <= 22;
      }
    }
  }
  EXPECT_GT(leaves, 6 * 4 * 1000);  // nearly every word is some code's
}

// The look-up tables decode a pair, sign included, the end code or an
// escape from a word's first bits, through a second-level block where
// longer words start: for every value of the first bits and of a block's
// index bits, under suffixes of all zeros, all ones and random bits, an
// entry must hold exactly what the walk from the root and the code's run
// and level tables give, and an empty one must stand for a word too long
// for the look.
TEST(WmaTables, RunLevelLookTablesMatchTheRootWalk) {
  namespace w = olmk::wma;
  const struct {
    const int16_t *nodes;
    const uint16_t *run, *level;
  } codes[w::kRlLookCodes] = {{kwmads_tbl_rgi_huff_44smqb, kwmads_tbl_g_run44sm_qb, kwmads_tbl_g_level44sm_qb},
                              {kwmad_tbl_rgi_huff_44ssqb, kwmad_tbl_g_run44ss_qb, kwmad_tbl_g_level44ss_qb},
                              {kwmads_tbl_rgi_huff_44smob, kwmads_tbl_g_run44sm_ob, kwmads_tbl_g_level44sm_ob},
                              {kwmad_tbl_rgi_huff_44ssob, kwmad_tbl_g_run44ss_ob, kwmad_tbl_g_level44ss_ob},
                              {kwmads_tbl_rgi_huff_16smob, kwmads_tbl_rg_run16sm_ob, kwmads_tbl_g_level16sm_ob},
                              {kwmads_tbl_rgi_huff_16ssob, kwmads_tbl_g_run16ss_ob, kwmads_tbl_g_level16ss_ob}};
  constexpr int32_t kRest = 23 - w::kRlLookBits;
  Rng rng(1811);
  for (int32_t c = 0; c < w::kRlLookCodes; ++c) {
    const w::RlLookTable &t = w::kRlLookTables[c];
    ASSERT_EQ(t.nodes, codes[c].nodes) << "code " << c;
    int32_t pairs = 0, ends = 0, escapes = 0, blocks = 0;
    for (uint32_t v = 0; v < static_cast<uint32_t>(w::kRlLookSize); ++v) {
      const uint32_t first = t.look[v];
      const bool block = (first & (w::kRlLookTakeMask | w::kRlLookSub)) == w::kRlLookSub;
      const int32_t sb = block ? w::rl_look_level(first) : 0;
      if (block) {
        ASSERT_TRUE(sb >= 1 && sb <= w::kRlSubMaxBits) << "code " << c << " prefix " << v;
        ++blocks;
      }
      for (uint32_t j = 0; j < (1u << sb); ++j) {
        const uint32_t mask = (1u << (kRest - sb)) - 1u;
        const uint32_t suffixes[4] = {0u, mask, static_cast<uint32_t>(rng.next()) & mask,
                                      static_cast<uint32_t>(rng.next()) & mask};
        for (uint32_t sfx : suffixes) {
          const uint32_t win = v << kRest | j << (kRest - sb) | sfx;
          const uint32_t e = w::rl_look(t.look, t.sub, win);
          const uint32_t take = w::rl_look_take(e);
          uint32_t len = 0, sym = 0;
          ASSERT_TRUE(root_walk(t.nodes, win, &len, &sym)) << "code " << c << " window " << win;
          const uint32_t word = len + (sym >= 2 ? 1u : 0u);
          if (take == 0) {
            ASSERT_GT(word, static_cast<uint32_t>(w::kRlLookBits + sb))
                << "code " << c << " window " << win << ": a word the look could take";
            continue;
          }
          ASSERT_EQ(take, word) << "code " << c << " window " << win;
          if (e & w::kRlLookEnd) {
            ASSERT_EQ(sym, (e & w::kRlLookPositive) ? 0u : 1u) << "code " << c << " window " << win;
            continue;
          }
          ASSERT_GE(sym, 2u) << "code " << c << " window " << win;
          ASSERT_EQ(w::rl_look_run(e), codes[c].run[sym - 2]) << "code " << c << " window " << win;
          ASSERT_EQ(w::rl_look_level(e), codes[c].level[sym - 2]) << "code " << c << " window " << win;
          const int32_t sign = static_cast<int32_t>((win >> (22 - len)) & 1u) - 1;
          ASSERT_EQ(w::rl_look_sign(e), sign) << "code " << c << " window " << win;
        }
        const uint32_t e = block ? t.sub[w::rl_look_run(first) + j] : first;
        const bool end_or_escape = w::rl_look_take(e) != 0 && (e & w::kRlLookEnd);
        pairs += w::rl_look_take(e) != 0 && !end_or_escape;
        ends += end_or_escape && !(e & w::kRlLookPositive);
        escapes += end_or_escape && (e & w::kRlLookPositive);
      }
    }
    // Short words cover most of the first level; every code has its end
    // word, its escape and longer words.
    EXPECT_GT(pairs, w::kRlLookSize * 3 / 4) << "code " << c;
    EXPECT_GT(ends, 0) << "code " << c;
    EXPECT_GT(escapes, 0) << "code " << c;
    EXPECT_GT(blocks, 0) << "code " << c;
  }
}

// The overlap-add reads its rotations from tables where the chain starts
// as a version 1/2 sub-frame of a table's size starts it: each table must
// hold that chain's run (a stale table would change every stream's output
// while its start still matched).
TEST(WmaTables, WindowTablesMatchTheChain) {
  for (int32_t i = 0; i < olmk::wma::kWindowTableSizes; ++i) {
    const int32_t n = 1 << (olmk::wma::kWindowTableMinLog2 + i);
    const olmk::wma::WindowTable &t = olmk::wma::kWindowV12Tables[i];
    olmk::wma::WindowChain chain = olmk::wma::window_chain_v12(kwmads_tbl_rg_sin_cos_tables[n / 128]);
    ASSERT_TRUE(t.start == chain) << "n " << n;
    // In blocks, as the overlap-add without a table runs it.
    std::vector<int32_t> wc(static_cast<size_t>(n / 2)), ws(wc.size());
    for (int32_t j0 = 0; j0 < n / 2; j0 += 100) chain.run(std::min(100, n / 2 - j0), wc.data() + j0, ws.data() + j0);
    EXPECT_TRUE(std::equal(wc.begin(), wc.end(), t.wc)) << "n " << n;
    EXPECT_TRUE(std::equal(ws.begin(), ws.end(), t.ws)) << "n " << n;
    for (int32_t j = 0; j < 4; ++j) EXPECT_NE(t.wc[j], t.wc[n / 2 - 1 - j]) << "n " << n;  // not one value throughout
  }
}

// The version 2 transforms read their twiddles from tables: each must hold
// exactly what the chains it replaces make (a stale or edited table would
// change the output of every stream of its size).
TEST(WmaKernels, DctTwiddleTablesMatchTheChains) {
  for (int32_t i = 0; i < olmk::wma::kDctTableSizes; ++i) {
    const int32_t L = olmk::wma::kDctTableMinLog2 + i, n = 1 << L, half = n / 2, quarter = n / 4;
    const olmk::wma::DctTwiddleTable &t = olmk::wma::kDctV12Tables[i];
    const olmk::wma::Twiddles w = olmk::wma::table_twiddles(kwmads_tbl_rg_sin_cos_tables[n / 128], olmk::wma::kDctTableScale);
    std::vector<int32_t> a(static_cast<size_t>(half)), b(a.size());
    olmk::wma::pre_twiddle_chain<false>(w, half, a.data(), b.data());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), t.pre_a) && std::equal(b.begin(), b.end(), t.pre_b)) << "pre " << n;
    a.assign(static_cast<size_t>(quarter + 1), 0);
    b = a;
    olmk::wma::post_twiddle_chain(w, quarter, a.data(), b.data());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), t.post_a) && std::equal(b.begin(), b.end(), t.post_b)) << "post " << n;
    std::vector<int32_t> cw(static_cast<size_t>(half / 2)), sw(cw.size());
    const int32_t *c = t.stage_c, *s = t.stage_s;
    int stages = 0;
    olmk::wma::stage_twiddle_chain(1073741823, L - 1, kwmad_tbl_cos_pi_by_np[L - 1], kwmad_tbl_sin_pi_by_np[L - 1],
                             cw.data(), sw.data(), [&](int32_t m, const int32_t *cc, const int32_t *ss) {
                               EXPECT_TRUE(std::equal(cc, cc + m / 2, c) && std::equal(ss, ss + m / 2, s))
                                   << "stage " << m << " of " << n;
                               c += m / 2;
                               s += m / 2;
                               ++stages;
                             });
    EXPECT_EQ(stages, L - 2) << n;
  }
}

}  // namespace

namespace {

// The stereo output packing saturates each sample as sat16 does, whether
// the chunk around it holds samples out of range or not.
TEST(WmaOutput, PairPackingSaturatesEachSample) {
  struct Case {
    int64_t n;
    std::vector<int64_t> spikes;  // positions given a value out of range
  } cases[] = {{1, {}}, {1, {0}}, {255, {}}, {256, {255}}, {257, {256}}, {600, {300}}, {600, {0, 599}}, {2048, {}}};
  for (const Case &c : cases) {
    Rng rng(static_cast<uint64_t>(c.n * 7 + static_cast<int64_t>(c.spikes.size())));
    std::vector<int32_t> a(static_cast<size_t>(c.n)), b(a.size());
    for (size_t t = 0; t < a.size(); ++t) {
      a[t] = static_cast<int32_t>(rng.range(-32768, 32767));
      b[t] = static_cast<int32_t>(rng.range(-32768, 32767));
    }
    const int32_t far[] = {32768, -32769, INT32_MAX, INT32_MIN, 1 << 20};
    for (size_t i = 0; i < c.spikes.size(); ++i) {
      const size_t t = static_cast<size_t>(c.spikes[i]);
      (i % 2 ? b : a)[t] = far[(t + i) % 5];
    }
    std::vector<int16_t> got(2 * a.size() + 2, 0x5A5A);
    int32_t *ch[2] = {a.data(), b.data()};
    olmk::wma::recon_core_std(ch, c.n, 2, got.data() + 1);
    EXPECT_EQ(got.front(), 0x5A5A) << "n " << c.n;
    EXPECT_EQ(got.back(), 0x5A5A) << "n " << c.n;
    for (size_t t = 0; t < a.size(); ++t) {
      ASSERT_EQ(got[1 + 2 * t], olmk::sat16(a[t])) << "n " << c.n << " t " << t;
      ASSERT_EQ(got[2 + 2 * t], olmk::sat16(b[t])) << "n " << c.n << " t " << t;
    }
  }
}

}  // namespace
