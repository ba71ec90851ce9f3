// Huffman codeword reordering: a writer here lays known codewords out as the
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
  kaac_er_init_huffcode_reorder(&ch->er);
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
      const auto spec = random_spectrum(c.secs, rng, zero_pct);
      const Layout lay = reorder(c.secs, spec, c.pre, c.extra, rng());
      ASSERT_TRUE(lay.complete) << c.name;
      if (c.extra >= 4000) {
        EXPECT_EQ(lay.segments, lay.codewords) << c.name;
      }
      auto ch = channel(c.secs, lay.length, lay.longest);
      std::vector<int32_t> out(2048, 12345);
      kcmn_bsr r;
      kcmn_bsr_init(&r, lay.bytes.data(), static_cast<int32_t>(lay.bytes.size()), nullptr);
      kcmn_bsr_skip(&r, c.pre);
      ASSERT_EQ(kaacd_reordered_spectral_data(&r, ch.get(), out.data()), 0);
      EXPECT_EQ(position(r), static_cast<uint32_t>(c.pre) + lay.length) << c.name;
      EXPECT_EQ(ch->er.hcr.status, 0u) << c.name << " zeros " << zero_pct;
      int bad = 0;
      for (int k = 0; k < 1024; ++k) bad += out[static_cast<size_t>(k)] != spec[static_cast<size_t>(k)];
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
    kaacd_reordered_length(&r, ch.get());
    EXPECT_EQ(ch->er.reordered_len, c.want_len);
    EXPECT_EQ(ch->er.longest_cw, c.want_lcw);
  }
  // Out of data: the fields stay 0.
  uint8_t none = 0;
  kcmn_bsr r;
  kcmn_bsr_init(&r, &none, 0, nullptr);
  auto ch = channel({}, 0, 0);
  ch->er.reordered_len = 77;
  kaacd_reordered_length(&r, ch.get());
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
  EXPECT_EQ(kaacd_reordered_spectral_data(&r, ch.get(), out.data()), 0);
  EXPECT_EQ(position(r), 5u);
  for (int32_t v : out) ASSERT_EQ(v, 0);
}

TEST(ErHcr, OutOfRangeVirtualCodebookValueBecomesZero) {
  // Codebook 16 allows magnitudes up to 15; an escape to 20 is damage. Such
  // a codeword is longer than any segment of its codebook, so it sits in a
  // later set, spilling over into other segments.
  const std::vector<Section> secs = {{16, 8}, {1, 8}};
  std::vector<int32_t> spec = {1, 2, 3, -1, 0, 2, 20, 3, 1, 0, -1, 1, 0, 0, 1, 0};
  spec.resize(1024, 0);
  const Layout lay = reorder(secs, spec, 0, 0, 9);
  ASSERT_TRUE(lay.complete);
  ASSERT_LT(lay.segments, 4u);
  auto ch = channel(secs, lay.length, lay.longest);
  std::vector<int32_t> out(2048);
  kcmn_bsr r;
  kcmn_bsr_init(&r, lay.bytes.data(), static_cast<int32_t>(lay.bytes.size()), nullptr);
  kaacd_reordered_spectral_data(&r, ch.get(), out.data());
  spec[6] = 0;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[static_cast<size_t>(k)], spec[static_cast<size_t>(k)]) << k;
  EXPECT_NE(ch->er.hcr.status & 0x2u, 0u);
}

// Flipped bits and random data: the decoder keeps to its buffers, ends after
// the reordered data and gives only values its codebooks allow.
TEST(ErHcr, DamagedAndRandomDataStayInBounds) {
  std::mt19937 rng(77);
  const std::vector<Section> secs = {{11, 32}, {1, 16}, {9, 16}, {13, 8}, {5, 16}, {3, 8}, {20, 8}};
  for (int iter = 0; iter < 300; ++iter) {
    const auto spec = random_spectrum(secs, rng, 30);
    Layout lay = reorder(secs, spec, 0, 0, rng());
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
    ASSERT_EQ(kaacd_reordered_spectral_data(&r, ch.get(), out.data()), 0);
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

namespace {

// An ER AAC LD mono frame (48 kHz, 512 lines) with the given sections of
// 4-line bands, every scale factor at the global gain; its spectral data
// either in order or reordered.
std::vector<uint8_t> ld_frame(const std::vector<Section> &secs, const std::vector<int32_t> &spec, bool hcr) {
  Bits b;
  b.put(0, 4);    // element_instance_tag
  b.put(140, 8);  // global_gain
  b.put(0, 1);    // ics_reserved_bit
  b.put(0, 2);    // ONLY_LONG
  b.put(0, 1);    // sine shape
  int bands = 0;
  for (const auto &s : secs) bands += s.width / 4;
  b.put(static_cast<uint32_t>(bands), 6);
  b.put(0, 1);  // predictor_data_present
  for (const auto &s : secs) {
    b.put(static_cast<uint32_t>(s.cb), 4);
    b.put(static_cast<uint32_t>(s.width / 4), 5);
  }
  for (const auto &s : secs)
    if (s.cb != 0) b.put(std::string(static_cast<size_t>(s.width / 4), '0').c_str());  // deltas 0
  b.put(0, 1);  // pulse_data_present
  b.put(0, 1);  // tns_data_present
  b.put(0, 1);  // gain_control_data_present
  if (hcr) {
    const Layout lay = reorder(secs, spec, 0, 0, 3);
    b.put(lay.length, 14);
    b.put(lay.longest, 6);
    for (uint32_t i = 0; i < lay.length; ++i)
      b.put((lay.bytes[i / 8] >> (7 - i % 8)) & 1u, 1);
  } else {
    int l = 0;
    for (const auto &s : secs) {
      for (int k = 0; k < s.width && !zero_cb(s.cb); k += dim_of(s.cb)) b.put(encode(s.cb, &spec[static_cast<size_t>(l + k)]).c_str());
      l += s.width;
    }
  }
  return b.bytes;
}

std::vector<int32_t> decode_ld(bool hcr, const std::vector<std::vector<uint8_t>> &frames) {
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  // ER AAC LD, 48 kHz, mono, extension flag with spectral data resilience.
  Bits a;
  a.put(23, 5);
  a.put(3, 4);
  a.put(1, 4);
  a.put(0, 1);  // frameLengthFlag
  a.put(0, 1);  // dependsOnCoreCoder
  a.put(1, 1);  // extensionFlag
  a.put(0, 1);  // section data resilience
  a.put(0, 1);  // scale factor data resilience
  a.put(hcr ? 1 : 0, 1);
  a.put(0, 1);  // extensionFlag3
  std::vector<int32_t> pcm_all;
  if (kaacd_decode_asi(h, a.bytes.data(), static_cast<uint32_t>(a.bytes.size())) != 0) return pcm_all;
  for (const auto &au : frames) {
    std::vector<uint8_t> pcm(8 * 2048 * 3);
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = const_cast<uint8_t *>(au.data());
    in.size = static_cast<int32_t>(au.size());
    kcmn_pcm_out out;
    std::memset(&out, 0, sizeof out);
    out.buf[0] = pcm.data();
    kcmn_frame_info fi;
    std::memset(&fi, 0, sizeof fi);
    if (kaacd_decode(h, &in, &out, &fi) != 0 || fi.consumed != au.size()) {
      pcm_all.clear();
      break;
    }
    const auto v = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
    pcm_all.insert(pcm_all.end(), v.begin(), v.end());
  }
  kaacd_delete(h);
  return pcm_all;
}

TEST(ErHcr, LowDelayFramesDecodeAsTheirPlainCopies) {
  const std::vector<Section> secs = {{1, 8}, {11, 12}, {5, 8}, {0, 4}, {7, 8}, {9, 8}, {2, 4}, {11, 4}};
  std::mt19937 rng(31);
  std::vector<std::vector<uint8_t>> plain, hcr;
  for (int f = 0; f < 3; ++f) {
    auto spec = random_spectrum(secs, rng, 20);
    for (auto &v : spec) v = std::max(-300, std::min(300, v));  // keep the PCM in range
    plain.push_back(ld_frame(secs, spec, false));
    hcr.push_back(ld_frame(secs, spec, true));
  }
  const auto a = decode_ld(false, plain), b = decode_ld(true, hcr);
  ASSERT_EQ(a.size(), 3u * 512);
  ASSERT_EQ(b.size(), a.size());
  int32_t peak = 0;
  for (int32_t v : a) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 100);
  EXPECT_EQ(a, b);
}

}  // namespace
