// TNS filters against a double-precision form of the standard's filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/tns.h"

namespace {

const double kPi = 3.14159265358979323846;

// Maps a signed code to a reflection coefficient, with a slightly larger divisor for negative
// codes. At 4 bits, 7 gives sin(7 / 7.5 * pi / 2) = 0.9945 and -8 gives sin(-8 / 8.5 * pi / 2) =
// -0.9957. The magnitude stays below 1, which keeps the all-pole filter stable.
double iso_coef(int res_bits, int v) {
  const double iqfac = ((1 << (res_bits - 1)) - 0.5) / (kPi / 2);
  const double iqfac_m = ((1 << (res_bits - 1)) + 0.5) / (kPi / 2);
  return std::sin(v / (v >= 0 ? iqfac : iqfac_m));
}

// Reads the low bits as two's complement: with 3 bits, code 3 stays 3 and code 5 becomes 5 - 8 =
// -3.
int signed_code(int code, int bits) { return code >= (1 << (bits - 1)) ? code - (1 << bits) : code; }

TEST(ToolsTns, CoefficientTablesFollowTheInverseQuantisation) {
  // width is the number of bits sent and res the resolution of the quantiser. The compressed
  // tables send one bit less but keep the step of the full resolution, so in the 3-bit compressed
  // table code 2 means -2 on the 3-bit scale.
  struct Case {
    const int32_t *tbl;
    int res, width;
  } cases[] = {{kaacd_tbl_tns_coef_r3, 3, 3}, {kaacd_tbl_tns_coef_r4, 4, 4},
               {kaacd_tbl_tns_coef_r3c, 3, 2}, {kaacd_tbl_tns_coef_r4c, 4, 3}};
  for (const Case &c : cases) {
    for (int code = 0; code < (1 << c.width); ++code) {
      const double want = iso_coef(c.res, signed_code(code, c.width)) * 33554432.0;
      EXPECT_NEAR(c.tbl[code], want, 1.0) << "res " << c.res << " width " << c.width << " code " << code;
    }
  }
}

// length counts scale factor bands, not lines. A nonzero direction filters from the top line
// downward, and compress selects the table with codes one bit narrower.
struct Filt {
  int length, order, direction, compress;
  std::vector<int> codes;
};

struct TnsCase {
  const char *name;
  bool short_win;
  int max_sfb, tns_max_band, coef_res;
  std::vector<Filt> filters;  // per window (the same filters in every short window)
};

// 48 kHz band tables, enough for the cases.
const uint16_t kLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                            96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                            480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

// Builds a record from zeroed memory, so whatever a case leaves out reads as 0. A long record gets
// its borders just up to max_sfb; a reader that goes past it finds 0 instead of a real border.
kaacd_ch_rec make_rec(const TnsCase &s) {
  kaacd_ch_rec ch;
  std::memset(&ch, 0, sizeof ch);
  ch.window_sequence = s.short_win ? KAACD_EIGHT_SHORT : KAACD_ONLY_LONG;
  ch.num_windows = s.short_win ? 8 : 1;
  ch.num_swb = s.short_win ? 14 : 49;
  ch.max_sfb = s.max_sfb;
  ch.tns_max_band = static_cast<uint8_t>(s.tns_max_band);
  ch.tns_data_present = 1;
  if (s.short_win) std::memcpy(ch.swb_offset, kShort48, sizeof kShort48);
  else for (int b = 0; b <= s.max_sfb; ++b) ch.swb_offset[b] = kLong48[b];
  for (int w = 0; w < ch.num_windows; ++w) {
    ch.n_filt[w] = static_cast<uint8_t>(s.filters.size());
    ch.coef_res[w] = static_cast<uint8_t>(s.coef_res);
    for (size_t f = 0; f < s.filters.size(); ++f) {
      const Filt &fl = s.filters[f];
      ch.length[w][f] = static_cast<uint8_t>(fl.length);
      ch.order[w][f] = static_cast<uint8_t>(fl.order);
      ch.direction[w][f] = static_cast<uint8_t>(fl.direction);
      ch.coef_compress[w][f] = static_cast<uint8_t>(fl.compress);
      // Each filter owns 12 slots and a window holds 48, which makes room for four filters. The
      // codes rotate by the window number, so window 1 starts with codes[1]; a decoder that reused
      // window 0's coefficients would be caught.
      for (size_t i = 0; i < fl.codes.size() && 12 * f + i < 48; ++i)
        ch.coef[w][12 * f + i] = static_cast<uint8_t>(fl.codes[(i + w) % fl.codes.size()]);  // each window its own filter
    }
  }
  return ch;
}

// The standard's decoder filter in doubles, with at most 12 coefficients.
void ref_tns(const kaacd_ch_rec &ch, std::vector<double> &x) {
  // Filtering stops at the lower of the two limits, but the band ranges below are still counted
  // from num_swb. Clamping comes last, so it can't shift where the next filter begins.
  const int lim = std::min<int>(ch.tns_max_band, ch.max_sfb);
  for (int w = 0; w < ch.num_windows; ++w) {
    // Filters are stacked from the highest band downward: each covers length bands below top, and
    // its bottom becomes the next one's top.
    int top = ch.num_swb;
    for (int f = 0; f < ch.n_filt[w]; ++f) {
      const int bottom = std::max(top - ch.length[w][f], 0);
      const int order = std::min<int>(ch.order[w][f], 12);
      // A filter of order 0 changes no lines but still uses up its bands, so top has to move
      // before going on.
      if (order == 0) {
        top = bottom;
        continue;
      }
      const int width = 3 + ch.coef_res[w] - ch.coef_compress[w][f];
      std::vector<double> k(order), a(order + 1, 0.0), b(order + 1);
      // The library's own Q25 coefficients, so that only the filter's
      // arithmetic is under test (the tables are checked on their own).
      const int32_t *tbl = ch.coef_res[w] ? (ch.coef_compress[w][f] ? kaacd_tbl_tns_coef_r4c : kaacd_tbl_tns_coef_r4)
                                          : (ch.coef_compress[w][f] ? kaacd_tbl_tns_coef_r3c : kaacd_tbl_tns_coef_r3);
      (void)width;
      for (int i = 0; i < order; ++i) k[i] = tbl[ch.coef[w][12 * f + i]] / 33554432.0;
      a[0] = 1;
      // Turns reflection coefficients into direct-form ones, one order at a time. For order 2 the
      // result is a[1] = k[0] + k[1] * k[0] and a[2] = k[1]. The new values are collected in b
      // because a[i] and a[m - i] are both needed unmodified.
      for (int m = 1; m <= order; ++m) {
        for (int i = 1; i < m; ++i) b[i] = a[i] + k[m - 1] * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = b[i];
        a[m] = k[m - 1];
      }
      const int start = ch.swb_offset[std::min(bottom, lim)], end = ch.swb_offset[std::min(top, lim)];
      const int n = end - start;
      if (n > 0) {
        std::vector<double> state(order, 0.0);
        int pos = ch.direction[w][f] ? 128 * w + end - 1 : 128 * w + start;
        const int inc = ch.direction[w][f] ? -1 : 1;
        for (int c = 0; c < n; ++c, pos += inc) {
          double y = x[pos];
          // The state holds earlier outputs, newest first, which makes this an all-pole filter. It
          // starts from zero for each filter and window.
          for (int j = 0; j < order; ++j) y -= a[j + 1] * state[j];
          for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
          state[0] = y;
          x[pos] = y;
        }
      }
      top = bottom;
    }
  }
}

TEST(ToolsTns, SynthesisFilterMatchesDoublePrecision) {
  const TnsCase cases[] = {
      {"one filter, long, upward", false, 49, 40, 1, {{20, 8, 0, 0, {3, 13, 2, 1, 14, 15, 2, 1}}}},
      {"three filters, downward and compressed", false, 49, 40, 0,
       {{10, 4, 1, 0, {1, 2, 7, 6}}, {15, 6, 0, 1, {1, 3, 2, 0, 1, 2}}, {30, 3, 1, 0, {7, 1, 3}}}},
      {"order 20 uses twelve coefficients", false, 45, 42, 1, {{40, 20, 0, 0, {3, 13, 2, 1, 14, 15, 2, 1, 1, 15, 1, 15}}}},
      {"filter cut at the band limit", false, 49, 20, 1, {{45, 5, 1, 0, {4, 14, 1, 13, 2}}}},
      {"length beyond band 0", false, 30, 40, 1, {{63, 4, 0, 0, {2, 13, 1, 3}}}},
      {"max_sfb 0 filters nothing", false, 0, 40, 1, {{20, 4, 0, 0, {5, 5, 5, 5}}}},
      {"eight short windows", true, 14, 14, 1, {{9, 7, 1, 0, {1, 14, 3, 15, 2, 13, 1}}}},
      {"short, compressed, cut", true, 10, 14, 0, {{14, 5, 0, 1, {1, 2, 3, 0, 1}}}},
  };
  std::mt19937 rng(7);
  for (const TnsCase &s : cases) {
    kaacd_ch_rec ch = make_rec(s);
    std::vector<int32_t> spectrum(2048);
    std::vector<double> ref(1024);
    // Both copies start from the same integers between -100000 and 100000. The second half of
    // spectrum stays zero and is checked afterwards for stray writes.
    for (int i = 0; i < 1024; ++i) ref[i] = spectrum[i] = static_cast<int32_t>(rng() % 200001) - 100000;
    const std::vector<int32_t> before(spectrum.begin(), spectrum.end());
    olmk::aac::tns_decode_frame(&ch, spectrum.data());
    ref_tns(ch, ref);
    double worst = 0, peak = 0;
    int changed = 0;
    for (int i = 0; i < 1024; ++i) {
      worst = std::max(worst, std::fabs(spectrum[i] - ref[i]));
      peak = std::max(peak, std::fabs(ref[i]));
      changed += spectrum[i] != before[i];
    }
    // Each product is truncated to Q25 with 5 guard bits on the signal; the
    // all-pole filter feeds those errors back, so they grow with its gain.
    EXPECT_LE(worst, 2.0 + 1e-6 * peak) << s.name << " peak " << peak;
    // A filter that did nothing could hide behind a reference that also did nothing, so each case
    // states whether lines must change.
    if (s.max_sfb == 0) EXPECT_EQ(changed, 0) << s.name;
    else EXPECT_GT(changed, 0) << s.name;
    for (int i = 1024; i < 2048; ++i) ASSERT_EQ(spectrum[i], 0) << s.name;
  }
}

TEST(ToolsTns, OrderAboveTwelveIsCutToTwelve) {
  TnsCase s{"", false, 45, 42, 1, {{40, 20, 0, 0, {3, 12, 5, 1, 9, 14, 2, 7, 3, 8, 1, 15}}}};
  kaacd_ch_rec a = make_rec(s), b = make_rec(s);
  // Both records carry the same twelve coefficients. Slots from 12 on belong to the next filter,
  // so the order of 20 in a must not read into them.
  b.order[0][0] = 12;
  std::vector<int32_t> x(2048), y(2048);
  for (int i = 0; i < 1024; ++i) x[i] = y[i] = (i * 7919) % 4001 - 2000;
  olmk::aac::tns_decode_frame(&a, x.data());
  olmk::aac::tns_decode_frame(&b, y.data());
  EXPECT_EQ(x, y);
}

TEST(ToolsTns, AnalysisThenSynthesisRestoresTheSpectrum) {
  TnsCase s{"", true, 14, 14, 1, {{14, 4, 0, 0, {2, 14, 1, 15}}}};
  kaacd_ch_rec ch = make_rec(s);
  std::vector<int32_t> x(2048);
  std::mt19937 rng(3);
  for (int i = 0; i < 1024; ++i) x[i] = static_cast<int32_t>(rng() % 2000001) - 1000000;
  auto y = x;
  olmk::aac::tns_encode_frame(&ch, y.data());
  // Without this check the round trip would also pass if both directions left the data alone.
  EXPECT_NE(x, y);
  olmk::aac::tns_decode_frame(&ch, y.data());
  int64_t worst = 0;
  for (int i = 0; i < 1024; ++i) worst = std::max<int64_t>(worst, std::llabs(int64_t{x[i]} - y[i]));
  EXPECT_LE(worst, 8);
}

// The filter one value at a time with the state in memory: every order and
// direction of the fixed-order forms, both filters, full-range values and
// coefficients so the wraps count too, bit for bit; orders outside 1..12
// leave the values alone.
TEST(ToolsTns, FixedOrderFiltersMatchTheDirectLoop) {
  // Synthesis subtracts the products and remembers outputs; analysis adds them and remembers
  // inputs. With a[0] = 2^24, which is 0.5 in Q25, the input 100, 0 gives 100, -50 in synthesis
  // and 100, 50 in analysis.
  auto model = [](int32_t *x, int n, int step, const int32_t *a, int order, bool synthesis) {
    if (order < 1 || order > 12) return;
    int32_t s[12] = {};
    for (int c = 0; c < n; ++c, x += step) {
      // The shift and the sums use unsigned arithmetic, where overflow wraps by definition. With
      // full-range input the wrapped bits are part of the expected result.
      const int32_t in = static_cast<int32_t>(static_cast<uint32_t>(*x) << 5);
      uint32_t acc = static_cast<uint32_t>(in);
      for (int j = 0; j < order; ++j) {
        const uint32_t p = static_cast<uint32_t>(static_cast<int32_t>((int64_t{a[j]} * s[j]) >> 25));
        acc = synthesis ? acc - p : acc + p;
      }
      for (int j = order - 1; j > 0; --j) s[j] = s[j - 1];
      s[0] = synthesis ? static_cast<int32_t>(acc) : in;
      *x = static_cast<int32_t>(acc) >> 5;
    }
  };
  std::mt19937 rng(11);
  for (int order = 0; order <= 13; ++order) {
    // The three bits of variant choose the filter, the direction and the value range, so each
    // order meets the eight combinations. The narrow coefficients stay in [-1, 1) in Q25.
    for (int variant = 0; variant < 8; ++variant) {
      const bool synthesis = variant & 1, down = variant & 2, wide = variant & 4;
      int32_t a[12];
      for (auto &v : a) v = wide ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % (1u << 26)) - (1 << 25);
      const int n = 1 + static_cast<int>(rng() % 300);
      std::vector<int32_t> x(400);
      for (auto &v : x) v = wide ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 200001) - 100000;
      auto y = x;
      // With n at most 300, upward runs end by index 319 and downward runs by index 51. Both leave
      // untouched lines at either end of the 400, and comparing whole vectors reveals a write
      // outside the range.
      const int first = down ? 350 : 20, step = down ? -1 : 1;
      olmk::aac::tns_filter_range(x.data() + first, n, step, a, order, synthesis);
      model(y.data() + first, n, step, a, order, synthesis);
      ASSERT_EQ(x, y) << "order " << order << " variant " << variant;
    }
  }
}

}  // namespace
