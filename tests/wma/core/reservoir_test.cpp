// Version 2 streams with the bit reservoir: the frames of an ffmpeg-made
// stream (one frame per packet, padded) are measured bit-exactly and
// repacked into packets with headers, frames running across packet
// boundaries (spill-over) and several frames per packet. Every frame must
// decode: the samples equal those of the original stream, and ffmpeg reads
// the repacked file to its own samples of the original too.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/asf_writer.h"
#include "wma/core/records.h"
#include "wma/packet_pack.h"

namespace {

using namespace wma_test;

kwmad_cfg config(const Source &s, uint32_t block_align, bool reservoir) {
  const uint8_t *w = s.header.data() + s.format;
  kwmad_cfg c{};
  c.layout = 1;
  c.format_tag = static_cast<uint32_t>(le(w, 2));
  c.channels = static_cast<uint32_t>(le(w + 2, 2));
  c.sample_rate = static_cast<uint32_t>(le(w + 4, 4));
  c.avg_bytes = static_cast<uint32_t>(le(w + 8, 4));
  c.block_align = block_align;
  c.bits = static_cast<uint32_t>(le(w + 14, 2));
  c.enc_options = static_cast<uint32_t>(le(w + 18 + 4, 2)) | (reservoir ? 2u : 0u);
  c.channel_mask = c.channels == 1 ? 4u : 3u;
  return c;
}

// Feeds the packets one call at a time as a framework does; returns the PCM.
std::vector<int16_t> run(const kwmad_cfg &cfg, std::vector<uint8_t> data, int *hdr_width = nullptr) {
  kwma_init();
  int32_t err = 0;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  EXPECT_NE(h, nullptr) << err;
  if (h == nullptr) return {};
  if (hdr_width) *hdr_width = reinterpret_cast<olmk::wma::Hdl *>(h)->ctx->obj->hdr_width;
  std::vector<uint8_t> buf(KWMAD_MAX_BYTES);
  kcmn_pcm_out out{};
  out.buf[0] = buf.data();
  std::vector<int16_t> pcm;
  size_t pos = 0;
  int idle = 0;
  while (pos < data.size() && idle < 4) {
    kcmn_bs_in in{};
    in.data = data.data() + pos;
    in.size = static_cast<int32_t>(std::min<size_t>(data.size() - pos, cfg.block_align - pos % cfg.block_align));
    kcmn_frame_info info{};
    if (kwmad_decode(h, &in, &out, &info) != 0) break;
    if (info.has_output) {
      const int16_t *p = static_cast<const int16_t *>(out.buf[0]);
      pcm.insert(pcm.end(), p, p + out.bytes[0] / 2);
    }
    idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
    pos += info.consumed;
  }
  kwmad_delete(h);
  return pcm;
}

// Bit length of every frame: the shortest prefix of its packet that, with
// every later bit of the packet inverted, still decodes to the same samples.
std::vector<size_t> frame_lengths(const Source &s, const kwmad_cfg &cfg) {
  const size_t ba = s.block_align, frames = s.payload.size() / ba;
  const auto whole = run(cfg, s.payload);
  std::vector<size_t> len(frames);
  for (size_t f = 0; f < frames; ++f) {
    // Samples up to the frame after f show frame f whole.
    const size_t upto = std::min(frames, f + 2);
    std::vector<uint8_t> part(s.payload.begin(), s.payload.begin() + static_cast<long>(upto * ba));
    const auto want = run(cfg, part);
    size_t lo = 1, hi = 8 * ba;  // the answer lies in (lo - 1, hi]
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      std::vector<uint8_t> t = part;
      for (size_t i = mid; i < 8 * ba; ++i) t[f * ba + i / 8] ^= static_cast<uint8_t>(0x80u >> (i % 8));
      if (run(cfg, t) == want) hi = mid;
      else lo = mid + 1;
    }
    len[f] = lo;
  }
  EXPECT_FALSE(whole.empty());
  return len;
}

// Repacks the frames into packets of `ba` bytes with headers.
std::vector<uint8_t> repack(const Source &s, const std::vector<size_t> &len, size_t ba, int hdr_width) {
  Bits all;
  std::vector<size_t> end;
  for (size_t f = 0; f < len.size(); ++f) {
    for (size_t i = 0; i < len[f]; ++i) all.bit(get_bit(s.payload.data() + f * s.block_align, i));
    end.push_back(all.n);
  }
  return pack(all, end, ba, hdr_width);
}

TEST(WmaReservoir, RepackedFramesAllDecode) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  // 32 kHz stereo at 32 kbit/s, as the real file the fault was found on.
  const Source s = source("wmav2", 2, 32000, "32k");
  ASSERT_GT(s.payload.size(), 0u);
  const kwmad_cfg plain = config(s, s.block_align, false);
  const auto want = run(plain, s.payload);
  ASSERT_GT(want.size(), 20000u);
  const auto len = frame_lengths(s, plain);
  // Packets of 0.4, 1.3 and 2.7 average frames: frames spill into the next
  // packet, packets hold several frame ends, packets hold no frame end.
  for (const double k : {0.4, 1.3, 2.7}) {
    const size_t ba = static_cast<size_t>(k * static_cast<double>(s.block_align));
    int hw = 0;
    run(config(s, static_cast<uint32_t>(ba), true), std::vector<uint8_t>(), &hw);
    const auto data = repack(s, len, ba, hw);
    const auto got = run(config(s, static_cast<uint32_t>(ba), true), data);
    EXPECT_EQ(got.size(), want.size()) << k;
    size_t first = 0;
    while (first < std::min(got.size(), want.size()) && got[first] == want[first]) ++first;
    EXPECT_TRUE(got == want) << k << ": first difference at sample " << first / 2;
    // The same file for ffmpeg: header with the new packet size and the
    // reservoir flag, one WMA packet per payload.
    Source r = s;
    r.header[s.format + 12] = static_cast<uint8_t>(ba);
    r.header[s.format + 13] = static_cast<uint8_t>(ba >> 8);
    r.header[s.format + 18 + 4] = static_cast<uint8_t>(r.header[s.format + 18 + 4] | 2u);
    std::vector<std::vector<uint8_t>> pk;
    for (size_t i = 0; i < data.size() / ba; ++i) {
      Packet p;
      p.add(s.stream, static_cast<uint32_t>(i), 0, rep_of(static_cast<uint32_t>(ba)), data.data() + i * ba, ba);
      pk.push_back(p.bytes(ba + 40));
    }
    const std::string path = write_asf(r, "wma_reservoir_" + std::to_string(ba) + ".wma", ba + 40, pk);
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '{in}' -f s16le {out}";
    auto ff = [&](const std::string &in, const std::string &name) {
      std::string c = cmd;
      c.replace(c.find("{in}"), 4, in);
      const std::string o = olmk_test::work_path(name);
      olmk_test::run(c.replace(c.find("{out}"), 5, o) + " 2>/dev/null");
      return olmk_test::read_s16le(o);
    };
    const std::string ours_out = path + ".ours.raw";
    EXPECT_EQ(olmk_test::run("'" OLMK_DECODE_TOOL "' '" + path + "' '" + ours_out + "' --raw 2>/dev/null"), 0) << k;
    EXPECT_TRUE(olmk_test::read_s16le(ours_out) == want) << k;
    // ffmpeg takes a frame that runs over more than two packets for a
    // loss, and counts frames by their ends: it drops the last one.
    if (k < 1) continue;
    const auto ff_plain = ff(s.path, "wma_reservoir_plain.ffmpeg.raw");
    const auto ff_res = ff(path, "wma_reservoir_" + std::to_string(ba) + ".ffmpeg.raw");
    ASSERT_GE(ff_res.size() + 2 * 2048, ff_plain.size()) << k;
    EXPECT_TRUE(std::equal(ff_res.begin(), ff_res.end() - 2 * 2048, ff_plain.begin())) << k;
  }
}

}  // namespace
