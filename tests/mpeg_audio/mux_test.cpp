// The sixteen output functions: where each sample lands for every frame kind
// and channel mapping, the rounding and saturation of single values in both
// depths, and that nothing outside the written samples is touched.
#include <gtest/gtest.h>

#include <vector>

#include "olmkac/exports/mpeg_audio.h"

namespace {

struct Kind {
  int blocks, slots;
};
// The order matters, because the position of a kind here also selects its functions in the mux
// tables. Samples per channel are blocks x slots x 32: 576, 1152, 1152 and 384.
const Kind kKinds[4] = {{1, 18}, {2, 18}, {3, 12}, {1, 12}};
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kBuf = 2 * 1152 * 2 + 64;

// Three guarded buffers behind the pointer array that the output functions take. Interleaved
// output is expected in plane 0, planar output in planes 1 and 2. ptr points into the object's own
// vectors, so a copied Out would still write to the source's buffers.
struct Out {
  std::vector<uint8_t> b[3];
  void *ptr[8] = {};
  Out() {
    for (int i = 0; i < 3; ++i) {
      b[i].assign(kBuf, kGuard);
      ptr[i] = b[i].data();
    }
    // Pointers 3..7 are never used: leave them null so any use crashes.
  }
  int16_t s16(int plane, size_t n) const { return static_cast<int16_t>(b[plane][2 * n] | (b[plane][2 * n + 1] << 8)); }
  int8_t s8(int plane, size_t n) const { return static_cast<int8_t>(b[plane][n]); }
  // Takes a byte offset, unlike s16(), which counts samples; callers double their sample counts
  // for 16-bit output.
  bool clean(int plane, size_t from) const {
    for (size_t i = from; i < kBuf; ++i)
      if (b[plane][i] != kGuard) return false;
    return true;
  }
};

// The value stored in a block position; its 16-bit output identifies (b, c, k, t).
int32_t tagged(int b, int c, int k, int t) { return ((b * 2 + c) * 1000 + k * 18 + t) << 16; }

TEST(MpegOutput, EverySampleLandsAtItsFramePosition) {
  // The input keeps 18 values per subband for every kind. All 18 are tagged, so a 12-slot function
  // that reads beyond slot 11 picks up a wrong tag. The tags stay distinct because k * 18 + t is
  // at most 575, below the 1000 between channels.
  std::vector<int32_t> pcm(3 * 1152 + 18);
  for (int b = 0; b < 3; ++b)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 32; ++k)
        for (int t = 0; t < 18; ++t) pcm[b * 1152 + c * 576 + 18 * k + t] = tagged(b, c, k, t);
  for (int planar = 0; planar < 2; ++planar) {
    for (int kind = 0; kind < 4; ++kind) {
      for (int coded = 1; coded <= 2; ++coded) {
        for (int out_ch = 1; out_ch <= 2; ++out_ch) {
          SCOPED_TRACE(testing::Message() << "planar " << planar << " kind " << kind << " coded " << coded
                                          << " out " << out_ch);
          Out o;
          // Each kind has two neighbouring entries, for one and for two coded channels: kind 2
          // with two coded channels is entry 5.
          const kmp123d_mux_fn fn = (planar ? kmp123d_tbl_fn_mux_unpck : kmp123d_tbl_fn_mux_pck)[kind * 2 + coded - 1];
          fn(pcm.data(), out_ch, 16, o.ptr);
          const Kind g = kKinds[kind];
          const size_t per_ch = static_cast<size_t>(g.blocks * g.slots * 32);
          size_t bad = 0;
          for (int b = 0; b < g.blocks; ++b)
            for (int t = 0; t < g.slots; ++t)
              for (int k = 0; k < 32; ++k) {
                // The input runs through time within a subband, but the output runs through the 32
                // rows within a slot. With 12 slots, block 1, slot 2, row 3 lands at (12 + 2) * 32
                // + 3 = 451.
                const size_t n = static_cast<size_t>((b * g.slots + t) * 32 + k);
                const int16_t l = static_cast<int16_t>(tagged(b, 0, k, t) >> 16);
                // With one coded channel this is the left value again, which is what a second
                // output channel must repeat.
                const int16_t r = static_cast<int16_t>(tagged(b, coded - 1, k, t) >> 16);
                // The two tags always differ by 1000, so this mean is exact; the rounding
                // direction is left to TwoChannelMeanRoundsDown.
                const int16_t mean = static_cast<int16_t>((l + r) >> 1);
                if (out_ch == 1) {
                  bad += o.s16(planar ? 1 : 0, n) != (coded == 1 ? l : mean);
                } else if (planar) {
                  bad += o.s16(1, n) != l || o.s16(2, n) != r;
                } else {
                  bad += o.s16(0, 2 * n) != l || o.s16(0, 2 * n + 1) != r;
                }
              }
          EXPECT_EQ(bad, 0u);
          if (planar) {
            EXPECT_TRUE(o.clean(0, 0));
            // Offsets are in bytes, two per sample. Plane 2 has to be untouched from its start
            // when only one channel is put out.
            EXPECT_TRUE(o.clean(1, 2 * per_ch));
            EXPECT_TRUE(o.clean(2, out_ch == 2 ? 2 * per_ch : 0));
          } else {
            EXPECT_TRUE(o.clean(0, 2 * per_ch * out_ch));
            EXPECT_TRUE(o.clean(1, 0));
            EXPECT_TRUE(o.clean(2, 0));
          }
        }
      }
    }
  }
}

TEST(MpegOutput, RoundingAndSaturationOfOneSample) {
  // The 16-bit values follow (x + 0x8000) >> 16, capped at 0x7FFF, and the 8-bit values are the
  // upper byte of that result. So 0x00FF8000 gives 0x100 and 1, while one less gives 255 and 0:
  // the 8-bit value depends on the 16-bit rounding.
  struct Case {
    int32_t x;
    int16_t v16;
    int8_t v8;
  } cases[] = {
      {INT32_MAX, 0x7FFF, 0x7F},       {0x7FFF8000, 0x7FFF, 0x7F},  {0x7FFF7FFF, 0x7FFF, 0x7F},
      {INT32_MIN, -32768, -128},       {-1, 0, 0},                  {-0x8001, -1, -1},
      {0x00800000, 0x80, 0},           {0x00FF8000, 0x100, 1},      {1 << 15, 1, 0},
      {(1 << 15) - 1, 0, 0},           {-(1 << 15), 0, 0},          {0x7FFE7FFF, 32766, 127},
      {0x7FFE8000, 32767, 127},        {(1 << 24) - (1 << 15), 256, 1}, {(1 << 24) - (1 << 15) - 1, 255, 0},
      {-(1 << 15) - 1, -1, -1},        {-(1 << 24), -256, -1},
  };
  std::vector<int32_t> pcm(3 * 1152 + 18);
  for (const Case &c : cases) {
    // Both channels hold the same value, so the two-channel functions, which average here, must
    // give the same result as the one-channel ones.
    for (int32_t &v : pcm) v = c.x;
    for (int planar = 0; planar < 2; ++planar) {
      for (int i = 0; i < 8; ++i) {
        const kmp123d_mux_fn fn = (planar ? kmp123d_tbl_fn_mux_unpck : kmp123d_tbl_fn_mux_pck)[i];
        // Any depth other than 16 is expected to give 8-bit output, 0 and 24 included.
        for (int32_t bits : {16, 8, 24, 32, 0}) {
          Out o;
          fn(pcm.data(), 1, bits, o.ptr);
          const int plane = planar ? 1 : 0;
          if (bits == 16)
            EXPECT_EQ(o.s16(plane, 0), c.v16) << std::hex << c.x << " fn " << i;
          else
            EXPECT_EQ(o.s8(plane, 0), c.v8) << std::hex << c.x << " fn " << i << " bits " << bits;
          // The limit is the longest frame, 1152 samples, for every function; the exact end of the
          // shorter kinds is checked in the test above.
          EXPECT_TRUE(o.clean(plane, bits == 16 ? 2 * 1152 : 1152));
        }
      }
    }
  }
}

TEST(MpegOutput, TwoChannelMeanRoundsDown) {
  struct Case {
    int32_t l, r;  // 16-bit values of the two channels
    int16_t mean;
  } cases16[] = {{3, 0, 1}, {-3, 0, -2}, {32767, 32767, 32767}, {-32768, -32768, -32768}, {1, -2, -1}, {-1, 0, -1}};
  std::vector<int32_t> pcm(3 * 1152 + 18);
  for (const Case &c : cases16) {
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 576; ++i) {
        // Puts the value in the upper 16 bits, where rounding cannot change it. It multiplies
        // because a left shift of a negative number was undefined before C++20.
        pcm[b * 1152 + i] = c.l * 65536;
        pcm[b * 1152 + 576 + i] = c.r * 65536;
      }
    for (const kmp123d_mux_fn fn : {kmp123d_mux_l2_2ch_pck, kmp123d_mux_l2_2ch_unpck}) {
      Out o;
      fn(pcm.data(), 1, 16, o.ptr);
      const int plane = fn == kmp123d_mux_l2_2ch_pck ? 0 : 1;
      EXPECT_EQ(o.s16(plane, 0), c.mean) << c.l << " " << c.r;
      // The last sample of a three-block frame: (2 * 12 + 11) * 32 + 31 = 1151.
      EXPECT_EQ(o.s16(plane, 1151), c.mean);
    }
  }
  // 8 bits: 127 and -128 give -1.
  for (int i = 0; i < 576; ++i) {
    // In 16 bits these are 32512 and -32768, whose sum -256 halves to -128, with an upper byte of
    // -1.
    pcm[i] = 127 << 24;
    pcm[576 + i] = INT32_MIN;
  }
  Out o;
  kmp123d_mux_l1_2ch_unpck(pcm.data(), 1, 8, o.ptr);
  EXPECT_EQ(o.s8(1, 0), -1);
  EXPECT_TRUE(o.clean(2, 0));
}

TEST(MpegOutput, UnsupportedChannelCountsWriteNothing) {
  std::vector<int32_t> pcm(3 * 1152 + 18, 1 << 20);
  // With null pointers any store crashes; the second call, on guarded buffers, shows stores that
  // would land in them.
  void *none[8] = {};
  for (int planar = 0; planar < 2; ++planar)
    for (int i = 0; i < 8; ++i)
      for (int32_t ch : {0, 3, -1}) {
        (planar ? kmp123d_tbl_fn_mux_unpck : kmp123d_tbl_fn_mux_pck)[i](pcm.data(), ch, 16, none);
        Out o;
        (planar ? kmp123d_tbl_fn_mux_unpck : kmp123d_tbl_fn_mux_pck)[i](pcm.data(), ch, 16, o.ptr);
        EXPECT_TRUE(o.clean(0, 0) && o.clean(1, 0) && o.clean(2, 0));
      }
  // One planar output channel never reads pointer 2.
  Out o;
  o.ptr[2] = nullptr;
  kmp123d_mux_l3_1ch_unpck(pcm.data(), 1, 16, o.ptr);
  kmp123d_mux_l3_2ch_unpck(pcm.data(), 1, 16, o.ptr);
  // 1 << 20 is 16 in 16-bit output. The two-channel function ran last, so this is the mean of two
  // equal channels.
  EXPECT_EQ(o.s16(1, 0), 16);
}

}  // namespace
