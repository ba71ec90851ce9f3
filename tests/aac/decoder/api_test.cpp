// Result codes of create, info, decode, reset and the AudioSpecificConfig,
// as a table of cases, and the frame information on success and failure.
#include <cstring>
#include <functional>

#include "aac/aac_util.h"
#include "common/codec_frame.h"

namespace {

using namespace aac_test;

// Encodes a 96k test stream with `ch` channels at 44100 Hz and splits it into its access units and
// AudioSpecificConfig. A failed split is only recorded with EXPECT, because gtest's ASSERT macros
// need a void function, so the caller still gets the Adts back.
Adts stream(int ch) {
  Adts a;
  const std::string s = make_aac("aac_api_" + std::to_string(ch) + "ch.aac", ch, 44100, "96k", kNoTools);
  EXPECT_TRUE(split_adts(olmk_test::read_bytes(s), a));
  return a;
}

// Output side of a decode call. `out.buf[0]` points into `buf`, so a copied Io would still write
// to the buffer of its source. `fi` is cleared only here, which lets `frame_count` run on when one
// Io serves several calls.
struct Io {
  std::vector<uint8_t> buf = std::vector<uint8_t>(8 * 2048 * 3);
  kcmn_pcm_out out;
  kcmn_frame_info fi;
  Io() {
    std::memset(&out, 0, sizeof out);
    std::memset(&fi, 0, sizeof fi);
    out.buf[0] = buf.data();
  }
};

// Wraps one access unit for kaacd_decode and passes `io.fi` on as the caller left it, so values
// seeded before the call can be checked after it.
int decode(kaacd_hdl *h, const std::vector<uint8_t> &au, Io &io) {
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = const_cast<uint8_t *>(au.data());
  in.size = static_cast<int32_t>(au.size());
  return kaacd_decode(h, &in, &io.out, &io.fi);
}

// Initialises the library first, since kaacd_create refuses while `kaac_inited` is 0. The result
// of kaacd_decode_asi is dropped: a refused configuration still yields a handle, and the error has
// to show in the decode that follows.
kaacd_hdl *create(kaacd_cfg c, const std::vector<uint8_t> &asc = {}) {
  kaac_init();
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  if (h && !asc.empty()) kaacd_decode_asi(h, asc.data(), static_cast<uint32_t>(asc.size()));
  return h;
}

TEST(AacApi, CreateResults) {
  kaacd_cfg c = make_cfg(1, 0, 0);
  const uint32_t saved = kaac_inited;
  // Puts the library into its uninitialised state. The old value is restored below, as the flag is
  // global and other tests in the process depend on it.
  kaac_inited = 0;
  int err = 1;
  EXPECT_EQ(kaacd_create(&c, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  // The error pointer is optional; without it a failure shows only as the null handle.
  EXPECT_EQ(kaacd_create(&c, nullptr), nullptr);
  kaac_inited = saved;
  kaac_init();
  c.common.reserved = 1;
  EXPECT_EQ(kaacd_create(&c, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_CONFIG);
  EXPECT_EQ(kaacd_create(&c, nullptr), nullptr);
  EXPECT_EQ(kaacd_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_ARG);
  c.common.reserved = 0;
  kaacd_hdl *h = kaacd_create(&c, &err);
  ASSERT_NE(h, nullptr);
  // Success overwrites the code left by the failed calls with 0.
  EXPECT_EQ(err, 0);
  kaacd_delete(h);
  kaacd_delete(nullptr);
}

// Every entry point but delete refuses a missing or foreign handle first.
TEST(AacApi, ForeignHandlesAreRefused) {
  // A zeroed block of 4096 words whose first word carries another codec's tag, so the handle is
  // readable memory but of the wrong kind.
  std::vector<uint32_t> foreign(4096, 0);
  foreign[0] = KCMN_TAG_FLCD;
  auto *f = reinterpret_cast<kaacd_hdl *>(foreign.data());
  uint8_t au[8] = {0xE0};
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = au;
  in.size = 1;
  Io io;
  kaacd_stream_info si;
  for (kaacd_hdl *h : {static_cast<kaacd_hdl *>(nullptr), f}) {
    EXPECT_EQ(kaacd_decode(h, &in, &io.out, &io.fi), KCMN_ERR_ARG);
    EXPECT_EQ(kaacd_info(h, &in, &si), KCMN_ERR_ARG);
    EXPECT_EQ(kaacd_decode_asi(h, au, 2), KCMN_ERR_ARG);
    EXPECT_EQ(kaacd_reset(h), KCMN_ERR_ARG);
    // Delete returns no code, so its refusal is checked by the tag surviving the loop. Were it to
    // free the block, the vector would free it a second time.
    kaacd_delete(h);
  }
  EXPECT_EQ(foreign[0], KCMN_TAG_FLCD);
}

// Table of configurations and access units with the result of the first decode.
TEST(AacApi, DecodeResults) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts st = stream(2);
  // A unit from inside the stream: each case decodes it on a new handle with no earlier frame.
  const std::vector<uint8_t> good = st.units[5];
  struct Case {
    const char *what;
    kaacd_cfg cfg;
    std::vector<uint8_t> asc;
    std::vector<uint8_t> au;
    int expect;
  };
  auto cfg = [](uint32_t layout, uint32_t mode, uint32_t fmt, uint32_t sbr = 0) {
    kaacd_cfg c = make_cfg(layout, mode, fmt);
    c.sbr_mode = sbr;
    return c;
  };
  // The first five bits of an AudioSpecificConfig are the object type: 0x0A is 00001 010, type 1,
  // 0x1A gives 3 and 0x32 gives 6. In 0x12 0x14 the type is 2, then come rate index 4, two
  // channels and a set frameLengthFlag, which selects 960 samples. An access unit of 0xE0 starts
  // with 111, the END element.
  const std::vector<Case> cases = {
      {"good stereo unit", cfg(1, 0, 0), st.asc, good, 0},
      {"SBR mode 2", cfg(1, 0, 0, 2), st.asc, good, KCMN_ERR_UNSUPPORTED},
      {"sample format 4", cfg(1, 0, 4), st.asc, good, KCMN_ERR_CONFIG},
      {"output channel mode 3", cfg(1, 3, 0), st.asc, good, KCMN_ERR_CONFIG},
      {"empty access unit", cfg(1, 0, 0), st.asc, {}, KCMN_ERR_TRUNCATED},
      {"only END", cfg(1, 0, 0), st.asc, {0xE0}, KCMN_ERR_SYNTAX},
      {"object type 1 (Main)", cfg(1, 0, 0), {0x0A, 0x10}, good, KCMN_ERR_UNSUPPORTED},
      {"object type 3 (SSR)", cfg(1, 0, 0), {0x1A, 0x10}, good, KCMN_ERR_UNSUPPORTED},
      {"object type 6", cfg(1, 0, 0), {0x32, 0x10}, good, KCMN_ERR_UNSUPPORTED},
      {"960-sample LC frames", cfg(1, 0, 0), {0x12, 0x14}, good, KCMN_ERR_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    kaacd_hdl *h = create(c.cfg, c.asc);
    ASSERT_NE(h, nullptr) << c.what;
    Io io;
    // Non-zero seeds tell an untouched field from a written one: success must count 41 up to 42,
    // failure must leave 41, and `reserved` must keep its value in both cases.
    io.fi.frame_count = 41;
    io.fi.reserved = 0xABCD;
    EXPECT_EQ(decode(h, c.au, io), c.expect) << c.what;
    if (c.expect == 0) {
      EXPECT_EQ(io.fi.has_output, 1u);
      EXPECT_EQ(io.fi.consumed, c.au.size());
      EXPECT_EQ(io.fi.frame_count, 42u);
      EXPECT_EQ(io.fi.channels, 2u);
      EXPECT_EQ(io.fi.bits, 16u);
      EXPECT_EQ(io.fi.sample_rate, 44100u);
    } else {
      EXPECT_EQ(io.fi.frame_count, 41u) << c.what << ": no frame information on failure";
      EXPECT_EQ(io.fi.has_output, 0u) << c.what;
    }
    EXPECT_EQ(io.fi.reserved, 0xABCDu) << c.what;
    kaacd_delete(h);
  }
}

// The first frame fixes the channel count; a frame with another count fails,
// also after reset, and the stream goes on afterwards.
TEST(AacApi, ChannelCountIsLocked) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts st = stream(2), mo = stream(1);
  kaacd_hdl *h = create(make_cfg(1, 0, 0), st.asc);
  ASSERT_NE(h, nullptr);
  Io io;
  EXPECT_EQ(decode(h, st.units[0], io), 0);
  // The refusal must not disturb the locked count, which the stereo decode at the end relies on.
  EXPECT_EQ(decode(h, mo.units[1], io), KCMN_ERR_SYNTAX);
  EXPECT_EQ(kaacd_reset(h), 0);
  EXPECT_EQ(decode(h, mo.units[2], io), KCMN_ERR_SYNTAX);
  EXPECT_EQ(decode(h, st.units[1], io), 0);
  kaacd_delete(h);
}

TEST(AacApi, InfoReportsTheStream) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts st = stream(2), mo = stream(1);
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  kaacd_stream_info si;
  // No AudioSpecificConfig and no rate: refused.
  kaacd_hdl *h = create(make_cfg(1, 0, 0));
  in.data = const_cast<uint8_t *>(st.units[3].data());
  in.size = static_cast<int32_t>(st.units[3].size());
  EXPECT_EQ(kaacd_info(h, &in, &si), KCMN_ERR_CONFIG);
  kaacd_delete(h);
  for (const Adts *a : {&st, &mo}) {
    h = create(make_cfg(1, 0, 0), a->asc);
    for (int k = 0; k < 2; ++k) {  // a second query sees the same stream
      in.data = const_cast<uint8_t *>(a->units[3].data());
      in.size = static_cast<int32_t>(a->units[3].size());
      // Filled with ones so that a field the query leaves unwritten cannot pass, above all the two
      // that are expected to be 0.
      std::memset(&si, 0xFF, sizeof si);
      ASSERT_EQ(kaacd_info(h, &in, &si), 0);
      EXPECT_EQ(si.channels, a == &st ? 2u : 1u);
      EXPECT_EQ(si.sample_rate, 44100u);
      EXPECT_EQ(si.sbr_found, 0u);
      EXPECT_EQ(si.ps_found, 0u);
    }
    // Decoding after info and reset works from the next unit on.
    EXPECT_EQ(kaacd_reset(h), 0);
    Io io;
    EXPECT_EQ(decode(h, a->units[4], io), 0);
    kaacd_delete(h);
  }
  // ER BSAC reports the configured values without parsing.
  kaacd_cfg c = make_cfg(1, 0, 0);
  // `in` still holds the mono 44100 Hz unit from the loop, so two channels and 32000 Hz can only
  // come from the configuration.
  c.bsac = 1;
  c.channels = 2;
  c.sample_rate = 32000;
  h = create(c);
  ASSERT_EQ(kaacd_info(h, &in, &si), 0);
  EXPECT_EQ(si.channels, 2u);
  EXPECT_EQ(si.sample_rate, 32000u);
  kaacd_delete(h);
}

// A stream without AudioSpecificConfig decodes at the configured rate.
TEST(AacApi, RawBlocksWithoutAudioSpecificConfig) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Adts st = stream(2);
  kaacd_cfg c = make_cfg(1, 0, 0);
  c.sample_rate = 44100;
  c.channels = 2;
  kaac_init();
  // Created without the helper and without kaacd_decode_asi, so rate and channel count come from
  // `c` alone.
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  ASSERT_NE(h, nullptr);
  Io io;
  // One Io for all ten units: `frame_count` starts at 0 and each decode adds one, giving the 10
  // checked below.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(decode(h, st.units[i], io), 0);
  EXPECT_EQ(io.fi.sample_rate, 44100u);
  EXPECT_EQ(io.fi.frame_count, 10u);
  kaacd_delete(h);
}

}  // namespace
