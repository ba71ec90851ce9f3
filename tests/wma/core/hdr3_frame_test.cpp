// Version 3 frame headers of a real WMA Pro stream: every frame of the file
// is found through the length prefix of the one before it, and each header
// (tiling, fold-down, dynamic-range byte, skip counts) must parse whole and
// give a tiling that covers the frame. Packets ending inside a header must
// leave it resumable with the same result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/core/records.h"
#include "wma/asf_packets.h"

namespace {

using olmk_test::Asf;
using olmk_test::read_asf;
using olmk::wma::AudObj;
using olmk::wma::DecCtx;

// Bits [from, to) of a packet appended to a byte buffer.
struct BitJoin {
  std::vector<uint8_t> bytes;
  int64_t n = 0;
  void append(const std::vector<uint8_t> &src, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((src[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (n % 8));
      ++n;
    }
  }
};

uint32_t bits_at(const std::vector<uint8_t> &b, int64_t pos, int w) {
  uint32_t v = 0;
  for (int i = 0; i < w; ++i) v = (v << 1) | ((b[static_cast<size_t>((pos + i) / 8)] >> (7 - (pos + i) % 8)) & 1u);
  return v;
}

struct Decoder {
  AudObj obj{};
  DecCtx ctx{};
  std::vector<olmk::wma::PcInfo> pc;
  std::vector<olmk::wma::SfrmConfig> cfg;
  explicit Decoder(const Asf &a) : pc(a.channels), cfg(a.channels) {
    ctx.obj = &obj;
    ctx.pc = pc.data();
    obj.pc = pc.data();
    obj.version = 3;
    obj.channels = a.channels;
    obj.channel_mask = a.mask;
    obj.enc_options = a.options;
    obj.block_align = static_cast<int32_t>(a.block_align);
    obj.frame = a.rate <= 48000 ? 2048 : 4096;
    obj.max_sfrm = 1 << ((a.options >> 3) & 7u);
    for (size_t c = 0; c < pc.size(); ++c) {
      cfg[c] = olmk::wma::SfrmConfig{};
      cfg[c].sizes = cfg[c].buf + 1;
      pc[c].cfg = &cfg[c];
    }
    const size_t cc = static_cast<size_t>(a.channels) * a.channels;
    ctx.v3.fold = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
    ctx.v3.fold_prev = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
  }
  ~Decoder() { olmk::wma::free_v3_out(&ctx); }
  // Parses the header at bit `pos` of b, all of b visible; `start` arms a
  // new frame, otherwise the header resumes where it stopped.
  int32_t header(const std::vector<uint8_t> &b, int64_t pos, int32_t *used, bool start = true) {
    kcmn_bsr_init(&ctx.pkt.r, b.data() + pos / 8, static_cast<int32_t>(b.size() - static_cast<size_t>(pos / 8)), nullptr);
    if (pos % 8) kcmn_bsr_skip(&ctx.pkt.r, static_cast<int32_t>(pos % 8));
    if (start) ctx.hdr_state = 2;
    const int32_t before = olmk::wma::bits_avail(ctx.pkt);
    const int32_t r = olmk::wma::v3_frame_header(&ctx);
    *used = before - olmk::wma::bits_avail(ctx.pkt);
    return r;
  }
};

struct Walk {
  int frames = 0;
  int64_t samples = 0;
  std::vector<std::vector<int16_t>> tilings;  // channel 0 of every frame
};

// Walks the frames of every packet: from the packet's spill-over on, each
// frame's length prefix leads to the next, until a zero length (the packet's
// padding) or the packet end.
Walk walk(const Asf &a, Decoder &d) {
  Walk w;
  const int W = static_cast<int>(kwmad_log2(8u * a.block_align)) + 1;
  const int64_t pkt_bits = 8 * static_cast<int64_t>(a.block_align);
  const int32_t N = d.obj.frame;
  for (size_t k = 0; k < a.packets.size(); ++k) {
    const auto &p = a.packets[k];
    SCOPED_TRACE("packet " + std::to_string(k));
    EXPECT_EQ(bits_at(p, 0, 4), k & 15);
    BitJoin s;
    s.append(p, 6 + W, pkt_bits);
    int64_t pos = bits_at(p, 6, W);
    EXPECT_EQ(pos, 0) << "no frame of these packets runs into the next";
    while (pos + W <= s.n) {
      const uint32_t len = bits_at(s.bytes, pos, W);
      if (len == 0) {
        for (int64_t i = pos; i < s.n; ++i) EXPECT_EQ(bits_at(s.bytes, i, 1), 0u) << "padding at bit " << i;
        break;
      }
      SCOPED_TRACE("frame " + std::to_string(w.frames));
      int32_t used = 0;
      EXPECT_EQ(d.header(s.bytes, pos, &used), 0);
      EXPECT_EQ(d.ctx.hdr_state, 0);
      EXPECT_EQ(static_cast<uint32_t>(d.ctx.v3f.frame_bits), len);
      EXPECT_LE(used, static_cast<int32_t>(len));
      EXPECT_LE(pos + len, s.n);
      for (int c = 0; c < a.channels; ++c) {
        int32_t sum = 0;
        for (int i = 0; i < d.cfg[c].count; ++i) {
          const int32_t z = d.cfg[c].sizes[i];
          EXPECT_TRUE(z >= N / d.obj.max_sfrm && z <= N && (N % z) == 0 && ((N / z) & (N / z - 1)) == 0) << z;
          sum += z;
        }
        EXPECT_EQ(sum, N) << "channel " << c;
        EXPECT_EQ(d.cfg[c].assigned, 0);
      }
      w.tilings.emplace_back(d.cfg[0].sizes, d.cfg[0].sizes + d.cfg[0].count);
      w.samples += N;
      if (d.ctx.v3f.start_skip_flag) w.samples -= d.ctx.v3f.start_skip;
      w.samples -= d.ctx.v3f.end_skip;
      d.ctx.v3f.start_skip_flag = 0;
      d.ctx.v3f.end_skip = 0;
      pos += len;
      ++w.frames;
    }
  }
  return w;
}

// Every header parses, and the frame count with the skip counts gives the
// reference decoder's sample count.
TEST(WmaHdr3, EveryFrameHeaderOfAProStreamParses) {
  const Asf a = read_asf("wma/quodlibet_silence-2.wma");
  ASSERT_EQ(a.tag, 0x162);
  ASSERT_EQ(a.options, 0xE0u);
  ASSERT_EQ(a.packets.size(), 2u);
  Decoder d(a);
  ASSERT_EQ(d.obj.max_sfrm, 16);
  const Walk w = walk(a, d);
  EXPECT_GT(w.frames, 60);
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string ref = olmk_test::make_stream(
      "hdr3_silence2.s16", "ffmpeg -nostdin -loglevel error -y -i '" + olmk_test::testdata("wma/quodlibet_silence-2.wma") +
                               "' -f s16le -acodec pcm_s16le {out}");
  const auto pcm = olmk_test::read_bytes(ref);
  EXPECT_EQ(w.samples, static_cast<int64_t>(pcm.size() / (2u * a.channels))) << w.frames << " frames";
}

struct Bits {
  std::vector<uint8_t> bytes;
  int32_t n = 0;
  void put(uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (n % 8));
      ++n;
    }
  }
};

Asf stereo(uint32_t options) {
  Asf a;
  a.tag = 0x162;
  a.channels = 2;
  a.rate = 44100;
  a.block_align = 2048;
  a.options = options;
  a.mask = 3;
  return a;
}

struct TilingCase {
  const char *name;
  uint32_t options;                                  // M from bits 3-5
  std::vector<std::pair<uint32_t, int>> fields;      // after the tiling: fold present 0, skips
  std::vector<int16_t> ch0, ch1;
  int32_t start_skip, end_skip;
};

// Parses `bits` whole, then again with the packet ending at every byte
// before its end: each cut returns on hold and the rest, read on resumption,
// gives the same header.
void check_case(const TilingCase &t) {
  SCOPED_TRACE(t.name);
  Bits b;
  for (const auto &f : t.fields) b.put(f.first, f.second);
  const int32_t total = b.n;
  b.put(0, 32);  // what follows the header stays unread
  for (size_t cut = 0; cut <= static_cast<size_t>(total) / 8 + 1; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    const bool whole = cut * 8 >= static_cast<size_t>(total);
    Decoder d(stereo(t.options));
    int32_t used = 0, r = 0;
    if (!whole) {
      const std::vector<uint8_t> part(b.bytes.begin(), b.bytes.begin() + static_cast<long>(cut));
      EXPECT_EQ(d.header(part, 0, &used), static_cast<int32_t>(olmk::wma::kErrOnHold));
      EXPECT_LE(used, static_cast<int32_t>(8 * cut));
      int32_t rest = 0;
      r = d.header(b.bytes, used, &rest, false);
      used += rest;
    } else {
      r = d.header(b.bytes, 0, &used);
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(used, total);
    EXPECT_EQ(std::vector<int16_t>(d.cfg[0].sizes, d.cfg[0].sizes + d.cfg[0].count), t.ch0);
    EXPECT_EQ(std::vector<int16_t>(d.cfg[1].sizes, d.cfg[1].sizes + d.cfg[1].count), t.ch1);
    EXPECT_EQ(d.ctx.v3f.start_skip_flag ? d.ctx.v3f.start_skip : 0, t.start_skip);
    EXPECT_EQ(d.ctx.v3f.end_skip, t.end_skip);
    EXPECT_EQ(d.obj.end_skip, t.end_skip);
    if (whole) break;
  }
}

TEST(WmaHdr3, TilingSizeCodesAndResumption) {
  const std::vector<TilingCase> cases = {
      // Eight sub-frames, shared: 2-bit codes only; 12-bit skip counts.
      {"shared, M 8", 0x18, {{1, 1}, {1, 2}, {2, 2}, {2, 2}, {0, 1}, {1, 1}, {1, 1}, {100, 12}, {1, 1}, {2047, 12}},
       {1024, 512, 512}, {1024, 512, 512}, 100, 2047},
      // Sixteen, not shared: a contained set for the first step, flagged
      // codes after, and a last step of N/M read from no bits at all.
      {"own tilings, M 16", 0x20,
       {{0, 1}, {2, 2}, {0, 1}, {1, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 1}, {3, 2}, {1, 1}, {2, 2}, {0, 1}, {0, 1}},
       {2048}, {1024, 512, 128, 256, 128}, 0, 0},
      // Four: a one-bit code behind the flag; the last step reads nothing.
      {"shared, M 4", 0x10, {{1, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 12}},
       {1024, 512, 512}, {1024, 512, 512}, 0, 0},
      // One sub-frame: no tiling bits; length prefix and dynamic-range byte.
      {"M 1 with prefix and range byte", 0xC0, {{77, 15}, {0, 1}, {0xA5, 8}, {0, 1}}, {2048}, {2048}, 0, 0},
  };
  for (const auto &t : cases) check_case(t);
  Decoder d(stereo(0xC0));
  int32_t used = 0;
  Bits b;
  for (const auto &f : cases[3].fields) b.put(f.first, f.second);
  ASSERT_EQ(d.header(b.bytes, 0, &used), 0);
  EXPECT_EQ(d.ctx.v3f.frame_bits, 77);
  EXPECT_EQ(d.ctx.v3f.drc, 0xA5);
}

TEST(WmaHdr3, TilingCorruptionIsRefused) {
  const std::vector<std::pair<const char *, std::vector<std::pair<uint32_t, int>>>> cases = {
      // 1024 for both channels, then 2048: more than the frame holds.
      {"overfull", {{1, 1}, {1, 1}, {0, 2}, {0, 1}}},
      // A contained set naming no channel assigns nothing.
      {"empty set", {{0, 1}, {0, 2}, {0, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Bits b;
    for (const auto &f : c.second) b.put(f.first, f.second);
    b.put(0, 32);
    Decoder d(stereo(0x20));
    int32_t used = 0;
    EXPECT_EQ(d.header(b.bytes, 0, &used), static_cast<int32_t>(olmk::wma::kErrBrokenFrame));
  }
}

// Random bits as a header, cut anywhere: a result of 0, on hold or broken,
// and never more than 32 sub-frames; a header not refused never tiles
// beyond the frame (a refused one is dropped whole by the driver).
TEST(WmaHdr3, RandomHeadersAreSurvived) {
  for (int i = 0; i < 400; ++i) {
    const auto bytes = olmk_test::random_bytes(1 + static_cast<size_t>(i % 24), static_cast<uint32_t>(i + 1));
    for (uint32_t opt : {0xE0u, 0x18u, 0x28u, 0x10u}) {
      Decoder d(stereo(opt));
      int32_t used = 0;
      const int32_t r = d.header(bytes, 0, &used);
      EXPECT_TRUE(r == 0 || r == static_cast<int32_t>(olmk::wma::kErrOnHold) || r == static_cast<int32_t>(olmk::wma::kErrBrokenFrame));
      for (int c = 0; c < 2; ++c) {
        EXPECT_LE(d.cfg[c].count, 32);
        int32_t sum = 0;
        for (int k = 0; k < d.cfg[c].count; ++k) sum += d.cfg[c].sizes[k];
        if (r != static_cast<int32_t>(olmk::wma::kErrBrokenFrame)) {
          EXPECT_LE(sum, 2048);
        }
        if (r == 0) {
          EXPECT_EQ(sum, 2048);
        }
      }
    }
  }
}

}  // namespace
