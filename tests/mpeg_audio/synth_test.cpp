// Polyphase synthesis: the filter bank's impulse and step responses, its
// saturation, the wrap of the first butterfly stage, and how the shared ring
// index moves per frame kind.
#include <gtest/gtest.h>

#include <cstring>

#include "mpeg_audio/records.h"

namespace {

// Runs the synthesis alone, on a real handle whose frame fields are set by hand instead of from a
// header. It works in place: pcm holds subband samples before frame() and PCM after it, so input
// has to be written again for every frame. The destructor deletes the handle, so a Synth must not
// be copied.
struct Synth {
  kmp123d_hdl *h = nullptr;
  kmp123d_work *w = nullptr;
  Synth() {
    kmp123_init();
    kcmn_cfg cfg = {1, 0, 0, 0};
    h = kmp123d_create(&cfg, nullptr);
    w = h->work;
  }
  ~Synth() { kmp123d_delete(h); }
  // layer_id 3 Layer I (12 slots), 2 Layer II (3 x 12), 1 Layer III (granules x 18).
  void frame(uint32_t layer, int channels, int granules = 1) {
    h->layer_id = layer;
    h->channels = static_cast<uint8_t>(channels);
    h->granules = static_cast<uint8_t>(granules);
    olmk::mpa::polyphase_synthesis(h, w);
  }
  // Reads the index from the address held in sf_ring, as a count of 32-bit words modulo 16. This
  // relies on the ring starting at a multiple of 64 bytes.
  int index() const { return static_cast<int>((reinterpret_cast<uintptr_t>(w->sf_ring) >> 2) & 15); }
  int32_t &at(int b, int c, int k, int t) { return w->pcm[b * 1152 + c * 576 + 18 * k + t]; }
  bool ring_zero() const {
    for (int32_t v : w->sf_ring_buf)
      if (v) return false;
    return true;
  }
};

TEST(MpegSynthesis, SilenceStaysSilent) {
  Synth s;
  s.frame(2, 2);
  for (int i = 0; i < 3 * 1152; ++i) ASSERT_EQ(s.w->pcm[i], 0);
  EXPECT_TRUE(s.ring_zero());
}

TEST(MpegSynthesis, ImpulseResponseLastsSixteenSlots) {
  Synth s;
  s.at(0, 0, 0, 0) = 1 << 27;  // 1.0 in subband 0, slot 0
  s.frame(3, 1);
  EXPECT_EQ(s.at(0, 0, 0, 0), 0);
  EXPECT_EQ(s.at(0, 0, 1, 0), -22016);
  EXPECT_EQ(s.at(0, 0, 2, 0), -20800);
  EXPECT_EQ(s.at(0, 0, 16, 0), 0);
  EXPECT_EQ(s.at(0, 0, 31, 0), 572096);
  bool later_nonzero = false;
  for (int t = 1; t < 12; ++t)
    for (int k = 0; k < 32; ++k) later_nonzero |= s.at(0, 0, k, t) != 0;
  EXPECT_TRUE(later_nonzero);
  // The buffer now holds the PCM of the first frame, which would otherwise be taken as new input.
  std::memset(s.w->pcm, 0, sizeof s.w->pcm);
  s.frame(3, 1);  // slots 12..23 of the stream, all inputs zero
  // Slot 4 of this frame is slot 16 of the stream, the first one that the impulse in slot 0 no
  // longer reaches.
  for (int t = 4; t < 12; ++t)
    for (int k = 0; k < 32; ++k) EXPECT_EQ(s.at(0, 0, k, t), 0) << "slot " << 12 + t << " row " << k;
}

TEST(MpegSynthesis, StepResponseSettlesAndSaturates) {
  // A constant input comes out about 16 times as large: 1 << 25 settles just above 2^29 =
  // 536870912. For 1 << 27 the same gain would reach 2^31, so the output must stay at INT32_MAX.
  struct Case {
    int32_t in;
    int settled_from;
    int64_t lo, hi;
  } cases[] = {{1 << 25, 16, 536877376, 536903744}, {1 << 27, 15, INT32_MAX, INT32_MAX}};
  for (const Case &c : cases) {
    Synth s;
    for (int b = 0; b < 3; ++b)
      for (int t = 0; t < 12; ++t) s.at(b, 0, 0, t) = c.in;
    s.frame(2, 1);
    for (int slot = c.settled_from; slot < 36; ++slot) {
      for (int k = 0; k < 32; ++k) {
        const int32_t v = s.at(slot / 12, 0, k, slot % 12);
        EXPECT_GE(v, c.lo) << c.in << " slot " << slot << " row " << k;
        EXPECT_LE(v, c.hi) << c.in << " slot " << slot << " row " << k;
        // Values that were not capped are multiples of 64; INT32_MAX is not, so it is left out.
        if (v != INT32_MAX) {
          EXPECT_EQ(v % 64, 0);
        }
      }
    }
  }
}

TEST(MpegSynthesis, FirstStageSumWraps) {
  int32_t in[32 * 18] = {};
  // Subbands 0 and 31 are added first, and 2^30 + 2^30 wraps to -2^31. The expected a[0] is that
  // wrapped sum divided by the square root of 2.
  in[0] = in[31 * 18] = 1 << 30;
  int32_t a[16 * 16] = {}, b[17 * 16] = {};
  kmp123d_sf_dct64(in, a, b);
  EXPECT_EQ(b[16 * 16], INT32_MIN);
  EXPECT_EQ(a[0], -1518500250);
}

TEST(MpegSynthesis, RingIndexMovesByTheFrameSlots) {
  // The index falls by one per slot, modulo 16: 36 slots give -36 + 48 = 12, 18 give 14 and 12
  // give 4. Two channels do not move it twice.
  struct Case {
    uint32_t layer;
    int granules;
    int index;
  } cases[] = {{1, 2, 12}, {1, 1, 14}, {3, 1, 4}, {2, 1, 12}};
  for (const Case &c : cases) {
    Synth s;
    EXPECT_EQ(s.index(), 0);
    s.frame(c.layer, 2, c.granules);
    EXPECT_EQ(s.index(), c.index) << "layer " << c.layer << " granules " << c.granules;
  }
}

TEST(MpegSynthesis, OneChannelFrameLeavesChannelOneAlone) {
  Synth s;
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 32; ++k)
      for (int t = 0; t < 12; ++t) {
        s.at(b, 0, k, t) = (k * 7 + t) << 20;
        s.at(b, 1, k, t) = 12345 + k + t;
      }
  s.frame(2, 1);
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 32; ++k)
      for (int t = 0; t < 12; ++t) ASSERT_EQ(s.at(b, 1, k, t), 12345 + k + t);
  const int32_t *base = olmk::mpa::synthesis_ring_base(s.w);  // channel 1's rings lie 2176 bytes above channel 0's
  // 2176 bytes are 544 words. Zeros here show that the one-channel frames did not write into
  // channel 1's history.
  for (int i = 0; i < 544; ++i) ASSERT_EQ(base[544 + i], 0);
}

// Both channels of a stereo frame see the same index sequence: equal inputs give equal PCM.
TEST(MpegSynthesis, StereoChannelsRunInStep) {
  Synth s;
  // The second frame starts from the history left by the first, so a difference between the
  // channels' rings would show there.
  for (int f = 0; f < 2; ++f) {
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 32; ++k)
        for (int t = 0; t < 12; ++t) s.at(b, 0, k, t) = s.at(b, 1, k, t) = ((k * 31 + t * 17 + f) % 61 - 30) * (1 << 21);
    s.frame(2, 2);
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 576; ++i) ASSERT_EQ(s.w->pcm[b * 1152 + i], s.w->pcm[b * 1152 + 576 + i]);
  }
}

}  // namespace
