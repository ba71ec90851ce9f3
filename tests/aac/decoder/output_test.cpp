// Output formats, layouts and channel conversions on real streams.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;

// Encodes a test signal at 48 kHz and splits the ADTS into access units. A failed split is
// recorded with EXPECT, since ASSERT needs a void function, so the caller carries on with whatever
// `a` then holds.
Adts stream(int channels, const char *bitrate) {
  Adts a;
  const std::string name = "aac_out_" + std::to_string(channels) + "ch.aac";
  const std::string s = make_aac(name, channels, 48000, bitrate, kNoTools);
  EXPECT_TRUE(split_adts(olmk_test::read_bytes(s), a));
  return a;
}

// Decodes the whole stream and reports the first error with the settings that caused it. As the
// tests use them, layout 0 is planar and 1 and 2 interleaved; mode 0 keeps the channels, 1 gives
// mono and 2 stereo; format 0 or 2 is 16-bit, 1 is 8-bit and 3 is 24-bit.
Decoded run(const Adts &a, uint32_t layout, uint32_t mode, uint32_t fmt) {
  Decoded d = decode_all(a, make_cfg(layout, mode, fmt));
  EXPECT_EQ(d.first_error, 0) << "layout " << layout << " mode " << mode << " format " << fmt;
  return d;
}

// 8-, 16- and 24-bit output are roundings of the same signal: 2^9, 2^17 and
// 2^1 times below the decoder's time signal.
TEST(AacOutput, SampleFormatsAreRoundingsOfOneSignal) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (int ch : {2, 6}) {
    const Adts a = stream(ch, ch == 2 ? "128k" : "320k");
    const Decoded d16 = run(a, 1, 0, 0), d16b = run(a, 1, 0, 2), d8 = run(a, 1, 0, 1), d24 = run(a, 1, 0, 3);
    EXPECT_EQ(d16.bits, 16u);
    EXPECT_EQ(d8.bits, 8u);
    EXPECT_EQ(d24.bits, 24u);
    EXPECT_EQ(d16.pcm, d16b.pcm) << "formats 0 and 2 are both 16-bit";
    const auto v16 = unpack(d16.pcm, 16), v8 = unpack(d8.pcm, 8), v24 = unpack(d24.pcm, 24);
    ASSERT_EQ(v16.size(), v24.size());
    ASSERT_EQ(v16.size(), v8.size());
    size_t bad24 = 0, bad8 = 0, nonzero8 = 0;
    for (size_t i = 0; i < v16.size(); ++i) {
      // One 16-bit step is 256 24-bit units, so rounding moves a sample by at most 128, and one
      // more unit allows for the 24-bit value's own rounding: v16 = 100 accepts v24 from 25471 to
      // 25729. Samples at the 16-bit limits are left out because clipping breaks the ratio.
      if (std::abs(v16[i]) < 32767 && std::abs(256 * v16[i] - v24[i]) > 129) ++bad24;
      if (std::abs(v8[i]) < 127 && std::abs(256 * v8[i] - v16[i]) > 129) ++bad8;
      // Silence would meet both tolerances, so over half of the 8-bit samples must be nonzero.
      nonzero8 += v8[i] != 0;
    }
    EXPECT_EQ(bad24, 0u);
    EXPECT_EQ(bad8, 0u);
    EXPECT_GT(nonzero8, v8.size() / 2);
  }
}

// Planar slots hold the channels the interleaved order holds.
TEST(AacOutput, PlanarEqualsInterleaved) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct {
    int ch;
    // For six channels, L and R lie in slots 1 and 2, C in slot 0, the LFE in slot 6 and the
    // surrounds in 4 and 5.
    std::vector<int> slot_of_position;  // interleaved position -> planar slot
  } cases[] = {{1, {0}}, {2, {0, 1}}, {6, {1, 2, 0, 6, 4, 5}}};
  for (const auto &c : cases) {
    const Adts a = stream(c.ch, "192k");
    for (uint32_t fmt : {0u, 3u}) {
      const Decoded in = run(a, 1, 0, fmt);
      std::vector<std::vector<uint8_t>> slots;
      // Calls decode_all directly because run() has no way to hand back the slots.
      Decoded pl = decode_all(a, make_cfg(0, 0, fmt), &slots);
      EXPECT_EQ(pl.first_error, 0);
      EXPECT_EQ(pl.channels, static_cast<unsigned>(c.ch));
      const size_t b = fmt == 3 ? 3 : 2;
      const size_t frames = in.pcm.size() / b / c.ch;
      for (int k = 0; k < c.ch; ++k) {
        const auto &s = slots[c.slot_of_position[k]];
        ASSERT_EQ(s.size(), frames * b) << "slot " << c.slot_of_position[k];
        size_t diff = 0;
        // Compares raw bytes, so no unpacking is needed. With 6 channels in 24 bits, frame 2 of
        // position 4 starts at byte (2 * 6 + 4) * 3 = 48 of the interleaved data and at byte 6 of
        // its slot.
        for (size_t i = 0; i < frames; ++i)
          diff += std::memcmp(&s[i * b], &in.pcm[(i * c.ch + k) * b], b) != 0;
        EXPECT_EQ(diff, 0u) << c.ch << " channels, position " << k;
      }
      if (c.ch == 6) {
        EXPECT_TRUE(slots[3].empty()) << "slot 3 belongs to no 5.1 channel";
      }
    }
  }
}

// Lo = L + g(C + Ls), Ro = R + g(C + Rs), g = -3 dB; the LFE is dropped.
TEST(AacOutput, FiveOneMixesToStereoAndMono) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts a = stream(6, "320k");
  const auto six = unpack(run(a, 1, 0, 3).pcm, 24);  // L R C LFE Ls Rs
  const Decoded st = run(a, 1, 2, 3);
  ASSERT_EQ(st.channels, 2u);
  const auto two = unpack(st.pcm, 24);
  ASSERT_EQ(two.size() * 3, six.size());
  const double g = std::pow(10.0, -3.0 / 20);
  double worst = 0, energy = 0;
  for (size_t i = 0; i < two.size() / 2; ++i) {
    const int32_t *s = &six[6 * i];
    const double lo = s[0] + g * (s[2] + s[4]), ro = s[1] + g * (s[2] + s[5]);
    const double lim = 8388607;
    // The formula is not clamped here, so a frame where either side leaves the 24-bit range is
    // skipped.
    if (std::fabs(lo) > lim || std::fabs(ro) > lim) continue;
    worst = std::fmax(worst, std::fmax(std::fabs(two[2 * i] - lo), std::fabs(two[2 * i + 1] - ro)));
    // Stays zero if the stream is silent or every frame was skipped, which the check below turns
    // into a failure.
    energy += std::fabs(lo);
  }
  EXPECT_LE(worst, 2.5) << "24-bit units";
  EXPECT_GT(energy, 0);
  // The mono mix is the rounded average of that stereo mix, sample for sample.
  const auto st16 = unpack(run(a, 1, 2, 0).pcm, 16);
  // Both mixes are taken in 16 bits, as the average is formed from stereo samples already rounded
  // to that format.
  const Decoded mo = run(a, 1, 1, 0);
  ASSERT_EQ(mo.channels, 1u);
  const auto one = unpack(mo.pcm, 16);
  ASSERT_EQ(one.size() * 2, st16.size());
  size_t bad = 0;
  for (size_t i = 0; i < one.size(); ++i) bad += one[i] != (st16[2 * i] + st16[2 * i + 1] + 1) / 2;
  EXPECT_EQ(bad, 0u);
  // Layout 2 is interleaved too and gives the same map as layout 1.
  EXPECT_EQ(run(a, 2, 0, 0).pcm, run(a, 1, 0, 0).pcm);
}

TEST(AacOutput, StereoToMonoAndMonoToStereo) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts s = stream(2, "128k");
  const auto two = unpack(run(s, 1, 0, 0).pcm, 16);
  const auto one = unpack(run(s, 1, 1, 0).pcm, 16);
  ASSERT_EQ(one.size() * 2, two.size());
  size_t bad = 0;
  for (size_t i = 0; i < one.size(); ++i) bad += one[i] != (two[2 * i] + two[2 * i + 1] + 1) / 2;
  EXPECT_EQ(bad, 0u);

  const Adts m = stream(1, "96k");
  const Decoded mono = run(m, 1, 0, 0);
  // Mono to stereo copies the channel to both sides at full level, with no -3 dB factor.
  const Decoded dup = run(m, 1, 2, 0);
  EXPECT_EQ(dup.channels, 2u);
  const auto a = unpack(mono.pcm, 16), b = unpack(dup.pcm, 16);
  ASSERT_EQ(b.size(), 2 * a.size());
  bad = 0;
  for (size_t i = 0; i < a.size(); ++i) bad += b[2 * i] != a[i] || b[2 * i + 1] != a[i];
  EXPECT_EQ(bad, 0u);
  std::vector<std::vector<uint8_t>> slots;
  // In planar layout the copies go to slots 0 and 1. A lone interleaved channel has the same bytes
  // as a plane, so the buffers compare directly.
  Decoded pl = decode_all(m, make_cfg(0, 2, 0), &slots);
  EXPECT_EQ(pl.first_error, 0);
  EXPECT_EQ(slots[0], mono.pcm);
  EXPECT_EQ(slots[1], mono.pcm);
}

}  // namespace
