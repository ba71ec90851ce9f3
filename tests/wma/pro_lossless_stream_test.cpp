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
