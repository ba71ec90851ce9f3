// Prediction stages of WMA Lossless against plain reference forms written
// here from the rules (newest-first histories, no doubled buffers).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "support/test_support.h"
#include "wma/lossless/lossless.h"

namespace {

using olmk_test::wrap32;

using namespace olmk::wma;

// Runs prediction stages of the decoder and slow reference versions on the same pseudo-random
// input and requires exact equality, in the samples and in the coefficients or history they leave
// behind. RefLms serves the single-channel cascade tests, while the multichannel and LPC tests
// carry their references inline; the last two tests use plain sums and fixed values. Arithmetic
// must match at its limits too: coefficients wrap at 16 bits, samples wrap at 32 bits, and the LMS
// histories clip instead. A filter's order, scaling and sent coefficients are set before its
// reset, which derives the running state from them.
int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// Maps each 32-bit word to [-range, range]: with range 3, the word 20 gives 20 % 7 - 3 = 3. 2 *
// range + 1 has to fit in an int32_t.
std::vector<int32_t> random_samples(size_t n, uint32_t seed, int32_t range) {
  const auto b = olmk_test::random_bytes(4 * n, seed);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t u;
    std::memcpy(&u, b.data() + 4 * i, 4);
    v[i] = static_cast<int32_t>(u % static_cast<uint32_t>(2 * range + 1)) - range;
    // Words divisible by 13 become zero, so the branches for a zero residual or zero output are
    // reached even with wide ranges, where zero would hardly ever come up.
    if (u % 13 == 0) v[i] = 0;
  }
  return v;
}

// Sign-driven LMS filter. hist holds past outputs and upd the step each of them contributes to a
// coefficient update, index for index, so both are pushed and popped together.
struct RefLms {
  int32_t N, S, round;
  int16_t speed = 8;
  bool wide;
  std::vector<int16_t> coef;
  std::deque<int32_t> hist;  // newest first
  std::deque<int16_t> upd;
  RefLms(int32_t n, int32_t s, bool w) : N(n), S(s), wide(w), coef(256), hist(n), upd(n) {
    // Half of the divisor 1 << S: S = 10 gives 512. For S = 0 the masked shift count is 31, so
    // round becomes the most negative int32_t, and the decoder has to reproduce that.
    round = static_cast<int32_t>(1u << ((static_cast<uint32_t>(s) - 1u) & 31u));
  }
  // Takes a residual and returns the reconstructed sample. The prediction uses the coefficients as
  // they were before this residual adapts them, and the new sample enters the history only after
  // both, so reordering these parts changes the results that follow.
  int32_t step(int32_t e) {
    int64_t acc = round;
    for (int32_t j = 0; j < N; ++j) acc += static_cast<int64_t>(coef[j]) * hist[j];
    // Only the sign of the residual matters here; its size has no influence. A zero residual
    // leaves the coefficients alone.
    for (int32_t j = 0; j < N; ++j)
      if (e > 0) coef[j] = wrap16(coef[j] + upd[j]);
      else if (e < 0) coef[j] = wrap16(coef[j] - upd[j]);
    const int32_t x = wrap32(static_cast<int64_t>(e) + (wrap32(acc) >> S));
    const int32_t lim = wide ? 8388607 : 32767;
    // Only the stored copy is clipped: at 16 bits an output of 40000 is returned as 40000 but
    // remembered as 32767.
    hist.push_front(x > lim ? lim : (x < -lim - 1 ? -lim - 1 : x));
    hist.pop_back();
    upd.push_front(static_cast<int16_t>(x > 0 ? speed : (x < 0 ? -speed : 0)));
    upd.pop_back();
    // Steps shrink as they age past these two positions. With N = 16 a step of 8 becomes 2 at
    // index 1 and 1 at index 2. With N = 8 the first position is index 0, so the newest step is
    // cut at once.
    upd[N / 16] = static_cast<int16_t>(upd[N / 16] >> 2);
    upd[N / 8] = static_cast<int16_t>(upd[N / 8] >> 1);
    return x;
  }
};

// Just the state the stages read, without creating a full decoder object. obj.ll points at a
// member, so the fixture must stay where it was built.
struct LlFixture {
  AudObj obj{};
  kwmadl_obj ll{};
  std::vector<kwmadl_chan> ch;
  explicit LlFixture(int channels, int bits) : ch(static_cast<size_t>(channels)) {
    obj.channels = static_cast<uint16_t>(channels);
    obj.valid_bits = static_cast<uint16_t>(bits);
    obj.ll = &ll;
    ll.ch = ch.data();
    // The clip range follows the sample width rounded up to whole bytes: 16 bits give -32768 to
    // 32767, and 20 bits would clip like 24.
    const int32_t w = (bits + 7) / 8 * 8;
    ll.clip_max = static_cast<int32_t>((1u << (w - 1)) - 1u);
    ll.clip_min = -ll.clip_max - 1;
  }
};

TEST(WmaLosslessStages, CascadedLmsMatchesReference) {
  struct Case {
    int32_t order, scaling, bits, range;
    int send;
  };
  // Orders 8 and 16 exercise the N/16 and N/8 decay taps at their edges;
  // 24-bit input reaches the history clipping of the 32-bit variant.
  const Case cases[] = {{8, 0, 16, 3000, 0},    {16, 10, 16, 30000, 1}, {256, 12, 16, 20000, 1},
                        {32, 5, 24, 9000000, 1}, {8, 12, 24, 8400000, 0}, {128, 1, 16, 40, 1}};
  uint32_t seed = 10;
  for (const Case &c : cases) {
    LlFixture fx(1, c.bits);
    fx.ll.cascade_send = static_cast<uint8_t>(c.send);
    kwmadl_lms_state f{};
    ASSERT_EQ(kwmadl_lms_predict_init(&f, 256), 0);
    f.order = c.order;
    f.scaling = c.scaling;
    f.sent = c.order / 2;
    RefLms ref(c.order, c.scaling, c.bits > 16);
    const auto init = random_samples(256, seed++, 3000);
    // sent_coef is filled even when cascade_send is 0. The reference then starts from zero
    // coefficients, so the reset must ignore the sent ones.
    for (int32_t j = 0; j < f.sent; ++j) f.sent_coef[j] = static_cast<int16_t>(init[static_cast<size_t>(j)]);
    kwmadp_reset_lms_pred(&fx.obj, &f);
    if (c.send)
      for (int32_t j = 0; j < f.sent; ++j) ref.coef[static_cast<size_t>(j)] = f.sent_coef[j];
    EXPECT_EQ(f.round, c.scaling == 0 ? static_cast<int32_t>(0x80000000u) : 1 << (c.scaling - 1));
    // 773 samples are more than three times the 256 given to the init call, so the filter has to
    // keep its history going well beyond that length.
    auto x = random_samples(3 * 256 + 5, seed++, c.range);
    std::vector<int32_t> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = ref.step(x[i]);
    // Uneven runs: the recent index must carry across calls.
    size_t pos = 0;
    for (int32_t run : {1, 7, 100, 300, 500}) {
      const int32_t n = static_cast<int32_t>(std::min(x.size() - pos, static_cast<size_t>(run)));
      if (c.bits > 16) kwmadl_lms_predict_32(&f, x.data() + pos, n);
      else kwmadp_dec_lms_pred_i16_c(&f, x.data() + pos, n);
      pos += static_cast<size_t>(n);
    }
    // The loop has taken 1 + 7 + 100 + 300 + 365 = 773 samples by now, so this call gets n = 0 and
    // must change neither samples nor coefficients.
    if (c.bits > 16) kwmadl_lms_predict_32(&f, x.data() + pos, static_cast<int32_t>(x.size() - pos));
    else kwmadp_dec_lms_pred_i16_c(&f, x.data() + pos, static_cast<int32_t>(x.size() - pos));
    EXPECT_EQ(x, want) << "order " << c.order << " scaling " << c.scaling << " bits " << c.bits;
    for (int32_t j = 0; j < c.order; ++j) ASSERT_EQ(f.coef[j], ref.coef[static_cast<size_t>(j)]) << j;
    kwmadl_lms_predict_free(&f);
  }
}

// The cascade driver: high update speed over [0, carry) and from a transient
// for half a sub-frame; the rest carries over.
TEST(WmaLosslessStages, CascadeDriverSpeedRuns) {
  // new_carry is the part of the fast run that reaches past the sub-frame. A transient at 200 in
  // 256 samples runs to 200 + 128 = 328 and leaves 72; a carry of 300 covers all 256 and leaves
  // 44.
  struct Case {
    int32_t n, transient, carry, new_carry;
  };
  const Case cases[] = {{256, -1, 256, 0}, {256, 200, 0, 72}, {256, 10, 300, 44}, {256, 40, 20, 0}, {128, -1, 0, 0}};
  for (const Case &c : cases) {
    LlFixture fx(1, 16);
    fx.ll.lpc_opt = 1;
    PcInfo pcs[1] = {};
    fx.obj.pc = pcs;
    DecCtx ctx{};
    ctx.obj = &fx.obj;
    kwmadl_chan &lc = fx.ch[0];
    lc.cascades = 2;
    for (auto &f : lc.lms) ASSERT_EQ(kwmadl_lms_predict_init(&f, 256), 0);
    lc.lms[0].order = 16;
    lc.lms[0].scaling = 8;
    lc.lms[1].order = 32;
    lc.lms[1].scaling = 9;
    for (auto &f : lc.lms) kwmadp_reset_lms_pred(&fx.obj, &f);
    lc.transient = c.transient;
    lc.hs_carry = c.carry;
    auto x = random_samples(static_cast<size_t>(c.n), 77u + static_cast<uint32_t>(c.n + c.transient), 2000);
    // Reference: each filter run sample by sample with the speed each
    // position falls in; a switch rescales the active window.
    RefLms r1(32, 9, false), r0(16, 8, false);
    // Tells whether position i runs at high speed. A transient inside the carried run extends it
    // only if its own half sub-frame ends later: transient 10 with carry 300 ends at max(300, 138)
    // = 300.
    auto fast = [&](int32_t i) {
      const int32_t e = c.transient < 0 ? c.carry : (c.transient <= c.carry ? std::max(c.carry, c.transient + c.n / 2) : c.transient + c.n / 2);
      return i < c.carry || (c.transient >= 0 && i >= c.transient && i < e);
    };
    std::vector<int32_t> want = x;
    // The filters run from the highest index down, and the output of lms[1] is the input of
    // lms[0]. Both adapt to what they are fed, so swapping them gives other samples.
    for (RefLms *r : {&r1, &r0}) {
      bool hi = false;
      for (int32_t i = 0; i < c.n; ++i) {
        const bool f = fast(i);
        if (f != hi) {
          // Steps already in the window are rescaled along with the speed for new ones. Otherwise
          // old steps of 8 and new steps of 16 would mix within one update.
          for (auto &u : r->upd) u = f ? wrap16(u * 2) : static_cast<int16_t>(u >> 1);
          r->speed = f ? 16 : 8;
          hi = f;
        }
        want[static_cast<size_t>(i)] = r->step(want[static_cast<size_t>(i)]);
      }
      if (hi)
        for (auto &u : r->upd) u = static_cast<int16_t>(u >> 1);
    }
    kwmadl_lms_predict_helper(&ctx, &pcs[0], &pcs[0], x.data(), c.n);
    EXPECT_EQ(x, want) << "transient " << c.transient << " carry " << c.carry;
    EXPECT_EQ(lc.hs_carry, c.new_carry) << "transient " << c.transient << " carry " << c.carry;
    for (auto &f : lc.lms) kwmadl_lms_predict_free(&f);
  }
}

// Each position is predicted, compared, adapted in the reference and then updated in the decoder,
// so a mismatch is reported at the first position where it shows. Mask 5 with three channels
// leaves channel 1 uncoded.
TEST(WmaLosslessStages, MultichannelLmsMatchesReference) {
  struct Case {
    int channels, order, scaling, bits;
    uint32_t coded_mask;
  };
  const Case cases[] = {{2, 8, 10, 16, 3}, {3, 4, 0, 16, 5}, {6, 2, 12, 24, 0x3F}, {8, 8, 7, 16, 0xFF}};
  for (const Case &c : cases) {
    LlFixture fx(c.channels, c.bits);
    kwmadl_mclms_state *p = &fx.ll.mclms;
    ASSERT_EQ(kwmadl_mclms_predict_init(&fx.obj, p, 8), 0);
    // T is the history length over all channels, and each channel owns a row of T coefficients:
    // order 4 with three channels gives 12 taps and 36 coefficients.
    const int C = c.channels, T = c.order * C;
    p->order = c.order;
    p->scaling = c.scaling;
    fx.ll.mclms_send = 1;
    const auto init = random_samples(static_cast<size_t>(T * C + C * C), 300u + static_cast<uint32_t>(C), 400);
    for (int k = 0; k < T * C; ++k) p->sent_coef[k] = static_cast<int16_t>(init[static_cast<size_t>(k)]);
    // Channel i can only use the channels before it at the same position, so just the entries with
    // j < i are filled.
    for (int i = 0; i < C; ++i)
      for (int j = 0; j < i; ++j) p->sent_cur[i * C + j] = static_cast<int16_t>(init[static_cast<size_t>(T * C + i * C + j)]);
    kwmadl_mclms_predict_reset(&fx.obj, p);
    ASSERT_EQ(p->taps, T);
    std::vector<int16_t> coef(p->sent_coef, p->sent_coef + T * C), cur(p->sent_cur, p->sent_cur + C * C);
    std::deque<int32_t> hist(static_cast<size_t>(T));  // newest first: channel 0 of the last position
    std::deque<int16_t> upd(static_cast<size_t>(T));
    // Both ranges exceed the sample width, 40000 against 32767 and 9000000 against 8388607, so the
    // history clipping is exercised.
    const int32_t range = c.bits > 16 ? 9000000 : 40000;
    // Enough positions to replace the whole history three times, plus one.
    const int positions = 3 * c.order + 1;
    const auto res = random_samples(static_cast<size_t>(positions * C), 500u + static_cast<uint32_t>(C), range);
    const int32_t round = static_cast<int32_t>(1u << ((static_cast<uint32_t>(c.scaling) - 1u) & 31u));
    for (int t = 0; t < positions; ++t) {
      std::vector<int32_t> x(static_cast<size_t>(C)), f(static_cast<size_t>(C)), want(static_cast<size_t>(C)),
          pred(static_cast<size_t>(C));
      for (int i = 0; i < C; ++i) {
        const bool coded = (c.coded_mask >> i) & 1u;
        x[static_cast<size_t>(i)] = coded ? res[static_cast<size_t>(t * C + i)] : 0;
        // f is used in both directions: it carries the coded flags into the predict call and comes
        // back holding the predictions, which stay 0 for uncoded channels.
        f[static_cast<size_t>(i)] = coded;
      }
      want = x;
      // Channels go upwards because the second sum needs the finished samples of the earlier
      // channels at this position. An uncoded channel is 0 there and adds nothing.
      for (int i = 0; i < C; ++i) {
        if (!((c.coded_mask >> i) & 1u)) continue;
        int64_t acc = 0;
        for (int j = 0; j < T; ++j) acc += static_cast<int64_t>(coef[static_cast<size_t>(i * T + j)]) * hist[static_cast<size_t>(j)];
        for (int j = 0; j < i; ++j) acc += static_cast<int64_t>(cur[static_cast<size_t>(i * C + j)]) * want[static_cast<size_t>(j)];
        // The sum is wrapped before the rounding term is added and wrapped again after it. With
        // scaling 10 a sum of 1000 predicts (1000 + 512) >> 10 = 1.
        pred[static_cast<size_t>(i)] = wrap32(static_cast<int64_t>(wrap32(acc)) + round) >> c.scaling;
        want[static_cast<size_t>(i)] = wrap32(static_cast<int64_t>(want[static_cast<size_t>(i)]) + pred[static_cast<size_t>(i)]);
      }
      if (c.bits > 16) kwmadl_mclms_predict_dec_32(&fx.obj, p, x.data(), f.data(), 1);
      else kwmadl_mclms_predict_dec_16(&fx.obj, p, x.data(), f.data(), 1);
      ASSERT_EQ(x, want) << "position " << t;
      ASSERT_EQ(f, pred) << "position " << t;
      for (int i = 0; i < C; ++i) {
        // Subtracting the prediction gives back the residual, whose sign steers the update. It is
        // 0 for an uncoded channel, so the coefficients of that channel stay as they are.
        const int32_t e = wrap32(static_cast<int64_t>(want[static_cast<size_t>(i)]) - pred[static_cast<size_t>(i)]);
        const int sgn = e > 0 ? 1 : (e < 0 ? -1 : 0);
        if (!sgn) continue;
        for (int j = 0; j < T; ++j)
          coef[static_cast<size_t>(i * T + j)] = wrap16(coef[static_cast<size_t>(i * T + j)] + sgn * upd[static_cast<size_t>(j)]);
        // Coefficients for the current position move by the product of two signs, that of the
        // residual and that of the earlier channel's sample.
        for (int j = 0; j < i; ++j) {
          const int32_t v = want[static_cast<size_t>(j)];
          const int s2 = v > 0 ? 1 : (v < 0 ? -1 : 0);
          cur[static_cast<size_t>(i * C + j)] = wrap16(cur[static_cast<size_t>(i * C + j)] + sgn * s2);
        }
      }
      // Channels are pushed last to first so that channel 0 ends up in front: with three channels
      // the history starts with 0, 1, 2 of the newest position. Uncoded channels are pushed too,
      // which keeps C entries per position.
      for (int i = C - 1; i >= 0; --i) {
        const int32_t v = want[static_cast<size_t>(i)];
        hist.push_front(v > fx.ll.clip_max ? fx.ll.clip_max : (v < fx.ll.clip_min ? fx.ll.clip_min : v));
        hist.pop_back();
        upd.push_front(static_cast<int16_t>(v > 0 ? 1 : (v < 0 ? -1 : 0)));
        upd.pop_back();
      }
      // Needs the samples and predictions left by the predict call of the same position, so the
      // two calls have to alternate.
      if (c.bits > 16) kwmadl_mclms_predict_updt_32(&fx.obj, p, x.data(), f.data());
      else kwmadl_mclms_predict_updt_16(&fx.obj, p, x.data(), f.data());
      ASSERT_EQ(std::vector<int16_t>(p->coef, p->coef + T * C), coef) << "position " << t;
      ASSERT_EQ(std::vector<int16_t>(p->cur, p->cur + C * C), cur) << "position " << t;
    }
    kwmadl_mclms_predict_free(p);
  }
}

TEST(WmaLosslessStages, InverseLpcMatchesReference) {
  struct Case {
    int32_t n, order, scaling, reset;
  };
  // The run of 20 is shorter than the 40-entry history, so old entries must move back and survive.
  // Order 0 passes the input through but still has to record it.
  const Case cases[] = {{256, 32, 12, 0}, {256, 1, 0, 1}, {128, 12, 9, 1}, {20, 8, 6, 0}, {300, 0, 5, 0}};
  for (const Case &c : cases) {
    LlFixture fx(1, 16);
    fx.ll.lpc_scaling = static_cast<int16_t>(c.scaling);
    fx.ll.reset = c.reset;
    // The coefficients reach 4.0 in units of 1 << scaling, so the recursion can grow beyond 32
    // bits and the wrapping has to agree.
    const auto coefs = random_samples(32, 40u + static_cast<uint32_t>(c.order), 1 << (c.scaling + 2));
    const auto hist0 = random_samples(40, 41u + static_cast<uint32_t>(c.n), 30000);
    auto x = random_samples(static_cast<size_t>(c.n), 42u + static_cast<uint32_t>(c.order), 30000);
    std::vector<int32_t> hist = hist0;
    // Reference over one array: the old outputs (newest last) then the run.
    std::vector<int32_t> seq(hist0.rbegin(), hist0.rend());
    const size_t base = seq.size();
    for (int32_t i = 0; i < c.n; ++i) {
      const int32_t in = x[static_cast<size_t>(i)];
      int32_t out;
      if (c.order < 1) {
        out = in;
      } else if (c.reset && i < c.order) {
        const int32_t p1 = i >= 1 ? seq[base + static_cast<size_t>(i) - 1] : 0, p2 = i >= 2 ? seq[base + static_cast<size_t>(i) - 2] : 0;
        out = i == 0 ? in : (i == 1 ? wrap32(static_cast<int64_t>(p1) + in) : wrap32(static_cast<int64_t>(in) + 2 * static_cast<int64_t>(p1) - p2));
      } else {
        int64_t pred = 0;
        for (int32_t j = 0; j < c.order; ++j)
          pred += static_cast<int64_t>(coefs[static_cast<size_t>(j)]) * seq[base + static_cast<size_t>(i) - 1 - static_cast<size_t>(j)];
        // The prediction is subtracted, not added, and shifted without a rounding term.
        out = wrap32(static_cast<int64_t>(in) - (wrap32(pred) >> c.scaling));
      }
      seq.push_back(out);
    }
    // Input and output are the same buffer, so the filter has to work in place. hist comes back
    // with the newest output first.
    kwmadp_lpc_fltring_inv(&fx.obj, x.data(), hist.data(), x.data(), coefs.data(), c.n, static_cast<int16_t>(c.order));
    EXPECT_EQ(x, std::vector<int32_t>(seq.begin() + static_cast<long>(base), seq.end())) << "order " << c.order;
    for (size_t k = 0; k < 40; ++k) EXPECT_EQ(hist[k], seq[seq.size() - 1 - k]) << "history " << k << " order " << c.order;
  }
}

// The vector kernels against their plain sums (16-bit wrap of the updates,
// the pairwise tail of the multichannel dot product).
TEST(WmaLosslessStages, Kernels) {
  const auto a = random_samples(64, 900, 32767), b = random_samples(64, 901, 32767), h = random_samples(64, 902, 8388607);
  std::vector<int16_t> c16(64), h16(64), u16(64);
  std::vector<int32_t> h32(h);
  for (size_t i = 0; i < 64; ++i) {
    c16[i] = static_cast<int16_t>(a[i]);
    h16[i] = static_cast<int16_t>(b[i]);
    u16[i] = static_cast<int16_t>(b[i] / 3);
  }
  for (int32_t groups : {1, 3, 8}) {
    // Both sums start at 5, as acc does, to show that these kernels add to the value already
    // there.
    int64_t s16 = 5, s32 = 5;
    for (int32_t j = 0; j < 8 * groups; ++j) {
      s16 += static_cast<int64_t>(c16[static_cast<size_t>(j)]) * h16[static_cast<size_t>(j)];
      s32 += static_cast<int64_t>(c16[static_cast<size_t>(j)]) * h32[static_cast<size_t>(j)];
    }
    int32_t acc = 5;
    kwmadp_lms_pred_16_for1(&acc, groups, c16.data(), h16.data());
    EXPECT_EQ(acc, wrap32(s16));
    acc = 5;
    kwmadl_lms_pred_32_for1(&acc, groups, c16.data(), h32.data());
    EXPECT_EQ(acc, wrap32(s32));
    // Only the sign of e counts: 9 adds u16 once, -7 subtracts it once, 0 changes nothing. The
    // expected sum uses the unmodified c16, so the kernel must multiply before it updates each
    // coefficient.
    for (int32_t e : {-7, 0, 9}) {
      std::vector<int16_t> c = c16, want = c16;
      for (int32_t j = 0; j < 8 * groups; ++j)
        want[static_cast<size_t>(j)] = wrap16(want[static_cast<size_t>(j)] + (e > 0 ? 1 : (e < 0 ? -1 : 0)) * u16[static_cast<size_t>(j)]);
      acc = 5;
      kwmadl_lms_pred_i32_lp(&acc, groups, c.data(), h32.data(), e, u16.data());
      EXPECT_EQ(acc, wrap32(s32));
      EXPECT_EQ(c, want) << e;
      c = c16;
      acc = 5;
      kwmadp_lms_pred_i16_lp(&acc, groups, c.data(), h16.data(), e, u16.data());
      EXPECT_EQ(acc, wrap32(s16));
      EXPECT_EQ(c, want) << e;
    }
  }
  // Below 8 products the sum adds to *acc; from 8 on the blocks replace it.
  for (int32_t n : {2, 6, 8, 14, 64}) {
    int64_t s = 0;
    for (int32_t j = 0; j < n; ++j) s += static_cast<int64_t>(c16[static_cast<size_t>(j)]) * h16[static_cast<size_t>(j)];
    int32_t acc = 1000;
    kwmadl_mclms_pre_dec_16_lp1(&acc, n, c16.data(), h16.data());
    EXPECT_EQ(acc, wrap32(n < 8 ? s + 1000 : s)) << n;
  }
  // Doubling wraps at 16 bits: 16384 becomes -32768 and -16385 becomes 32766. Halving keeps the
  // sign, so these two return as -16384 and 16383 while the small values are restored.
  std::vector<int16_t> v = {1, -2, 16384, -16385, 7};
  kwmadl_pre_upd_spd_ch_pos(0, 5, v.data());
  EXPECT_EQ(v, (std::vector<int16_t>{2, -4, -32768, 32766, 14}));
  kwmadl_pre_upd_spd_ch_neg(0, 5, v.data());
  EXPECT_EQ(v, (std::vector<int16_t>{1, -2, -16384, 16383, 7}));
}

TEST(WmaLosslessStages, NoiseFeedbackAndMeanWidth) {
  std::vector<int32_t> x = {3, -4, 0x40000000, 7};
  kwmadl_noise_fb_flt_dec(x.data(), 4, 1);
  EXPECT_EQ(x, (std::vector<int32_t>{3, -4, 0x40000000, 7}));
  // Each call works in place on the previous result. 0x40000000 * 4 is 2^32, which wraps to 0.
  kwmadl_noise_fb_flt_dec(x.data(), 4, 4);
  EXPECT_EQ(x, (std::vector<int32_t>{12, -16, 0, 28}));
  kwmadl_noise_fb_flt_dec(x.data(), 4, 0);
  EXPECT_EQ(x, (std::vector<int32_t>{0, 0, 0, 0}));
  const uint32_t means[] = {0, 1, 2, 3, 4, 5, 1024, 1025, 0x80000000u, 0xFFFFFFFFu};
  // Each width is the smallest k with 2^k at least the mean: 4 gives 2, 5 gives 3, 1025 gives 11.
  // A mean of 0 gives 0.
  const uint32_t widths[] = {0, 0, 1, 2, 2, 3, 10, 11, 31, 32};
  for (size_t i = 0; i < sizeof means / sizeof means[0]; ++i) {
    // Preset to a value no case expects, so a call that leaves k unwritten fails.
    uint32_t k = 99;
    kwmadl_clz_imean(means[i], &k);
    EXPECT_EQ(k, widths[i]) << means[i];
  }
}

}  // namespace
