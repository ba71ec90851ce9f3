// WMA Lossless streams decoded by olmk-decode must equal ffmpeg's decoder
// sample for sample; damaged files and random packets must never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/configs.h"

namespace {

using wma_test::lossless_cfg;

std::string tool() { return OLMK_DECODE_TOOL; }

std::vector<uint8_t> decode_ours(const std::string &in, const std::string &tag, const std::string &extra = "") {
  const std::string out = olmk_test::work_path(tag + ".ours.raw");
  std::remove(out.c_str());
  olmk_test::run("'" + tool() + "' '" + in + "' '" + out + "' --raw " + extra + " 2>/dev/null");
  return olmk_test::read_bytes(out);
}

std::vector<uint8_t> decode_ffmpeg(const std::string &in, const std::string &tag) {
  const std::string out = olmk_test::make_stream(
      tag + ".ref.raw", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + in + "' -f s16le {out}");
  return out.empty() ? std::vector<uint8_t>() : olmk_test::read_bytes(out);
}

TEST(WmaLossless, BitExactAgainstFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *file;
    size_t min_bytes;
    bool silent;
  };
  const Case cases[] = {{"wma/taglib_lossless.wma", 600000, false}, {"wma/quodlibet_silence-3.wma", 600000, true}};
  for (const Case &c : cases) {
    const std::string in = olmk_test::testdata(c.file);
    const auto ref = decode_ffmpeg(in, std::string("wmall_") + (c.silent ? "silence" : "taglib"));
    const auto ours = decode_ours(in, std::string("wmall_") + (c.silent ? "silence" : "taglib"));
    ASSERT_GE(ref.size(), c.min_bytes) << c.file;
    ASSERT_EQ(ours.size(), ref.size()) << c.file;
    size_t first = ref.size();
    for (size_t i = 0; i < ref.size(); ++i)
      if (ours[i] != ref[i]) {
        first = i;
        break;
      }
    EXPECT_EQ(first, ref.size()) << c.file << ": first differing byte";
    bool any = false;
    for (uint8_t b : ours) any = any || b != 0;
    EXPECT_EQ(any, !c.silent) << c.file;
  }
}

// The output layouts and widths carry the same samples: 24-bit output is
// the 16-bit stream shifted up by 8, planar output interleaves to the same.
TEST(WmaLossless, OutputLayoutsAndWidths) {
  const std::string in = olmk_test::testdata("wma/taglib_lossless.wma");
  const auto s16 = decode_ours(in, "wmall_fmt16");
  const auto s24 = decode_ours(in, "wmall_fmt24", "--bytes 3");
  const auto p16 = decode_ours(in, "wmall_fmtp16", "--planar");
  const auto p24 = decode_ours(in, "wmall_fmtp24", "--planar --bytes 3");
  ASSERT_GT(s16.size(), 600000u);
  ASSERT_EQ(s24.size(), s16.size() / 2 * 3);
  for (size_t i = 0, j = 0; i < s16.size(); i += 2, j += 3) {
    ASSERT_EQ(s24[j], 0) << j;
    ASSERT_EQ(s24[j + 1], s16[i]) << j;
    ASSERT_EQ(s24[j + 2], s16[i + 1]) << j;
  }
  EXPECT_EQ(p16, s16);
  EXPECT_EQ(p24, s24);
}

TEST(WmaLossless, DamagedFilesDoNotCrash) {
  const std::string src = olmk_test::testdata("wma/taglib_lossless.wma");
  const auto orig = olmk_test::read_bytes(src);
  ASSERT_GT(orig.size(), 60000u);
  for (int v = 0; v < 6; ++v) {
    std::vector<uint8_t> bytes = orig;
    const auto noise = olmk_test::random_bytes(bytes.size(), 901u + static_cast<uint32_t>(v));
    if (v < 3) {
      for (size_t i = 6000; i < bytes.size(); i += 53 + 211 * v) bytes[i] ^= static_cast<uint8_t>(1u << (noise[i] & 7));
    } else if (v == 3) {
      for (size_t i = bytes.size() / 3; i < bytes.size(); ++i) bytes[i] = noise[i];
    } else {
      bytes.resize(bytes.size() * static_cast<size_t>(v) / 7);
    }
    const std::string path = olmk_test::work_path("wmall_damaged_" + std::to_string(v) + ".wma");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string log = path + ".log";
    const int rc = olmk_test::run("'" + tool() + "' '" + path + "' '" + path + ".raw' --raw --keep-going >'" + log + "' 2>&1");
    EXPECT_TRUE(rc == 0 || rc == 1) << path << " status " << rc;  // 1: damage reported
    const auto text = olmk_test::read_bytes(log);
    const std::string t(text.begin(), text.end());
    EXPECT_EQ(t.find("Sanitizer"), std::string::npos) << t;
    EXPECT_EQ(t.find("runtime error"), std::string::npos) << t;
  }
}


// The WMA packets of the two sample files: every ASF packet of 13406 bytes
// carries one payload of a whole WMA packet at byte 27.
std::vector<std::vector<uint8_t>> wma_packets(const std::string &file) {
  const auto f = olmk_test::read_bytes(olmk_test::testdata(file));
  std::vector<std::vector<uint8_t>> pkts;
  if (f.size() < 30) return pkts;
  size_t hsize = 0;
  for (int i = 7; i >= 0; --i) hsize = (hsize << 8) | f[16 + static_cast<size_t>(i)];
  for (size_t p = hsize + 50; p + 13406 <= f.size(); p += 13406) {
    const uint8_t *w = f.data() + p + 27;
    if (f[p] != 0x82 || (w[0] >> 4) != (pkts.size() & 15)) break;
    pkts.emplace_back(w, w + 13375);
  }
  return pkts;
}

struct ApiRun {
  std::vector<uint8_t> pcm;
  size_t consumed = 0, fed = 0;
  bool ok = true;
};

// Feeds packets as a player does: each call gets the rest of the current
// packet and the caller advances by the bytes consumed.
void feed(kwmad_hdl *h, std::vector<uint8_t> pkt, ApiRun &run) {
  std::vector<uint8_t> buf(KWMAD_MAX_BYTES * 2);
  kcmn_pcm_out out{};
  out.buf[0] = buf.data();
  size_t pos = 0;
  run.fed += pkt.size();
  for (int calls = 0; pos < pkt.size() && calls < 400; ++calls) {
    kcmn_bs_in in{};
    in.data = pkt.data() + pos;
    in.size = static_cast<int32_t>(pkt.size() - pos);
    kcmn_frame_info info{};
    if (kwmad_decode(h, &in, &out, &info) != 0 || info.consumed > static_cast<uint32_t>(in.size) || out.count[0] > 2048) {
      run.ok = false;
      return;
    }
    pos += info.consumed;
    run.consumed += info.consumed;
    if (info.has_output) run.pcm.insert(run.pcm.end(), buf.begin(), buf.begin() + out.bytes[0]);
  }
}

TEST(WmaLossless, ApiPacketByPacket) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const auto pkts = wma_packets("wma/taglib_lossless.wma");
  ASSERT_EQ(pkts.size(), 7u);
  const auto ref = decode_ffmpeg(olmk_test::testdata("wma/taglib_lossless.wma"), "wmall_taglib");
  const kwmad_cfg cfg = lossless_cfg();
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  ApiRun run;
  for (const auto &p : pkts) feed(h, p, run);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.consumed, run.fed);
  EXPECT_EQ(run.pcm, ref);
  // After a reset in mid-stream the decoder picks up at the next frame that
  // starts in a packet and, once the predictors are reset by the stream,
  // ends on the same samples as an uninterrupted decode.
  ASSERT_EQ(kwmad_reset(h), 0);
  ApiRun tail;
  for (size_t k = 4; k < pkts.size(); ++k) feed(h, pkts[k], tail);
  EXPECT_TRUE(tail.ok);
  ASSERT_GT(tail.pcm.size(), 4 * 4096u);
  const size_t cmp = 4 * 4096;
  EXPECT_TRUE(std::equal(tail.pcm.end() - static_cast<long>(cmp), tail.pcm.end(), ref.end() - static_cast<long>(cmp)));
  kwmad_delete(h);
}

// Bit flips and truncated packets of a real stream, under the sanitizers:
// every call succeeds, the input is consumed exactly, no call overflows.
TEST(WmaLossless, DamagedPacketsThroughTheApi) {
  const auto pkts = wma_packets("wma/taglib_lossless.wma");
  ASSERT_EQ(pkts.size(), 7u);
  const kwmad_cfg cfg = lossless_cfg();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    ApiRun run;
    for (size_t k = 0; k < pkts.size(); ++k) {
      auto p = pkts[k];
      const auto noise = olmk_test::random_bytes(p.size(), seed * 31u + static_cast<uint32_t>(k));
      const size_t step = 40 + 997 * (seed % 5);
      for (size_t i = (seed % 3) * 7; i < p.size(); i += step + noise[i]) p[i] ^= static_cast<uint8_t>(1u << (noise[i] & 7));
      if (seed % 4 == 0 && k == 3) p.resize(p.size() / 3);
      feed(h, p, run);
      if (seed % 6 == 0 && k == 2) kwmad_reset(h);
    }
    EXPECT_TRUE(run.ok) << "seed " << seed;
    EXPECT_EQ(run.consumed, run.fed) << "seed " << seed;
    kwmad_delete(h);
  }
}

// Random packets, and random packets behind a plausible header word: every
// call returns 0 and consumes at most what it was given, and the decoder
// never delivers more than one frame per call.
TEST(WmaLossless, RandomPacketsAreSurvived) {
  const kwmad_cfg cfg = lossless_cfg();
  int32_t err = -1;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, 0);
  std::vector<uint8_t> pcm(KWMAD_MAX_BYTES * 2);
  kcmn_pcm_out out{};
  out.buf[0] = pcm.data();
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    auto pkt = olmk_test::random_bytes(cfg.block_align, seed);
    if (seed % 2) {
      pkt[0] = static_cast<uint8_t>((seed & 15u) << 4 | 0x08u);  // sequence, frame start
      pkt[1] = pkt[2] = 0;
    }
    if (seed % 7 == 0) kwmad_reset(h);
    size_t pos = 0;
    for (int calls = 0; pos < pkt.size() && calls < 64; ++calls) {
      kcmn_bs_in in{};
      in.data = pkt.data() + pos;
      in.size = static_cast<int32_t>(pkt.size() - pos);
      kcmn_frame_info info{};
      ASSERT_EQ(kwmad_decode(h, &in, &out, &info), 0);
      ASSERT_LE(info.consumed, static_cast<uint32_t>(in.size));
      ASSERT_LE(out.count[0], 2048u);
      pos += info.consumed;
    }
    EXPECT_EQ(pos, pkt.size()) << "seed " << seed;
  }
  kwmad_delete(h);
}

TEST(WmaLossless, CreateAndCallChecks) {
  kwmad_cfg cfg = lossless_cfg();
  int32_t err = -1;
  // Options this decoder does not know are refused; bit 12 (packet headers
  // 11 bits longer) is read by the shared packet reader and accepted.
  for (uint32_t bit : {9u, 10u, 11u, 12u, 14u, 15u}) {
    SCOPED_TRACE(bit);
    cfg.enc_options = 0x1A1u | (1u << bit);
    kwmad_hdl *o = kwmad_create(&cfg, &err);
    EXPECT_EQ(o != nullptr, bit == 12);
    kwmad_delete(o);
  }
  cfg = lossless_cfg();
  cfg.out_channels = 1;  // down-mix not built for lossless streams
  EXPECT_EQ(kwmad_create(&cfg, nullptr), nullptr);
  cfg = lossless_cfg();
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> pcm(KWMAD_MAX_BYTES);
  kcmn_pcm_out out{};
  out.buf[0] = pcm.data();
  kcmn_frame_info info{};
  EXPECT_EQ(kwmad_decode(h, nullptr, &out, &info), -4);
  kcmn_bs_in in{};
  in.size = 84546;
  EXPECT_EQ(kwmad_decode(h, &in, &out, &info), -4);
  in.size = 0;
  EXPECT_EQ(kwmad_decode(h, &in, &out, &info), KCMN_ERR_SYNTAX);  // no packet, nothing pending
  EXPECT_EQ(info.has_output, 0u);
  EXPECT_EQ(kwmad_reset(h), 0);
  kwmad_delete(h);
}

}  // namespace
