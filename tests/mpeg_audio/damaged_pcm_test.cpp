// Decoded PCM of damaged streams, pinned by a hash: bit flips and cuts make
// the audio data run past its granule, its frame or the stream's end, which
// the PCM hash streams never do. The sample loops keep the reader's state in
// locals and read several bits at once where the cache holds them; whatever
// they do, every damaged stream must decode to the very samples the shared
// reader's one-call-per-field loops gave (the pinned hashes are theirs).
//
// To print the current hashes as table lines:
//   OLMK_PCM_HASH_PRINT=1 build/tests/olmk_test_mpeg_audio --gtest_filter='MpegDamagedPcm*'
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpeg_decode.h"
#include "support/test_support.h"

namespace {

enum class Damage { kFlips, kCut };

struct Row {
  const char *stream;  // under testdata/mpeg_audio/
  Damage damage;
  uint32_t seed;   // kFlips: flips one bit in every `span` bytes, placed by this seed
  uint32_t span;   // kFlips: bytes per flip; kCut: the stream is cut to this many bytes
  const char *pcm; // "FRAMES:REFUSED:LENGTH:HASH" of the output
};

const Row kRows[] = {
    {"l1-fl8.bit", Damage::kFlips, 1, 400, "49:0:75264:3c9cfa5d06540e5b"},
    {"l1-fl8.bit", Damage::kCut, 0, 12345, "29:1:44544:88ab856259f1fd85"},
    {"l2-fl16.bit", Damage::kFlips, 2, 300, "63:0:290304:a8dfd436960f5b9e"},
    {"l2-fl16.bit", Damage::kFlips, 3, 1500, "63:0:290304:915c2c89ccc47970"},
    {"l2-fl16.bit", Damage::kCut, 0, 30001, "39:2:179712:1fbb1cd89e0042fd"},
    {"l3-compl.bit", Damage::kFlips, 4, 250, "211:5:486144:ba0f191ff39132ba"},
    {"l3-compl.bit", Damage::kFlips, 5, 1200, "215:1:495360:e75ce5b3b3e7f15f"},
    {"l3-compl.bit", Damage::kCut, 0, 20011, "104:1:239616:b8e8e2d86cacac53"},
    {"l3-si_huff.bit", Damage::kFlips, 6, 200, "72:0:165888:b4cfe801c49b8b25"},
    {"l3-he_mode.bit", Damage::kFlips, 7, 700, "128:0:525312:73b906d70cba19a9"},
    {"l3-he_mode.bit", Damage::kCut, 0, 31337, "74:7:317952:77c64f9f6f0a2598"},
};

std::vector<uint8_t> damaged(const Row &r) {
  std::vector<uint8_t> b = olmk_test::read_bytes(olmk_test::testdata(std::string("mpeg_audio/") + r.stream));
  if (r.damage == Damage::kCut) {
    if (b.size() > r.span) b.resize(r.span);
    return b;
  }
  uint64_t z = r.seed;
  for (size_t at = 0; at + r.span <= b.size(); at += r.span) {
    z = z * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t k = static_cast<uint32_t>(z >> 33);
    b[at + k % r.span] ^= static_cast<uint8_t>(1u << (k >> 28 & 7));
  }
  return b;
}

std::string fingerprint(const mpeg_test::Decoded &d) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t v : d.bytes) {
    h ^= v;
    h *= 0x100000001b3ull;
  }
  char s[64];
  std::snprintf(s, sizeof s, "%d:%d:%zu:%016" PRIx64, d.frames, d.refused, d.bytes.size(), h);
  return s;
}

TEST(MpegDamagedPcm, DecodesAsPinned) {
  const bool print = std::getenv("OLMK_PCM_HASH_PRINT") != nullptr;
  for (const Row &r : kRows) {
    const std::vector<uint8_t> in = damaged(r);
    ASSERT_FALSE(in.empty()) << r.stream;
    const mpeg_test::Decoded d = mpeg_test::decode_stream(in);
    EXPECT_FALSE(d.overrun) << r.stream;
    const std::string fp = fingerprint(d);
    if (print) std::printf("ROW %s %d %u %u \"%s\"\n", r.stream, static_cast<int>(r.damage), r.seed, r.span, fp.c_str());
    EXPECT_EQ(fp, r.pcm) << r.stream << (r.damage == Damage::kCut ? " cut to " : " one flip per ") << r.span
                         << " (seed " << r.seed << "): decoded PCM changed";
  }
}

}  // namespace
