// The handle frame: the order and codes of the create checks, the argument
// checks of decode/encode, reset and delete on foreign handles, and the
// family's byte reader and writer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "common/codec_frame.h"
#include "olmkac/exports/pcm.h"
#include "tests/pcm/pcm_test_util.h"

using namespace pcm_test;

namespace {

// One row of the decoder table: want is the code expected in err, and 0 also means that a handle
// has to come back.
struct CreateCase {
  const char *what;
  kxpcmd_cfg cfg;
  int want;
};

// Takes the configuration by value, so a row can alter the output record of a temporary and leave
// the codec fields as dec_cfg set them.
kxpcmd_cfg with_out(kxpcmd_cfg c, uint32_t layout, uint32_t chans, uint32_t bytes, uint32_t reserved) {
  c.out = {layout, chans, bytes, reserved};
  return c;
}

}  // namespace

// Pins sizes and offsets, so a field added, reordered or padded fails here. The output record
// starts at byte 12 of 28, which leaves 16 bytes for the four words that with_out fills.
TEST(PcmFrame, RecordLayouts) {
  EXPECT_EQ(sizeof(kxpcmd_cfg), 28u);  // seven 32-bit words, the output record last
  EXPECT_EQ(offsetof(kxpcmd_cfg, out), 12u);
  EXPECT_EQ(sizeof(kxpcme_cfg), 12u);
  EXPECT_EQ(offsetof(kxpcmd_hdl, cfg), 4u);
  EXPECT_EQ(offsetof(kxpcme_hdl, cfg), 4u);
  // A size of 3 is possible only with byte alignment, so this record has no tail padding.
  EXPECT_EQ(sizeof(kxpcm_g726_flt), 3u);
  EXPECT_EQ(offsetof(kxpcm_g726_state, a), 32u);
}

// Both configurations are accepted elsewhere in these tests once kxpcm_init has run, so the
// cleared flag alone accounts for the refusals.
TEST(PcmFrame, CreateRefusesBeforeFamilyInit) {
  // The flag is global and outlives this test. The checks below are EXPECT, not ASSERT, so a
  // failure still reaches the line that puts the saved value back.
  const uint32_t saved = kxpcm_inited;
  kxpcm_inited = 0;
  int err = 1;
  kxpcmd_cfg dc = dec_cfg(KXPCM_G711_ALAW);
  kxpcme_cfg ec = enc_cfg(KXPCM_G711_ALAW);
  EXPECT_EQ(kxpcmd_create(&dc, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  err = 1;
  EXPECT_EQ(kxpcme_create(&ec, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  kxpcm_inited = saved;
}

// Rows with two faults fix the order of the checks. Three output channels together with codec 9
// must give KCMN_ERR_ARG, so the output channel count is judged before the codec lookup, which
// alone would give KCMN_ERR_CONFIG. Likewise out_bytes 2 on two-channel G.726 gives
// KCMN_ERR_CONFIG, so the output record is judged before the coded channels.
TEST(PcmFrame, DecoderCreateChecksInOrder) {
  const kxpcmd_cfg a = dec_cfg(KXPCM_G711_ALAW);
  const CreateCase cases[] = {
      {"valid A-law", a, 0},
      {"valid mu-law, planar stereo", with_out(dec_cfg(KXPCM_G711_MLAW), 0, 2, 0, 0), 0},
      {"out_channels 3", with_out(a, 1, 3, 0, 0), KCMN_ERR_ARG},
      {"layout 2", with_out(a, 2, 0, 0, 0), KCMN_ERR_ARG},
      {"out_channels checked before the codec", with_out(dec_cfg(9), 1, 3, 0, 0), KCMN_ERR_ARG},
      {"codec 0", dec_cfg(0), KCMN_ERR_CONFIG},
      {"codec 9", dec_cfg(9), KCMN_ERR_CONFIG},
      {"codec 0xFFFFFFFF", dec_cfg(0xFFFFFFFFu), KCMN_ERR_CONFIG},
      {"out_bytes 2", with_out(a, 1, 0, 2, 0), KCMN_ERR_CONFIG},
      {"reserved 1", with_out(a, 1, 0, 0, 1), KCMN_ERR_CONFIG},
      {"reserved checked before out_bytes", with_out(a, 1, 0, 2, 1), KCMN_ERR_CONFIG},
      {"G.726 16k", dec_cfg(KXPCM_G726_16K), 0},
      {"G.726 40k, planar stereo", with_out(dec_cfg(KXPCM_G726_40K), 0, 2, 0, 0), 0},
      {"G.726 two coded channels", dec_cfg(KXPCM_G726_32K, 2), KCMN_ERR_ARG},
      {"G.726 out_bytes before channels", with_out(dec_cfg(KXPCM_G726_32K, 2), 1, 0, 2, 0), KCMN_ERR_CONFIG},
      {"IMA stereo", dec_cfg(KXPCM_ADPCM_IMA, 2, 512), 0},
      {"IMA three channels", dec_cfg(KXPCM_ADPCM_IMA, 3, 512), KCMN_ERR_ARG},
      {"IMA no channels", dec_cfg(KXPCM_ADPCM_IMA, 0, 512), KCMN_ERR_ARG},
      {"IMA block size 0", dec_cfg(KXPCM_ADPCM_IMA, 1, 0), KCMN_ERR_ARG},
      {"IMA channels before block size", dec_cfg(KXPCM_ADPCM_IMA, 3, 0), KCMN_ERR_ARG},
      {"MS mono", dec_cfg(KXPCM_ADPCM_MS, 1, 256), 0},
      {"MS block size 0", dec_cfg(KXPCM_ADPCM_MS, 2, 0), KCMN_ERR_ARG},
      {"MS three channels", dec_cfg(KXPCM_ADPCM_MS, 3, 256), KCMN_ERR_ARG},
      {"MS out_bytes", with_out(dec_cfg(KXPCM_ADPCM_MS, 1, 256), 1, 0, 2, 0), KCMN_ERR_CONFIG},
  };
  // Needed before any create: with kxpcm_inited at 0 even a valid configuration is refused.
  kxpcm_init();
  for (const auto &c : cases) {
    // A marker that differs from success, so a create that returned without writing err would fail
    // the rows that want 0 too.
    int err = 99;
    kxpcmd_hdl *h = kxpcmd_create(&c.cfg, &err);
    EXPECT_EQ(err, c.want) << c.what;
    if (c.want == 0) {
      // ASSERT because the lines below read through h.
      ASSERT_NE(h, nullptr) << c.what;
      EXPECT_EQ(h->tag, KCMN_TAG_PCMD);
      EXPECT_EQ(h->self, h);
      // The handle must hold the configuration unchanged. Comparing raw bytes works because the
      // record is seven 32-bit words with no padding between them.
      EXPECT_EQ(std::memcmp(&h->cfg, &c.cfg, sizeof c.cfg), 0) << c.what;
      // Pointer equality: the handle refers to the very descriptor the search returns, not to a
      // copy.
      EXPECT_EQ(h->desc, kxpcmd_search_decoders(static_cast<int32_t>(c.cfg.codec_id)));
    } else {
      EXPECT_EQ(h, nullptr) << c.what;
    }
    // For a refused row h is null, which delete has to accept.
    kxpcmd_delete(h);
    // err is optional
    kxpcmd_hdl *h2 = kxpcmd_create(&c.cfg, nullptr);
    EXPECT_EQ(h2 != nullptr, c.want == 0) << c.what;
    kxpcmd_delete(h2);
  }
  int err = 99;
  EXPECT_EQ(kxpcmd_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_ARG);
}

// The encoder side reports a bad channel count as KCMN_ERR_CONFIG, where the decoder gives
// KCMN_ERR_ARG: compare the rows for three-channel IMA in both tables. The G.711 encoder accepts
// even 7 channels at create.
TEST(PcmFrame, EncoderCreateChecks) {
  struct Case {
    const char *what;
    kxpcme_cfg cfg;
    int want;
  };
  kxpcme_cfg reserved = enc_cfg(KXPCM_G711_MLAW);
  reserved.reserved = 1;
  const Case cases[] = {
      {"A-law", enc_cfg(KXPCM_G711_ALAW), 0},
      {"mu-law, channel count not read", enc_cfg(KXPCM_G711_MLAW, 7), 0},
      {"no Microsoft ADPCM encoder", enc_cfg(KXPCM_ADPCM_MS), KCMN_ERR_CONFIG},
      {"codec 0", enc_cfg(0), KCMN_ERR_CONFIG},
      {"reserved 1", reserved, KCMN_ERR_CONFIG},
      {"G.726 24k", enc_cfg(KXPCM_G726_24K), 0},
      {"G.726 stereo", enc_cfg(KXPCM_G726_24K, 2), KCMN_ERR_CONFIG},
      {"G.726 no channels", enc_cfg(KXPCM_G726_40K, 0), KCMN_ERR_CONFIG},
      {"IMA mono", enc_cfg(KXPCM_ADPCM_IMA, 1), 0},
      {"IMA stereo", enc_cfg(KXPCM_ADPCM_IMA, 2), 0},
      {"IMA three channels", enc_cfg(KXPCM_ADPCM_IMA, 3), KCMN_ERR_CONFIG},
  };
  kxpcm_init();
  for (const auto &c : cases) {
    int err = 99;
    kxpcme_hdl *h = kxpcme_create(&c.cfg, &err);
    EXPECT_EQ(err, c.want) << c.what;
    EXPECT_EQ(h != nullptr, c.want == 0) << c.what;
    if (h) {
      EXPECT_EQ(h->tag, KCMN_TAG_PCME);
      EXPECT_EQ(h->self, h);
    }
    kxpcme_delete(h);
  }
  // Create's refusal of this codec matches the search, which finds no descriptor for it.
  EXPECT_EQ(kxpcme_search_encoders(KXPCM_ADPCM_MS), nullptr);
  int err = 99;
  EXPECT_EQ(kxpcme_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_ARG);
}

// Two classes of refusal: a bad handle or a null record pointer gives KCMN_ERR_ARG, while a record
// that is present but has no data or no positive size gives KCMN_ERR_SYNTAX. In both, the consumed
// count and the output record must stay as they were.
TEST(PcmFrame, DecodeArgumentChecks) {
  DecHandle d(dec_cfg(KXPCM_G711_ALAW));
  EncHandle e(enc_cfg(KXPCM_G711_ALAW));
  ASSERT_NE(d.h, nullptr);
  ASSERT_NE(e.h, nullptr);
  uint8_t byte = 0xD5;
  int16_t pcm[4] = {};
  kcmn_bs_in in{};
  in.data = &byte;
  in.size = 1;
  // Each bad record is a copy of the good one with a single field changed, so the refusal can be
  // traced to that field.
  kcmn_bs_in empty = in;
  empty.size = 0;
  kcmn_bs_in negative = in;
  negative.size = -1;
  kcmn_bs_in nodata = in;
  nodata.data = nullptr;
  kcmn_pcm_out out{};
  out.buf[0] = pcm;
  uint32_t used = 77;
  // A live handle of the wrong kind. Decode has to notice this from the handle itself, since the
  // cast removes any help from the type system.
  auto *foreign = reinterpret_cast<kxpcmd_hdl *>(e.h);
  struct Case {
    const char *what;
    kxpcmd_hdl *h;
    const kcmn_bs_in *in;
    kcmn_pcm_out *out;
    uint32_t *used;
    int want;
  };
  const Case cases[] = {
      {"null handle", nullptr, &in, &out, &used, KCMN_ERR_ARG},
      {"encoder handle", foreign, &in, &out, &used, KCMN_ERR_ARG},
      {"null input record", d.h, nullptr, &out, &used, KCMN_ERR_ARG},
      {"null output record", d.h, &in, nullptr, &used, KCMN_ERR_ARG},
      {"null consumed", d.h, &in, &out, nullptr, KCMN_ERR_ARG},
      {"no data", d.h, &nodata, &out, &used, KCMN_ERR_SYNTAX},
      {"size 0", d.h, &empty, &out, &used, KCMN_ERR_SYNTAX},
      {"negative size", d.h, &negative, &out, &used, KCMN_ERR_SYNTAX},
  };
  for (const auto &c : cases) {
    // Taken from out, not from c.out, which is null in one row.
    kcmn_pcm_out before = out;
    EXPECT_EQ(kxpcmd_decode(c.h, c.in, c.out, c.used), c.want) << c.what;
    EXPECT_EQ(used, 77u) << c.what;
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0) << c.what;
  }
  // The same records and handle now succeed, which shows that the refusals came from the altered
  // arguments and did no lasting harm to the handle.
  EXPECT_EQ(kxpcmd_decode(d.h, &in, &out, &used), 0);
  EXPECT_EQ(used, 1u);
  // A-law inverts alternate bits: 0xD5 ^ 0x55 = 0x80, that is positive, segment 0, step 0, whose
  // midpoint on the 16-bit scale is 8.
  EXPECT_EQ(pcm[0], 8);
}

// Mirrors the decode checks. A missing output buffer, zero capacity and missing samples count as
// KCMN_ERR_SYNTAX, and the written count keeps its 77 on each refusal.
TEST(PcmFrame, EncodeArgumentChecks) {
  DecHandle d(dec_cfg(KXPCM_G711_ALAW));
  EncHandle e(enc_cfg(KXPCM_G711_MLAW));
  ASSERT_NE(e.h, nullptr);
  int16_t pcm[2] = {0, 0};
  uint8_t bytes[4] = {};
  kcmn_pcm_out in{};
  in.count[0] = 2;
  in.buf[0] = pcm;
  kcmn_pcm_out nobuf = in;
  nobuf.buf[0] = nullptr;
  kcmn_bs_in out{};
  out.data = bytes;
  out.size = 4;
  kcmn_bs_in empty = out;
  empty.size = 0;
  kcmn_bs_in nodata = out;
  nodata.data = nullptr;
  uint32_t written = 77;
  auto *foreign = reinterpret_cast<kxpcme_hdl *>(d.h);
  struct Case {
    const char *what;
    kxpcme_hdl *h;
    const kcmn_pcm_out *in;
    const kcmn_bs_in *out;
    uint32_t *written;
    int want;
  };
  const Case cases[] = {
      {"null handle", nullptr, &in, &out, &written, KCMN_ERR_ARG},
      {"decoder handle", foreign, &in, &out, &written, KCMN_ERR_ARG},
      {"null input record", e.h, nullptr, &out, &written, KCMN_ERR_ARG},
      {"null output record", e.h, &in, nullptr, &written, KCMN_ERR_ARG},
      {"null written", e.h, &in, &out, nullptr, KCMN_ERR_ARG},
      {"no output bytes", e.h, &in, &nodata, &written, KCMN_ERR_SYNTAX},
      {"capacity 0", e.h, &in, &empty, &written, KCMN_ERR_SYNTAX},
      {"samples missing", e.h, &nobuf, &out, &written, KCMN_ERR_SYNTAX},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kxpcme_encode(c.h, c.in, c.out, c.written), c.want) << c.what;
    EXPECT_EQ(written, 77u) << c.what;
  }
  EXPECT_EQ(kxpcme_encode(e.h, &in, &out, &written), 0);
  // Two samples give two bytes, one per sample, although the capacity is 4.
  EXPECT_EQ(written, 2u);
  // Sample 0 is positive, segment 0, step 0 in mu-law, and the code is sent with all bits
  // inverted: 0x00 becomes 0xFF.
  EXPECT_EQ(bytes[0], 0xFF);
}

// Reset must report success for these codecs too, so a caller can reset a decoder without asking
// which codec it runs.
TEST(PcmFrame, ResetWithoutStateIsANoOp) {
  for (const kxpcmd_cfg &c : {dec_cfg(KXPCM_G711_ALAW), dec_cfg(KXPCM_ADPCM_IMA, 1, 64), dec_cfg(KXPCM_ADPCM_MS, 2, 64)}) {
    DecHandle d(c);
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(kxpcmd_reset(d.h), 0) << c.codec_id;
  }
}

TEST(PcmFrame, ResetAndDeleteOnForeignHandles) {
  DecHandle d(dec_cfg(KXPCM_G711_MLAW));
  EncHandle e(enc_cfg(KXPCM_G711_MLAW));
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(kxpcmd_reset(nullptr), KCMN_ERR_ARG);
  EXPECT_EQ(kxpcmd_reset(reinterpret_cast<kxpcmd_hdl *>(e.h)), KCMN_ERR_ARG);
  EXPECT_EQ(kxpcmd_reset(d.h), 0);  // G.711 keeps no state
  kxpcmd_delete(nullptr);
  kxpcme_delete(nullptr);
  // Ownership stays with the matching kind: a delete through the wrong type must leave the handle
  // alive.
  kxpcmd_delete(reinterpret_cast<kxpcmd_hdl *>(e.h));  // tags differ: ignored
  kxpcme_delete(reinterpret_cast<kxpcme_hdl *>(d.h));
  // Delete returns nothing, so the intact tags and the two coding calls below serve as the
  // evidence that neither handle was released.
  EXPECT_EQ(e.h->tag, KCMN_TAG_PCME);
  EXPECT_EQ(d.h->tag, KCMN_TAG_PCMD);
  EXPECT_EQ(decode(d.h, {0xFF}).rc, 0);  // both still usable
  EXPECT_EQ(encode(e.h, {0}, 1).rc, 0);
}

// Bits come out least significant first, so bytes 0x34 0x12 read as 0x1234 in one go, or as 0x4
// and then 0x123. 0xFFFFFFFF reports the end.
TEST(PcmByteReader, Cases) {
  const uint8_t two[] = {0x34, 0x12};
  kxpcmd_bs r;
  kxpcmd_bs_init(&r, two, 2);
  EXPECT_EQ(r.start, two);
  // last points at the final byte itself, not one past it.
  EXPECT_EQ(r.last, two + 1);
  EXPECT_EQ(r.size, 2);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 16), 0x1234u);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 1), 0xFFFFFFFFu);

  kxpcmd_bs_init(&r, two, 2);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 4), 0x4u);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 12), 0x123u);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 4), 0xFFFFFFFFu);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 4), 0xFFFFFFFFu);  // stays at the end

  // Reads across the 4-byte loads keep the order of the stream; 32-bit reads
  // take the whole cache.
  const uint8_t six[] = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
  kxpcmd_bs_init(&r, six, 6);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 32), 0x12345678u);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 16), 0xABCDu);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 1), 0xFFFFFFFFu);
  kxpcmd_bs_init(&r, six, 6);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 24), 0x345678u);
  // The 24-bit read left 0x12 in the cache. It becomes the low byte, and 0xCD from the next load
  // goes above it.
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 16), 0xCD12u);
  // With no byte left to load, a read longer than the cache reports the end.
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 16), 0xFFFFFFFFu);
  // The data ends inside the read: missing high bits are 0, then the end.
  kxpcmd_bs_init(&r, six, 6);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 32), 0x12345678u);
  // Here two bytes were still waiting to be loaded, so the read succeeds with 0x0000ABCD, unlike
  // the 16-bit read above.
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 32), 0xABCDu);
  EXPECT_EQ(kxpcmd_bs_read_le32(&r, 1), 0xFFFFFFFFu);
}

// A partly filled byte is kept right-aligned and moves up as codes arrive: 101 is stored as 0x05,
// then five ones make 10111111, 0xBF.
TEST(PcmByteWriter, MsbFirst) {
  uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  kxpcme_bs w;
  kxpcme_bs_init(&w, buf, 4);
  // Init clears the first byte, so old buffer content cannot mix with the first code.
  EXPECT_EQ(buf[0], 0);
  kxpcme_bs_write_be8(&w, 5, 3);
  EXPECT_EQ(buf[0], 0x05);
  EXPECT_EQ(w.free_bits, 5);
  kxpcme_bs_write_be8(&w, 0x1F, 5);
  EXPECT_EQ(buf[0], 0xBF);
  EXPECT_EQ(w.cur, buf + 1);
  EXPECT_EQ(w.free_bits, 8);
  // A code crossing a byte: the rest starts the next byte, replacing its content.
  kxpcme_bs_write_be8(&w, 0x15, 5);  // 10101
  kxpcme_bs_write_be8(&w, 0x13, 5);  // 10011: 3 bits finish byte 1, 2 start byte 2
  // 10101 followed by the top three bits of 10011 is 10101100, 0xAC; the remaining 11 is 0x03 in
  // the next byte, with 6 bits free.
  EXPECT_EQ(buf[1], 0xAC);
  EXPECT_EQ(buf[2], 0x03);
  EXPECT_EQ(w.free_bits, 6);
}

// Here later codes go into higher bits: 0x3 fills the low half and 0xA the high half, giving 0xA3.
TEST(PcmByteWriter, LsbFirst) {
  uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
  kxpcme_bs w;
  kxpcme_bs_init(&w, buf, 3);
  kxpcme_bs_write_le8(&w, 0x3, 4);
  kxpcme_bs_write_le8(&w, 0xA, 4);
  EXPECT_EQ(buf[0], 0xA3);
  EXPECT_EQ(buf[1], 0x00);  // cleared for the next ORs
  kxpcme_bs_write_le32(&w, 0xBEEF, 16);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[2], 0xBE);
  // Moving to a new byte normally clears it. After the last one that must be skipped, because the
  // write would land outside the buffer.
  EXPECT_EQ(w.cur, buf + 3);  // at the capacity: nothing past it was cleared
  uint8_t odd[3] = {0xEE, 0xEE, 0xEE};
  kxpcme_bs_init(&w, odd, 3);
  kxpcme_bs_write_le8(&w, 0x5, 3);
  kxpcme_bs_write_le32(&w, 0x1FF, 9);  // spans into the second byte
  // The low five ones of 0x1FF go above 101, giving 11111101 = 0xFD; the other four ones become
  // 0x0F in the next byte, with 4 bits free.
  EXPECT_EQ(odd[0], 0xFD);
  EXPECT_EQ(odd[1], 0x0F);
  EXPECT_EQ(w.free_bits, 4);
}
