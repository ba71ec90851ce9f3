// Kernel harness for the FLAC kernels: every kernel of the table, reference
// form against selected form over the block sizes of its contract, and the
// fast paths the decoder takes against the plain ones they replace.
#include <algorithm>
#include <cstdlib>

#include "bits.h"
#include "flac/flac_internal.h"
#include "flac/kernels.h"
#include "support/kernel_check.h"
#include "support/test_support.h"

namespace {

using olmk_test::Guarded;
using olmk_test::Rng;

const int32_t kBlockSizes[] = {1, 2, 16, 33, 192, 576, 1152, 4096, 4608, 65535};

struct LpcCase {
  int32_t n, order, shift, width, precision;
  std::vector<int32_t> coef;  // order + 3, padded with zeros
};

LpcCase make_case(Rng &rng, int32_t n) {
  LpcCase c;
  c.order = static_cast<int32_t>(rng.range(1, 32));
  c.n = std::max(n, c.order + 1);
  c.precision = static_cast<int32_t>(rng.range(1, 15));
  c.shift = static_cast<int32_t>(rng.range(0, 15));
  c.width = static_cast<int32_t>(rng.range(1, 31));
  c.coef.assign(static_cast<size_t>(c.order) + 3, 0);
  for (int32_t j = 0; j < c.order; ++j) c.coef[static_cast<size_t>(j)] = rng.value(c.precision);
  return c;
}

// Warm-up samples of `width` bits, residuals small enough for a sane
// predictor most of the time and wild now and then.
void fill_samples(Rng &rng, const LpcCase &c, int32_t *x) {
  const bool wild = rng.next() % 4 == 0;
  for (int32_t i = 0; i < c.n; ++i)
    x[i] = i < c.order ? rng.value(c.width) : wild ? rng.value(32) : rng.value(std::max(1, c.width - 4));
}

TEST(FlacKernels, LpcWideSelectedMatchesReference) {
  const auto &ref = olmk::flac::portable_kernels(), &sel = olmk::flac::kernels();
  for (int32_t n : kBlockSizes) {
    for (uint64_t seed = 0; seed < 24; ++seed) {
      Rng rng(seed * 1000003u + static_cast<uint64_t>(n));
      LpcCase c = make_case(rng, n);
      if (seed % 6 == 0) c.shift = static_cast<int32_t>(rng.range(16, 63));
      Guarded<int32_t> a(static_cast<size_t>(c.n));
      for (int32_t i = 0; i < c.n; ++i) a[static_cast<size_t>(i)] = rng.value(32);
      Guarded<int32_t> b = a, p = a;
      kflac_pred_lpc(a.data(), c.coef.data(), c.n, c.order, c.shift);
      sel.lpc_wide(b.data(), c.coef.data(), c.n, c.order, c.shift);
      ref.lpc_wide(p.data(), c.coef.data(), c.n, c.order, c.shift);
      ASSERT_TRUE(olmk_test::same_output(a, p)) << "portable, n " << c.n << " order " << c.order << " seed " << seed;
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "n " << c.n << " order " << c.order << " seed " << seed;
    }
  }
}

// The largest sample magnitude the 32-bit sums allow for these coefficients.
int32_t narrow_limit(const LpcCase &c) {
  int64_t sum_abs = 0;
  for (int32_t j = 0; j < c.order; ++j) sum_abs += std::abs(static_cast<int64_t>(c.coef[static_cast<size_t>(j)]));
  return static_cast<int32_t>(sum_abs ? std::min<int64_t>(INT32_MAX / sum_abs, INT32_MAX) : INT32_MAX);
}

TEST(FlacKernels, LpcNarrowSelectedMatchesReference) {
  const auto &ref = olmk::flac::portable_kernels(), &sel = olmk::flac::kernels();
  for (int32_t n : kBlockSizes) {
    for (uint64_t seed = 0; seed < 24; ++seed) {
      Rng rng(seed * 7919u + static_cast<uint64_t>(n));
      LpcCase c = make_case(rng, n);
      const int32_t limit = narrow_limit(c);
      Guarded<int32_t> a(static_cast<size_t>(c.n));
      fill_samples(rng, c, a.data());
      for (int32_t j = 0; j < c.order; ++j) a[static_cast<size_t>(j)] %= limit;  // warm-up within the limit
      Guarded<int32_t> b = a;
      const int32_t ra = ref.lpc_narrow(a.data(), c.coef.data(), c.n, c.order, c.shift, limit);
      const int32_t rb = sel.lpc_narrow(b.data(), c.coef.data(), c.n, c.order, c.shift, limit);
      ASSERT_EQ(ra, rb) << "n " << c.n << " order " << c.order << " seed " << seed;
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "n " << c.n << " order " << c.order << " seed " << seed;
    }
  }
}

TEST(FlacKernels, StereoPackingSelectedMatchesReference) {
  const auto &ref = olmk::flac::portable_kernels(), &sel = olmk::flac::kernels();
  for (int32_t n : kBlockSizes) {
    for (int32_t extra = 0; extra < 9; extra += 3) {
      const int32_t len = std::min<int32_t>(n + extra, 65535);
      Rng rng(static_cast<uint64_t>(len) * 31u + static_cast<uint64_t>(extra));
      Guarded<int32_t> a(static_cast<size_t>(len)), b(static_cast<size_t>(len));
      for (int32_t i = 0; i < len; ++i) {
        a[static_cast<size_t>(i)] = rng.value(extra == 6 ? 32 : 16);
        b[static_cast<size_t>(i)] = rng.value(extra == 6 ? 32 : 16);
      }
      // Output one byte off alignment, as a caller's buffer may be.
      Guarded<uint8_t> o1(4 * static_cast<size_t>(len) + 1);
      Guarded<uint8_t> o2 = o1;
      ref.pack2_s16(a.data(), b.data(), len, o1.data() + 1);
      sel.pack2_s16(a.data(), b.data(), len, o2.data() + 1);
      ASSERT_TRUE(olmk_test::same_output(o1, o2)) << "n " << len;
      EXPECT_EQ(o1[1], static_cast<uint8_t>(a[0]));
      EXPECT_EQ(o1[4], static_cast<uint8_t>(b[0] >> 8));
    }
  }
}

// The decoder's predictor (32-bit sums while the samples stay within the
// coefficients' limit, 64-bit from the first that leaves it) gives exactly
// the 64-bit result, on sane and on damaged residuals alike.
TEST(FlacKernels, PredictorMatchesWideSumsEverywhere) {
  int narrow_cases = 0;
  for (int32_t n : kBlockSizes) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      Rng rng(seed * 104729u + static_cast<uint64_t>(n));
      LpcCase c = make_case(rng, n);
      // Keep most cases inside the 32-bit bound, so that path is the one taken.
      if (seed % 4 != 0) {
        int bits = 1;  // the widest samples that stay within the limit
        while (bits < 31 && (int64_t{1} << bits) <= narrow_limit(c)) ++bits;
        c.width = std::min<int32_t>(c.width, bits);
        ++narrow_cases;
      }
      Guarded<int32_t> a(static_cast<size_t>(c.n));
      fill_samples(rng, c, a.data());
      Guarded<int32_t> b = a;
      kflac_pred_lpc(a.data(), c.coef.data(), c.n, c.order, c.shift);
      olmk::flac::pred_lpc(b.data(), c.coef.data(), c.n, c.order, c.shift, c.width, c.precision);
      ASSERT_TRUE(olmk_test::same_output(a, b)) << "n " << c.n << " order " << c.order << " width " << c.width
                                                << " precision " << c.precision << " seed " << seed;
    }
  }
  EXPECT_GT(narrow_cases, 200);
}

// A fill function other than kcmn_bsr_flush keeps the block Rice decoder on
// its plain path: the reference for the word-cached one.
int plain_fill(kcmn_bsr *r, int32_t n) { return kcmn_bsr_flush(r, n); }

struct RiceRun {
  int32_t rc;
  std::vector<int32_t> out;
  long consumed;  // bits
  uint32_t cache;
};

RiceRun run_rice(const std::vector<uint8_t> &bytes, size_t size, int skip, uint32_t k, int32_t count, bool plain) {
  kcmn_bsr r;
  kcmn_bsr_init(&r, size ? bytes.data() : nullptr, static_cast<int32_t>(size), plain ? plain_fill : nullptr);
  if (skip) kcmn_bsr_skip(&r, skip);
  RiceRun run;
  run.out.assign(static_cast<size_t>(count), 0x5A5A5A5A);
  run.rc = kflacd_bs_read_rice_blk(&r, k, count, run.out.data());
  run.consumed = 8 * static_cast<long>(r.next - r.start) - r.bits;
  run.cache = r.cache;
  return run;
}

TEST(FlacKernels, RiceBlockMatchesPlainReaderOnWholeAndCutStreams) {
  for (uint64_t seed = 0; seed < 300; ++seed) {
    Rng rng(seed + 17);
    const uint32_t k = static_cast<uint32_t>(seed % 31);
    const int32_t count = static_cast<int32_t>(rng.range(1, 600));
    const int skip = static_cast<int>(rng.range(0, 7));
    flac_test::Bits bits;
    bits.put(0, skip);
    std::vector<int32_t> want;
    for (int32_t i = 0; i < count; ++i) {
      // Mostly values around 2^k; now and then a quotient of tens of bits.
      const int mag = rng.next() % 32 == 0 ? static_cast<int>(k) + static_cast<int>(rng.range(6, 7)) : static_cast<int>(k) + 1;
      int32_t v = static_cast<int32_t>(rng.range(-(int64_t{1} << std::min(mag, 30)), (int64_t{1} << std::min(mag, 30)) - 1));
      want.push_back(v);
      bits.rice(v, static_cast<int>(k));
    }
    const long total = static_cast<long>(bits.size());
    bits.put(rng.next(), 13);  // whatever follows the residual
    const std::vector<uint8_t> bytes = bits.bytes();
    const RiceRun fast = run_rice(bytes, bytes.size(), skip, k, count, false);
    ASSERT_EQ(fast.rc, 0) << "seed " << seed;
    ASSERT_EQ(fast.out, want) << "seed " << seed;
    EXPECT_EQ(fast.consumed, total) << "seed " << seed;
    // Cut anywhere: the same values, code, position and cache as the plain path.
    for (int cut = 0; cut < 4; ++cut) {
      const size_t size = static_cast<size_t>(rng.range(0, static_cast<int64_t>(bytes.size())));
      const RiceRun a = run_rice(bytes, size, skip, k, count, true);
      const RiceRun b = run_rice(bytes, size, skip, k, count, false);
      ASSERT_EQ(a.rc, b.rc) << "seed " << seed << " size " << size;
      ASSERT_EQ(a.out, b.out) << "seed " << seed << " size " << size;
      ASSERT_EQ(a.consumed, b.consumed) << "seed " << seed << " size " << size;
      ASSERT_EQ(a.cache, b.cache) << "seed " << seed << " size " << size;
    }
  }
}

}  // namespace
