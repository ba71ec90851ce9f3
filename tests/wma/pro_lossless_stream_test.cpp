// Lossless channels inside WMA Pro frames, written by the test-side writer
// (verbatim lossless sub-frames) and decoded through the public API: the
// output is the writer's input samples, bit for bit. ffmpeg cannot decode
// these frames, so the writer's input is the only oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "olmkac/wma.h"
#include "wma/support/pro_cases.h"
#include "wma/support/pro_writer.h"

namespace {

using namespace wma_writer;

struct Case {
  int channels;
  uint32_t mask;
  int bits;
  int out_bytes;
  int rice_k;  // -1 verbatim
  int c;
};

// Music-like samples with full-scale peaks, both extremes included.
std::vector<std::vector<int32_t>> source(int channels, int bits, int64_t n) {
  std::mt19937 rng(7u + static_cast<unsigned>(channels * 31 + bits));
  std::normal_distribution<double> noise(0.0, 0.02);
  const double full = std::ldexp(1.0, bits - 1);
  std::vector<std::vector<int32_t>> s(static_cast<size_t>(channels), std::vector<int32_t>(static_cast<size_t>(n)));
  for (int c = 0; c < channels; ++c)
    for (int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / 44100.0;
      const double v = 0.6 * std::sin(2 * M_PI * (220.0 + 55 * c) * t) + 0.3 * std::sin(2 * M_PI * 1330.0 * t + c) + noise(rng);
      const long q = std::lround(v * full);
      s[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          static_cast<int32_t>(std::clamp<long>(q, static_cast<long>(-full), static_cast<long>(full - 1)));
    }
  s[0][1100] = static_cast<int32_t>(-full);
  s[0][1101] = static_cast<int32_t>(full - 1);
  return s;
}

std::vector<int32_t> decode(const ProFormat &f, const std::vector<std::vector<uint8_t>> &packets, int out_bytes,
                            int32_t *first_bad) {
  const kwmad_cfg cfg = pro_cfg(f, static_cast<uint32_t>(out_bytes));
  int32_t err = 0;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  EXPECT_NE(h, nullptr) << err;
  std::vector<int32_t> pcm;
  if (!h) return pcm;
  std::vector<uint8_t> buf(393216 + 64);
  for (const auto &p : packets) {
    feed_packet(h, p, f.channels, static_cast<uint32_t>(out_bytes), buf, pcm, first_bad, nullptr);
  }
  kwmad_delete(h);
  return pcm;
}

TEST(WmaProLossless, VerbatimAndRiceSubframesDecodeToTheWritersSamples) {
  for (const Case &k : {Case{2, 0x3, 16, 2, -1, 0}, Case{1, 0x4, 16, 2, -1, 0}, Case{2, 0x3, 24, 3, -1, 0}, Case{2, 0x3, 16, 2, 14, 0},
                       Case{2, 0x3, 16, 2, 13, 40}, Case{1, 0x4, 16, 2, 8, 63}, Case{2, 0x3, 24, 3, 22, 25}}) {
    ProFormat f;
    f.channels = k.channels;
    f.mask = k.mask;
    f.bits = k.bits;
    f.max_sfrm = 1;
    f.block_align = 32768;
    f.avg_bytes = 200000;
    const int N = f.frame(), frames = 6;
    const auto src = source(f.channels, f.bits, int64_t{N} * frames);
    std::vector<FrameSyntax> fs;
    for (int i = 0; i < frames; ++i) {
      FrameSyntax fr;
      fr.tiling.assign(static_cast<size_t>(f.channels), std::vector<int>{N});
      SubframeSyntax s;
      s.size = N;
      s.rice_k = k.rice_k;
      s.lossless_c = k.c;
      for (int c = 0; c < f.channels; ++c) {
        s.channels.push_back(c);
        const auto &x = src[static_cast<size_t>(c)];
        s.raw_pcm.emplace_back(x.begin() + int64_t{N} * i, x.begin() + int64_t{N} * (i + 1));
      }
      fr.subframes.push_back(std::move(s));
      fs.push_back(std::move(fr));
    }
    int32_t bad = 0;
    const std::vector<int32_t> pcm = decode(f, packetize(f, fs), k.out_bytes, &bad);
    EXPECT_EQ(bad, 0) << k.channels << "ch " << k.bits << " k " << k.rice_k;
    ASSERT_FALSE(pcm.empty()) << k.channels << "ch " << k.bits << " k " << k.rice_k;
    const size_t got = pcm.size() / static_cast<size_t>(f.channels);
    // No start skip is coded: the decoder drops its delay of half a frame,
    // and holds the last frame's second half for a frame that never comes.
    const size_t delay = static_cast<size_t>(N / 2);
    EXPECT_EQ(got, static_cast<size_t>(N) * (frames - 1)) << k.channels << "ch " << k.bits << " k " << k.rice_k;
    size_t bad_at = got;
    for (size_t i = 0; i < got && bad_at == got; ++i)
      for (int c = 0; c < f.channels; ++c)
        if (pcm[i * static_cast<size_t>(f.channels) + static_cast<size_t>(c)] != src[static_cast<size_t>(c)][delay + i]) bad_at = i;
    EXPECT_EQ(bad_at, got) << k.channels << "ch " << k.bits << " k " << k.rice_k << ": first difference at sample " << bad_at;
  }
}

}  // namespace
