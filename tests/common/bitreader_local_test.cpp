// The sample loops' local copy of the bit reader against the shared reader:
// every peek, skip, take and read gives the same value and leaves the same cache,
// count and position, over whole buffers and past their end.
#include <vector>

#include "common/bitreader_local.h"
#include "support/kernel_check.h"
#include "support/test_support.h"

namespace {

using olmk_test::Rng;

struct State {
  uint32_t cache;
  int32_t bits;
  const uint8_t *next;
};
State state(const kcmn_bsr &r) { return {r.cache, r.bits, r.next}; }
// The local reader's bit count, through the shared state it hands back.
int32_t local_bits(kcmn_bsr &b, olmk::LocalBits &local) {
  local.store();
  return b.bits;
}

TEST(BitReaderLocal, SameValuesAndStateAsSharedReader) {
  for (int seed = 0; seed < 300; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 900000);
    std::vector<uint8_t> bytes(1 + rng.next() % 48);
    for (auto &x : bytes) x = static_cast<uint8_t>(rng.next());
    kcmn_bsr a, b;
    kcmn_bsr_init(&a, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    kcmn_bsr_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    olmk::LocalBits local(&b);
    // Widths as the Layer II and III loops use them (0..16, whole words now
    // and then).
    for (int k = 0; k < 120; ++k) {
      const int n = rng.next() % 8 == 0 ? 32 + static_cast<int>(rng.next() % 3) - 1 : static_cast<int>(rng.next() % 17);
      const int op = static_cast<int>(rng.next() % 5);
      uint32_t va = 0, vb = 0;
      if (op == 0) {
        va = kcmn_bsr_peek(&a, n);
        vb = local.peek(n);
      } else if (op == 1) {
        kcmn_bsr_skip(&a, n);
        local.skip(n);
      } else if (op == 2) {
        va = kcmn_bsr_peek(&a, n);
        kcmn_bsr_skip(&a, n);
        vb = local.take(n);
      } else if (op == 3) {
        va = kcmn_bsr_read(&a, n);
        vb = local.read(n);
      } else {
        // Bits the cache holds, taken at once as if one at a time.
        const int m = n % 32;
        if (local.take_cached(m, &vb)) {
          for (int j = 0; j < m; ++j) {
            va = (va << 1) | kcmn_bsr_peek(&a, 1);
            kcmn_bsr_skip(&a, 1);
          }
        } else {
          ASSERT_GT(m, b.bits) << "seed " << seed << " step " << k;
          vb = 0;
        }
        // A peek of what the cache holds reads nothing.
        uint32_t pc = 0;
        if (local.peek_cached(n, &pc)) {
          ASSERT_EQ(pc, kcmn_bsr_peek(&a, n)) << "seed " << seed << " step " << k << " n " << n;
        } else {
          ASSERT_TRUE(n < 1 || n > local_bits(b, local)) << "seed " << seed << " step " << k << " n " << n;
        }
      }
      ASSERT_EQ(va, vb) << "seed " << seed << " step " << k << " op " << op << " n " << n;
      ASSERT_EQ(8 * (a.next - a.start) - a.bits, local.pos()) << "seed " << seed << " step " << k;
      local.store();
      const State sa = state(a), sb = state(b);
      ASSERT_TRUE(sa.cache == sb.cache && sa.bits == sb.bits && sa.next == sb.next)
          << "seed " << seed << " step " << k << " op " << op << " n " << n;
    }
  }
}

// The register state with its branch-free refill against the shared peek,
// read and skip: widths up to its limit of 25, each peek followed by a skip
// of no more than it saw, while a whole refill word lies ahead.
TEST(BitReaderLocal, AheadBitsSameValuesAndStateAsSharedReader) {
  int steps = 0;
  for (int seed = 0; seed < 300; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 77000);
    std::vector<uint8_t> bytes(8 + rng.next() % 64);
    for (auto &x : bytes) x = static_cast<uint8_t>(rng.next());
    kcmn_bsr a, b;
    kcmn_bsr_init(&a, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    kcmn_bsr_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    ASSERT_TRUE(olmk::AheadBits::suits(b));
    olmk::AheadBits ahead(b);
    for (int k = 0; ahead.bits_to(&bytes.back()) >= 64; ++k, ++steps) {
      ASSERT_EQ(ahead.bits_to(&bytes.back()), 8 * static_cast<int64_t>(bytes.size()) - (8 * (a.next - a.start) - a.bits));
      const int n = 1 + static_cast<int>(rng.next() % 25);
      const int s = static_cast<int>(rng.next() % (n + 1));
      if (k % 3 == 2) {  // a read now and then, as an escape's fields follow its code word
        ASSERT_EQ(kcmn_bsr_read(&a, n), ahead.read(n)) << "seed " << seed << " step " << k << " read " << n;
        ahead.store(&b);
        const State ra = state(a), rb = state(b);
        ASSERT_TRUE(ra.cache == rb.cache && ra.bits == rb.bits && ra.next == rb.next)
            << "seed " << seed << " step " << k << " read " << n;
        if (ahead.bits_to(&bytes.back()) < 64) break;
      }
      ASSERT_EQ(kcmn_bsr_peek(&a, n), ahead.peek(n)) << "seed " << seed << " step " << k << " n " << n;
      ahead.store(&b);
      State sa = state(a), sb = state(b);
      ASSERT_TRUE(sa.cache == sb.cache && sa.bits == sb.bits && sa.next == sb.next)
          << "seed " << seed << " step " << k << " n " << n;
      kcmn_bsr_skip(&a, s);
      ahead.skip(s);
      ahead.store(&b);
      sa = state(a);
      sb = state(b);
      ASSERT_TRUE(sa.cache == sb.cache && sa.bits == sb.bits && sa.next == sb.next)
          << "seed " << seed << " step " << k << " skip " << s;
    }
  }
  EXPECT_GT(steps, 300 * 4);
}

}  // namespace
