// The parametric-stereo decorrelator as the decoder runs it (band by band,
// its constants taken out of the slot loop) against the slot-by-slot form
// built on the exported link kernel, bit for bit, from random states of
// both band configurations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"
#include "support/kernel_check.h"

namespace {

using olmk::add_wrap;
using olmk::mul_hi32;
using olmk::shl_wrap;
using olmk::sub_wrap;
using olmk_test::Rng;

// Runs the decorrelator in two forms on identical random states and requires results equal to the
// last bit. The reference takes one band at a time through 32 slots: a sample enters a delay line
// and, in all-pass bands, the value from two slots earlier is rotated and passed through
// kaacd_decor_sum; the slot's gain then scales the result into the right channel. Delay contents
// live in work0, work1 and the context, and a later call continues from the stored ring positions,
// so the test compares those as well as the audio.
void slotwise_decorrelate(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]) {
  const bool b34 = ps->band34 != 0;
  int32_t(*qdelay)[64][2] = reinterpret_cast<int32_t(*)[64][2]>(ps->work0);
  int32_t(*qlink)[5][64][2] = reinterpret_cast<int32_t(*)[5][64][2]>(ps->work1);
  const int cutoff = pw->n_split;
  const int32_t *fr_sub = b34 ? kaacd_tbl_ps_frac_sub34 : kaacd_tbl_ps_frac_sub20;
  const int32_t *ln_sub = b34 ? kaacd_tbl_ps_link_sub34 : kaacd_tbl_ps_link_sub20;
  int p_end = ps->sub_delay_pos, pos_end[3] = {ps->link_pos[0], ps->link_pos[1], ps->link_pos[2]};
  for (int g = 0; g < pw->n_groups; ++g) {
    const int bk = pw->group_par[g] & 0xFFF;
    const bool hyb = g < pw->n_hyb_groups;
    const int j0 = hyb ? pw->borders[g] : pw->borders[g], j1 = hyb ? j0 + 1 : pw->borders[g + 1];
    for (int j = j0; j < j1; ++j) {
      int p = ps->sub_delay_pos;
      int pos[3] = {ps->link_pos[0], ps->link_pos[1], ps->link_pos[2]};
      const bool allpass = hyb || j < 23;
      const int32_t *ph = hyb ? fr_sub + 2 * j : kaacd_tbl_ps_frac_qmf + 2 * j;
      const int32_t *lk = hyb ? ln_sub + 6 * j : kaacd_tbl_ps_link_qmf + 6 * j;
      // Above the cutoff the slope falls by 0x6666666, about 0.05 in Q31, per band: three bands
      // past n_split it is 0.85. Hybrid bands and bands up to the cutoff keep full scale.
      const int32_t slope = (hyb || j <= cutoff || !allpass) ? 0x7FFFFFFF
                                                                : static_cast<int32_t>(0x7FFFFFFFLL - (j - cutoff) * 0x6666666LL);
      for (int t = 0; t < 32; ++t) {
        int32_t *s = hyb ? pw->hyb_l[t][j] : left[t + 2][j];
        int32_t rr, ri;
        if (allpass) {
          int32_t *d = hyb ? ps->sub_delay[p][j] : qdelay[p][j];
          const int32_t dr = d[0], di = d[1];
          d[0] = shl_wrap(s[0], 4);
          d[1] = shl_wrap(s[1], 4);
          // This multiplies by the conjugate of the phase pair; the high half of the product
          // shifted left by 2 gives unit gain for a Q30 phase.
          rr = shl_wrap(add_wrap(mul_hi32(di, ph[1]), mul_hi32(dr, ph[0])), 2);
          ri = shl_wrap(sub_wrap(mul_hi32(di, ph[0]), mul_hi32(dr, ph[1])), 2);
          int32_t r[2] = {rr, ri};
          kaacd_decor_sum(j, hyb ? 1 : 2, slope, lk + 4, pos[0], pos[1], pos[2],
                          hyb ? &ps->sub_link[0][0][0][0] : &qlink[0][0][0][0], r);
          rr = r[0];
          ri = r[1];
        } else {
          // These bands skip the links and keep a ring position of their own, saved after each
          // slot. Reading before writing makes a ring of length 1 a delay of one slot.
          int q = ps->qmf_delay_pos[j];
          int32_t *d = qdelay[q][j];
          rr = d[0];
          ri = d[1];
          d[0] = shl_wrap(s[0], 4);
          d[1] = shl_wrap(s[1], 4);
          q = q + 1 >= ps->qmf_delay_len[j] ? 0 : q + 1;
          ps->qmf_delay_pos[j] = static_cast<uint8_t>(q);
        }
        p ^= 1;
        for (int m = 0; m < 3; ++m) pos[m] = pos[m] + 1 >= ps->link_len[m] ? 0 : pos[m] + 1;
        // A gain of 16384 becomes 2^28, and the high half of a product with that is a sixteenth,
        // which cancels the shift by 4 at the delay input.
        const int32_t G = shl_wrap(pw->trans[t][bk], 14);
        int32_t *o = hyb ? pw->hyb_r[t][j] : right[t + 2][j];
        o[0] = mul_hi32(rr, G);
        o[1] = mul_hi32(ri, G);
      }
      p_end = p;
      for (int m = 0; m < 3; ++m) pos_end[m] = pos[m];
    }
  }
  // Written back after the last band, since each band restarts from the stored positions. In a
  // ring of length 3, 32 steps take position 0 to 2.
  ps->sub_delay_pos = static_cast<uint8_t>(p_end);
  for (int m = 0; m < 3; ++m) ps->link_pos[m] = static_cast<int8_t>(pos_end[m]);

}

struct State {
  std::unique_ptr<kaacd_ps_ctx> ps{new kaacd_ps_ctx()};
  std::unique_ptr<kaacd_ps_work> pw{new kaacd_ps_work()};
  // work0 holds 14 rows of 64 complex values and work1 three links of 5 such rows, the shapes the
  // reference casts them to.
  std::vector<int32_t> work0 = std::vector<int32_t>(1792), work1 = std::vector<int32_t>(1920);
  std::vector<int32_t> left = std::vector<int32_t>(40 * 128), right = std::vector<int32_t>(40 * 128);
  int32_t (*l())[64][2] { return reinterpret_cast<int32_t(*)[64][2]>(left.data()); }
  int32_t (*r())[64][2] { return reinterpret_cast<int32_t(*)[64][2]>(right.data()); }
};

template <typename T>
void fill(Rng &rng, T *p, size_t n, int bits) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(rng.value(bits));
}

TEST(PsDecorrelator, BandwiseMatchesSlotwise) {
  for (int seed = 0; seed < 60; ++seed) {
    Rng rng(static_cast<uint64_t>(seed) + 31337);
    State a;
    const bool b34 = seed % 2 == 1;
    a.ps->band34 = b34 ? 1 : 0;
    a.ps->work0 = a.work0.data();
    a.ps->work1 = a.work1.data();
    olmk::aac::ps_bands(a.pw.get(), b34);
    // Full 32-bit values exercise the wrapping arithmetic. Periods of 3 and 2 over the seeds pair
    // both widths with both band configurations.
    const int bits = seed % 3 == 0 ? 32 : 28;
    fill(rng, &a.pw->hyb_l[0][0][0], sizeof a.pw->hyb_l / 4, bits);
    fill(rng, &a.pw->hyb_r[0][0][0], sizeof a.pw->hyb_r / 4, bits);
    fill(rng, &a.ps->sub_delay[0][0][0], sizeof a.ps->sub_delay / 4, bits);
    fill(rng, &a.ps->sub_link[0][0][0][0], sizeof a.ps->sub_link / 4, bits);
    fill(rng, a.work0.data(), a.work0.size(), bits);
    fill(rng, a.work1.data(), a.work1.size(), bits);
    fill(rng, a.left.data(), a.left.size(), bits);
    fill(rng, a.right.data(), a.right.size(), bits);
    for (int t = 0; t < 32; ++t)
      for (int b = 0; b < 34; ++b) a.pw->trans[t][b] = static_cast<int32_t>(rng.range(0, 16384));
    for (int m = 0; m < 3; ++m) {
      a.ps->link_len[m] = static_cast<int8_t>(3 + m);
      a.ps->link_pos[m] = static_cast<int8_t>(rng.range(0, 2 + m));
    }
    for (int k = 0; k < 64; ++k) {
      a.ps->qmf_delay_len[k] = k <= 34 ? 14 : 1;
      a.ps->qmf_delay_pos[k] = static_cast<uint8_t>(rng.range(0, a.ps->qmf_delay_len[k] - 1));
    }
    a.ps->sub_delay_pos = static_cast<uint8_t>(rng.range(0, 1));

    State b;
    *b.ps = *a.ps;
    *b.pw = *a.pw;
    b.work0 = a.work0;
    b.work1 = a.work1;
    b.left = a.left;
    b.right = a.right;
    // The struct copy also took a's buffer pointers; without this, both runs would change the same
    // delay memory.
    b.ps->work0 = b.work0.data();
    b.ps->work1 = b.work1.data();

    slotwise_decorrelate(a.ps.get(), a.pw.get(), a.l(), a.r());
    olmk::aac::ps_decorrelate(b.ps.get(), b.pw.get(), b.l(), b.r());
    ASSERT_EQ(std::memcmp(a.pw.get(), b.pw.get(), sizeof(kaacd_ps_work)), 0) << "seed " << seed;
    ASSERT_EQ(a.right, b.right) << "seed " << seed;
    ASSERT_EQ(a.left, b.left) << "seed " << seed;
    ASSERT_EQ(a.work0, b.work0) << "seed " << seed;
    ASSERT_EQ(a.work1, b.work1) << "seed " << seed;
    // The buffers have been compared by content and their addresses differ, so the pointers are
    // cleared before the bytewise comparison.
    a.ps->work0 = b.ps->work0 = nullptr;
    a.ps->work1 = b.ps->work1 = nullptr;
    ASSERT_EQ(std::memcmp(a.ps.get(), b.ps.get(), sizeof(kaacd_ps_ctx)), 0) << "seed " << seed;
  }
}

}  // namespace
