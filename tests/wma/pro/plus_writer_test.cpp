// Plus-mode 3 streams from the test-side WMA Pro writer with base peaks in
// their plus layer: the decoded PCM against a floating-point model (the
// writer's synthesis of its base layer plus the peaks at their levels and
// the band steps), and the same stream with the plus layer switched off
// against the base layer alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/plus.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

const char *const kLevel[5] = {"0", "10", "110", "1110", "1111"};
const char *const kShape3[4] = {"0", "101", "11", "100"};
const char *const kShape6[7] = {"01", "1011", "11", "000", "1010", "001", "100"};
const int32_t *const kTables[4] = {kwmadp_tbl_bp_levels0, kwmadp_tbl_bp_levels1, kwmadp_tbl_bp_levels2,
                                   kwmadp_tbl_bp_levels3};
const int kTableN[4] = {18, 18, 12, 12};

void put_bits(std::vector<uint8_t> &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>((v >> i) & 1u));
}
void put_code(std::vector<uint8_t> &b, const char *code) {
  for (const char *c = code; *c; ++c) b.push_back(*c == '1');
}

// Base peaks in every coded sub-frame: a new list of one to three peaks
// above the coded bandwidth, or none; the frame and super-frame headers.
struct PeakWriter {
  uint32_t seed;
  bool add_to_model;
  std::mt19937 rng{seed};
  int64_t frame = -1;
  bool table_sent = false;
  int table = 0;
  int peaks = 0;

  void operator()(PlusSfrm &p) {
    SubframeSyntax &s = *p.s;
    std::vector<uint8_t> &b = s.fill_data;
    b.clear();
    if (p.frame != frame) frame = p.frame, table_sent = false;
    if (p.tile == 0) put_bits(b, 0b1100, 4);  // present, base peaks; no base plus, no fex
    if (p.tile == p.tiles - 1) put_bits(b, 0b001, 3);  // no cx, no rfx; presence bits explicit
    const int S = s.size;
    int bound = 1;
    for (int k = 0; k < S; ++k)
      if (s.coded[0] && s.coefs[0][static_cast<size_t>(k)] != 0) bound = k + 1;
    if (!s.coded[0]) return;  // no presence bit is read
    const int room = S - 2 - bound;
    const bool any = room > 8 && rng() % 4 != 0;
    put_bits(b, 1, 1);                       // presence
    put_code(b, "11");                       // band offset 0
    put_bits(b, any ? 1 : 0, 2);             // new list, or none
    if (!any) return;
    if (!table_sent) {
      table = static_cast<int>(rng() % 4);
      put_bits(b, static_cast<uint32_t>(table), 2);
      table_sent = true;
    }
    const int wm = static_cast<int>(rng() % 3);
    if (wm == 0) put_bits(b, 0, 1);
    else put_bits(b, 1, 1), put_bits(b, wm == 2, 1);
    const int N = 1 + static_cast<int>(rng() % 3);
    std::vector<int> pos;
    int q = bound - 1;
    for (int i = 0; i < N && q + 3 < S; ++i) {
      q += 2 + static_cast<int>(rng() % static_cast<uint32_t>(std::max(1, (S - 1 - q) / (N + 1))));
      if (q >= S) break;
      pos.push_back(q);
    }
    if (pos.empty()) pos.push_back(bound);
    put_bits(b, static_cast<uint32_t>(pos.size() - 1), 3);  // room is 32: a 3-bit count
    put_bits(b, 0, 2);                                      // fine positions, no limit
    q = bound - 1;
    for (int x : pos) {
      const int rest = S - 1 - q;
      const int w = rest >= 2 ? static_cast<int>(kwmad_log2(static_cast<uint32_t>(rest - 1))) + 1 : 0;
      put_bits(b, static_cast<uint32_t>(x - q - 1), w);
      q = x;
    }
    const int32_t *T = kTables[table];
    const int m = kTableN[table];
    for (int x : pos) {
      const int lv = 1 + static_cast<int>(rng() % 20);
      if (lv <= 4) put_code(b, kLevel[lv - 1]);
      else put_code(b, kLevel[4]), put_bits(b, static_cast<uint32_t>(lv - 5), 4);
      int shape = 0;
      if (wm == 1) shape = static_cast<int>(rng() % 4), put_code(b, kShape3[shape]);
      if (wm == 2) shape = static_cast<int>(rng() % 7), put_code(b, kShape6[shape]);
      const int neg = static_cast<int>(rng() % 2);
      put_bits(b, static_cast<uint32_t>(neg), 1);
      const int32_t a = lv < m ? T[lv] : T[m - 1] + (T[m - 1] - T[m - 2]) * (lv - (m - 1));
      int32_t first = a, second = 0;
      switch (shape) {
        case 1: second = -a; break;
        case 2: first = -a / 2, second = a; break;
        case 3: second = -a / 2; break;
        case 4: second = a; break;
        case 5: first = a / 2, second = a; break;
        case 6: second = a / 2; break;
        default: break;
      }
      if (neg) first = -first, second = -second;
      ++peaks;
      if (!add_to_model) continue;
      // A peak enters as its level in the unit of the coded levels,
      // truncated, and is weighted like a coded value of its band (the flat
      // mask keeps every band's step).
      auto add = [&](int k, int32_t v) {
        size_t band = 0;
        while (band + 2 < p.edges->size() && (*p.edges)[band + 1] <= k) ++band;
        (*p.dec)[0][static_cast<size_t>(k)] += static_cast<double>(v >> 16) * (*p.Q)[0][band];
      };
      add(x, first);
      if (second != 0 && x + 1 < S) add(x + 1, second);
    }
  }
};

std::vector<double> decode(const ProStream &ps, const kwmad_cfg &cfg, int32_t *bad) {
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  std::vector<double> pcm;
  *bad = h ? 0 : -1;
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  for (const auto &p : ps.packets) {
    size_t pos = 0;
    for (int idle = 0; h && pos < p.size() && idle < 4;) {
      kcmn_bs_in in{};
      in.data = const_cast<uint8_t *>(p.data()) + pos;
      in.size = static_cast<int32_t>(p.size() - pos);
      kcmn_pcm_out out{};
      out.buf[0] = buf.data();
      kcmn_frame_info info{};
      const int32_t rc = kwmad_decode(h, &in, &out, &info);
      if (rc < 0 && *bad == 0) *bad = rc;
      const int16_t *s = reinterpret_cast<const int16_t *>(buf.data());
      for (uint32_t i = 0; i < out.count[0]; ++i) pcm.push_back(s[i]);
      pos += info.consumed;
      idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
      if (rc < 0) break;
    }
  }
  kwmad_delete(h);
  return pcm;
}

TEST(WmaPlusWriter, BasePeaksAgainstAFloatModel) {
  for (Tiling t : {Tiling::kFull, Tiling::kUniform}) {
    SCOPED_TRACE(static_cast<int>(t));
    Recipe rc;
    rc.fmt.channels = 1;
    rc.fmt.mask = 0x4;
    rc.fmt.rate = 32000;
    rc.fmt.max_sfrm = 4;
    rc.fmt.adv = 0x4000;  // plus mode 3, no tools
    rc.fmt.block_align = 8000;
    rc.tiling = t;
    rc.uniform_size = 512;  // four base tiles a frame
    rc.qstep = 40;
    rc.seed = 5 + static_cast<uint32_t>(t);
    // Tones well below the band the peaks go to.
    std::vector<std::vector<double>> src(1, std::vector<double>(rc.fmt.rate));
    for (size_t i = 0; i < src[0].size(); ++i) {
      const double tt = static_cast<double>(i) / rc.fmt.rate;
      src[0][i] = 6000 * std::sin(2 * M_PI * 330 * tt) + 3000 * std::sin(2 * M_PI * 1250 * tt + 1);
    }
    PeakWriter with{3, true}, without{3, false};
    rc.plus = std::ref(with);
    const ProStream ps = encode_pro(rc, src);
    rc.plus = std::ref(without);
    const ProStream base = encode_pro(rc, src);
    ASSERT_EQ(ps.packets, base.packets);
    EXPECT_GT(with.peaks, 20);

    int32_t bad = 0;
    const std::vector<double> on = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
    EXPECT_EQ(bad, 0);
    const std::vector<double> off = decode(ps, pro_cfg(rc.fmt, 2, 0), &bad);
    EXPECT_EQ(bad, 0);
    // The end trim of a stream whose last frame has several sub-frames is
    // the driver's (the plus layer does not change the sample count): here
    // the two decodes agree in length and cover the writer's samples.
    if (t == Tiling::kFull) {
      EXPECT_EQ(static_cast<int64_t>(on.size()), ps.samples);
    }
    ASSERT_EQ(on.size(), off.size());
    ASSERT_GE(static_cast<int64_t>(on.size()), ps.samples);
    // The fixed-point decoder against the float model: rounding of the
    // output and of its 16-bit Q30 transform, within 2 LSB.
    double w_on = 0, w_off = 0, diff = 0;
    for (size_t i = 0; i < static_cast<size_t>(ps.samples); ++i) {
      w_on = std::max(w_on, std::fabs(on[i] - ps.expected[0][i]));
      w_off = std::max(w_off, std::fabs(off[i] - base.expected[0][i]));
      diff = std::max(diff, std::fabs(ps.expected[0][i] - base.expected[0][i]));
    }
    std::printf("peaks %d: max |on - model| %.2f, |off - base model| %.2f, peaks move the output by %.1f LSB\n",
                with.peaks, w_on, w_off, diff);
    EXPECT_LE(w_on, 2.0);
    EXPECT_LE(w_off, 2.0);
    EXPECT_GT(diff, 10.0);
  }
}

// A plus-mode 1 field that says a fex tile follows but ends there is a
// damaged field where it is met; the frames before it decode.
TEST(WmaPlusWriter, CutPlusModeOneTile) {
  struct Case {
    const char *name;
    uint16_t adv;
    std::vector<uint8_t> field;  // the plus field of every sub-frame from frame 4 on
  };
  const Case cases[] = {
      // plus mode 1: the mode-1 bit 0, then the fex-present bit and no tile
      {"fex tile, plus mode 1", 0x8000, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recipe rc;
    rc.fmt.channels = 1;
    rc.fmt.mask = 0x4;
    rc.fmt.rate = 32000;
    rc.fmt.max_sfrm = 1;
    rc.fmt.adv = c.adv;
    rc.fmt.block_align = 4000;
    rc.qstep = 40;
    std::vector<std::vector<double>> src(1, std::vector<double>(rc.fmt.rate / 2));
    for (size_t i = 0; i < src[0].size(); ++i) src[0][i] = 5000 * std::sin(2 * M_PI * 500 * static_cast<double>(i) / rc.fmt.rate);
    rc.plus = [&](PlusSfrm &p) {
      if (p.frame >= 4 && p.s->coded[0]) p.s->fill_data = c.field;
    };
    const ProStream ps = encode_pro(rc, src);
    int32_t bad = 0;
    const std::vector<double> pcm = decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad);
    // A damaged field: the core drops the packets that hold it.
    EXPECT_EQ(bad, 0);
    EXPECT_GE(static_cast<int>(pcm.size()), 2 * 2048);
    EXPECT_LT(static_cast<int64_t>(pcm.size()), ps.samples);
  }
}

// A short plus-mode 3 stream with base peaks, kept as a fixture for the WMA
// fuzz target's seeds: made here, compared with the committed file
// (OLMK_WRITE_FIXTURES=1 writes it anew).
TEST(WmaPlusWriter, FuzzSeedFixture) {
  Recipe rc;
  rc.fmt.channels = 1;
  rc.fmt.mask = 0x4;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = 0x4000;
  rc.fmt.block_align = 1500;
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 512;
  rc.qstep = 46;
  std::vector<std::vector<double>> src(1, std::vector<double>(rc.fmt.rate / 5));
  for (size_t i = 0; i < src[0].size(); ++i) src[0][i] = 6000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rc.fmt.rate);
  PeakWriter pw{11, false};
  rc.plus = std::ref(pw);
  const ProStream ps = encode_pro(rc, src);
  EXPECT_GT(pw.peaks, 5);
  int32_t bad = 0;
  EXPECT_EQ(static_cast<int64_t>(decode(ps, pro_cfg(rc.fmt, 2, rc.fmt.adv), &bad).size()), ps.samples);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(olmk_test::fixture("wma/plus_base_peaks.wma", ps.file), ps.file);
}

}  // namespace
