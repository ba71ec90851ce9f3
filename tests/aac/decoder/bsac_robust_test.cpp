// Damaged, truncated and random ER BSAC access units: the decoder returns
// (0 with what it could decode, or a negative code), never reads or writes
// outside its buffers and never hangs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "aac/aac_util.h"
#include "bsac_coder.h"

namespace {

// Feeds one access unit at a time to a mono or stereo decoder and checks the return code, the
// consumed byte count and the output shape. sample_frame() builds the coded content,
// bsac_test::encode() turns it into bytes, and the tests pass those bytes whole, cut, flipped or
// replaced by noise to Decoder::decode(). A Decoder owns one handle for its lifetime, so state
// left by a damaged unit carries into the next call. Out-of-bounds access and hangs have no
// assertion of their own: they show as a crash, a sanitizer report or a run that does not end.
struct Decoder {
  kaacd_hdl *h = nullptr;
  std::vector<uint8_t> pcm = std::vector<uint8_t>(8 * 2048 * 3);
  kcmn_frame_info fi{};
  Decoder(uint32_t rate, uint32_t channels) {
    kaac_init();
    kaacd_cfg c = aac_test::make_cfg(1, 0, 0);
    c.sample_rate = rate;
    c.channels = channels;
    c.bsac = 1;
    h = kaacd_create(&c, nullptr);
  }
  ~Decoder() { kaacd_delete(h); }
  // The by-value unit keeps in.data valid for the whole call. What out_copy receives still points
  // into pcm, so the next decode() may overwrite those samples.
  int decode(std::vector<uint8_t> au, kcmn_pcm_out *out_copy = nullptr) {
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = au.data();
    in.size = static_cast<int32_t>(au.size());
    kcmn_pcm_out out;
    std::memset(&out, 0, sizeof out);
    out.buf[0] = pcm.data();
    const int rc = kaacd_decode(h, &in, &out, &fi);
    if (out_copy) *out_copy = out;
    return rc;
  }
};

bsac_test::Frame sample_frame(int channels, int seq) {
  // The seeds are 8 to 11 for the four channel and window combinations used here, so each gets its
  // own repeatable content. Adding or reordering draws changes all the values drawn after them.
  std::mt19937 rng(static_cast<unsigned>(7 + channels + seq));
  bsac_test::Frame f;
  f.channels = channels;
  f.window_sequence = seq;
  // The seven low bits are 1011011: a 1 joins a window to the one before and a 0 opens a group,
  // giving groups of 2, 3 and 3.
  f.sfg = 0x5B;
  f.max_sfb = seq == 2 ? 14 : 49;
  f.base_band = 10;
  f.top_layer = 30;
  f.ms_mask_present = channels == 2 ? 3 : 0;
  f.pns_data_present = 1;
  f.pns_start_sfb = 8;
  f.enh_scf_model[0] = f.enh_scf_model[1] = 2;
  for (int c = 0; c < channels; ++c)
    for (int g = 0; g < 8; ++g)
      for (int k = 0; k < 32; ++k) f.cband_si[c][g][k] = static_cast<int>(rng() % 12);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < 1024; ++i) f.q[c][i] = static_cast<int32_t>(rng() % 5) - 2;
  for (int b = 0; b < 128; ++b) {
    f.stereo_info[b] = static_cast<int>(rng() % 4);
    f.noise_flag[0][b] = f.noise_flag[1][b] = (rng() % 5) == 0;
    f.scf_sym[0][b] = f.scf_sym[1][b] = static_cast<int>(rng() % 8);
  }
  return f;
}

// The padding the decoder adds behind a unit is never reported as consumed.
TEST(BsacRobust, ConsumedNeverExceedsTheUnit) {
  Decoder d(48000, 1);
  ASSERT_EQ(d.decode({}), 0);  // a silent frame
  EXPECT_EQ(d.fi.consumed, 0u);
  bsac_test::Expect e;
  const auto au = bsac_test::encode(sample_frame(1, 0), &e);
  for (size_t cut : {size_t{1}, size_t{3}, au.size() / 2, au.size() - 1}) {
    std::vector<uint8_t> part(au.begin(), au.begin() + static_cast<long>(cut));
    // Cleared so that a count left by the previous cut cannot pass for this one's.
    d.fi = kcmn_frame_info{};
    if (d.decode(part) == 0) {
      EXPECT_LE(d.fi.consumed, cut);
    }
  }
}

TEST(BsacRobust, ValidFramesDecodeToPcm) {
  for (int ch : {1, 2})
    for (int seq : {0, 2}) {
      const auto f = sample_frame(ch, seq);
      bsac_test::Expect e;
      const auto au = bsac_test::encode(f, &e);
      Decoder d(f.rate, static_cast<uint32_t>(ch));
      kcmn_pcm_out out;
      ASSERT_EQ(d.decode(au, &out), 0);
      EXPECT_EQ(out.channels, static_cast<uint32_t>(ch));
      EXPECT_EQ(out.count[0], 1024u * static_cast<uint32_t>(ch));  // interleaved
      EXPECT_EQ(d.fi.consumed, au.size());
    }
}

// Every cut and many bit flips of real frames, then random bytes: each call
// ends, and a frame cut short still decodes (to fewer planes).
TEST(BsacRobust, TruncatedFlippedAndRandomFramesStayInBounds) {
  std::mt19937 rng(11);
  for (int ch : {1, 2})
    for (int seq : {0, 2}) {
      const auto f = sample_frame(ch, seq);
      bsac_test::Expect e;
      const auto au = bsac_test::encode(f, &e);
      Decoder d(f.rate, static_cast<uint32_t>(ch));
      // Starts with the empty unit; one decoder serves the cuts, the flips and the noise in turn.
      for (size_t n = 0; n < au.size(); n += 3) {
        const std::vector<uint8_t> cut(au.begin(), au.begin() + static_cast<long>(n));
        const int rc = d.decode(cut);
        EXPECT_TRUE(rc == 0 || rc < 0);
      }
      for (int t = 0; t < 200; ++t) {
        auto bad = au;
        // One to eight flips, cycling with t; two may hit the same bit and cancel out.
        for (int k = 0; k < 1 + t % 8; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const int rc = d.decode(bad);
        EXPECT_TRUE(rc == 0 || rc < 0);
      }
      for (int t = 0; t < 200; ++t) {
        std::vector<uint8_t> junk(1 + rng() % 700);
        for (auto &b : junk) b = static_cast<uint8_t>(rng());
        const int rc = d.decode(junk);
        EXPECT_TRUE(rc == 0 || rc < 0);
      }
    }
}

TEST(BsacRobust, RefusedConfigurationsAndOversizedUnits) {
  {
    Decoder d(48000, 3);  // spectral decoding covers two channels
    EXPECT_EQ(d.decode(std::vector<uint8_t>(64, 0x55)), KCMN_ERR_CONFIG);
  }
  {
    Decoder d(48000, 9);
    EXPECT_EQ(d.decode(std::vector<uint8_t>(64, 0x55)), KCMN_ERR_CONFIG);
  }
  {
    Decoder d(48000, 1);
    // 6147 bytes is the largest unit accepted. The oversized one goes first, so the same handle
    // must still decode after refusing it.
    EXPECT_LT(d.decode(std::vector<uint8_t>(6148, 0)), 0);
    EXPECT_EQ(d.decode(std::vector<uint8_t>(6147, 0)), 0);
    EXPECT_EQ(d.decode({}), 0);  // nothing coded: a silent frame
  }
}

}  // namespace
