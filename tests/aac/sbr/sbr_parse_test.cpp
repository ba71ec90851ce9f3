// SBR and parametric-stereo syntax: time grids, header change detection,
// envelope borders, and the per-slot and stereo kernels on known input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "aac/decoder/aacd_stages.h"
#include "aac/sbr/ps.h"
#include "aac/sbr/sbr.h"

namespace {

struct Bits {
  std::vector<uint8_t> b;
  int n = 0;
  Bits &put(uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) {
      if (n % 8 == 0) b.push_back(0);
      if ((v >> i) & 1) b.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    return *this;
  }
  kcmn_bsr reader() {
    b.resize(b.size() + 4);  // room for the reader's look-ahead
    kcmn_bsr r;
    kcmn_bsr_init(&r, b.data(), static_cast<int32_t>(b.size()), nullptr);
    return r;
  }
};

struct Ctx {
  std::unique_ptr<kaacd_sbr_ctx> sbr{new kaacd_sbr_ctx()};
  std::unique_ptr<kaacd_sbr_data> sd{new kaacd_sbr_data()};
  std::unique_ptr<kaacd_ps_ctx> ps{new kaacd_ps_ctx()};
  std::vector<int32_t> w0 = std::vector<int32_t>(1792), w1 = std::vector<int32_t>(1920);
  Ctx() {
    ps->work0 = w0.data();
    ps->work1 = w1.data();
    sbr->ps = ps.get();
    olmk::aac::sbr_init(sbr.get(), ps.get());
  }
};

std::vector<int> borders(const kaacd_sbr_data &d) { return std::vector<int>(d.t_E[0], d.t_E[0] + d.L_E[0] + 1); }
std::vector<int> noise_borders(const kaacd_sbr_data &d) {
  return std::vector<int>(d.t_Q[0], d.t_Q[0] + d.L_Q[0] + 1);
}

TEST(SbrGrid, FrameClasses) {
  {
    Ctx x;
    x.sbr->amp_res[0] = 1;
    Bits b;
    b.put(0, 2).put(3, 2).put(1, 1);  // FIXFIX, four envelopes
    kcmn_bsr r = b.reader();
    ASSERT_EQ(olmk::aac::sbr_grid(0, &r, x.sbr.get(), x.sd.get()), 0);
    EXPECT_EQ(borders(*x.sd), (std::vector<int>{0, 8, 16, 24, 32}));
    EXPECT_EQ(noise_borders(*x.sd), (std::vector<int>{0, 16, 32}));
    EXPECT_EQ(x.sd->frame_amp_res[0], 1);
  }
  {
    Ctx x;
    x.sbr->amp_res[0] = 1;
    Bits b;
    b.put(0, 2).put(0, 2).put(0, 1);  // FIXFIX, one envelope: amp_res forced to 0
    kcmn_bsr r = b.reader();
    ASSERT_EQ(olmk::aac::sbr_grid(0, &r, x.sbr.get(), x.sd.get()), 0);
    EXPECT_EQ(borders(*x.sd), (std::vector<int>{0, 32}));
    EXPECT_EQ(noise_borders(*x.sd), (std::vector<int>{0, 32}));
    EXPECT_EQ(x.sd->frame_amp_res[0], 0);
  }
  {
    // VARVAR with three relative borders on each side: five envelopes, the
    // second and third trail-side borders unused.
    Ctx x;
    Bits b;
    b.put(3, 2).put(1, 2).put(2, 2).put(3, 2).put(3, 2);
    b.put(0, 2).put(0, 2).put(0, 2);  // rel0: 2, 2, 2
    b.put(0, 2).put(1, 2).put(0, 2);  // rel1: 2, 4, 2
    b.put(0, 3);                      // pointer
    b.put(0x15, 5);                   // freq_res 1 0 1 0 1
    kcmn_bsr r = b.reader();
    ASSERT_EQ(olmk::aac::sbr_grid(0, &r, x.sbr.get(), x.sd.get()), 0);
    EXPECT_EQ(borders(*x.sd), (std::vector<int>{2, 6, 10, 14, 32, 36}));
    EXPECT_EQ(noise_borders(*x.sd), (std::vector<int>{2, 32, 36}));
    EXPECT_EQ(x.sd->freq_res[0][0], 1);
    EXPECT_EQ(x.sd->freq_res[0][1], 0);
  }
  {
    // FIXVAR, two envelopes, pointer 1: the trail border moves by var_bord_1.
    Ctx x;
    Bits b;
    b.put(1, 2).put(1, 2).put(1, 2).put(2, 2).put(1, 2).put(0x2, 2);
    kcmn_bsr r = b.reader();
    ASSERT_EQ(olmk::aac::sbr_grid(0, &r, x.sbr.get(), x.sd.get()), 0);
    EXPECT_EQ(borders(*x.sd), (std::vector<int>{0, 22, 34}));
    EXPECT_EQ(x.sbr->bs_pointer[0], 1);
    EXPECT_EQ(x.sd->freq_res[0][1], 1);  // read from the last envelope down
    EXPECT_EQ(x.sd->freq_res[0][0], 0);
  }
  {
    Ctx x;
    Bits b;
    kcmn_bsr r = b.reader();
    r.size = 0;
    r.last = r.start - 1;
    EXPECT_EQ(olmk::aac::sbr_grid(0, &r, x.sbr.get(), x.sd.get()), KCMN_ERR_UNSUPPORTED);
  }
}

void header(Bits &b, int start, int stop, int lim_bands) {
  b.put(1, 1).put(static_cast<uint32_t>(start), 4).put(static_cast<uint32_t>(stop), 4).put(0, 3).put(0, 2);
  b.put(1, 1).put(1, 1);                // both extra parts
  b.put(0, 2).put(0, 1).put(0, 2);      // freq scale, alter scale, noise bands
  b.put(static_cast<uint32_t>(lim_bands), 2).put(2, 2).put(1, 1).put(1, 1);
}

TEST(SbrHeader, ChangesOfTheCompareFieldsRaiseTheReset) {
  Ctx x;
  Bits b;
  header(b, 0, 0, 2);  // equal to the cleared previous values, but the first header
  header(b, 0, 0, 3);  // only the limiter bands differ
  header(b, 5, 0, 3);
  kcmn_bsr r = b.reader();
  olmk::aac::sbr_parse_hdr(0, &r, x.sbr.get(), x.sd.get());
  EXPECT_EQ(x.sd->reset[0], 1) << "the first header always builds the tables";
  EXPECT_EQ(x.sbr->hdr_count[0], 1);
  x.sd->reset[0] = 0;  // as the frame that used it leaves it
  olmk::aac::sbr_parse_hdr(0, &r, x.sbr.get(), x.sd.get());
  EXPECT_EQ(x.sd->reset[0], 0);
  EXPECT_EQ(x.sd->lim_bands, 3);
  olmk::aac::sbr_parse_hdr(0, &r, x.sbr.get(), x.sd.get());
  EXPECT_EQ(x.sd->reset[0], 1);
  EXPECT_EQ(x.sd->start_freq, 5);
  EXPECT_EQ(x.sbr->hdr_count[0], 3);
  EXPECT_EQ(x.sbr->amp_res[0], 1);
}

TEST(PsParams, BordersAreRepairedAndAnEnvelopeAppended) {
  Ctx x;
  kaacd_ps_work &pw = x.sd->ps;
  pw.valid = 1;
  pw.frame_class = 1;
  pw.num_env = 3;
  pw.border[1] = pw.border[2] = pw.border[3] = 5;
  olmk::aac::ps_decode_params(x.ps.get(), &pw);
  ASSERT_EQ(pw.num_env, 4);
  EXPECT_EQ(std::vector<int>(pw.border, pw.border + 5), (std::vector<int>{0, 5, 6, 7, 32}));
  EXPECT_EQ(pw.valid, 0);
  // A frame without data repeats one envelope over the last parsed borders.
  pw.frame_class = 0;
  olmk::aac::ps_decode_params(x.ps.get(), &pw);
  EXPECT_EQ(pw.num_env, 1);
  EXPECT_EQ(pw.border[1], 32);
}

TEST(SbrKernels, NoiseIndexAndSinusoidPhases) {
  std::vector<int32_t> x(2 * 20, 0), g(20, 0), q(20, 0), s(20, 0);
  int32_t idx = 0;
  for (int slot = 0; slot < 32; ++slot) idx = kaacd_gen_qmf_matrix(24, 0, idx, 20, g.data(), q.data(), s.data(), x.data());
  EXPECT_EQ(idx, (32 * 20 * 2) % 1024);
  for (int m = 0; m < 20; ++m) s[m] = 100;
  kaacd_gen_qmf_matrix(24, 1, 0, 20, g.data(), q.data(), s.data(), x.data());
  for (int m = 0; m < 20; ++m) {
    EXPECT_EQ(x[2 * m], 0);
    EXPECT_EQ(x[2 * m + 1], (24 + m) % 2 ? -100 : 100) << m;
  }
  // A gain of 1.0 (Q19) passes the sample, noise at level 0 adds nothing.
  for (int m = 0; m < 20; ++m) {
    g[m] = 1 << 19;
    s[m] = 0;
    x[2 * m] = 1000 * m - 7;
    x[2 * m + 1] = -333 * m;
  }
  kaacd_gen_qmf_matrix(24, 2, 10, 20, g.data(), q.data(), s.data(), x.data());
  for (int m = 0; m < 20; ++m) {
    EXPECT_EQ(x[2 * m], 1000 * m - 7);
    EXPECT_EQ(x[2 * m + 1], -333 * m);
  }
}

// With only the start values (no PS data ever) both channels equal the mono
// input: the hybrid banks reconstruct their bands six slots later, the other
// QMF bands lose their four lowest bits (and a step more where the unit
// phase of the lowest parameter bands rounds).
TEST(PsProcessing, DefaultsGiveTwoCopiesOfTheMonoInput) {
  Ctx x;
  static int32_t left[40][64][2], right[40][64][2], in[40][64][2];
  uint32_t seed = 99;
  for (auto &row : in)
    for (auto &band : row)
      for (int32_t &v : band) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int32_t>(seed >> 12) - (1 << 19);
      }
  std::memcpy(left, in, sizeof left);
  std::memset(right, 0, sizeof right);
  olmk::aac::ps_apply(x.ps.get(), &x.sd->ps, left, right);
  for (int r = 2; r < 34; ++r) {
    for (int k = 0; k < 64; ++k) {
      for (int p = 0; p < 2; ++p) {
        if (k < 3) {
          if (r < 14) continue;  // the hybrid history starts empty
          // 13 truncated taps per sub-band, up to 8 sub-bands summed
          EXPECT_NEAR(left[r][k][p], in[r][k][p], 512) << r << " " << k;
        } else {
          // the unit phase of the lowest parameter bands rounds one step more
          EXPECT_NEAR(left[r][k][p], in[r][k][p] & ~15, 16) << r << " " << k;
        }
        EXPECT_EQ(right[r][k][p], left[r][k][p]) << r << " " << k;
      }
    }
  }
  for (int r : {0, 1, 34, 39})
    for (int k = 0; k < 64; ++k) EXPECT_EQ(right[r][k][0], 0);
}

}  // namespace
