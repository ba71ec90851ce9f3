// The kernel harness catches what it is there to catch: a write past a
// block, a differing output, and it repeats its random cases exactly.
#include "support/kernel_check.h"

namespace {

using olmk_test::Guarded;

// Doubles each value, wrapping (the guard words hold large values).
int32_t twice(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * 2u); }
void scale(int32_t *x, size_t n) {
  for (size_t i = 0; i < n; ++i) x[i] = twice(x[i]);
}
void scale_overrun(int32_t *x, size_t n) {
  for (size_t i = 0; i <= n; ++i) x[i] = twice(x[i]);
}
void scale_underrun(int32_t *x, size_t n) {
  scale(x, n);
  x[-1] = 0;
}
void scale_off_by_one(int32_t *x, size_t n) {
  scale(x, n);
  x[n / 2] += 1;
}

TEST(KernelHarness, CatchesWritesOutsideTheBlockAndDifferences) {
  struct Case {
    void (*fn)(int32_t *, size_t);
    bool ok;
  } cases[] = {{scale, true}, {scale_overrun, false}, {scale_underrun, false}, {scale_off_by_one, false}};
  for (const Case &c : cases) {
    olmk_test::Rng rng(5);
    Guarded<int32_t> a(100);
    for (size_t i = 0; i < a.size(); ++i) a[i] = rng.value(20);
    Guarded<int32_t> b = a;
    scale(a.data(), a.size());
    c.fn(b.data(), b.size());
    EXPECT_EQ(static_cast<bool>(olmk_test::same_output(a, b)), c.ok);
  }
}

TEST(KernelHarness, RandomCasesRepeatAndReachTheExtremes) {
  olmk_test::Rng a(42), b(42);
  bool lo = false, hi = false;
  for (int i = 0; i < 1000; ++i) {
    const int32_t v = a.value(12);
    EXPECT_EQ(v, b.value(12));
    EXPECT_GE(v, -2048);
    EXPECT_LE(v, 2047);
    lo = lo || v == -2048;
    hi = hi || v == 2047;
  }
  EXPECT_TRUE(lo && hi);
}

}  // namespace
