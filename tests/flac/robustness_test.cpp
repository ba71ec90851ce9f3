// Random, truncated and bit-flipped input: every call returns a code of the
// decoder's set, and nothing reads or writes outside the caller's blocks
// (the sanitizer build watches).
#include <cstring>

#include "flac_util.h"
#include "support/test_support.h"

namespace {

// Gives an empty vector when the stream could not be made, which the caller must check before
// using it.
std::vector<uint8_t> stream(const char *name, int channels, int bits, const char *source, const char *opts) {
  const std::string script = olmk_test::source_dir() + "/tests/oracle/flac/make_stream.py";
  const std::string p = olmk_test::make_stream(
      name, "python3 '" + script + "' '" + olmk_test::testdata(std::string("flac/") + source) + "' {out} --channels " +
                std::to_string(channels) + " --bits " + std::to_string(bits) + " --seconds 0.15 -- " + opts);
  return p.empty() ? std::vector<uint8_t>{} : olmk_test::read_bytes(p);
}

bool known_code(int32_t rc) {
  for (int32_t c : {0, -2, -5, -8, -9, -10})
    if (rc == c) return true;
  return false;
}

// Runs the bytes through packed native, packed 16-bit stereo and planar native output. Resync is
// on, so decoding goes on after a failed frame and reaches the later ones.
void feed(const std::vector<uint8_t> &bytes) {
  for (kcmn_cfg cfg : {kcmn_cfg{1, 0, 0, 0}, kcmn_cfg{1, 2, 2, 0}, kcmn_cfg{0, 0, 0, 0}}) {
    const flac_test::Decoded d = flac_test::decode_file(bytes, cfg, true);
    EXPECT_TRUE(known_code(d.first_error)) << d.first_error;
  }
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(bytes.data());
  in.size = static_cast<int32_t>(bytes.size());
  kflacd_stream_info si{};
  // The result is ignored, as this call is here only for its memory accesses. Empty input is left
  // out because data() may then be null.
  if (!bytes.empty()) kflacd_info(nullptr, &in, &si);
}

TEST(Robustness, RandomBytes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::vector<uint8_t> b = olmk_test::random_bytes(200 + 97 * seed, seed);
    if (seed % 2 == 0) {  // a valid-looking start, then noise
      // The stream marker, then a block header: last-block flag set, type 0 (STREAMINFO), length
      // 34.
      const uint8_t head[8] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
      std::memcpy(b.data(), head, 8);
    }
    if (seed % 3 == 0)  // plenty of frame syncs
      for (size_t i = 0; i + 1 < b.size(); i += 37) b[i] = 0xFF, b[i + 1] = 0xF8;
    feed(b);
  }
}

TEST(Robustness, TruncatedAndBitFlippedStreams) {
  const std::vector<uint8_t> streams[] = {
      stream("robust_2ch.flac", 2, 16, "subset_01_-_blocksize_4096.flac", "-b 576 -m"),
      stream("robust_6ch.flac", 6, 24, "subset_41_-_6_channels_(5.1).flac", "-b 1024"),
      stream("robust_1ch.flac", 1, 8, "subset_60_-_mono_audio.flac", "-b 192 -l 32 --lax"),
  };
  for (const auto &s : streams) {
    ASSERT_FALSE(s.empty());
    // The step grows with the size, so each stream is cut at no more than 97 places.
    for (size_t cut = 1; cut < s.size(); cut += 1 + s.size() / 97) feed(std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(cut)));
    // The fixed seed makes the flips the same on every run, so a failure can be repeated.
    std::vector<uint8_t> r = olmk_test::random_bytes(4096, 99);
    for (int k = 0; k < 60; ++k) {
      std::vector<uint8_t> f = s;
      for (int j = 0; j < 1 + k % 4; ++j) {
        // Two random bytes give at most 65535; the multiplication lets the position reach beyond
        // that in longer files before the modulo brings it back into range. Each copy gets one to
        // four flips.
        const size_t at = (static_cast<size_t>(r[(2 * k + j) % r.size()]) << 8 | r[(2 * k + j + 1) % r.size()]) * 7919 % f.size();
        f[at] ^= static_cast<uint8_t>(1u << (r[(k + j) % r.size()] & 7));
      }
      feed(f);
    }
  }
}

}  // namespace
