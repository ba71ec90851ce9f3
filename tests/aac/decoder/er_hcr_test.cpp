// Huffman codeword reordering: the test-side writer lays known codewords out as the
// standard's encoder does (sections sorted by codebook priority, one priority
// codeword at the left edge of each segment, the other codewords spread set
// by set over the room left, alternately from the right and the left edges),
// and the decoder must give back the spectrum. Damaged and random data must
// end with the reader after the reordered data and only in-range lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "aac/aac_util.h"
#include "aac/er_writers.h"
#include "aac/decoder/aacd_records.h"
#include "aac/decoder/aacd_stages.h"

namespace {

using namespace aac_test;

using namespace er_test;

std::unique_ptr<kaacd_ch_rec> channel(const std::vector<Section> &secs, uint32_t length, uint32_t longest) {
  std::unique_ptr<kaacd_ch_rec> ch(new kaacd_ch_rec);
  std::memset(ch.get(), 0, sizeof *ch);
  olmk::aac::hcr_init_reorder(&ch->er);
  for (size_t i = 0; i < secs.size(); ++i) {
    ch->er.sect_len[i] = static_cast<uint16_t>(secs[i].width);
    ch->er.sect_cb_list[i] = static_cast<uint8_t>(secs[i].cb);
  }
  ch->er.n_sect_cb = static_cast<int32_t>(secs.size());
  ch->er.num_sec_last = static_cast<int8_t>(secs.size());
  ch->er.reordered_len = static_cast<uint16_t>(length);
  ch->er.longest_cw = static_cast<uint8_t>(longest);
  return ch;
}

uint32_t position(const kcmn_bsr &r) { return static_cast<uint32_t>(8 * (r.next - r.start) - r.bits); }

struct Case {
  const char *name;
  std::vector<Section> secs;
  int extra;  // bits of room past the tight length
  int pre;    // bits before the reordered data
};

TEST(ErHcr, ReorderedCodewordsDecodeToTheSpectrum) {
  ASSERT_EQ(books().size(), 11u);
  const std::vector<Case> cases = {
      {"every codebook, tight", {{1, 16}, {2, 8}, {3, 16}, {4, 8}, {5, 12}, {6, 8}, {7, 16}, {8, 8}, {9, 16}, {10, 8}, {11, 32}},
       0, 3},
      {"every codebook, all codewords get a segment", {{1, 16}, {5, 8}, {11, 16}, {3, 8}, {9, 12}}, 4000, 0},
      {"noise and intensity sections carry nothing", {{1, 16}, {13, 8}, {7, 16}, {14, 8}, {15, 4}, {11, 16}, {0, 8}, {2, 8}},
       0, 11},
      {"virtual escape codebooks", {{16, 8}, {11, 8}, {20, 8}, {31, 16}, {24, 4}, {17, 8}, {1, 16}}, 0, 5},
      {"one codebook", {{11, 240}}, 0, 0},
      {"small codebooks only", {{1, 64}, {2, 64}, {1, 32}}, 0, 7},
      {"some room left over", {{9, 32}, {1, 32}, {11, 32}, {6, 32}}, 37, 2},
  };
  std::mt19937 rng(1234);
  for (const auto &c : cases) {
    for (int zero_pct : {0, 40, 90}) {
      const auto spectrum = random_spectrum(c.secs, rng, zero_pct);
      const Layout lay = reorder(c.secs, spectrum, c.pre, c.extra, rng());
      ASSERT_TRUE(lay.complete) << c.name;
      if (c.extra >= 4000) {
        EXPECT_EQ(lay.segments, lay.codewords) << c.name;
      }
      auto ch = channel(c.secs, lay.length, lay.longest);
      std::vector<int32_t> out(2048, 12345);
      kcmn_bsr r;
      kcmn_bsr_init(&r, lay.bytes.data(), static_cast<int32_t>(lay.bytes.size()), nullptr);
      kcmn_bsr_skip(&r, c.pre);
      ASSERT_EQ(olmk::aac::hcr_spectral_data(&r, ch.get(), out.data()), 0);
      EXPECT_EQ(position(r), static_cast<uint32_t>(c.pre) + lay.length) << c.name;
      EXPECT_EQ(ch->er.hcr.status, 0u) << c.name << " zeros " << zero_pct;
      int bad = 0;
      for (int k = 0; k < 1024; ++k) bad += out[static_cast<size_t>(k)] != spectrum[static_cast<size_t>(k)];
      EXPECT_EQ(bad, 0) << c.name << " zeros " << zero_pct << " segments " << lay.segments << " of "
                        << lay.codewords;
      for (int k = 1024; k < 2048; ++k) ASSERT_EQ(out[static_cast<size_t>(k)], 0);
    }
  }
}

TEST(ErHcr, LengthFieldsAreClamped) {
  struct L {
    uint32_t len, lcw, want_len, want_lcw;
  } cases[] = {{0, 10, 0, 10}, {6144, 49, 6144, 49}, {6145, 50, 6144, 49}, {16383, 63, 6144, 49}, {100, 20, 100, 20}};
  for (const auto &c : cases) {
    Bits b;
    b.put(c.len, 14);
    b.put(c.lcw, 6);
    kcmn_bsr r;
    kcmn_bsr_init(&r, b.bytes.data(), static_cast<int32_t>(b.bytes.size()), nullptr);
    auto ch = channel({}, 0, 0);
    olmk::aac::hcr_read_lengths(&r, ch.get());
    EXPECT_EQ(ch->er.reordered_len, c.want_len);
    EXPECT_EQ(ch->er.longest_cw, c.want_lcw);
  }
  // Out of data: the fields stay 0.
  uint8_t none = 0;
  kcmn_bsr r;
  kcmn_bsr_init(&r, &none, 0, nullptr);
  auto ch = channel({}, 0, 0);
  ch->er.reordered_len = 77;
  olmk::aac::hcr_read_lengths(&r, ch.get());
  EXPECT_EQ(ch->er.reordered_len, 0);
}

TEST(ErHcr, ZeroLengthGivesSilenceAndReadsNothing) {
  const std::vector<Section> secs = {{1, 16}, {11, 8}};
  auto ch = channel(secs, 0, 20);
  std::vector<uint8_t> data(16, 0xA5);
  std::vector<int32_t> out(2048, 7);
  kcmn_bsr r;
  kcmn_bsr_init(&r, data.data(), 16, nullptr);
  kcmn_bsr_skip(&r, 5);
  EXPECT_EQ(olmk::aac::hcr_spectral_data(&r, ch.get(), out.data()), 0);
  EXPECT_EQ(position(r), 5u);
  for (int32_t v : out) ASSERT_EQ(v, 0);
}

TEST(ErHcr, OutOfRangeVirtualCodebookValueBecomesZero) {
  // Codebook 16 allows magnitudes up to 15; an escape to 20 is damage. Such
  // a codeword is longer than any segment of its codebook, so it sits in a
  // later set, spilling over into other segments.
  const std::vector<Section> secs = {{16, 8}, {1, 8}};
  std::vector<int32_t> spectrum = {1, 2, 3, -1, 0, 2, 20, 3, 1, 0, -1, 1, 0, 0, 1, 0};
  spectrum.resize(1024, 0);
  const Layout lay = reorder(secs, spectrum, 0, 0, 9);
  ASSERT_TRUE(lay.complete);
  ASSERT_LT(lay.segments, 4u);
  auto ch = channel(secs, lay.length, lay.longest);
  std::vector<int32_t> out(2048);
  kcmn_bsr r;
  kcmn_bsr_init(&r, lay.bytes.data(), static_cast<int32_t>(lay.bytes.size()), nullptr);
  olmk::aac::hcr_spectral_data(&r, ch.get(), out.data());
  spectrum[6] = 0;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[static_cast<size_t>(k)], spectrum[static_cast<size_t>(k)]) << k;
  EXPECT_NE(ch->er.hcr.status & 0x2u, 0u);
}

// Flipped bits and random data: the decoder keeps to its buffers, ends after
// the reordered data and gives only values its codebooks allow.
TEST(ErHcr, DamagedAndRandomDataStayInBounds) {
  std::mt19937 rng(77);
  const std::vector<Section> secs = {{11, 32}, {1, 16}, {9, 16}, {13, 8}, {5, 16}, {3, 8}, {20, 8}};
  for (int iter = 0; iter < 300; ++iter) {
    const auto spectrum = random_spectrum(secs, rng, 30);
    Layout lay = reorder(secs, spectrum, 0, 0, rng());
    uint32_t length = lay.length, longest = lay.longest;
    if (iter % 3 == 0) {
      lay.bytes[rng() % lay.bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    } else if (iter % 3 == 1) {
      for (auto &b : lay.bytes) b = static_cast<uint8_t>(rng());
      longest = rng() % 50;
      length = rng() % 6145;  // may run past the buffer
    } else {
      length = rng() % (lay.length + 1);
    }
    auto ch = channel(secs, length, longest);
    std::vector<int32_t> out(2048);
    kcmn_bsr r;
    kcmn_bsr_init(&r, lay.bytes.data(), static_cast<int32_t>(lay.bytes.size()), nullptr);
    ASSERT_EQ(olmk::aac::hcr_spectral_data(&r, ch.get(), out.data()), 0);
    EXPECT_EQ(position(r), std::min<uint32_t>(length, static_cast<uint32_t>(8 * lay.bytes.size())));
    int l = 0;
    for (const auto &s : secs) {
      for (int k = 0; k < s.width; ++k, ++l) {
        const int lav = zero_cb(s.cb) ? 0 : kLav[s.cb];
        ASSERT_LE(std::abs(out[static_cast<size_t>(l)]), lav) << "iteration " << iter << " line " << l;
      }
    }
  }
}

}  // namespace

