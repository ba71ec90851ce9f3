// Frame headers and Layer III side information: what each header yields, what
// is refused, the version/layer lock, and the side-information limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mpeg_audio/records.h"

namespace {

struct Handle {
  kmp123d_hdl *h;
  Handle() {
    kmp123_init();
    kcmn_cfg cfg = {1, 0, 0, 0};
    h = kmp123d_create(&cfg, nullptr);
  }
  ~Handle() { kmp123d_delete(h); }
  int parse(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t p[4] = {a, b, c, d};
    return olmk::mpa::read_frame_header(h, p);
  }
};

TEST(MpegHeader, MeasuresAcceptedHeaders) {
  struct Case {
    uint8_t b[4];
    int32_t frame_len, hdr_side_len;
    int channels, granules;
    uint32_t ms, is, joint, rate;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 417, 36, 2, 2, 1, 0, 1, 44100},  // MPEG-1 L3 128k joint stereo
      {{0xFF, 0xFB, 0x92, 0x64}, 418, 36, 2, 2, 1, 0, 1, 44100},  // same, padded
      {{0xFF, 0xE3, 0x18, 0xC4}, 72, 13, 1, 1, 0, 0, 0, 8000},    // MPEG-2.5 L3 8k mono
      {{0xFF, 0xFA, 0x90, 0xC4}, 417, 23, 1, 2, 0, 0, 0, 44100},  // protected MPEG-1 L3 mono
      {{0xFF, 0xFC, 0x90, 0x04}, 522, 4, 2, 1, 0, 0, 0, 44100},   // protected Layer II
      {{0xFF, 0xFF, 0x18, 0x04}, 48, 4, 2, 1, 0, 0, 0, 32000},    // Layer I 32k at 32 kHz
      {{0xFF, 0xFF, 0x1A, 0x04}, 52, 4, 2, 1, 0, 0, 0, 32000},    // ... padded: 4 more bytes
      {{0xFF, 0xF3, 0x80, 0x34}, 208, 21, 2, 1, 1, 1, 0, 22050},  // MPEG-2 L3, mode 0 with extension bits
      {{0xFF, 0xFD, 0x02, 0x06}, 1, 4, 2, 1, 0, 0, 0, 44100},     // free format, emphasis 2: padding alone
  };
  for (const Case &c : cases) {
    Handle t;
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b[1]) << " " << int(c.b[2]) << " " << int(c.b[3]));
    ASSERT_EQ(t.parse(c.b[0], c.b[1], c.b[2], c.b[3]), 0);
    EXPECT_EQ(t.h->frame_len, c.frame_len);
    EXPECT_EQ(t.h->hdr_side_len, c.hdr_side_len);
    EXPECT_EQ(t.h->channels, c.channels);
    EXPECT_EQ(t.h->granules, c.granules);
    EXPECT_EQ(t.h->ms_stereo, c.ms);
    EXPECT_EQ(t.h->i_stereo, c.is);
    EXPECT_EQ(t.h->joint_stereo, c.joint);
    EXPECT_EQ(t.h->sample_rate, c.rate);
  }
}

TEST(MpegHeader, RefusesBadFieldsAndKeepsTheLockUnset) {
  const uint8_t bad[][4] = {
      {0xFF, 0x1B, 0x90, 0x64},  // sync incomplete
      {0xFF, 0xEB, 0x90, 0x64},  // version 1
      {0xFF, 0xF9, 0x90, 0x64},  // layer 0
      {0xFF, 0xE5, 0x90, 0x64},  // MPEG-2.5 Layer II
      {0xFF, 0xE7, 0x90, 0x64},  // MPEG-2.5 Layer I
      {0xFF, 0xFB, 0xF0, 0x64},  // bit-rate index 15
      {0xFF, 0xFB, 0x9C, 0x64},  // sampling-frequency index 3
  };
  for (const auto &b : bad) {
    Handle t;
    EXPECT_EQ(t.parse(b[0], b[1], b[2], b[3]), KCMN_ERR_SYNTAX) << std::hex << int(b[1]) << int(b[2]);
    EXPECT_EQ(t.h->lock_version_id, 0u);
    EXPECT_EQ(t.h->lock_layer_id, 0u);
  }
}

TEST(MpegHeader, StreamStaysOnItsFirstVersionAndLayer) {
  Handle t;
  ASSERT_EQ(t.parse(0xFF, 0xFB, 0x90, 0x64), 0);                      // MPEG-1 Layer III
  EXPECT_EQ(t.parse(0xFF, 0xFD, 0x90, 0x64), KCMN_ERR_SYNTAX);        // Layer II
  EXPECT_EQ(t.parse(0xFF, 0xF3, 0x80, 0x34), KCMN_ERR_SYNTAX);        // MPEG-2
  EXPECT_EQ(t.h->frame_len, 417);                                     // last accepted frame's length kept
  ASSERT_EQ(kmp123d_reset(t.h), 0);
  EXPECT_EQ(t.parse(0xFF, 0xFD, 0x90, 0x64), KCMN_ERR_SYNTAX);
  EXPECT_EQ(t.parse(0xFF, 0xFB, 0xA0, 0x64), 0);
}

// Side information written field by field, then parsed over the header copy as the driver does.
struct SideInfo {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(40, 0);
  kcmn_bsw w;
  explicit SideInfo(const uint8_t hdr[4]) {
    std::memcpy(bytes.data(), hdr, 4);
    kcmn_bsw_init(&w, bytes.data() + 4, 36, nullptr);
  }
  void put(uint32_t v, int n) { kcmn_bsw_write(&w, v, n); }
  int parse(kmp123d_hdl *h) {
    if (olmk::mpa::read_frame_header(h, bytes.data()) != 0) return -100;
    std::memcpy(h->hdr_side_copy, bytes.data(), static_cast<size_t>(h->hdr_side_len));
    kcmn_bsr_init(&h->bsr, h->hdr_side_copy, h->hdr_side_len, kcmn_bsr_flush);
    h->bsr.next += 4;
    return olmk::mpa::l3_read_side_info(h, h->work);
  }
};

// One MPEG-2 granule/channel: part2_3_length, big_values, global_gain, 9-bit scalefac_compress.
void mpeg2_grch(SideInfo &s, uint32_t big_values, uint32_t sfc, bool switching, uint32_t block_type, uint32_t mixed) {
  s.put(100, 12);
  s.put(big_values, 9);
  s.put(150, 8);
  s.put(sfc, 9);
  s.put(switching, 1);
  if (switching) {
    s.put(block_type, 2);
    s.put(mixed, 1);
    s.put(0, 10);
    s.put(0, 9);
  } else {
    s.put(0, 15);
    s.put(0, 7);
  }
  s.put(0, 2);  // scalefac_scale, count1table_select
}

TEST(MpegSideInfo, BigValuesLimitAndBlockTypeZero) {
  const uint8_t hdr[4] = {0xFF, 0xF3, 0x18, 0xC4};  // MPEG-2 L3 8k 22.05 kHz mono
  struct Case {
    uint32_t big_values;
    bool switching;
    uint32_t block_type;
    int result;
  } cases[] = {{288, false, 0, 5}, {289, false, 0, -1}, {10, true, 0, -1}, {10, true, 2, 5}};
  for (const Case &c : cases) {
    kmp123_init();
    kcmn_cfg cfg = {1, 0, 0, 0};
    kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
    SideInfo s(hdr);
    s.put(5, 8);  // main_data_begin
    s.put(0, 1);  // private bit
    mpeg2_grch(s, c.big_values, 0, c.switching, c.block_type, 0);
    EXPECT_EQ(s.parse(h), c.result) << c.big_values << " " << c.switching << " " << c.block_type;
    kmp123d_delete(h);
  }
}

TEST(MpegSideInfo, BandListsAndDerivedPreflag) {
  kmp123_init();
  kcmn_cfg cfg = {1, 0, 0, 0};
  {
    // MPEG-2.5 8 kHz mixed block: 3 long and 36 short entries.
    kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
    const uint8_t hdr[4] = {0xFF, 0xE3, 0x18, 0xC4};
    SideInfo s(hdr);
    s.put(0, 9);
    mpeg2_grch(s, 10, 0, true, 2, 1);
    ASSERT_EQ(s.parse(h), 0);
    EXPECT_EQ(h->work->grch[0].long_bands, 3);
    EXPECT_EQ(h->work->grch[0].short_bands, 36);
    EXPECT_EQ(h->work->band_starts[0][4], 40);
    EXPECT_EQ(h->work->grch[0].region_count[0], 7u);
    kmp123d_delete(h);
  }
  {
    // MPEG-2 joint stereo with intensity: preflag from scalefac_compress >= 500, never on channel 1.
    kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
    const uint8_t hdr[4] = {0xFF, 0xF3, 0x80, 0x54};  // 64k 22.05 kHz joint stereo, mode extension 1
    SideInfo s(hdr);
    s.put(0, 8);
    s.put(0, 2);
    mpeg2_grch(s, 10, 500, false, 0, 0);
    mpeg2_grch(s, 10, 500, true, 2, 0);
    ASSERT_EQ(s.parse(h), 0);
    EXPECT_EQ(h->i_stereo, 1u);
    EXPECT_EQ(h->work->grch[0].preflag, 1u);
    EXPECT_EQ(h->work->grch[1].preflag, 0u);
    EXPECT_EQ(h->work->grch[1].short_bands, 39);
    EXPECT_EQ(h->work->grch[1].region_count[0], 8u);
    EXPECT_EQ(h->main_data_bits, 200);
    kmp123d_delete(h);
  }
}

TEST(MpegSideInfo, SingleChannelMpeg1UsesEntriesZeroAndTwo) {
  kmp123_init();
  kcmn_cfg cfg = {1, 0, 0, 0};
  kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
  h->work->grch[1].big_values = h->work->grch[3].big_values = 999;
  h->scfsi[1] = 0xABCD;
  const uint8_t hdr[4] = {0xFF, 0xFB, 0x90, 0xC4};  // MPEG-1 L3 128k 44.1 kHz single channel
  SideInfo s(hdr);
  s.put(7, 9);   // main_data_begin
  s.put(0, 5);   // private bits
  s.put(0xA, 4); // scfsi
  for (int gr = 0; gr < 2; ++gr) {
    s.put(50 + gr, 12);
    s.put(20 + gr, 9);
    s.put(0, 19);  // global_gain .. count1table_select: 38 bits
    s.put(0, 19);
  }
  ASSERT_EQ(s.parse(h), 7);
  EXPECT_EQ(h->scfsi[0], 0xAu);
  EXPECT_EQ(h->scfsi[1], 0xABCDu);
  EXPECT_EQ(h->work->grch[0].big_values, 20u);
  EXPECT_EQ(h->work->grch[2].big_values, 21u);
  EXPECT_EQ(h->work->grch[1].big_values, 999u);
  EXPECT_EQ(h->work->grch[3].big_values, 999u);
  EXPECT_EQ(h->main_data_bits, 101);
  kmp123d_delete(h);
}

}  // namespace
