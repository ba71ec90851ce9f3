// The contract of the WMA entry points as a host sees it: every failed
// creation says why, decoding answers only the shared result codes, and
// missing output buffers or input are refused before anything is written.
#include <cstring>
#include <limits>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/configs.h"
#include "wma/core/records.h"

namespace {

using wma_test::v2_cfg;
using wma_test::lossless_cfg;

bool shared_code(int32_t rc) { return rc == KCMN_OK || (rc >= KCMN_ERR_MISSING_TABLE && rc < 0); }

struct Call {
  int32_t rc;
  kcmn_frame_info info;
};

Call decode(kwmad_hdl *h, const uint8_t *data, int32_t size, kcmn_pcm_out *out) {
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(data);
  in.size = size;
  Call c{};
  c.rc = kwmad_decode(h, &in, out, &c.info);
  return c;
}

TEST(WmaEntry, EveryFailedCreationSaysWhy) {
  struct Case {
    const char *what;
    void (*edit)(kwmad_cfg &);
    int32_t code;
  };
  const Case cases[] = {
      {"output layout 0 for version 2", [](kwmad_cfg &c) { c.layout = 0; }, KCMN_ERR_CONFIG},
      {"unknown format tag", [](kwmad_cfg &c) { c.format_tag = 0x55; }, KCMN_ERR_CONFIG},
      {"no bit rate", [](kwmad_cfg &c) { c.avg_bytes = 0; }, KCMN_ERR_CONFIG},
      // Passes the checks; the coding parameters find no frame size for it.
      {"one byte per second at 48 kHz", [](kwmad_cfg &c) { c.sample_rate = 48000; c.avg_bytes = 1; }, KCMN_ERR_CONFIG},
      {"lossless option unknown", [](kwmad_cfg &c) { c = lossless_cfg(); c.enc_options |= 0x200; }, KCMN_ERR_CONFIG},
      {"lossless down-mix", [](kwmad_cfg &c) { c = lossless_cfg(); c.out_channels = 1; }, KCMN_ERR_CONFIG},
  };
  for (const Case &k : cases) {
    kwmad_cfg c = v2_cfg();
    k.edit(c);
    int32_t err = 12345;
    EXPECT_EQ(kwmad_create(&c, &err), nullptr) << k.what;
    EXPECT_EQ(err, k.code) << k.what;
    EXPECT_EQ(kwmad_create(&c, nullptr), nullptr) << k.what;
  }
  int32_t err = 12345;
  EXPECT_EQ(kwmad_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, KCMN_ERR_ARG);

  // Before the family is initialised nothing is created, as in every family.
  const kwmad_cfg good = v2_cfg();
  kwma_deinit();
  err = 12345;
  kwmad_hdl *h = kwmad_create(&good, &err);
  kwma_init();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err, KCMN_ERR_UNSUPPORTED);
  kwmad_delete(h);

  // Bits per frame beyond 32 bits (1024 x 524288 x 8): no wrap to "too few".
  kwmad_cfg fast = v2_cfg();
  fast.format_tag = 0x160;
  fast.sample_rate = 22050;
  fast.avg_bytes = 524288;
  for (const kwmad_cfg &c : {v2_cfg(), lossless_cfg(), fast}) {
    err = 12345;
    h = kwmad_create(&c, &err);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(err, KCMN_OK);
    kwmad_delete(h);
  }
}

// A handle stopped by a failure, or one whose records are damaged, answers
// a shared negative code, never the driver's own positive states or failure
// words; after a reset it decodes again.
TEST(WmaEntry, DecodeAnswersOnlySharedCodes) {
  std::vector<uint8_t> pcm(KWMAD_MAX_BYTES);
  kcmn_pcm_out out{};
  out.buf[0] = pcm.data();
  for (const kwmad_cfg &c : {v2_cfg(), lossless_cfg()}) {
    kwmad_hdl *hv = kwmad_create(&c, nullptr);
    ASSERT_NE(hv, nullptr);
    olmk::wma::Hdl *h = reinterpret_cast<olmk::wma::Hdl *>(hv);
    const auto data = olmk_test::random_bytes(c.block_align * 6, c.format_tag);
    for (size_t pos = 0; pos < data.size();) {
      const Call k = decode(hv, data.data() + pos, static_cast<int32_t>(data.size() - pos), &out);
      ASSERT_TRUE(shared_code(k.rc)) << k.rc;
      if (k.rc < 0 || k.info.consumed == 0) break;
      pos += k.info.consumed;
    }
    if (c.format_tag != 0x163) {
      // What the driver leaves behind after a failed frame: stopped until reset.
      h->strm->dec_state_copy = 0;
      EXPECT_EQ(decode(hv, data.data(), static_cast<int32_t>(c.block_align), &out).rc, KCMN_ERR_CORRUPT);
      EXPECT_EQ(decode(hv, data.data(), static_cast<int32_t>(c.block_align), &out).rc, KCMN_ERR_CORRUPT);
      ASSERT_EQ(kwmad_reset(hv), 0);
      EXPECT_EQ(decode(hv, data.data(), static_cast<int32_t>(c.block_align), &out).rc, KCMN_OK);
      const uint32_t feed = h->strm->feed_state;
      h->strm->feed_state = 99;
      EXPECT_EQ(decode(hv, data.data(), static_cast<int32_t>(c.block_align), &out).rc, KCMN_ERR_ARG);
      h->strm->feed_state = feed;
    }
    // A handle whose decoder records are gone.
    olmk::wma::AudObj *obj = h->ctx->obj;
    h->ctx->obj = nullptr;
    const int32_t rc = decode(hv, data.data(), static_cast<int32_t>(c.block_align), &out).rc;
    h->ctx->obj = obj;
    EXPECT_EQ(rc, KCMN_ERR_ARG);
    kwmad_delete(hv);
  }
}

TEST(WmaEntry, MissingOutputBuffersOrInputAreRefused) {
  struct Case {
    const char *what;
    kwmad_cfg cfg;
    int missing;  // output slot left null
  };
  kwmad_cfg planar = lossless_cfg();
  planar.layout = 0;
  const Case cases[] = {{"version 2", v2_cfg(), 0}, {"lossless interleaved", lossless_cfg(), 0},
                        {"lossless planar, second channel", planar, 1}};
  std::vector<std::vector<uint8_t>> pcm(8, std::vector<uint8_t>(KWMAD_MAX_BYTES, 0xA5));
  for (const Case &k : cases) {
    kwmad_hdl *h = kwmad_create(&k.cfg, nullptr);
    ASSERT_NE(h, nullptr) << k.what;
    const auto data = olmk_test::random_bytes(k.cfg.block_align, 7);
    kcmn_pcm_out out{};
    for (int c = 0; c < 8; ++c) out.buf[c] = pcm[static_cast<size_t>(c)].data();
    out.buf[k.missing] = nullptr;
    const Call none = decode(h, data.data(), static_cast<int32_t>(data.size()), &out);
    EXPECT_EQ(none.rc, KCMN_ERR_ARG) << k.what;
    out.buf[k.missing] = pcm[static_cast<size_t>(k.missing)].data();
    // No input, or input of no bytes: nothing to decode.
    EXPECT_EQ(decode(h, nullptr, 0, &out).rc, KCMN_ERR_SYNTAX) << k.what;
    EXPECT_EQ(decode(h, data.data(), 0, &out).rc, KCMN_ERR_SYNTAX) << k.what;
    EXPECT_EQ(decode(h, nullptr, 100, &out).rc, KCMN_ERR_SYNTAX) << k.what;
    // The refused calls left the handle as it was.
    const Call ok = decode(h, data.data(), static_cast<int32_t>(data.size()), &out);
    EXPECT_EQ(ok.rc, KCMN_OK) << k.what;
    EXPECT_LE(ok.info.consumed, data.size()) << k.what;
    kwmad_delete(h);
  }
}

// The exported transform refuses what it cannot scale instead of halving an
// infinite step for ever; a finite step too large for any output bit gives
// zeros without an undefined shift.
TEST(WmaEntry, TransformRefusesScalesWithoutAStep) {
  const uint32_t refused = static_cast<uint32_t>(KCMN_ERR_ARG);
  const auto noise = olmk_test::random_bytes(256, 3);
  std::vector<int32_t> x(256);
  for (size_t i = 0; i < x.size(); ++i) x[i] = (noise[i] - 128) * 65536;
  for (float scale : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()}) {
    std::vector<int32_t> y = x;
    uint32_t orv = 77;
    EXPECT_EQ(kwmad_dct4_std(y.data(), 256, &orv, scale), refused) << scale;
    EXPECT_EQ(orv, 77u);
    EXPECT_EQ(y, x);
  }
  std::vector<int32_t> y = x;
  EXPECT_EQ(kwmad_dct4_std(y.data(), 256, nullptr, 1e30f), 0u);
  EXPECT_EQ(y, std::vector<int32_t>(256, 0));
  for (int32_t n : {0, 32, 100, 4096}) EXPECT_EQ(kwmad_dct4_std(y.data(), n, nullptr, 1.0f), refused) << n;
  EXPECT_EQ(kwmad_dct4_std(nullptr, 256, nullptr, 1.0f), refused);
}

}  // namespace
