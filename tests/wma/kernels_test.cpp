// Kernel harness for the WMA kernels: every kernel of the table, reference
// form against selected form, over the block sizes of its contract, on
// seeded random data in guarded buffers.
#include "support/kernel_check.h"
#include "support/test_support.h"
#include "wma/core/kernels.h"

namespace {

using olmk_test::Guarded;
using olmk_test::Rng;

TEST(WmaKernels, FftStageSelectedMatchesReference) {
  const auto &ref = wma::portable_kernels(), &sel = wma::kernels();
  int cases = 0;
  for (int32_t n = 4; n <= 1024; n *= 2) {
    for (int32_t m = n; m >= 4; m /= 2) {
      for (int seed = 0; seed < 6; ++seed) {
        Rng rng(static_cast<uint64_t>(n * 7 + m * 131 + seed));
        Guarded<int32_t> a(2 * static_cast<size_t>(n)), cw(static_cast<size_t>(m / 2)), sw(static_cast<size_t>(m / 2));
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

}  // namespace
