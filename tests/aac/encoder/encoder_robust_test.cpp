// AAC encoder robustness: extreme input gives blocks that real decoders take,
// and an output buffer too small for the block gives -10 with nothing written
// past its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aac/aac_util.h"
#include "aac/encoder/encoder_util.h"
#include "support/test_support.h"

namespace {

// Returns interleaved samples for the given number of 1024-sample calls. t counts sample instants,
// so the channels of the shaped kinds are equal, while noise draws a new value for each channel. A
// kind that matches no name falls through to the noise.
std::vector<int16_t> synthetic(const std::string &kind, int channels, int calls) {
  std::vector<int16_t> pcm(static_cast<size_t>(calls) * 1024 * static_cast<size_t>(channels));
  std::mt19937 rng(9);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const size_t t = i / static_cast<size_t>(channels);
    if (kind == "nyquist") {
      pcm[i] = (t & 1) ? 32767 : -32768;
    } else if (kind == "dc") {
      // The level jumps between the two extremes after each 4096 instants, so the signal has
      // full-scale steps as well as long flat stretches.
      pcm[i] = (t / 4096) & 1 ? -32768 : 32767;
    } else if (kind == "clicks") {
      // The spacing of 1500 isn't a multiple of 1024, so clicks move through the frame: offset 0
      // in the first, 476 in the second, 952 in the third.
      pcm[i] = t % 1500 == 0 ? 32767 : (t % 1500 == 1 ? -32768 : 0);
    } else {
      pcm[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);  // full-scale white noise
    }
  }
  return pcm;
}

struct Extreme {
  const char *kind;  // synthetic kinds, or signals of make_signal.sh
  int rate, channels, bit_rate;
};

class AacEncoderExtreme : public ::testing::TestWithParam<Extreme> {};

TEST_P(AacEncoderExtreme, BlocksDecodeAndRateHolds) {
  const Extreme &x = GetParam();
  const std::string kind = x.kind;
  std::vector<int16_t> pcm;
  // These kinds come from the external signal generator. The rest are built in memory and run
  // without sox.
  if (kind == "square" || kind == "clipnoise" || kind == "silence") {
    OLMK_REQUIRE_TOOL("sox");
    pcm = aace_test::signal(kind, x.rate, x.channels, 1.0);
  } else {
    pcm = synthetic(kind, x.channels, 24);
  }
  ASSERT_FALSE(pcm.empty());
  const aace_test::Encoded e = aace_test::encode(pcm, x.rate, x.channels, x.bit_rate);
  ASSERT_EQ(e.first_error, 0);
  // The limit is 6144 bits per channel, so a stereo block may take up to 1536 bytes.
  for (const auto &b : e.blocks) EXPECT_LE(b.size() * 8, 6144u * static_cast<unsigned>(x.channels));
  EXPECT_GE(aace_test::lowest_reservoir(e), 0);

  const std::vector<uint8_t> stream = aace_test::adts(e.blocks, x.rate, x.channels);
  aac_test::Adts a;
  ASSERT_TRUE(aac_test::split_adts(stream, a));
  const aac_test::Decoded d = aac_test::decode_all(a, aac_test::make_cfg(1, 0, 0));
  EXPECT_EQ(d.first_error, 0);
  EXPECT_EQ(d.bad_consumed, 0u);
  // Here pcm is counted in bytes, hence the factor 2 for 16-bit samples. The ffmpeg check below
  // counts samples and does without it.
  EXPECT_EQ(d.pcm.size(), e.blocks.size() * 1024 * 2 * static_cast<size_t>(x.channels));

  // The library's own decoder has been checked by now, so a machine without ffmpeg still gets that
  // part of the test.
  if (!olmk_test::have_tool("ffmpeg")) return;
  char name[96];
  std::snprintf(name, sizeof name, "aace_x_%s_%d_%d_%d", x.kind, x.rate, x.channels, x.bit_rate);
  const std::string base = olmk_test::work_path(name);
  FILE *f = std::fopen((base + ".aac").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
  // Closing flushes the buffered bytes, so it must come before ffmpeg opens the file.
  std::fclose(f);
  ASSERT_EQ(olmk_test::run("ffmpeg -hide_banner -loglevel error -nostdin -y -f aac -i '" + base + ".aac' -f s16le '" +
                           base + ".s16' 2> '" + base + ".log'"),
            0);
  EXPECT_TRUE(olmk_test::read_bytes(base + ".log").empty());
  EXPECT_EQ(olmk_test::read_s16le(base + ".s16").size(), e.blocks.size() * 1024 * static_cast<size_t>(x.channels));
}

const Extreme kExtremes[] = {
    {"square", 44100, 2, 320000}, {"square", 8000, 1, 8000},      {"clipnoise", 48000, 2, 320000},
    {"clipnoise", 22050, 1, 16000}, {"silence", 96000, 2, 64000}, {"nyquist", 48000, 1, 288000},
    {"nyquist", 11025, 2, 24000},  {"dc", 32000, 1, 192000},      {"clicks", 44100, 2, 96000},
    {"white", 88200, 1, 320000},   {"white", 8000, 2, 12000},
    // The lowest accepted rates: a frame's share barely covers its fixed fields.
    {"white", 8000, 1, 600},       {"white", 96000, 2, 12600},
};

// Kinds repeat in the table, so rate, channels and bit rate go into the name to keep it unique, as
// the test framework demands.
INSTANTIATE_TEST_SUITE_P(Inputs, AacEncoderExtreme, ::testing::ValuesIn(kExtremes),
                         [](const ::testing::TestParamInfo<Extreme> &i) {
                           return std::string(i.param.kind) + "_" + std::to_string(i.param.rate) + "_" +
                                  std::to_string(i.param.channels) + "_" + std::to_string(i.param.bit_rate);
                         });

// Capacities from nothing to a little less than a loud block: every call
// either returns 0 with a block the decoder takes whole, or -10 with at most
// the capacity written; the bytes behind the capacity are never touched.
TEST(AacEncoderRobust, SmallOutputBuffers) {
  const std::vector<int16_t> pcm = synthetic("white", 2, 12);
  // At 128 kbit/s and 44100 Hz a frame averages 128000 * 1024 / 44100 / 8, about 372 bytes. So 300
  // fails for loud frames, while 1000 leaves ample room.
  for (int cap : {0, 1, 2, 5, 6, 7, 8, 16, 64, 300, 1000, 1400}) {
    kaace_cfg cfg{128000, 44100, 2};
    kaace_hdl *h = kaace_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    kaacd_cfg dcfg = aac_test::make_cfg(1, 0, 0);
    kaac_init();
    kaacd_hdl *dec = kaacd_create(&dcfg, nullptr);
    ASSERT_NE(dec, nullptr);
    const uint8_t asc[2] = {0x12, 0x10};  // LC, 44100 Hz, two channels
    // The blocks are passed on without ADTS headers, so the decoder has to learn the format here
    // before the first one.
    ASSERT_EQ(kaacd_decode_asi(dec, asc, 2), 0);
    std::vector<int16_t> pcm_out(2048 * 8);
    int ok = 0, cut = 0;
    for (int call = 0; call < 12; ++call) {
      // The 32 bytes behind the capacity hold a fixed pattern, so an overrun shows up as a changed
      // byte instead of corrupting the heap.
      std::vector<uint8_t> buf(static_cast<size_t>(cap) + 32, 0xA5);
      kcmn_pcm_out p;
      std::memset(&p, 0, sizeof p);
      // Each call takes 1024 stereo instants, which is 2048 interleaved values. The cast is needed
      // because the input goes through a struct with a non-const pointer.
      p.buf[0] = const_cast<int16_t *>(pcm.data() + 2048 * call);
      kcmn_bs_in o{buf.data(), 0, cap};
      kcmn_frame_info fi;
      std::memset(&fi, 0, sizeof fi);
      const int32_t rc = kaace_encode(h, &p, &o, &fi);
      ASSERT_TRUE(rc == 0 || rc == -10) << rc;
      ASSERT_LE(fi.consumed, static_cast<uint32_t>(cap));
      for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "capacity " << cap;
      if (rc != 0) {
        ++cut;
        // A block that didn't fit never reaches the decoder, yet both handles stay in use. Later
        // blocks must still decode after such a gap.
        continue;
      }
      ++ok;
      // The decoder sees exactly the bytes the encoder reported, so a wrong count shows up as an
      // error or as a different consumed value.
      kcmn_bs_in in{buf.data(), 0, static_cast<int32_t>(fi.consumed)};
      kcmn_pcm_out po;
      std::memset(&po, 0, sizeof po);
      po.buf[0] = pcm_out.data();
      kcmn_frame_info di;
      std::memset(&di, 0, sizeof di);
      EXPECT_EQ(kaacd_decode(dec, &in, &po, &di), 0) << "capacity " << cap << " call " << call;
      EXPECT_EQ(di.consumed, fi.consumed);
    }
    if (cap < 11) {
      EXPECT_EQ(ok, 0) << cap;  // not even a silent stereo block fits
    }
    if (cap >= 1000) {
      EXPECT_EQ(cut, 0);
    }
    if (cap == 300) {
      EXPECT_GT(ok, 0);  // the silent first blocks
      EXPECT_GT(cut, 0);
    }
    kaacd_delete(dec);
    kaace_delete(h);
  }
}

}  // namespace
