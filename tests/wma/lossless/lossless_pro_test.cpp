// WMA Pro lossless channels: the Rice-coded residual read from a hand-built
// bit stream (whole and split over two packets) and the reconstruction paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wma/lossless/lossless.h"

namespace {

using namespace olmk::wma;

// Packs test bits most significant first, and the tests below feed them, or residuals written
// straight into the coefficient buffer, to a one-channel 16-bit decoder object. The fixture's
// constructor has to run first because obj.ll is filled in there. Each test then sets the
// sub-frame size and flags, calls the reader or the reconstruction, and compares res or out with
// values known or computed here.
struct Bits {
  std::vector<uint8_t> bytes;
  int n = 0;
  void put(uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (n % 8));
      ++n;
    }
  }
  // The quotient v >> k goes out as ones closed by a zero, then the low k bits follow. With k = 3
  // the residual 7 maps to 14, so the bits are 1, 0, 110.
  void rice(uint32_t v, int k) {
    for (uint32_t q = v >> k; q > 0; --q) put(1, 1);
    put(0, 1);
    if (k) put(v & ((1u << k) - 1u), k);
  }
};

// obj.pc, ctx.obj and the two buffer pointers refer to members of this object, so it must not be
// copied or moved. out is twice as long as res because the up_rate path writes two samples for
// each input.
struct ProFixture {
  AudObj obj{};
  DecCtx ctx{};
  PcInfo pc[1] = {};
  std::vector<int32_t> res = std::vector<int32_t>(64), out = std::vector<int32_t>(128);
  ProFixture() {
    obj.channels = 1;
    obj.valid_bits = 16;
    obj.pc = pc;
    obj.sfrm_channels = 1;
    obj.sfrm_ch_idx[0] = 0;
    ctx.obj = &obj;
    EXPECT_NE(kwmadl_obj_create(&obj), nullptr);
    pc[0].coef = res.data();
    obj.ll->ch[0].out = out.data();
  }
  ~ProFixture() { kwmadl_obj_free(&obj); }
  // Rewinds the position the residual reader keeps in ll between calls. Call it once per channel,
  // and not between the two halves of a split packet, or the second half would be read as a new
  // start.
  void start_channel() {
    kwmadl_obj *ll = obj.ll;
    ll->res_sub = 6;
    ll->code_sub = 0;
    ll->part = 0;
    ll->lpc_idx = 0;
    ll->sample_idx = 0;
    ll->unary = 0;
  }
};

// Zig-zag of the mixed-lossless residual: 0, 1, 2, 3, 4 -> 0, -1, 1, -2, 2.
int32_t zz(int32_t v) { return v >= 0 ? 2 * v : -2 * v - 1; }

TEST(WmaLosslessPro, RiceResidualWholeAndSplit) {
  const int32_t values[] = {-300, 7, 0, -1, 1, 40, -41, 2, 3, -2, 0, 0, 13, -13, 100, 5};
  const int n = 16, k = 3;
  Bits b;
  b.put(k, 5);
  b.put(1, 1);        // extra bit of the first sample: -300 in 17 bits
  b.put(0xFED4, 16);  // -300 & 0xFFFF
  for (int i = 1; i < n; ++i) b.rice(static_cast<uint32_t>(zz(values[i])), k);
  // The stream is 135 bits long. Integer division makes the first packets 1, 2 and 4 bytes: the
  // first two end inside the 17-bit first sample, the third ends after the closing zero of the
  // fourth value's Rice code.
  for (int split : {0, 9, 23, 37}) {
    ProFixture fx;
    fx.obj.sfrm_size = n;
    fx.obj.ll->reset = 1;
    fx.start_channel();
    if (split == 0) {
      kcmn_bsr_init(&fx.ctx.pkt.r, b.bytes.data(), static_cast<int32_t>(b.bytes.size()), nullptr);
      ASSERT_EQ(kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), 0);
    } else {
      // The first packet ends after `split` bytes' worth of bits; the rest follows.
      std::vector<uint8_t> a(b.bytes.begin(), b.bytes.begin() + split / 8);
      kcmn_bsr_init(&fx.ctx.pkt.r, a.data(), static_cast<int32_t>(a.size()), nullptr);
      ASSERT_EQ(kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), kErrOnHold);
      // Continue at the first bit not consumed.
      const kcmn_bsr &rr = fx.ctx.pkt.r;
      // next lies past the bytes already loaded and bits counts the loaded bits still unread, so
      // next two bytes in with 3 bits left gives 13: restart at byte 1 and skip 5. This has to be
      // computed before the init below overwrites the reader rr refers to.
      const long used = 8 * (rr.next - a.data()) - rr.bits;
      kcmn_bsr_init(&fx.ctx.pkt.r, b.bytes.data() + used / 8, static_cast<int32_t>(b.bytes.size() - static_cast<size_t>(used / 8)), nullptr);
      if (used % 8) kcmn_bsr_skip(&fx.ctx.pkt.r, static_cast<int32_t>(used % 8));
      ASSERT_EQ(kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), 0);
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(fx.res[static_cast<size_t>(i)], values[i]) << "split " << split << " i " << i;
    // Part 0 only: a second call reads nothing.
    EXPECT_EQ(kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), 0);
  }
}

TEST(WmaLosslessPro, RiceParameterAboveBitsIsCorrupt) {
  ProFixture fx;
  fx.obj.sfrm_size = 4;
  fx.start_channel();
  Bits b;
  // The parameter field is 5 bits wide and can hold 17, one more than the 16 valid bits.
  b.put(17, 5);
  b.put(0, 8);
  kcmn_bsr_init(&fx.ctx.pkt.r, b.bytes.data(), static_cast<int32_t>(b.bytes.size()), nullptr);
  EXPECT_EQ(kwmadl_dec_sf_ch_res_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), kErrBrokenFrame);
}

TEST(WmaLosslessPro, ReconstructionPaths) {
  const std::vector<int32_t> r = {10, -3, 4, 0, 7, -8};
  const int n = 6;
  {  // no prediction, reset sub-frame: x *= q, first-order predictor, no reversal, shift by H
    ProFixture fx;
    fx.obj.sfrm_size = n;
    kwmadl_obj *ll = fx.obj.ll;
    ll->reset = 1;
    ll->pro_q = 3;
    ll->fo_coef = 32;
    std::copy(r.begin(), r.end(), fx.res.begin());
    ASSERT_EQ(kwmadl_dec_sf_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), 1);
    std::vector<int32_t> want(r);
    for (auto &v : want) v *= 3;
    // Runs upwards because each sample needs its finished predecessor: 30, -9 becomes 30, -9 +
    // ((32 * 30 + 32) >> 6) = 6.
    for (int i = 1; i < n; ++i) want[static_cast<size_t>(i)] += (32 * want[static_cast<size_t>(i) - 1] + 32) >> 6;
    for (int i = 0; i < n; ++i) EXPECT_EQ(fx.out[static_cast<size_t>(i)], want[static_cast<size_t>(i)] * 32) << i;
    ll->reset = 0;  // the unpredicted path needs a reset sub-frame
    EXPECT_EQ(kwmadl_dec_sf_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), kErrBrokenFrame);
  }
  {  // predicted path: the cascade (checked on its own elsewhere), first-order with history, reversal
    ProFixture fx;
    fx.obj.sfrm_size = n;
    kwmadl_obj *ll = fx.obj.ll;
    ll->pred_flag = 1;
    ll->fo_coef = 16;
    ll->up_rate = 1;
    fx.obj.ll->ch[0].flt_hist[0] = 100;
    std::copy(r.begin(), r.end(), fx.res.begin());
    // The same fixture is decoded again below, so this refused call has to leave the residual and
    // flt_hist untouched.
    EXPECT_EQ(kwmadl_dec_sf_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), kErrBrokenFrame);  // no reset seen
    ll->reset_seen = 1;
    fx.obj.ll->ch[0].cascades = 1;
    fx.obj.ll->ch[0].lms[0].order = 16;
    fx.obj.ll->ch[0].lms[0].scaling = 4;
    kwmadp_reset_lms_pred(&fx.obj, &fx.obj.ll->ch[0].lms[0]);
    ASSERT_EQ(kwmadl_dec_sf_mon_u_mllm_pllm(&fx.obj, &fx.ctx, &fx.pc[0]), 1);
    std::vector<int32_t> want(r);
    // A second filter with equal settings supplies the cascade result, so only the steps around
    // the cascade are under test.
    kwmadl_lms_state f{};
    ASSERT_EQ(kwmadl_lms_predict_init(&f, 256), 0);
    f.order = 16;
    f.scaling = 4;
    kwmadp_reset_lms_pred(&fx.obj, &f);
    kwmadp_dec_lms_pred_i16_c(&f, want.data(), n);
    kwmadl_lms_predict_free(&f);
    // The first sample takes its predecessor from the stored history: (16 * 100 + 32) >> 6 = 25.
    want[0] += (16 * 100 + 32) >> 6;
    for (int i = 1; i < n; ++i) want[static_cast<size_t>(i)] += (16 * want[static_cast<size_t>(i) - 1] + 32) >> 6;
    // The history keeps the last sample in decoding order, so it is compared before the reversal.
    EXPECT_EQ(fx.obj.ll->ch[0].flt_hist[0], want[n - 1]);
    std::reverse(want.begin(), want.end());
    for (int i = 0; i < n; ++i) {
      // The scaled sample is divided as a float and truncated toward zero, then stored twice: 35
      // gives 1120 / 1.414f, hence 792 in both slots.
      const int32_t t = static_cast<int32_t>(static_cast<float>(want[static_cast<size_t>(i)] * 32) / 1.414f);
      EXPECT_EQ(fx.out[static_cast<size_t>(2 * i)], t) << i;
      EXPECT_EQ(fx.out[static_cast<size_t>(2 * i + 1)], t) << i;
    }
  }
}

}  // namespace
