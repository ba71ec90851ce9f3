// Subframe kinds, residual coding, predictors and decorrelation on
// hand-made bits.
#include <cstring>
#include <memory>

#include "bits.h"
#include "support/test_support.h"

namespace {

using flac_test::Bits;

// Decodes one subframe of channel c from the bits, as the frame decoder does.
struct Sub {
  int32_t rc = 0;
  kflacd_frame_hdr fh{};
  std::vector<int32_t> x;
};

Sub decode_sub(const Bits &b, int bits, int n, int decor = 0, int channel = 0) {
  Sub s;
  std::vector<uint8_t> bytes = b.bytes();
  std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
  std::memcpy(data.get(), bytes.data(), bytes.size());
  kcmn_bsr r;
  kcmn_bsr_init(&r, data.get(), static_cast<int32_t>(bytes.size()), nullptr);
  s.fh.bits = static_cast<uint8_t>(bits);
  s.fh.decorrelation = static_cast<uint8_t>(decor);
  s.x.assign(static_cast<size_t>(n) + 32, 0x55555555);
  s.rc = kflacd_vld_sfh(&r, &s.fh, channel);
  if (s.rc != 0) return s;
  const auto fn = kflacd_subfrm_fn[kcmn_bsr_clz_in_code((uint32_t{s.fh.sf_type} << 26) | (1u << 25))];
  if (fn == nullptr) {
    s.rc = -5;
    return s;
  }
  s.rc = fn(&r, s.fh.sf_width, static_cast<uint16_t>(n), s.fh.sf_type, s.x.data());
  if (s.rc == 0 && s.fh.sf_wasted) kflacd_recon_sft_left(s.x.data(), n, s.fh.sf_wasted);
  s.x.resize(static_cast<size_t>(n));
  return s;
}

Bits header(int type, int wasted = 0) {
  Bits b;
  b.put(0, 1).put(static_cast<uint64_t>(type), 6).put(wasted ? 1 : 0, 1);
  if (wasted) b.zeros(wasted - 1).put(1, 1);
  return b;
}

TEST(Subframe, ConstantAndSideChannelWidth) {
  Sub s = decode_sub(header(0).put(0x8000, 16).put(0, 16), 16, 5);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.x, std::vector<int32_t>(5, -32768));
  // Channel 1 of a left/side frame is coded with one bit more.
  s = decode_sub(header(0).put(0x10000, 17).put(0, 16), 16, 3, 8, 1);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.fh.sf_width, 17);
  EXPECT_EQ(s.x, std::vector<int32_t>(3, -65536));
}

TEST(Subframe, WastedBitsNarrowTheWidthAndShiftAfterPrediction) {
  Bits b = header(1, 3);  // verbatim, flag then 001
  for (int v : {1, -2, 3}) b.put(static_cast<uint64_t>(v) & 0x1FFF, 13);
  b.put(0, 16);
  Sub s = decode_sub(b, 16, 3);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.fh.sf_wasted, 3);
  EXPECT_EQ(s.fh.sf_width, 13);
  EXPECT_EQ(s.x, (std::vector<int32_t>{8, -16, 24}));
  // All bits wasted leaves nothing to read: refused.
  EXPECT_EQ(decode_sub(header(1, 16).put(0, 32), 16, 3).rc, -5);
}

TEST(Subframe, ReservedTypesAndBadFieldsAreRefused) {
  EXPECT_EQ(decode_sub(header(13).put(0, 64), 16, 16).rc, -5);   // FIXED order 5
  EXPECT_EQ(decode_sub(header(2).put(0, 64), 16, 16).rc, -5);    // reserved
  EXPECT_EQ(decode_sub(header(20).put(0, 64), 16, 16).rc, -5);   // reserved
  EXPECT_EQ(decode_sub(Bits().put(0x80, 8).put(0, 64), 16, 16).rc, -5);  // zero bit set
  // LPC order 1: warm-up, then precision code 15 or a negative shift.
  EXPECT_EQ(decode_sub(header(32).put(0, 16).put(15, 4).put(0, 64), 16, 16).rc, -5);
  EXPECT_EQ(decode_sub(header(32).put(0, 16).put(3, 4).put(0x1F, 5).put(0, 64), 16, 16).rc, -5);
  // Residual method 2, and a first partition shorter than the order.
  EXPECT_EQ(decode_sub(header(9).put(0, 16).put(2, 2).put(0, 64), 16, 16).rc, -5);
  EXPECT_EQ(decode_sub(header(10).put(0, 32).put(0, 2).put(4, 4).put(0, 64), 16, 16).rc, -5);
}

TEST(Residual, RiceEscapeAndEmptyFirstPartition) {
  // FIXED order 0, 4-bit parameters, partition order 1 over 8 samples.
  Bits b = header(8);
  b.put(0, 2).put(1, 4);
  b.put(0, 4).rice(0, 0).rice(-1, 0).rice(1, 0).rice(-2, 0);  // folded 0, 1, 2, 3
  b.put(15, 4).put(5, 5);                                     // escape, 5-bit raw values
  for (int v : {-16, 15, 0, -1}) b.put(static_cast<uint64_t>(v) & 31, 5);
  b.put(0, 16);
  Sub s = decode_sub(b, 16, 8);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.x, (std::vector<int32_t>{0, -1, 1, -2, -16, 15, 0, -1}));

  // Escape with width 0 gives zeros; order 2 with n >> p == 2 leaves the
  // first partition empty, its parameter still coded.
  b = header(10).put(7, 16).put(static_cast<uint64_t>(-3) & 0xFFFF, 16);
  b.put(1, 2).put(1, 4).put(3, 5).put(31, 5).put(0, 5).put(0, 16);
  s = decode_sub(b, 16, 4);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.x, (std::vector<int32_t>{7, -3, -13, -23}));  // order 2 over zero residuals

  // A quotient longer than the 32-bit cache spans refills.
  b = header(8).put(0, 2).put(0, 4).put(2, 4).rice(40, 2).rice(-3, 2).put(0, 16);
  s = decode_sub(b, 16, 2);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.x, (std::vector<int32_t>{40, -3}));
  // Data ending inside a quotient.
  b = header(8).put(0, 2).put(0, 4).put(0, 4).zeros(40);
  EXPECT_EQ(decode_sub(b, 16, 2).rc, -9);
}

TEST(Predictors, FixedOrdersMatchTheirPolynomials) {
  std::vector<uint8_t> rnd = olmk_test::random_bytes(4 * 300, 7);
  std::vector<int32_t> base(300);
  std::memcpy(base.data(), rnd.data(), rnd.size());  // full-range values: the sums wrap
  const int64_t w[4][4] = {{1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
  for (int o = 1; o <= 4; ++o) {
    std::vector<int32_t> got = base, want = base;
    kflac_tbl_fn_pred_fixed[o - 1](got.data(), 300);
    for (size_t i = static_cast<size_t>(o); i < want.size(); ++i) {
      int64_t p = 0;
      for (int j = 0; j < o; ++j) p += w[o - 1][j] * want[i - 1 - static_cast<size_t>(j)];
      want[i] = static_cast<int32_t>(static_cast<uint32_t>(want[i]) + static_cast<uint32_t>(p));
    }
    EXPECT_EQ(got, want) << "order " << o;
  }
  // Blocks no longer than the order are all warm-up.
  std::vector<int32_t> tiny = {5, 6};
  kflac_pred_fixed_o2(tiny.data(), 2);
  EXPECT_EQ(tiny, (std::vector<int32_t>{5, 6}));
}

TEST(Predictors, LpcSumsAreExactBeforeTheShift) {
  const int32_t coef[32 + 3] = {16383, 16383};  // reversed order: coef[1] weighs x[i-1]
  std::vector<int32_t> x = {0x7FFFFFF0, 0x7FFFFFF0, 5, 0};
  kflac_pred_lpc(x.data(), coef, 4, 2, 14);
  const int64_t s1 = (int64_t{16383} * 0x7FFFFFF0 * 2) >> 14;
  const int32_t x2 = static_cast<int32_t>(5u + static_cast<uint32_t>(s1));
  const int64_t s2 = (int64_t{16383} * 0x7FFFFFF0 + int64_t{16383} * x2) >> 14;
  EXPECT_EQ(x[2], x2);
  EXPECT_EQ(x[3], static_cast<int32_t>(static_cast<uint32_t>(s2)));
}

TEST(Decorrelation, StereoModes) {
  int32_t a[2] = {0, 5}, b[2] = {-1, 3};
  int32_t *ch[2] = {a, b};
  kflacd_recon_mid_side(ch, 2);
  EXPECT_EQ(a[0], 0);  // left
  EXPECT_EQ(b[0], 1);  // right
  EXPECT_EQ(a[1], 7);
  EXPECT_EQ(b[1], 4);
  int32_t l[1] = {10}, s[1] = {3};
  int32_t *ls[2] = {l, s};
  kflacd_recon_left_side(ls, 1);
  EXPECT_EQ(s[0], 7);
  int32_t s2[1] = {3}, r2[1] = {10};
  int32_t *rs[2] = {s2, r2};
  kflacd_recon_right_side(rs, 1);
  EXPECT_EQ(s2[0], 13);
}

}  // namespace
