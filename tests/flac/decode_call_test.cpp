// The decode call as a caller sees it: statuses, bytes consumed, refusals,
// and the guards against frames that do not fit what the caller was told.
#include <cstring>
#include <memory>

#include "common/codec_frame.h"
#include "bits.h"
#include "flac/flac_internal.h"
#include "flac_util.h"
#include "support/test_support.h"

namespace {

// A short real stream: stereo 16-bit music, 1152-sample frames.
std::vector<uint8_t> small_stream() {
  const std::string script = olmk_test::source_dir() + "/tests/oracle/flac/make_stream.py";
  const std::string src = olmk_test::testdata("flac/subset_01_-_blocksize_4096.flac");
  const std::string p = olmk_test::make_stream(
      "call_small.flac", "python3 '" + script + "' '" + src + "' {out} --channels 2 --bits 16 --seconds 0.2 -- -b 1152");
  return p.empty() ? std::vector<uint8_t>{} : olmk_test::read_bytes(p);
}

struct Call {
  int32_t rc;
  kflacd_frame_info info;
};

struct Decoder {
  kflacd_hdl *h = nullptr;
  std::vector<uint8_t> pcm = std::vector<uint8_t>(65536 * 2 * 3 + 16, 0xAB);
  kcmn_pcm_out out{};
  explicit Decoder(kcmn_cfg cfg = {1, 0, 0, 0}) {
    kflac_init();
    int32_t err = 1;
    h = kflacd_create(&cfg, &err);
    EXPECT_EQ(err, 0);
    for (auto &b : out.buf) b = pcm.data();
  }
  ~Decoder() { kflacd_delete(h); }
  Call call(const std::vector<uint8_t> &bytes, bool with_out = true) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    kcmn_bs_in in{};
    in.data = data.get();
    in.size = static_cast<int32_t>(bytes.size());
    Call c{};
    std::memset(&c.info, 0x5A, sizeof c.info);
    c.rc = kflacd_decode(h, &in, with_out ? &out : nullptr, &c.info);
    return c;
  }
};

size_t metadata_length(const std::vector<uint8_t> &f) {
  size_t p = 4;
  for (;;) {
    const bool last = f[p] & 0x80;
    p += 4 + ((f[p + 1] << 16) | (f[p + 2] << 8) | f[p + 3]);
    if (last) return p;
  }
}

// Length of the frame at `at`, found by decoding it alone.
size_t frame_length(const std::vector<uint8_t> &f, size_t at) {
  Decoder d;
  d.call(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(metadata_length(f))), false);
  const Call c = d.call(std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.end()));
  EXPECT_EQ(c.rc, 0);
  return c.info.consumed;
}

TEST(DecodeCall, StatusesAndBytesConsumed) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  const size_t meta = metadata_length(f);
  Decoder d;
  Call c = d.call(f, false);  // metadata only
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.status, 1u);
  EXPECT_EQ(c.info.has_frame, 0u);
  EXPECT_EQ(c.info.consumed, meta);
  EXPECT_EQ(c.info.channels, 0u);

  c = d.call(f);  // metadata and the first frame
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.status, 2u);
  EXPECT_EQ(c.info.has_frame, 0u);
  const size_t first = frame_length(f, meta);
  EXPECT_EQ(c.info.consumed, meta + first);
  EXPECT_EQ(d.out.count[0], 2u * 1152);
  EXPECT_EQ(d.out.bytes[0], 4u * 1152);
  EXPECT_EQ(d.out.interleaved, 1u);
  EXPECT_EQ(c.info.channels, 2u);
  EXPECT_EQ(c.info.bits, 16u);
  EXPECT_EQ(c.info.sample_rate, 44100u);

  c = d.call(std::vector<uint8_t>(f.begin() + static_cast<long>(meta + first), f.end()));  // frames only
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.status, 0u);
  EXPECT_EQ(c.info.has_frame, 1u);
  EXPECT_EQ(c.info.frame_number, 1u);

  c = d.call(std::vector<uint8_t>(100, 0x11));  // no sync anywhere
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.info.status, 10u);
  EXPECT_EQ(c.info.consumed, 100u);

  std::vector<uint8_t> bad(f.begin() + static_cast<long>(meta), f.end());
  bad[4] ^= 0x01;  // the frame number: the CRC-8 no longer matches
  c = d.call(bad);
  EXPECT_EQ(c.rc, KCMN_ERR_CORRUPT);
  EXPECT_EQ(c.info.status, 10u);
  EXPECT_EQ(c.info.consumed, 0u);
}

TEST(DecodeCall, HandlesAndArguments) {
  kflac_init();
  kflacd_delete(nullptr);
  uint32_t foreign[64] = {0x12345678};
  kflacd_delete(reinterpret_cast<kflacd_hdl *>(foreign));
  kcmn_bs_in in{};
  kflacd_frame_info info{};
  EXPECT_EQ(kflacd_decode(nullptr, &in, nullptr, &info), KCMN_ERR_ARG);
  EXPECT_EQ(kflacd_decode(reinterpret_cast<kflacd_hdl *>(foreign), &in, nullptr, &info), KCMN_ERR_ARG);
  Decoder d;
  info.status = 77;
  EXPECT_EQ(kflacd_decode(d.h, &in, nullptr, &info), KCMN_ERR_SYNTAX);  // no data
  EXPECT_EQ(info.status, 77u);
  EXPECT_EQ(kflacd_reset(d.h), 0);
}

TEST(Create, RefusesBeforeInitAndConfigurationsWithoutWriter) {
  const uint32_t saved = kflac_inited;
  kflac_inited = 0;
  int32_t err = 0;
  kcmn_cfg ok{1, 0, 0, 0};
  EXPECT_EQ(kflacd_create(&ok, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  kflac_inited = saved;
  kflac_init();
  const kcmn_cfg refused[] = {
      {1, 0, 0, 1},  // reserved word
      {1, 3, 0, 0},  // beyond the tables
      {1, 0, 3, 0},
      {1, 0, 1, 0},  // 1-byte output: no writer at all
      {1, 1, 0, 0},  // interleaved mono output: no writer
      {0, 2, 2, 0},  // planar 16-bit stereo: no writer
  };
  for (const kcmn_cfg &c : refused) {
    err = 0;
    EXPECT_EQ(kflacd_create(&c, &err), nullptr);
    EXPECT_EQ(err, KCMN_ERR_CONFIG);
  }
  const kcmn_cfg accepted[] = {{0, 1, 0, 0}, {0, 0, 2, 0}, {7, 2, 2, 0}, {0, 0, 0, 0}};
  for (const kcmn_cfg &c : accepted) {
    kflacd_hdl *h = kflacd_create(&c, &err);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(kflacd_platform_init(h), 0);
    kflacd_delete(h);
  }
}

TEST(DecodeCall, StreamWithoutWriterReportsAnError) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  Decoder d(kcmn_cfg{0, 0, 2, 0});  // planar 16-bit exists for six and eight channels only
  const Call c = d.call(f);
  EXPECT_EQ(c.rc, KCMN_ERR_UNSUPPORTED);
  EXPECT_EQ(c.info.consumed, 0u);
  EXPECT_EQ(d.pcm[0], 0xAB);  // nothing written
}

// Frames beyond what STREAMINFO declared would overrun buffers the caller
// sized from it.
TEST(DecodeCall, FrameLargerThanStreaminfoIsRefused) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  struct Patch {
    const char *what;
    void (*apply)(uint8_t *streaminfo);
  } patches[] = {
      {"block", [](uint8_t *b) { b[0] = b[2] = 0x02, b[1] = b[3] = 0x00; }},  // max block 512
      {"channels", [](uint8_t *b) { b[12] &= 0xF1; }},                        // mono
      {"bits", [](uint8_t *b) { b[12] &= 0xFE, b[13] = (b[13] & 0x0F) | (11 << 4); }},  // 12 bits
  };
  for (const Patch &p : patches) {
    SCOPED_TRACE(p.what);
    std::vector<uint8_t> g = f;
    p.apply(g.data() + 8);
    const flac_test::Decoded d = flac_test::decode_file(g, kcmn_cfg{1, 0, 0, 0});
    EXPECT_EQ(d.first_error, KCMN_ERR_CORRUPT);
    EXPECT_EQ(d.frames, 0);
  }
}

// Every cut of a frame is reported, never decoded into samples; the input
// block is exactly as long as the cut, so a read past it is caught.
TEST(DecodeCall, FrameCutShortIsReported) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  const size_t meta = metadata_length(f);
  const size_t len = frame_length(f, meta);
  Decoder d;
  d.call(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(meta)), false);
  for (size_t cut = 1; cut < len; ++cut) {
    const Call c = d.call(std::vector<uint8_t>(f.begin() + static_cast<long>(meta),
                                               f.begin() + static_cast<long>(meta + cut)));
    if (cut < 6) {
      EXPECT_TRUE(c.rc == 0 && c.info.status == 10u) << cut;  // too short to hold a header
    } else {
      EXPECT_LT(c.rc, 0) << "cut at " << cut << " of " << len;
      EXPECT_EQ(c.info.consumed, 0u);
    }
  }
}

// Vector kernels may run whole vectors past the block's last sample; the
// sanitizer build sees any buffer that lacks the room.
TEST(DecodeCall, ChannelBuffersHoldPaddingBehindTheBlock) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  Decoder d;
  ASSERT_EQ(d.call(f).rc, 0);
  ASSERT_EQ(d.h->alloc_channels, 2);
  ASSERT_GE(d.h->alloc_block, 1152);
  for (int c = 0; c < 2; ++c) {
    volatile int32_t *x = d.h->ch[c];
    x[d.h->alloc_block + olmk::flac::kBufferPad - 1] = 0;
  }
  EXPECT_EQ(d.h->ch[2], nullptr);
}

TEST(StreamInfoCall, FromStreaminfoOrFirstFrame) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(f.data());
  in.size = static_cast<int32_t>(f.size());
  kflacd_stream_info si{};
  ASSERT_EQ(kflacd_info(nullptr, &in, &si), 0);
  EXPECT_EQ(si.source, 1u);
  EXPECT_EQ(si.channels, 2u);
  EXPECT_EQ(si.bits, 16u);
  EXPECT_EQ(si.sample_rate, 44100u);
  const size_t meta = metadata_length(f);
  in.data += meta;
  in.size -= static_cast<int32_t>(meta);
  ASSERT_EQ(kflacd_info(nullptr, &in, &si), 0);
  EXPECT_EQ(si.source, 0u);
  EXPECT_EQ(si.channels, 2u);
  std::vector<uint8_t> junk(64, 0x22);
  in.data = junk.data();
  in.size = 64;
  EXPECT_EQ(kflacd_info(nullptr, &in, &si), KCMN_ERR_NO_SYNC);
  EXPECT_EQ(si.source, 10u);
}

// A block of 0 samples (STREAMINFO saying so) or of 65536 (the frame's
// 16-bit field at its top) cannot exist: the stream is corrupt, nothing ran
// out of memory. (Block size code 0 is reserved and never taken as a sync.)
TEST(DecodeCall, BlockSizesZeroAnd65536AreCorrupt) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  std::vector<uint8_t> g = f;
  g[8] = g[9] = g[10] = g[11] = 0;  // STREAMINFO minimum and maximum block size 0
  EXPECT_EQ(Decoder().call(g).rc, KCMN_ERR_SYNTAX);
  std::vector<uint8_t> h = flac_test::frame_header(7, 9, 1, 4, 0, {0xFF, 0xFF});
  h.resize(h.size() + 64, 0);
  Decoder d;
  const Call c = d.call(h);
  EXPECT_EQ(c.rc, KCMN_ERR_SYNTAX);
  EXPECT_EQ(c.info.consumed, 0u);
}

// A missing output buffer is refused before anything is written through it.
TEST(DecodeCall, MissingOutputBufferIsRefused) {
  const std::vector<uint8_t> f = small_stream();
  ASSERT_FALSE(f.empty());
  const struct {
    kcmn_cfg cfg;
    int slot;
  } cases[] = {{{1, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 1}, {{0, 2, 0, 0}, 1}};
  for (const auto &k : cases) {
    Decoder d(k.cfg);
    d.out.buf[k.slot] = nullptr;
    const Call c = d.call(f);
    EXPECT_EQ(c.rc, KCMN_ERR_ARG) << k.slot;
    EXPECT_EQ(c.info.consumed, 0u);
    d.out.buf[k.slot] = d.pcm.data();
    EXPECT_EQ(d.call(f).rc, 0);
  }
}

}  // namespace
