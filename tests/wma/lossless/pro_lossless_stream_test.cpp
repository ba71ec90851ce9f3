// Lossless channels inside WMA Pro frames, written by the test-side writer
// and decoded through the public API. The writer's encoder model keeps the
// prediction state a decoder must keep and gives the samples it must rebuild:
// the input itself, bit for bit, unless a quantisation factor above 1 makes
// the sub-frames near-lossless. ffmpeg cannot decode these frames, so the
// writer is the only oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/support/pro_cases.h"
#include "wma/support/pro_lossless_cases.h"

namespace {

using namespace wma_writer;

using Case = LosslessRecipe;

std::vector<int32_t> decode(const ProFormat &f, const std::vector<std::vector<uint8_t>> &packets, int out_bytes,
                            bool half_rate, int32_t *first_bad) {
  kwmad_cfg cfg = pro_cfg(f, static_cast<uint32_t>(out_bytes));
  cfg.full_rate = half_rate ? 0 : 1;
  int32_t err = 0;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  EXPECT_NE(h, nullptr) << err;
  std::vector<int32_t> pcm;
  if (!h) return pcm;
  std::vector<uint8_t> buf(393216 + 64);
  for (const auto &p : packets) feed_packet(h, p, f.channels, static_cast<uint32_t>(out_bytes), buf, pcm, first_bad, nullptr);
  kwmad_delete(h);
  return pcm;
}

TEST(WmaProLossless, SubframesDecodeToTheWritersSamples) {
  const std::vector<CascadeFilter> one = {{16, 4}}, four = {{256, 12}, {32, 8}, {16, 5}, {8, 2}}, two = {{64, 10}, {8, 3}};
  const Case cases[] = {
      {"verbatim 16-bit", 2, 0x3, 16, 44100, {2048}, false, 1, 1, one, 0, 1, 0, -1, false},
      {"verbatim 24-bit mono", 1, 0x4, 24, 44100, {2048}, false, 1, 1, one, 0, 1, 0, -1, false},
      {"first-order, one filter", 2, 0x3, 16, 44100, {2048}, false, 0, 1, one, 40, 1, 0, -1, false},
      {"first-order 24-bit, four filters", 2, 0x3, 24, 44100, {2048}, false, 0, 1, four, 63, 1, 0, -1, false},
      {"5.1, several sub-frames, history across sub-frames, verbatim between, uncoded channel", 6, 0x3F, 16, 48000,
       {512, 256, 256, 1024}, false, 4, 3, two, 25, 1, 0, 4, false},
      {"LPC order 8", 2, 0x3, 16, 44100, {1024, 1024}, true, 0, 2, two, 0, 1, 8, -1, false},
      {"LPC order 32 with history, 24-bit 7.1", 8, 0x63F, 24, 48000, {1024, 512, 512}, true, 0, 4, one, 0, 1, 32, -1, false},
      {"LPC off, quantisation factor 5 (near-lossless)", 2, 0x3, 16, 44100, {2048}, true, 0, 1, one, 0, 5, 0, -1, false},
      {"LPC order 4, quantisation factor 3 (near-lossless)", 1, 0x4, 24, 44100, {512, 512, 1024}, true, 0, 2, two, 0, 3, 4, -1,
       false},
      {"half rate, first-order", 2, 0x3, 16, 96000, {4096}, false, 0, 1, one, 50, 1, 0, -1, true},
      {"half rate, verbatim and LPC, several sub-frames", 2, 0x3, 24, 96000, {2048, 1024, 1024}, true, 3, 2, two, 0, 1, 6, 1,
       true},
  };
  for (const Case &k : cases) {
    const ProFormat f = lossless_format(k);
    const int N = f.frame();
    const int frames = 6;
    const auto src = lossless_source(f.channels, f.bits, int64_t{N} * frames, f.rate);
    std::vector<std::vector<int32_t>> want;
    const std::vector<FrameSyntax> fs = lossless_frames(k, f, frames, src, want);
    for (int c = 0; c < f.channels && k.q == 1; ++c) {
      if (c == k.uncoded) continue;
      ASSERT_EQ(want[static_cast<size_t>(c)], src[static_cast<size_t>(c)]) << k.name << ": the model is lossless";
    }
    const int out_bytes = f.bits == 24 ? 3 : 2;
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(f, packetize(f, fs), out_bytes, k.half_rate, &bad);
    EXPECT_EQ(bad, 0) << k.name;
    ASSERT_FALSE(pcm.empty()) << k.name;
    // No start skip is coded: the output begins half the first sub-frame
    // into the stream, and the decoder holds the last frame's second half
    // for a frame that never comes. At half rate each output sample is the
    // mean of two coded ones.
    const int r = k.half_rate ? 2 : 1, first = k.tiling[0];
    const size_t got = pcm.size() / static_cast<size_t>(f.channels);
    EXPECT_EQ(got, static_cast<size_t>((N * frames - first / 2 - N / 2) / r)) << k.name;
    const int64_t full = int64_t{1} << (f.bits - 1);
    size_t bad_at = got;
    int bad_ch = 0;
    for (size_t i = 0; i < got && bad_at == got; ++i)
      for (int c = 0; c < f.channels; ++c) {
        const auto &w = want[static_cast<size_t>(c)];
        const size_t t = static_cast<size_t>(first / 2) + static_cast<size_t>(r) * i;
        const int64_t sum = r == 2 ? int64_t{w[t]} + w[t + 1] : 2 * int64_t{w[t]};
        // Near-lossless samples may pass full scale; the output saturates.
        const int32_t expect = static_cast<int32_t>(std::clamp<int64_t>(sum >> 1, -full, full - 1));
        if (pcm[i * static_cast<size_t>(f.channels) + static_cast<size_t>(c)] != expect && bad_at == got) bad_at = i, bad_ch = c;
      }
    EXPECT_EQ(bad_at, got) << k.name << ": first difference at sample " << bad_at << " channel " << bad_ch;
  }
}

}  // namespace

namespace {

using namespace wma_writer;

// Lossless sub-frames among lossy ones: without the sub-frame flag, with
// kept overlaps, and islands of predicted sub-frames between edges that keep
// one overlap. Their windows overlap the lossy neighbours', so the writer's
// float synthesis of what it coded is the oracle, within the decoders'
// fixed-point windowing.
TEST(WmaProLossless, MixedWithLossySubframes) {
  struct Mix {
    const char *name;
    int channels;
    uint32_t mask;
    int bits;
    Tiling tiling;
    const char *pattern;
    int c, q;
  };
  const Mix mixes[] = {
      {"without the sub-frame flag", 2, 0x3, 16, Tiling::kRandomShared, ".0.00", 30, 1},
      {"overlaps kept, near-lossless", 2, 0x3, 16, Tiling::kEverySize, "0BB.", 12, 4},
      {"predicted islands, 5.1", 6, 0x3F, 16, Tiling::kRandomShared, "..SPPE.SE", 45, 1},
      {"predicted islands, 24-bit", 2, 0x3, 24, Tiling::kFull, ".SPE0", 20, 1},
  };
  for (const Mix &m : mixes) {
    SCOPED_TRACE(m.name);
    ProCase c = recipe(m.name, m.channels, m.mask, 44100, m.bits, 8, 32768, m.tiling, {Xform::kIdentity, Xform::kMidSide},
                       40, Signal::kMusic, 0.5);
    c.rc.lossless = m.pattern;
    c.rc.lossless_c = m.c;
    c.rc.lossless_q = m.q;
    c.rc.lossless_cascade = {{32, 8}, {16, 4}};
    const ProStream ps = make_case(c);
    const int C = m.channels, out_bytes = m.bits == 24 ? 3 : 2;
    kwmad_cfg cfg = pro_cfg(c.rc.fmt, static_cast<uint32_t>(out_bytes));
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> buf(393216 + 64);
    std::vector<int32_t> pcm;
    int32_t bad = 0;
    for (const auto &p : ps.packets) feed_packet(h, p, C, static_cast<uint32_t>(out_bytes), buf, pcm, &bad, nullptr);
    kwmad_delete(h);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), ps.samples * C);
    // Output sample i is frame time i + N/2; a predicted sub-frame has no
    // overlap, so its samples are the rebuilt ones exactly.
    const int N = c.rc.fmt.frame();
    std::vector<bool> exact(static_cast<size_t>(ps.samples), false);
    size_t predicted = 0;
    for (size_t fi = 0; fi < ps.frames.size(); ++fi) {
      int64_t at = static_cast<int64_t>(fi) * N - N / 2;
      for (const SubframeSyntax &s : ps.frames[fi].subframes) {
        if (s.channels[0] != 0) continue;
        if (s.lossless && s.ll.predicted()) {
          ++predicted;
          for (int64_t t = std::max<int64_t>(at, 0); t < at + s.size && t < ps.samples; ++t) exact[static_cast<size_t>(t)] = true;
        }
        at += s.size;
      }
    }
    EXPECT_EQ(predicted > 0, std::string(m.pattern).find('P') != std::string::npos);
    const double full = std::ldexp(1.0, m.bits - 1), lsb16 = std::ldexp(1.0, m.bits - 16);
    double worst = 0, sq = 0;
    int64_t first_inexact = -1;
    for (int64_t i = 0; i < ps.samples; ++i)
      for (int ch = 0; ch < C; ++ch) {
        const double want = std::clamp(ps.expected[static_cast<size_t>(ch)][static_cast<size_t>(i)], -full, full - 1);
        const double d = std::fabs(pcm[static_cast<size_t>(i * C + ch)] - want) / lsb16;
        worst = std::max(worst, d);
        sq += d * d;
        if (exact[static_cast<size_t>(i)] && d != 0 && first_inexact < 0) first_inexact = i;
      }
    EXPECT_LE(worst, 2.0);
    EXPECT_LE(std::sqrt(sq / static_cast<double>(ps.samples * C)), 0.7);
    EXPECT_EQ(first_inexact, -1) << "a predicted sub-frame's sample differs";
  }
}

}  // namespace

namespace {

using namespace wma_writer;

// A short stream of lossless sub-frames among lossy ones kept as a seed of
// the WMA fuzz target (tests/fixtures/wma/, read by fuzz/make_seeds.py);
// remade with OLMK_WRITE_FIXTURES=1. It must stay the writer's stream and
// decode whole.
TEST(WmaProLossless, FuzzSeedFixture) {
  ProCase c = recipe("pro_lossless_mixed.wma", 2, 0x3, 44100, 16, 8, 6000, Tiling::kUniform, {Xform::kMidSide}, 46,
                     Signal::kMusic, 0.08);
  c.rc.uniform_size = 256;
  c.rc.full_last_frames = false;
  c.rc.lossless = "..0.SPPE..B.";
  c.rc.lossless_c = 33;
  c.rc.lossless_cascade = {{24, 7}, {8, 2}};
  const ProStream ps = make_case(c);
  const kwmad_cfg cfg = pro_cfg(c.rc.fmt, 2);
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(393216 + 64);
  std::vector<int32_t> pcm;
  int32_t bad = 0;
  for (const auto &p : ps.packets) feed_packet(h, p, 2, 2, buf, pcm, &bad, nullptr);
  kwmad_delete(h);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), 2 * ps.samples);
  EXPECT_LE(ps.file.size(), 32768u - 16);  // the fuzz target's input limit, less its prefix
  EXPECT_EQ(olmk_test::fixture(std::string("wma/") + c.name, ps.file), ps.file);
}

}  // namespace
