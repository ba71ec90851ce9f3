// The high-rate sub-frame decoder: order of the stages, resumption inside a
// channel's coefficients, uncoded sub-frames, the LFE cut-off, the inverse
// transform's scale and the refusal of what this decoder does not build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"
#include "wma/pro_encoder.h"

namespace {

using namespace olmk::wma;
using namespace pro_test;

// Carries settings from a test into the fake stages below and brings back what they saw. A test
// sets coded, lfe_cut and header_sets_buffer_length before the first run, because hdr and weight
// read them while the decoder is running.
struct Log {
  std::vector<std::string> calls;
  // Starts true and is only ever lowered, so it proves nothing unless the call list also shows
  // that weight ran on the LFE channel.
  bool lfe_clear_at_weighting = true;
  std::vector<uint32_t> coded{1, 1, 1};
  int32_t lfe_cut = 0;
  bool header_sets_buffer_length = true;
};
// The stage signatures leave no room for a test's own pointer, so the fakes reach their log
// through this global. Decoder sets and clears it, so only one Decoder may be alive at a time.
Log *g_log = nullptr;

int32_t hdr(DecCtx *ctx, Hdl *) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  g_log->calls.push_back("hdr");
  o->sfrm_channels = 3;
  for (int i = 0; i < 3; ++i) {
    o->sfrm_ch_idx[i] = static_cast<int16_t>(i);
    o->pc[i].coded = g_log->coded[static_cast<size_t>(i)];
  }
  p->first_coef = 0;
  // Zero leaves the length unset, so the decoder has to bound its clearing by the transform length
  // instead.
  p->coef_buf_len = g_log->header_sets_buffer_length ? o->pc[0].xform_len : 0;
  return 0;
}
int32_t xform(DecCtx *) { return g_log->calls.push_back("xform"), 0; }
int32_t mct(AudObj *, int32_t pass) { return g_log->calls.push_back("mct" + std::to_string(pass)), 0; }
int32_t weight(AudObj *o, PcInfo *pc, uint8_t) {
  const int32_t ch = static_cast<int32_t>(pc - o->pc);
  g_log->calls.push_back("weight" + std::to_string(ch));
  // Checked at the moment of the call, not after the run, so a cut-off applied after weighting
  // would be caught.
  if (ch == o->pro->lfe)
    for (int32_t k = g_log->lfe_cut; k < pc->xform_len; ++k)
      if (pc->coef[k] != 0) g_log->lfe_clear_at_weighting = false;
  return 0;
}
int32_t psq(AudObj *, int32_t) { return g_log->calls.push_back("psq"), 0; }
int32_t psc(AudObj *, int32_t s, int32_t a, int32_t b) {
  return g_log->calls.push_back("psc" + std::to_string(s) + "," + std::to_string(a) + "," + std::to_string(b)), 0;
}
int32_t post(AudObj *) { return g_log->calls.push_back("post"), 0; }

struct Decoder {
  DecCtx ctx{};
  AudObj o{};
  PcInfo pc[3]{};
  std::vector<int32_t> coef[3];
  kwmad_cfg cfg{};
  Log log;

  explicit Decoder(int size) {
    g_log = &log;
    o.version = 3;
    o.channels = 3;
    o.channel_mask = 0x7;
    o.sample_rate = 44100;
    o.frame = 2048;
    o.dbl_frame = 4096;
    o.size_count = 1;
    o.pc = pc;
    o.ctx = &ctx;
    o.sfrm_size = size;
    o.valid_bits = 16;
    ctx.obj = &o;
    // The stage table and the reader live in o.pro, so they can be filled in only after this call.
    EXPECT_EQ(pro_setup(&o, cfg), 0);
    for (int i = 0; i < 3; ++i) {
      // A non-zero fill makes it visible whether a buffer was cleared, overwritten or left alone.
      coef[i].assign(static_cast<size_t>(size), 77);
      pc[i].coef = coef[i].data();
      pc[i].sfrm_size = static_cast<int16_t>(size);
      pc[i].xform_len = static_cast<int16_t>(size);
      pc[i].coded_count = size;
    }
    o.pro->core = CoreV3Stages{hdr, xform, mct, weight, psq, psc, post, nullptr};
    o.pro->reader = &ctx.pkt.r;
  }
  ~Decoder() {
    pro_teardown(&o);
    g_log = nullptr;
  }
  int32_t run() { return kwmadp_dec_sfrm_highrate(&ctx, nullptr); }
};

TEST(WmaProSubframe, ResumesInsideTheThirdChannel) {
  const int size = 256;
  Decoder d(size);
  d.o.pro->lfe = 1;
  d.o.pro->cur_lfe_cut = 20;
  d.log.lfe_cut = 20;
  d.log.header_sets_buffer_length = false;  // the transform length bounds the clearing
  Encoder e;
  std::vector<int32_t> want[3];
  int bits_before_third = 0;
  for (int i = 0; i < 3; ++i) {
    want[i] = random_coefs(size, 40 + static_cast<uint32_t>(i));
    if (i == 2) bits_before_third = e.w.used;
    e.encode(want[i], false, 0, 8);
  }
  e.w.put(0, 32);
  // The byte count ends 41 to 48 bits into the third channel, depending on how its start falls
  // within a byte. The first two channels are therefore complete and the third runs dry.
  kcmn_bsr_init(&d.ctx.pkt.r, e.w.bytes.data(), bits_before_third / 8 + 6, nullptr);
  ASSERT_EQ(d.run(), kErrOnHold);
  EXPECT_EQ(d.ctx.sfrm_state, 1);
  EXPECT_EQ(d.ctx.ch_loop, 2);
  EXPECT_EQ(d.coef[0], want[0]);
  EXPECT_EQ(d.coef[1], want[1]);
  // The field last points at the final readable byte. Moving only this pointer supplies the
  // remaining data and keeps the reader's position, as a following packet would.
  d.ctx.pkt.r.last = e.w.bytes.data() + e.w.bytes.size() - 1;
  ASSERT_EQ(d.run(), 0);
  EXPECT_EQ(d.ctx.sfrm_state, 8);
  // Each channel leaves through the inverse DCT-IV at the scale 2/size (Q30).
  for (int i = 0; i < 3; ++i) {
    std::vector<int32_t> t = want[i];
    if (i == 1)
      for (int k = 20; k < size; ++k) t[static_cast<size_t>(k)] = 0;  // the LFE channel's cut-off
    // For size 256 this is 2 * 4194304 = 8388608, which is 2/256 in Q30. The division is exact
    // because the sizes used are powers of two.
    kwmad_audct4(t.data(), 2 * ((1 << 30) / size), nullptr, size);
    EXPECT_EQ(d.coef[i], t) << i;
  }
  // A single "hdr" shows that the resumed run did not parse the header a second time.
  const std::vector<std::string> order = {"hdr", "xform", "mct1", "mct0", "weight0", "weight1", "weight2"};
  EXPECT_EQ(d.log.calls, order);
  EXPECT_TRUE(d.log.lfe_clear_at_weighting);
  EXPECT_EQ(d.run(), 0);  // done stays done
  EXPECT_EQ(d.log.calls.size(), order.size());
}

TEST(WmaProSubframe, UncodedChannelsAreClearedAndNotTransformed) {
  Decoder d(128);
  d.log.coded = {0, 0, 0};
  // Even with headroom scaling on, no psq, psc or post call is expected when no channel is coded.
  d.o.pro->headroom_on = 1;
  const uint8_t none[8] = {};
  kcmn_bsr_init(&d.ctx.pkt.r, none, 8, nullptr);
  ASSERT_EQ(d.run(), 0);
  const std::vector<std::string> order = {"hdr", "xform", "mct1", "mct0"};
  EXPECT_EQ(d.log.calls, order);
  for (const auto &c : d.coef) EXPECT_EQ(c, std::vector<int32_t>(128, 0));
}

TEST(WmaProSubframe, HeadroomScalingBracketsTheSpectralStages) {
  Decoder d(64);
  d.log.coded = {1, 0, 0};
  d.o.pro->headroom_on = 1;
  d.o.pro->pre_shift = 3;
  Encoder e;
  e.encode(std::vector<int32_t>(64, 1), false, 0, 6);
  e.w.put(0, 32);
  kcmn_bsr_init(&d.ctx.pkt.r, e.w.bytes.data(), static_cast<int32_t>(e.w.bytes.size()), nullptr);
  ASSERT_EQ(d.run(), 0);
  // With pre_shift 3 the first scaling call gets 3 and the two later ones get 29, which is 32 - 3.
  // Weighting is still called for all three channels though only channel 0 is coded.
  const std::vector<std::string> order = {"hdr", "psq", "xform", "psc3,0,1", "mct1", "mct0", "psc29,1,0",
                                          "weight0", "weight1", "weight2", "psc29,0,0", "post"};
  EXPECT_EQ(d.log.calls, order);
  // The fake stages leave the coefficients alone, so the inverse transform is the only change to
  // expect.
  std::vector<int32_t> t(64, 1);
  kwmad_audct4(t.data(), 2 * ((1 << 30) / 64), nullptr, 64);
  EXPECT_EQ(d.coef[0], t);
}

TEST(WmaProSubframe, RefusesWhatIsNotBuilt) {
  {
    Decoder d(64);
    d.o.pro->core.inv_mct = nullptr;
    d.log.coded = {0, 0, 0};
    EXPECT_EQ(d.run(), kErrNotSupported);
  }
  {
    Decoder d(64);
    d.o.pro->reduced_rate = 1;
    // A lambda without captures converts to the plain function pointer the table holds. Calling
    // hdr first keeps the normal set-up and changes just one condition.
    d.o.pro->core.vld_hdr_sfrm = [](DecCtx *ctx, Hdl *h) {
      hdr(ctx, h);
      ctx->obj->pro->lossless_mode = 1;
      return 0;
    };
    EXPECT_EQ(d.run(), kErrNotSupported);  // a reduced rate without the shared residue buffer
    EXPECT_EQ(d.ctx.sfrm_state, 0);
  }
  {
    Decoder d(64);
    d.o.pro->core.vld_hdr_sfrm = [](DecCtx *ctx, Hdl *h) {
      hdr(ctx, h);
      // The stream has channels 0 to 2, so index 5 would reach past the end of the pc array.
      ctx->obj->sfrm_ch_idx[1] = 5;  // not a channel of the stream
      return 0;
    };
    EXPECT_EQ(d.run(), kErrBrokenFrame);
  }
}

// A mixed-lossless sub-frame header with raw samples.
int32_t raw_lossless_hdr(DecCtx *ctx, Hdl *h) {
  hdr(ctx, h);
  ctx->obj->pro->lossless_mode = 1;
  ctx->obj->ll->raw_pcm = 1;
  ctx->obj->ll->pred_flag = 0;
  return 0;
}

TEST(WmaProSubframe, MixedLosslessRawSamplesAcrossPackets) {
  const int size = 32;
  Decoder d(size);
  d.log.coded = {1, 0, 1};
  d.o.pro->core.vld_hdr_sfrm = raw_lossless_hdr;
  BitWriter w;
  std::vector<int32_t> want[3];
  for (int ch : {0, 2}) {
    for (int i = 0; i < size; ++i) {
      const int32_t v = (i * 977 + ch * 3001) % 65536 - 32768;
      // The mask keeps the low 16 bits of the two's complement. For channel 2, sample 0, v is 6002
      // - 32768 = -26766, written as 38770 and expected back as -26766 * 32 = -856512.
      w.put(static_cast<uint32_t>(v) & 0xFFFFu, 16);
      want[ch].push_back(v * 32);  // headroom 5
    }
  }
  // The uncoded channel takes no bits from the stream and must come out as zeros.
  want[1].assign(size, 0);
  w.put(0, 32);
  // The reader starts with one byte and gains one per hold, so decoding is interrupted at many
  // points, including between the two bytes of a sample.
  kcmn_bsr_init(&d.ctx.pkt.r, w.bytes.data(), 1, nullptr);
  int32_t r, calls = 0;
  while ((r = d.run()) == kErrOnHold) {
    d.ctx.pkt.r.last += 1;
    ++calls;
  }
  ASSERT_EQ(r, 0);
  // Two coded channels of 32 samples at 16 bits fill 128 bytes, so well over 64 holds are needed.
  EXPECT_GT(calls, 2 * size);
  EXPECT_EQ(d.ctx.sfrm_state, 8);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(d.coef[ch], want[ch]) << ch;
  EXPECT_EQ(d.log.calls, std::vector<std::string>{"hdr"});  // no spectral stage
}

TEST(WmaProSubframe, MixedLosslessAtReducedRateSharesTheResidues) {
  // Half rate: a sub-frame of 32 coded samples, transform length 16. The
  // samples go to the shared buffer; each channel takes the mean of each
  // pair, so that it plays the whole sub-frame at half the rate.
  const int size = 32, half = 16;
  Decoder d(size);
  d.o.pro->reduced_rate = 1;
  d.o.pro->rate_shift = 1;
  // Without this buffer a reduced-rate lossless sub-frame is refused with kErrNotSupported.
  ASSERT_EQ(pro_alloc_shared_residue(&d.o), 0);
  for (auto &pc : d.pc) pc.xform_len = half;
  d.log.coded = {1, 0, 1};
  d.o.pro->core.vld_hdr_sfrm = raw_lossless_hdr;
  BitWriter w;
  std::vector<int32_t> want[3];
  // Only the first 16 entries of each channel may be written, so the upper half must keep the 77
  // fill, also in the uncoded channel.
  for (int ch = 0; ch < 3; ++ch) want[ch].assign(size, 77);
  for (int ch : {0, 2}) {
    int32_t prev = 0;
    for (int i = 0; i < size; ++i) {
      const int32_t v = (i * 541 + ch * 77) % 65536 - 32768;
      w.put(static_cast<uint32_t>(v) & 0xFFFFu, 16);
      // The mean rounds down, also below zero. In channel 0 the first pair is -32768 and -32227,
      // whose mean -32497.5 becomes -32498, then -1039936 after the factor 32.
      if (i % 2) want[ch][static_cast<size_t>(i / 2)] = static_cast<int32_t>(std::floor((prev + v) / 2.0)) * 32;
      prev = v;
    }
  }
  for (int i = 0; i < half; ++i) want[1][static_cast<size_t>(i)] = 0;
  w.put(0, 32);
  kcmn_bsr_init(&d.ctx.pkt.r, w.bytes.data(), static_cast<int32_t>(w.bytes.size()), nullptr);
  ASSERT_EQ(d.run(), 0);
  EXPECT_EQ(d.ctx.sfrm_state, 8);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(d.coef[ch], want[ch]) << ch;
}

TEST(WmaProSubframe, DamagedAndRandomBitsEndWithACode) {
  const int size = 512;
  Encoder e;
  for (int i = 0; i < 3; ++i) e.encode(random_coefs(size, 60 + static_cast<uint32_t>(i)), false, 0, 9);
  for (uint32_t seed = 0; seed < 120; ++seed) {
    std::vector<uint8_t> bits = e.w.bytes;
    std::mt19937 rng(seed);
    // Odd seeds flip up to four bits of a valid stream, which gets past the early checks more
    // often. Even seeds use 64 to 663 random bytes.
    if (seed % 2) {
      for (int k = 0; k < 4; ++k) bits[rng() % bits.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    } else {
      bits = olmk_test::random_bytes(64 + rng() % 600, seed);
    }
    Decoder d(size);
    kcmn_bsr_init(&d.ctx.pkt.r, bits.data(), 1, nullptr);
    int32_t r;
    while ((r = d.run()) == kErrOnHold && d.ctx.pkt.r.last < bits.data() + bits.size() - 1) d.ctx.pkt.r.last += 1;
    // A hold is a valid end here, since damaged data may ask for more bits than the buffer has.
    EXPECT_TRUE(r == 0 || r == kErrOnHold || r == kErrBrokenFrame || r == -5) << r;
    if (r == 0) {
      EXPECT_EQ(d.ctx.sfrm_state, 8);
    }
  }
}

TEST(WmaProSubframe, LayoutSwitch) {
  Decoder d(64);
  ProState *p = d.o.pro;
  p->post_channels = 6;
  p->post_mask = 0x3F;
  kwmadp_save_cur_ch(&d.o);
  EXPECT_EQ(p->saved, 1);
  kwmadp_set_orig_ch(&d.o);
  EXPECT_EQ(d.o.channels, 6);
  EXPECT_EQ(d.o.channel_mask, 0x3Fu);
  kwmadp_restore_cur_ch(&d.o);
  EXPECT_EQ(d.o.channels, 3);
  EXPECT_EQ(d.o.channel_mask, 0x7u);
  EXPECT_EQ(p->saved, 0);
  // This switch happens with nothing saved, so the return to three channels must come from the
  // coded layout and not from a saved one.
  kwmadp_set_orig_ch(&d.o);
  kwmadp_set_coded_ch(&d.o);
  EXPECT_EQ(d.o.channels, 3);
  kwmadp_save_cur_ch(nullptr);  // no object: nothing happens
}

}  // namespace
