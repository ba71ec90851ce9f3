// Stream marker, metadata walk, sync search, coded numbers and frame header.
#include <cstring>
#include <memory>

#include "bits.h"
#include "support/test_support.h"

namespace {

using flac_test::frame_header;

// Recomputes the table bit by bit with polynomial 0x07, top bit first and a zero start. Byte 0x01
// reaches 0x80 after seven shifts; the eighth shifts it out and leaves 0x07.
TEST(Crc8Table, EveryEntryIsTheCrcOfItsByte) {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = ((c << 1) ^ ((c & 0x80) ? 0x07 : 0)) & 0xFF;
    EXPECT_EQ(kflacd_tbl_crc8[i], c) << i;
  }
}

// Owns a heap copy of exactly the given bytes, so a read past the end leaves the allocation. The
// bit reader points into that copy and is valid only as long as this object lives.
struct Reader {
  std::unique_ptr<uint8_t[]> data;
  kcmn_bsr r;
  explicit Reader(const std::vector<uint8_t> &b) : data(new uint8_t[b.size() ? b.size() : 1]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
    kcmn_bsr_init(&r, data.get(), static_cast<int32_t>(b.size()), nullptr);
  }
};

TEST(CodedNumber, ReadsAndRefusesLikeUtf8) {
  struct C {
    std::vector<uint8_t> bytes;
    bool sample;
    int32_t rc;
    // On refusal this is all ones in the width of the reader called. The output starts at 0, so
    // the test also proves that a refusing reader writes it. Lead byte 0xFD carries 1 bit and its
    // five followers 6 each, so the largest lead value gives 1 << 30. 0xFE carries none, and its
    // six followers give 36 bits, which only the 64-bit reader accepts.
    uint64_t value;
  } cases[] = {
      {{0x00}, false, 0, 0},
      {{0x7F}, false, 0, 127},
      {{0xC2, 0x80}, false, 0, 128},
      {{0xC2, 0x41}, false, -5, 0xFFFFFFFFu},
      {{0x80}, false, -5, 0xFFFFFFFFu},
      {{0xFF}, true, -5, ~0ull},
      {{0xFD, 0x80, 0x80, 0x80, 0x80, 0x80}, false, 0, 1u << 30},
      {{0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}, false, -5, 0xFFFFFFFFu},
      {{0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}, true, 0, 2ull << 30},
      {{0xE1}, false, -5, 0xFFFFFFFFu},  // the data ends inside the number
  };
  for (const auto &c : cases) {
    Reader rd(c.bytes);
    if (c.sample) {
      uint64_t v = 0;
      EXPECT_EQ(kflacd_bs_read_utf8_b64(&rd.r, &v), c.rc);
      EXPECT_EQ(v, c.value);
    } else {
      uint32_t v = 0;
      EXPECT_EQ(kflacd_bs_read_utf8_b32(&rd.r, &v), c.rc);
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(SyncSearch, PassesOverInvalidHeadersAndStopsOnAValidOne) {
  const std::vector<std::vector<uint8_t>> bad = {
      {0xFF, 0xF8, 0x09, 0x18, 0, 0},  // block-size code 0
      {0xFF, 0xF8, 0xCF, 0x18, 0, 0},  // rate code 15
      {0xFF, 0xF8, 0xC9, 0xB8, 0, 0},  // channel assignment 11
      {0xFF, 0xF8, 0xC9, 0x16, 0, 0},  // sample-size code 3
      {0xFF, 0xF8, 0xC9, 0x1E, 0, 0},  // sample-size code 7
      {0xFF, 0xF8, 0xC9, 0x19, 0, 0},  // reserved bit
      {0xFF, 0xFA, 0xC9, 0x18, 0, 0},  // reserved bit after the sync code
  };
  for (const auto &b : bad) {
    Reader rd(b);
    EXPECT_EQ(kflacd_bs_search_sync(&rd.r), KCMN_ERR_NO_SYNC);
    // A failed search has used up the input: last points at the final byte, so the end is one past
    // it.
    EXPECT_EQ(rd.r.next, rd.r.last + 1);
  }
  // The 0xFF at offset 1 is followed by another 0xFF, which is no sync code. The search must step
  // one byte, not two, to find FF F9 at offset 2, and it leaves the reader on the sync code.
  Reader ok({0x12, 0xFF, 0xFF, 0xF9, 0xC9, 0x18, 0x00, 0x00});
  EXPECT_EQ(kflacd_bs_search_sync(&ok.r), 0);
  EXPECT_EQ(ok.r.next, ok.data.get() + 2);
  // The four header bytes are valid, but a header takes at least six: these four, one for the
  // coded number and one for the CRC-8.
  Reader shortr({0xFF, 0xF8, 0xC9, 0x18, 0x00});
  EXPECT_EQ(kflacd_bs_search_sync(&shortr.r), KCMN_ERR_NO_SYNC);
}

void append(std::vector<uint8_t> &v, std::initializer_list<uint8_t> b) {
  for (uint8_t x : b) v.push_back(x);
}

// Builds 42 bytes: marker, block header and a 34-byte STREAMINFO whose unset fields stay 0. The
// rate takes 20 bits, so 44100 (0xAC44) is stored as 0x0A, 0xC4 and the high half of b[12].
// Channels and bits are stored less one. With last set to false the caller must append another
// block.
std::vector<uint8_t> stream_start(uint32_t rate, uint16_t min_block, uint16_t max_block, bool last = true) {
  std::vector<uint8_t> s = {'f', 'L', 'a', 'C', static_cast<uint8_t>(last ? 0x80 : 0x00), 0, 0, 34};
  uint8_t b[34] = {};
  b[0] = min_block >> 8;
  b[1] = min_block & 0xFF;
  b[2] = max_block >> 8;
  b[3] = max_block & 0xFF;
  b[10] = static_cast<uint8_t>(rate >> 12);
  b[11] = static_cast<uint8_t>(rate >> 4);
  b[12] = static_cast<uint8_t>(((rate & 15) << 4) | (1 << 1));  // two channels
  b[13] = 15 << 4;                                            // 16 bits
  for (uint8_t x : b) s.push_back(x);
  return s;
}

TEST(Metadata, StreamStartNeedsMarkerAndWholeStreaminfoHeader) {
  std::vector<uint8_t> s = stream_start(44100, 4096, 4096);
  EXPECT_EQ(kflacd_vld_is_meta(s.data(), 42), 1);
  EXPECT_EQ(kflacd_vld_is_meta(s.data(), 41), 0);
  s[7] = 33;
  EXPECT_EQ(kflacd_vld_is_meta(s.data(), 42), 0);
}

TEST(Metadata, WalkStoresStreaminfoAndCountsDeclaredLengths) {
  kflacd_streaminfo si;
  uint32_t used = 0;
  std::vector<uint8_t> s = stream_start(655350, 4096, 4096);
  EXPECT_EQ(kflacd_vld_meta(s.data(), static_cast<int32_t>(s.size()), &si, &used), 0);
  EXPECT_EQ(used, 42u);
  EXPECT_EQ(si.sample_rate, 655350u);
  EXPECT_EQ(si.channels, 2);
  EXPECT_EQ(si.bits, 16);
  EXPECT_EQ(si.fixed_block, 1);
  // 655351 still fits the 20-bit field, so it is refused by the rate limit and not by the field's
  // width.
  for (uint32_t rate : {655351u, 0u}) {
    s = stream_start(rate, 4096, 4096);
    EXPECT_EQ(kflacd_vld_meta(s.data(), static_cast<int32_t>(s.size()), &si, &used), -5) << rate;
  }
  // Equal block sizes alone do not make a fixed-block stream; 0 and 0 leave the flag clear.
  s = stream_start(44100, 0, 0);
  EXPECT_EQ(kflacd_vld_meta(s.data(), static_cast<int32_t>(s.size()), &si, &used), 0);
  EXPECT_EQ(si.fixed_block, 0);

  // A padding block whose length reaches past the bytes: counted anyway.
  s = stream_start(44100, 4096, 4096, false);
  append(s, {0x81, 0x00, 0x10, 0x00, 0, 0});
  EXPECT_EQ(kflacd_vld_meta(s.data(), static_cast<int32_t>(s.size()), &si, &used), 0);
  // 42 + 4 + 4096 = 4142, although only 48 bytes were handed in. A caller must therefore not take
  // the used count as lying within its buffer.
  EXPECT_EQ(used, 42u + 4 + 0x1000);
  // Block type 127 is invalid.
  s = stream_start(44100, 4096, 4096, false);
  append(s, {0xFF, 0x00, 0x00, 0x00});
  EXPECT_EQ(kflacd_vld_meta(s.data(), static_cast<int32_t>(s.size()), &si, &used), -5);
  // STREAMINFO cut short.
  s = stream_start(44100, 4096, 4096);
  // 30 bytes hold the marker, the block header and 22 of the 34 body bytes. Too little data has
  // its own code, distinct from the -5 for bad content.
  EXPECT_EQ(kflacd_vld_meta(s.data(), 30, &si, &used), -9);
}

TEST(FrameHeader, FieldsAndRefusals) {
  kflacd_streaminfo none{};
  kflacd_frame_hdr fh{};
  {  // 16-bit block size field 0xFFFF is 65536, which the u16 field holds as 0
    // Block-size code 7 and rate code 14 each take a 16-bit field after the coded number, block
    // size first: 0xFFFF + 1 = 65536, and 0x113A = 4410.
    Reader rd(frame_header(7, 14, 1, 4, 5, {0xFF, 0xFF, 0x11, 0x3A}));
    ASSERT_EQ(kflacd_vld_fh(&rd.r, &none, &fh), 0);
    EXPECT_EQ(fh.block_size, 0);
    EXPECT_EQ(fh.sample_rate, 44100u);  // rate code 14: 4410 x 10
    EXPECT_EQ(fh.channels, 2);
    EXPECT_EQ(fh.bits, 16);
    EXPECT_EQ(fh.sample_number, 5u);
  }
  {  // rate and sample size from STREAMINFO, which is missing
    Reader rd(frame_header(12, 0, 0, 4, 0));
    EXPECT_EQ(kflacd_vld_fh(&rd.r, &none, &fh), -5);
    // The two missing values are treated differently: without a rate the header is refused,
    // without a sample size it passes with bits at 0.
    Reader rd2(frame_header(12, 9, 0, 0, 0));
    EXPECT_EQ(kflacd_vld_fh(&rd2.r, &none, &fh), 0);
    EXPECT_EQ(fh.bits, 0);
  }
  {  // CRC-8 mismatch
    std::vector<uint8_t> h = frame_header(12, 9, 10, 4, 3);
    h.back() ^= 1;
    Reader rd(h);
    EXPECT_EQ(kflacd_vld_fh(&rd.r, &none, &fh), KCMN_ERR_CORRUPT);
  }
  {  // cut before the CRC: refused without reading past the bytes
    std::vector<uint8_t> h = frame_header(6, 12, 0, 4, 3, {0x10, 0x2C});
    // The whole header is 4 + 1 + 2 + 1 = 8 bytes. A cut at 6 loses the rate byte and the CRC, a
    // cut at 7 only the CRC.
    for (size_t cut = 6; cut < h.size(); ++cut) {
      Reader rd(std::vector<uint8_t>(h.begin(), h.begin() + static_cast<long>(cut)));
      EXPECT_EQ(kflacd_vld_fh(&rd.r, &none, &fh), KCMN_ERR_TRUNCATED) << cut;
    }
  }
  {  // a variable-blocking frame in a fixed-block-size stream
    kflacd_streaminfo si{};
    si.seen = 1;
    si.fixed_block = 1;
    std::vector<uint8_t> h = frame_header(12, 9, 1, 4, 0);
    // The low bit of the second byte marks variable blocking, which contradicts the fixed_block
    // set above.
    h[1] = 0xF9;
    Reader rd(h);
    EXPECT_EQ(kflacd_vld_fh(&rd.r, &si, &fh), -5);
  }
}

}  // namespace
