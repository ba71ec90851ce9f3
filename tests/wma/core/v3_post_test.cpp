// Version 3 output stages: downmix matrix set-up from the layouts and from a
// decibel matrix, the fold-down matrix gliding between frames, the downmix of
// packed PCM and the 24- to 16-bit reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "olmkac/wma.h"
#include "wma/core/records.h"

namespace {

using olmk::wma::AudObj;
using olmk::wma::DecCtx;
using olmk::wma::PcInfo;

constexpr uint32_t kNotSupported = 0x80040000u, kInvalidArg = 0x80070057u, kFail = 0x80004005u;

// The internal context wired to its object and channels. The pointers refer to members of the same
// struct, so it must stay where it was built.
struct Ctx {
  AudObj obj{};
  PcInfo pc[8]{};
  DecCtx ctx{};
  Ctx() {
    ctx.obj = &obj;
    obj.pc = pc;
  }
  // Fold and Pcm have no destructor of their own, so this one runs for them too, and the matrices
  // Fold allocates are left to it.
  ~Ctx() { olmk::wma::free_v3_out(&ctx); }
  kwmad_dec_ctx *pub() { return reinterpret_cast<kwmad_dec_ctx *>(&ctx); }
  // The switch must be set before the call because the set-up depends on it: with it off,
  // differing channel counts are refused. The null matrix pointer selects the path that works from
  // the channel masks.
  uint32_t dnmix(uint32_t ic, uint32_t im, int32_t oc, uint32_t om, uint8_t on = 1) {
    ctx.v3.dnmix_on = on;
    return kwmad_init_ch_dnmix(pub(), nullptr, ic, im, oc, om);
  }
  // Matrix entries have 23 fraction bits, so 0x800000 is a gain of 1.
  double g(int r, int c) const { return ctx.v3.dnmix[r][c] / 8388608.0; }
};

void expect_row(const Ctx &c, int r, std::vector<double> want, double tol = 6e-4) {
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(c.g(r, static_cast<int>(k)), want[k], tol) << "row " << r << " col " << k;
}

// The gains in each row add up to about 1, so full-scale input on all channels just reaches full
// scale. The centre gets 0.2082, which is 0.2945 / sqrt(2), and a surround goes mostly to its own
// side with 0.2518 against 0.1545.
TEST(WmaV3Downmix, FiveOneToStereoPansSurroundsAndSpreadsTheLfe) {
  Ctx c;
  ASSERT_EQ(c.dnmix(6, 0x3F, 2, 0x3), 0u);
  expect_row(c, 0, {0.2945, 0, 0.2082, 0.0909, 0.2518, 0.1545});
  expect_row(c, 1, {0, 0.2945, 0.2082, 0.0909, 0.1545, 0.2518});
}

TEST(WmaV3Downmix, ToMonoAndFromMono) {
  {
    Ctx c;
    ASSERT_EQ(c.dnmix(6, 0x3F, 1, 0x4), 0u);
    // All six inputs, the LFE included, weigh the same here.
    expect_row(c, 0, {1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0}, 1e-3);
  }
  {
    Ctx c;
    ASSERT_EQ(c.dnmix(2, 0x3, 1, 0x4), 0u);
    EXPECT_EQ(c.ctx.v3.dnmix[0][0], 0x400000);
    EXPECT_EQ(c.ctx.v3.dnmix[0][1], 0x400000);
  }
  {
    Ctx c;
    ASSERT_EQ(c.dnmix(1, 0x4, 2, 0x3), 0u);
    EXPECT_EQ(c.ctx.v3.dnmix[0][0], 0x800000);
    EXPECT_EQ(c.ctx.v3.dnmix[1][0], 0x800000);
  }
}

TEST(WmaV3Downmix, BackAndSideSurroundsMapOneToOne) {
  // Mask 0x3F has the surround pair at bits 4 and 5, 0x60F at bits 9 and 10. Either pair stands in
  // for the other, so the matrix is exactly the identity.
  for (auto m : {std::pair<uint32_t, uint32_t>{0x3F, 0x60F}, {0x60F, 0x3F}}) {
    Ctx c;
    ASSERT_EQ(c.dnmix(6, m.first, 6, m.second), 0u);
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 6; ++k) EXPECT_EQ(c.ctx.v3.dnmix[r][k], r == k ? 0x800000 : 0) << r << k;
  }
}

TEST(WmaV3Downmix, SevenOneToFiveOne) {
  Ctx c;
  ASSERT_EQ(c.dnmix(8, 0x63F, 6, 0x3F), 0u);
  // Inputs FL FR C LFE BL BR SL SR; outputs FL FR C LFE BL BR.
  expect_row(c, 0, {0.518, 0, 0, 0, 0, 0, 0.189, 0}, 1e-6);
  // A side channel gives 0.189 to the front and 0.482 to the back of its own side. The back rows
  // add up to 0.518 + 0.482 = 1, while the LFE passes at exactly 1.
  expect_row(c, 1, {0, 0.518, 0, 0, 0, 0, 0, 0.189}, 1e-6);
  expect_row(c, 2, {0, 0, 0.518, 0, 0, 0, 0, 0}, 1e-6);
  expect_row(c, 3, {0, 0, 0, 1.0, 0, 0, 0, 0}, 0);
  expect_row(c, 4, {0, 0, 0, 0, 0.518, 0, 0.482, 0}, 1e-6);
  expect_row(c, 5, {0, 0, 0, 0, 0, 0.518, 0, 0.482}, 1e-6);
}

TEST(WmaV3Downmix, RefusedLayouts) {
  struct Case { uint32_t ic, im; int32_t oc; uint32_t om; uint8_t on; uint32_t want; } cases[] = {
      {2, 0x803, 2, 0x3, 1, kNotSupported},   // bit 11
      {2, 0x3, 1, 0, 1, kNotSupported},       // zero mask
      {2, 0x7, 1, 0x4, 1, kInvalidArg},       // three bits, two channels
      {1, 0x8, 2, 0x3, 1, kNotSupported},     // LFE only
      {2, 0x3, 1, 0x4, 0, kNotSupported},     // downmix off, counts differ
      {2, 0x3, 0, 0x3, 1, kNotSupported},     // no output channel
  };
  for (const auto &k : cases) {
    Ctx c;
    EXPECT_EQ(c.dnmix(k.ic, k.im, k.oc, k.om, k.on), k.want) << std::hex << k.im << " " << k.om;
  }
  Ctx c;
  ASSERT_EQ(c.dnmix(2, 0x3, 2, 0x60, 0), 0u);  // off: identity whatever the masks
  EXPECT_EQ(c.ctx.v3.dnmix[0][0], 0x800000);
  EXPECT_EQ(c.ctx.v3.dnmix[0][1], 0);
  // A context without an object is refused in the same way as a null context.
  DecCtx bare{};
  EXPECT_EQ(kwmad_init_ch_dnmix(reinterpret_cast<kwmad_dec_ctx *>(&bare), nullptr, 2, 3, 2, 3), kInvalidArg);
  EXPECT_EQ(kwmad_init_ch_dnmix(nullptr, nullptr, 2, 3, 2, 3), kInvalidArg);
}

TEST(WmaV3Downmix, DecibelMatrixAndReshaping) {
  Ctx c;
  // The larger matrix is set up first, so the calls below also check that a later set-up changes
  // its shape.
  ASSERT_EQ(c.dnmix(6, 0x3F, 2, 0x3), 0u);
  // Input-major: entry c * out + r. 0 dB, none, -6 dB, +48.2 dB (saturates).
  const int32_t fold[3 * 1] = {0, INT32_MIN, -6 * 65536};
  // Entries are decibels with 16 fraction bits: -6 * 65536 gives 10^(-6/20) = 0.5012, and
  // INT32_MIN means no path. The zero output mask, refused when working from layouts, is accepted
  // with a matrix.
  ASSERT_EQ(kwmad_init_ch_dnmix(c.pub(), fold, 3, 0, 1, 0), 0u);
  EXPECT_EQ(c.ctx.v3.dnmix_rows, 1);
  EXPECT_EQ(c.ctx.v3.dnmix[0][0], 0x800000);
  EXPECT_EQ(c.ctx.v3.dnmix[0][1], 0);
  EXPECT_NEAR(c.g(0, 2), 0.5012, 1e-4);
  // 48.17 dB is a gain of about 256.15, but 23 fraction bits in a signed 32-bit value end just
  // below 256, so the entry saturates. The second entry is 1 dB.
  const int32_t loud[2] = {static_cast<int32_t>(48.17 * 65536), 65536};
  ASSERT_EQ(kwmad_init_ch_dnmix(c.pub(), loud, 1, 0, 2, 0), 0u);
  EXPECT_EQ(c.ctx.v3.dnmix[0][0], 0x7FFFFFFF);
  EXPECT_NEAR(c.g(1, 0), std::pow(10.0, 1 / 20.0), 1e-6);
}

// Fold-down: C channels of 32-bit samples processed in place.
struct Fold : Ctx {
  // The channels' out_samples point into these vectors, so they must not be resized after
  // construction.
  std::vector<std::vector<int32_t>> s;
  Fold(int ch, int n, std::vector<int32_t> f, std::vector<int32_t> prev = {}) {
    obj.channels = static_cast<uint16_t>(ch);
    s.assign(static_cast<size_t>(ch), std::vector<int32_t>(static_cast<size_t>(n)));
    for (int k = 0; k < ch; ++k) {
      for (int i = 0; i < n; ++i) s[k][i] = (k + 1) * 1000 + 37 * i;
      pc[k].out_samples = s[k].data();
    }
    // Each matrix has ch * ch entries and starts out zero; an empty list leaves it so. A longer
    // list than that would overrun the allocation.
    auto alloc = [&](const std::vector<int32_t> &v) {
      int32_t *p = static_cast<int32_t *>(std::calloc(static_cast<size_t>(ch * ch), sizeof(int32_t)));
      if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(int32_t));
      return p;
    };
    ctx.v3.fold = alloc(f);
    ctx.v3.fold_cur = alloc({});
    ctx.v3.fold_prev = alloc(prev);
    ctx.v3.fold_present = 1;
    // An empty prev means there is no earlier matrix to glide from, which the flag has to tell
    // apart from a matrix of zeros.
    ctx.v3.prev_fold_present = prev.empty() ? 0 : 1;
  }
};

std::vector<int32_t> identity(int ch) {
  std::vector<int32_t> m(static_cast<size_t>(ch * ch), 0);
  // Fold-down matrices have 30 fraction bits, unlike the 23 of the downmix matrix, so 1 is
  // 0x40000000 here.
  for (int i = 0; i < ch; ++i) m[static_cast<size_t>(i * ch + i)] = 0x40000000;
  return m;
}

TEST(WmaV3FoldDown, AbsentOrIdentityLeavesSamples) {
  Fold f(2, 16, identity(2));
  const auto before = f.s;
  int32_t n = 16;
  EXPECT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, nullptr), -4);
  f.ctx.v3.fold_present = 0;
  EXPECT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, &n), 0);
  EXPECT_EQ(f.s, before);
  f.ctx.v3.fold_present = 1;
  EXPECT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, &n), 0);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(f.s, before);
}

TEST(WmaV3FoldDown, CentreFromLeftAndRight) {
  std::vector<int32_t> m = identity(6);
  for (int j = 0; j < 6; ++j) m[static_cast<size_t>(2 * 6 + j)] = 0;
  // Row 2 yields the centre as half of channel 0 plus half of channel 1, so sample 0 is (1000 +
  // 2000) / 2 = 1500. The expected values come from the copy because the samples are changed in
  // place.
  m[2 * 6 + 0] = m[2 * 6 + 1] = 0x20000000;
  Fold f(6, 32, m);
  const auto before = f.s;
  int32_t n = 32;
  ASSERT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, &n), 0);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(f.s[2][i], (before[0][i] + before[1][i]) >> 1);
    for (int k : {0, 1, 3, 4, 5}) EXPECT_EQ(f.s[k][i], before[k][i]);
  }
}

TEST(WmaV3FoldDown, GlidesFromThePreviousFramesMatrix) {
  // The gain goes from 0 to 1 over four samples in steps of a quarter, starting at the old value:
  // 4000 becomes 0, 1000, 2000, 3000. The full gain would fall on the first sample after the
  // frame.
  Fold f(1, 4, identity(1), std::vector<int32_t>{0});
  for (auto &x : f.s[0]) x = 4000;
  int32_t n = 4;
  ASSERT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, &n), 0);
  EXPECT_EQ(f.s[0], (std::vector<int32_t>{0, 1000, 2000, 3000}));
  // The next frame carries the same matrix again: no glide left.
  f.ctx.v3.fold_prev[0] = 0x40000000;
  for (auto &x : f.s[0]) x = 4000;
  ASSERT_EQ(olmk::wma::post_process_pre_pcm(&f.ctx, &n), 0);
  EXPECT_EQ(f.s[0], (std::vector<int32_t>(4, 4000)));
}

// Packed PCM after the output stage.
struct Pcm : Ctx {
  // Input samples take three bytes at 24 valid bits and two otherwise. The output width is set
  // separately, so 24 valid bits with two output bytes asks for the reduction to 16 bits.
  Pcm(int in_ch, int out_ch, int valid_bits, int out_bytes) {
    obj.channels = static_cast<uint16_t>(in_ch);
    obj.valid_bits = static_cast<uint16_t>(valid_bits);
    obj.bytes_per_sample = valid_bits == 24 ? 3 : 2;
    ctx.v3.out_channels = out_ch;
    ctx.v3.out_bytes = out_bytes;
  }
};

TEST(WmaV3PostPcm, FiveOneToStereoForwardsInPlace) {
  Pcm p(6, 2, 16, 2);
  ASSERT_EQ(p.dnmix(6, 0x3F, 2, 0x3), 0u);
  const int N = 50;
  std::vector<int16_t> in(static_cast<size_t>(N * 6));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);
  std::vector<int16_t> buf = in;
  int32_t n = N;
  ASSERT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, reinterpret_cast<uint8_t *>(buf.data())), 0u);
  EXPECT_EQ(n, N);
  for (int f = 0; f < N; ++f)
    for (int r = 0; r < 2; ++r) {
      int64_t acc = 0;
      // Each product is shifted down before it is added, so each of the six terms rounds towards
      // minus infinity by itself. One shift of the whole sum could give a different result.
      for (int c = 0; c < 6; ++c) acc += (int64_t{in[static_cast<size_t>(f * 6 + c)]} * p.ctx.v3.dnmix[r][c]) >> 23;
      const int64_t want = acc > 32767 ? 32767 : (acc < -32768 ? -32768 : acc);
      ASSERT_EQ(buf[static_cast<size_t>(f * 2 + r)], want) << f << " " << r;
    }
}

TEST(WmaV3PostPcm, MonoToStereoBackwardsAndClamping) {
  Pcm p(1, 2, 16, 2);
  ASSERT_EQ(p.dnmix(1, 0x4, 2, 0x3), 0u);
  p.ctx.v3.dnmix[1][0] = 0x1000000;  // 2.0 on the right: clamps
  // The buffer is sized for the output. Frames have to be handled from the last to the first:
  // frame 1 writes entries 2 and 3, which still hold the inputs of frames 2 and 3.
  std::vector<int16_t> buf(2 * 5, 0);
  const int16_t in[5] = {1, -2, 20000, -20000, 300};
  std::memcpy(buf.data(), in, sizeof in);
  int32_t n = 5;
  ASSERT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, reinterpret_cast<uint8_t *>(buf.data())), 0u);
  EXPECT_EQ(buf, (std::vector<int16_t>{1, 2, -2, -4, 20000, 32767, -20000, -32768, 300, 600}));
}

TEST(WmaV3PostPcm, TwentyFourBitClampAndReductionToSixteen) {
  {
    Pcm p(1, 1, 24, 3);
    ASSERT_EQ(p.dnmix(1, 0x4, 1, 0x4, 0), 0u);
    // Set-up with the switch off gives the identity. Turning it on afterwards and patching the
    // gain to 2.0 drives 0x600000 past the 24-bit limits in both directions.
    p.ctx.v3.dnmix_on = 1;
    p.ctx.v3.dnmix[0][0] = 0x1000000;
    uint8_t b[6] = {0x00, 0x00, 0x60, 0x00, 0x00, 0xA0};  // 0x600000 and -0x600000
    int32_t n = 2;
    ASSERT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, b), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}));
  }
  Pcm p(2, 2, 24, 2);
  // Samples are little-endian and the low byte is dropped without rounding: 34 12 80 becomes
  // 0x8012, and 80 FF 7F becomes 0x7FFF, where rounding up would overflow.
  uint8_t b[12] = {0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x80, 0x00, 0x56, 0x34, 0x80, 0xFF, 0x7F};
  int32_t n = 2;
  ASSERT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, b), 0u);
  const int16_t *o = reinterpret_cast<const int16_t *>(b);
  EXPECT_EQ(o[0], -1);
  EXPECT_EQ(o[1], static_cast<int16_t>(0x8012));
  EXPECT_EQ(o[2], 0x3456);
  EXPECT_EQ(o[3], 0x7FFF);
}

TEST(WmaV3PostPcm, OversizedBlocksAreRefusedUntouched) {
  Pcm p(8, 8, 24, 3);
  uint8_t b[4] = {1, 2, 3, 4};
  // At 8 channels of 3 bytes this count stands for 786432 bytes while b holds four, so the refusal
  // must come before any sample is read or written.
  int32_t n = 0x8000;
  EXPECT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, b), kFail);
  n = 0x60001;
  EXPECT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, b), kFail);
  EXPECT_EQ(n, 0x60001);
  EXPECT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, nullptr, b), kInvalidArg);
  n = 0;
  EXPECT_EQ(olmk::wma::post_process_post_pcm_pro(&p.ctx, &n, b), 0u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
