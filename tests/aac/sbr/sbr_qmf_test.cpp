// The SBR QMF banks as the decoder runs them (fused slots, the unrolled
// 32-point FFT) against the same banks composed from their exported stages,
// bit for bit, on seeded random input with extreme values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "aac/decoder/kernels.h"
#include "aac/sbr/ldqmf.h"
#include "aac/sbr/sbr.h"
#include "aac/sbr/sbr_tables.h"
#include "common/fixed.h"
#include "support/kernel_check.h"

namespace {

using olmk_test::Rng;

int32_t any(Rng &rng) { return rng.value(rng.next() % 3 == 0 ? 32 : static_cast<int>(rng.range(8, 31))); }

void staged_fft32(int32_t *z) {
  olmk::aac::bit_reverse_32(z);
  kaacd_rad_8_pass(4, z);
  kaacd_rad_4_pass(z);
}

struct Banks {
  std::unique_ptr<kaacd_sbr_ctx> sbr{new kaacd_sbr_ctx()};
  std::unique_ptr<kaacd_sbr_data> sd{new kaacd_sbr_data()};
  std::vector<int32_t> ana = std::vector<int32_t>(2 * 640), syn = std::vector<int32_t>(2 * 2560);
  Banks() {
    sbr->ana_delay = ana.data();
    sbr->synth_delay = syn.data();
    sbr->ana_pos[0] = sbr->ana_pos[1] = 0;
    sbr->syn_pos[0] = sbr->syn_pos[1] = 0;
  }
};

// Output n of the synthesis window over the delay line g: the ten taps
// c(n + 128j) on g(256j + n) and c(n + 64 + 128j) on g(256j + 192 + n),
// each a saturating Q31 product halved.
int32_t saturating_window_sum(const int32_t *g, int n) {
  auto c = [](int m) { return kaacd_tbl_sbr_qmf_coef[160 * ((m >> 4) & 3) + 16 * (m >> 6) + (m & 15)]; };
  int32_t acc = 0;
  for (int j = 0; j < 5; ++j) {
    acc = olmk::add_wrap(acc, olmk::mul_q31_sat(c(n + 128 * j), g[256 * j + n]) >> 1);
    acc = olmk::add_wrap(acc, olmk::mul_q31_sat(c(n + 64 + 128 * j), g[256 * j + 192 + n]) >> 1);
  }
  return acc;
}

// The analysis bank slot by slot through the exported stages.
void staged_analysis(int32_t ch, int32_t nb, const int32_t *in, kaacd_sbr_ctx *sbr, kaacd_sbr_data *sd) {
  int32_t *dl = sbr->ana_delay + 640 * ch;
  int32_t p = sbr->ana_pos[ch];
  if (nb > 32) nb = 32;
  for (int l = 0; l < 32; ++l) {
    for (int k = 0; k < 32; ++k) {
      int32_t v = in[32 * l + k];
      v = v < -16777216 ? -16777216 : (v > 16776704 ? 16776704 : v);
      v = static_cast<int32_t>(static_cast<uint32_t>(v) << 6);
      dl[p + 31 - k] = v;
      dl[p + 351 - k] = v;
    }
    int32_t buf[64];
    kaacd_win_an(kaacd_tbl_sbr_qmf_coef, dl + p, buf);
    p = p < 32 ? 288 : p - 32;
    kaacd_pre_mul(buf);
    staged_fft32(buf);
    kaacd_post_mul(2 * (nb < 0 ? 0 : nb), buf);
    int32_t *row = sd->qmf[8 + l][0];
    std::memcpy(row, buf, 64 * sizeof(int32_t));
    std::memset(row + 64, 0, 64 * sizeof(int32_t));
  }
  sbr->ana_pos[ch] = p;
}

// The synthesis bank slot by slot through the exported stages, the window
// sums taken with their saturating products and kept to 2^-3 of a sample.
void staged_synthesis(int32_t ch, int32_t l0, int32_t l1, int32_t nb, const int32_t *qmf, kaacd_sbr_ctx *sbr,
                      int32_t **cursor) {
  int32_t *dl = sbr->synth_delay + 2560 * ch;
  int32_t p = sbr->syn_pos[ch];
  int32_t *out = *cursor;
  if (nb > 64) nb = 64;
  if (nb < 0) nb = 0;
  for (int l = l0; l < l1; ++l) {
    const int32_t *row = qmf + 128 * (l + 2);
    int32_t A[64], B[64];
    for (int k = 0; k < 64; ++k) {
      A[k] = k < nb ? row[2 * k] : 0;
      B[63 - k] = k < nb ? row[2 * k + 1] : 0;
    }
    kaacd_pre_tw_stg(64, A, B);
    staged_fft32(A);
    staged_fft32(B);
    kaacd_post_tw_stg(64, p, A, B, dl);
    const int32_t *g = dl + p;
    for (int n = 0; n < 64; ++n) {
      const int32_t acc = saturating_window_sum(g, n);
      int32_t whole = acc >> 3, frac = acc & 7;
      if (whole > 32767 || whole < -32768) {
        whole = whole > 0 ? 32767 : -32768;
        frac = 0;
      }
      out[n] = whole * 512 + frac * 64;
    }
    out += 64;
    p = p < 128 ? 1152 : p - 128;
  }
  sbr->syn_pos[ch] = p;
  *cursor = out;
}

TEST(SbrQmfBanks, Fft32MatchesItsStages) {
  for (int seed = 0; seed < 400; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 90000);
    int32_t a[64], b[64];
    for (int32_t &v : a) v = seed % 50 == 0 ? (rng.next() & 1 ? INT32_MIN : INT32_MAX) : any(rng);
    std::memcpy(b, a, sizeof a);
    staged_fft32(a);
    olmk::aac::fft_32point(b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "seed " << seed << " word " << i;
  }
}

// Frames of random time signal (past the input clamp too), both channels,
// with band counts from none to past the limit.
TEST(SbrQmfBanks, AnalysisMatchesItsStages) {
  Banks ref, got;
  std::vector<int32_t> in(1024);
  const int32_t counts[] = {32, 0, 7, 31, 45, -3, 20, 32};
  int frame = 0;
  for (int32_t nb : counts) {
    for (int ch = 0; ch < 2; ++ch, ++frame) {
      Rng rng(static_cast<uint64_t>(frame) + 123);
      for (int32_t &v : in) v = rng.next() % 5 == 0 ? any(rng) : static_cast<int32_t>(rng.range(-(1 << 24), 1 << 24));
      staged_analysis(ch, nb, in.data(), ref.sbr.get(), ref.sd.get());
      kaacd_a_fb(ch, nb, in.data(), got.sbr.get(), got.sd.get());
      ASSERT_EQ(std::memcmp(ref.sd->qmf[8], got.sd->qmf[8], 32 * sizeof ref.sd->qmf[8]), 0) << "frame " << frame;
      ASSERT_EQ(ref.ana, got.ana) << "frame " << frame;
      ASSERT_EQ(ref.sbr->ana_pos[ch], got.sbr->ana_pos[ch]);
    }
  }
}

// Random subband rows (full range included), slot ranges split as the
// envelope borders split them, band counts from none to past 64.
TEST(SbrQmfBanks, SynthesisMatchesItsStages) {
  Banks ref, got;
  std::vector<int32_t> mat(40 * 128);
  std::vector<int32_t> out_ref(2048), out_got(2048);
  const int32_t counts[][2] = {{64, 64}, {0, 13}, {37, 40}, {70, -2}, {32, 32}, {1, 63}};
  int frame = 0;
  for (const auto &nb : counts) {
    for (int ch = 0; ch < 2; ++ch, ++frame) {
      Rng rng(static_cast<uint64_t>(frame) + 777);
      for (int32_t &v : mat) v = rng.next() % 4 == 0 ? any(rng) : static_cast<int32_t>(rng.range(-(1 << 26), 1 << 26));
      const int32_t b = static_cast<int32_t>(rng.range(0, 32));
      int32_t *cr = out_ref.data(), *cg = out_got.data();
      staged_synthesis(ch, 0, b, nb[0], mat.data(), ref.sbr.get(), &cr);
      staged_synthesis(ch, b, 32, nb[1], mat.data(), ref.sbr.get(), &cr);
      kaacd_s_fb(ch, 0, b, nb[0], mat.data(), got.sbr.get(), &cg);
      kaacd_s_fb(ch, b, 32, nb[1], mat.data(), got.sbr.get(), &cg);
      ASSERT_EQ(cr - out_ref.data(), 2048);
      ASSERT_EQ(cg - out_got.data(), 2048);
      ASSERT_EQ(out_ref, out_got) << "frame " << frame;
      ASSERT_EQ(ref.syn, got.syn) << "frame " << frame;
      ASSERT_EQ(ref.sbr->syn_pos[ch], got.sbr->syn_pos[ch]);
    }
  }
}

// The selected window sums against the saturating products on the
// decoder's window, over delay lines holding -2^31 too.
TEST(SbrQmfBanks, SynthesisWindowSumsAreTheSaturatingProducts) {
  for (int seed = 0; seed < 200; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 4242);
    std::vector<int32_t> g(1280);
    for (int32_t &v : g) v = seed % 4 == 0 && rng.next() % 3 == 0 ? INT32_MIN : any(rng);
    int32_t sums[64];
    olmk::aac::kernels().sbr_syn_sums(kaacd_tbl_sbr_qmf_coef, g.data(), sums);
    for (int n = 0; n < 64; ++n) {
      ASSERT_EQ(sums[n], saturating_window_sum(g.data(), n)) << "seed " << seed << " n " << n;
    }
  }
}

}  // namespace
