// olmk-decode's ASF reader: the audio of an ffmpeg-made file rewritten into
// data packets of other layouts (multiple payloads with a second stream,
// varying padding and packet-length fields, error-correction data,
// compressed payloads, media objects fragmented across packets) decodes to
// exactly the samples of the original; truncated files say so.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wma/asf_writer.h"

namespace {

using namespace wma_test;

std::string tool() { return OLMK_DECODE_TOOL; }

struct Decoded {
  int rc;
  std::vector<uint8_t> pcm;
  std::string err;
};

Decoded decode(const std::string &in) {
  const std::string out = in + ".raw", err = in + ".err";
  std::remove(out.c_str());
  Decoded r;
  r.rc = olmk_test::run("'" + tool() + "' '" + in + "' '" + out + "' --raw 2>'" + err + "'");
  r.pcm = olmk_test::read_bytes(out);
  const auto e = olmk_test::read_bytes(err);
  r.err.assign(e.begin(), e.end());
  return r;
}

// Whole media objects, one or two per packet, beside payloads of another
// stream, with every header variant in turn.
std::vector<std::vector<uint8_t>> multiple_layout(const Source &s, size_t size) {
  std::vector<std::vector<uint8_t>> pk;
  const uint32_t ba = s.block_align;
  const size_t objects = s.payload.size() / ba;
  const std::vector<uint8_t> junk(10, 0xA5);
  for (size_t i = 0, k = 0; i < objects; ++k) {
    Packet p;
    p.ec = k % 2 == 0;
    p.length_field = k % 3 != 0;
    p.short_length = k % 3 == 2;
    if (k % 4 == 1) p.add(s.stream + 1, static_cast<uint32_t>(k), 0, rep_of(10), junk.data(), junk.size());
    for (size_t j = 0; j < 1 + k % 2 && i < objects; ++j, ++i)
      p.add(s.stream, static_cast<uint32_t>(i), 0, rep_of(ba), s.payload.data() + i * ba, ba);
    pk.push_back(p.bytes(size));
  }
  return pk;
}

// Media objects split over packets smaller than one object.
std::vector<std::vector<uint8_t>> fragmented_layout(const Source &s, size_t size) {
  std::vector<std::vector<uint8_t>> pk;
  const uint32_t ba = s.block_align;
  for (size_t i = 0; i < s.payload.size() / ba; ++i) {
    for (uint32_t off = 0; off < ba;) {
      Packet p;
      p.multiple = false;
      p.ec = (i + off) % 2 == 0;
      const size_t room = size - p.head_size() - 15;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, ba - off));
      p.add(s.stream, static_cast<uint32_t>(i), off, rep_of(ba), s.payload.data() + i * ba + off, n);
      pk.push_back(p.bytes(size));
      off += n;
    }
  }
  return pk;
}

// Compressed payloads: runs of three objects as sub-payloads of one payload.
std::vector<std::vector<uint8_t>> compressed_layout(const Source &s, size_t size) {
  std::vector<std::vector<uint8_t>> pk;
  const uint32_t ba = s.block_align;
  const size_t objects = s.payload.size() / ba;
  for (size_t i = 0; i < objects;) {
    std::vector<uint8_t> sub;
    const size_t first = i;
    for (int j = 0; j < 3 && i < objects; ++j, ++i) {
      sub.push_back(static_cast<uint8_t>(ba));
      sub.insert(sub.end(), s.payload.begin() + static_cast<long>(i * ba), s.payload.begin() + static_cast<long>((i + 1) * ba));
    }
    Packet p;
    p.add(s.stream, static_cast<uint32_t>(first), 0, std::vector<uint8_t>(1, 23), sub.data(), sub.size());
    pk.push_back(p.bytes(size));
  }
  return pk;
}

TEST(WmaAsf, PacketLayoutsDecodeLikePlainPackets) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Row {
    const char *codec;
    int ch, rate;
    const char *br;
  };
  // The 8 kHz stream's objects fit the one-byte length of a sub-payload.
  const Row rows[] = {{"wmav2", 1, 8000, "24k"}, {"wmav1", 2, 44100, "128k"}};
  for (const Row &r : rows) {
    const Source s = source(r.codec, r.ch, r.rate, r.br);
    ASSERT_GT(s.payload.size(), 0u);
    const std::string base = std::string("asf_") + r.codec + "_" + std::to_string(r.rate);
    const Decoded ref = decode(s.path);
    ASSERT_EQ(ref.rc, 0) << ref.err;
    ASSERT_GT(ref.pcm.size(), 10000u);
    const uint32_t ba = s.block_align;
    struct Layout {
      const char *name;
      size_t size;
      std::vector<std::vector<uint8_t>> packets;
    };
    std::vector<Layout> layouts = {{"multiple", 2 * ba + 80, multiple_layout(s, 2 * ba + 80)},
                                   {"fragmented", ba / 3 + 40, fragmented_layout(s, ba / 3 + 40)}};
    if (ba < 256) layouts.push_back({"compressed", 3 * ba + 40, compressed_layout(s, 3 * ba + 40)});
    for (const Layout &l : layouts) {
      const std::string path = write_asf(s, base + "_" + l.name + ".wma", l.size, l.packets);
      ASSERT_FALSE(path.empty());
      const Decoded got = decode(path);
      EXPECT_EQ(got.rc, 0) << l.name << ": " << got.err;
      EXPECT_TRUE(got.pcm == ref.pcm) << base << " " << l.name << ": " << got.pcm.size() << " bytes, want "
                                      << ref.pcm.size();
    }
  }
}

// A file cut inside a packet decodes the packets it holds, says that it was
// truncated and ends with a failure status; a lost fragment is reported too.
TEST(WmaAsf, TruncatedAndIncompleteFilesSaySo) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Source s = source("wmav2", 2, 44100, "128k");
  ASSERT_GT(s.payload.size(), 0u);
  const uint32_t ba = s.block_align;
  const size_t size = ba / 3 + 40;
  auto pk = fragmented_layout(s, size);
  const std::string whole = write_asf(s, "asf_cut_whole.wma", size, pk);
  const Decoded ref = decode(whole);
  ASSERT_EQ(ref.rc, 0) << ref.err;
  const auto bytes = olmk_test::read_bytes(whole);
  const std::string cut = olmk_test::work_path("asf_cut.wma");
  FILE *o = std::fopen(cut.c_str(), "wb");
  ASSERT_NE(o, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size() * 2 / 3 + size / 2, o);
  std::fclose(o);
  const Decoded got = decode(cut);
  EXPECT_NE(got.rc, 0);
  EXPECT_NE(got.err.find("truncated"), std::string::npos) << got.err;
  ASSERT_GT(got.pcm.size(), ref.pcm.size() / 2);
  ASSERT_LT(got.pcm.size(), ref.pcm.size());
  EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), ref.pcm.begin()));
  // The middle fragment of one object lost: that object is reported missing.
  pk.erase(pk.begin() + static_cast<long>(pk.size() / 2));
  const Decoded gap = decode(write_asf(s, "asf_gap.wma", size, pk));
  EXPECT_NE(gap.rc, 0);
  EXPECT_NE(gap.err.find("incomplete"), std::string::npos) << gap.err;
  EXPECT_GT(gap.pcm.size(), ref.pcm.size() / 2);
}

}  // namespace

namespace {

// Packets of random bytes, and layouts with bytes of their headers
// changed, never crash the reader or make it hang; the failure status says
// that something was wrong.
TEST(WmaAsf, DamagedPacketHeadersAreRefusedSafely) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const Source s = source("wmav2", 1, 8000, "24k");
  ASSERT_GT(s.payload.size(), 0u);
  const uint32_t ba = s.block_align;
  const size_t size = 2 * ba + 80;
  const auto good = multiple_layout(s, size);
  for (uint32_t k = 0; k < 12; ++k) {
    auto pk = good;
    const auto noise = olmk_test::random_bytes(pk.size() * size, 100u + k);
    for (size_t i = 0; i < pk.size(); ++i)
      for (size_t j = 0; j < size; ++j) {
        const uint8_t r = noise[i * size + j];
        // k < 4: whole packets random; otherwise the first 40 bytes (the
        // headers of the packet and its first payloads) hit now and then.
        if (k < 4 ? i % 3 == k % 3 : (j < 40 && r < 24)) pk[i][j] = k < 4 ? r : static_cast<uint8_t>(r * 11 + j);
      }
    const std::string path = write_asf(s, "asf_damaged_" + std::to_string(k) + ".wma", size, pk);
    const Decoded d = decode(path);
    EXPECT_TRUE(d.rc == 0 || d.rc == 1) << path << " status " << d.rc << ": " << d.err;
    EXPECT_EQ(d.err.find("Sanitizer"), std::string::npos) << d.err;  // a sanitizer build exits with 1 too
  }
}

}  // namespace
