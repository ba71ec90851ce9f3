// Illegal, damaged, truncated and random input: every call ends in 0 or a
// negative code, no crash, and nothing is written outside the reported output
// (the sanitizer build also catches reads past the bytes handed in).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpeg_decode.h"
#include "support/test_support.h"

namespace {

// Returns the full paths of the .bit files whose names start with the prefix. They are sorted
// because readdir promises no order. A directory that cannot be opened gives an empty list, which
// the caller has to catch.
std::vector<std::string> testdata_files(const std::string &prefix) {
  std::vector<std::string> out;
  const std::string dir = olmk_test::testdata("mpeg_audio");
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".bit") == 0) out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// codes holds only nonzero results, so requiring each to be negative rules out positive return
// values.
void check(const mpeg_test::Decoded &d, const std::string &what) {
  EXPECT_FALSE(d.overrun) << what;
  for (int rc : d.codes) EXPECT_LT(rc, 0) << what;
}

TEST(MpegRobustness, IllegalAndNonstandardStreams) {
  std::vector<std::string> files = testdata_files("ILL");
  for (const std::string &p : testdata_files("l2-nonstandard")) files.push_back(p);
  // Without this a missing test data directory would leave the loop empty and the test would pass
  // without decoding anything.
  ASSERT_GT(files.size(), 20u);
  for (const std::string &p : files) {
    const std::vector<uint8_t> f = olmk_test::read_bytes(p);
    for (uint32_t layout : {1u, 0u}) check(mpeg_test::decode_stream(f, {layout, 0, 0, 0}), p);
  }
}

// Streams of each layer and version: the compliance streams and a lame MP3.
std::vector<std::vector<uint8_t>> sample_streams() {
  std::vector<std::vector<uint8_t>> s;
  for (const char *n : {"l1-fl1", "l1-fl4", "l2-fl13", "l2-fl16", "l2-test32"})
    s.push_back(olmk_test::read_bytes(olmk_test::testdata(std::string("mpeg_audio/") + n + ".bit")));
  // The MP3 needs outside tools; without them the tests run on the compliance streams alone.
  if (olmk_test::have_tool("lame") && olmk_test::have_tool("sox")) {
    const std::string mp3 = olmk_test::make_stream(
        "mpa_lame_44100_j_0.mp3", olmk_test::source_dir() + "/tests/oracle/mpeg_audio/make_mp3.sh 44100 j 0 {out}");
    if (!mp3.empty()) s.push_back(olmk_test::read_bytes(mp3));
  }
  return s;
}

TEST(MpegRobustness, BitFlippedStreams) {
  const auto streams = sample_streams();
  uint32_t seed = 1;
  for (size_t k = 0; k < streams.size(); ++k) {
    for (int round = 0; round < 8; ++round) {
      std::vector<uint8_t> f = streams[k];
      // 256 random bytes make 64 flips of four bytes each. The seed counts up from a fixed start,
      // so every run damages the same bits.
      const std::vector<uint8_t> r = olmk_test::random_bytes(64 * 4, seed++);
      for (size_t i = 0; i + 3 < r.size(); i += 4) {
        // Three bytes form a 24-bit position, reduced to the file size, and the low three bits of
        // the fourth choose the bit: 0, 1, 2, 11 flips bit 3 of byte 258. The stream must not be
        // empty, as its size is the divisor.
        const size_t at = (static_cast<size_t>(r[i]) << 16 | static_cast<size_t>(r[i + 1]) << 8 | r[i + 2]) % f.size();
        f[at] ^= static_cast<uint8_t>(1u << (r[i + 3] & 7));
      }
      check(mpeg_test::decode_stream(f, {static_cast<uint32_t>(round & 1), 0, 0, 0}),
            "stream " + std::to_string(k) + " round " + std::to_string(round));
    }
  }
}

TEST(MpegRobustness, TruncatedFrames) {
  const auto streams = sample_streams();
  uint32_t seed = 77;
  for (const auto &s : streams) {
    kmp123_init();
    kcmn_cfg cfg = {1, 0, 0, 0};
    // One handle takes all the cut frames of a stream, so each call meets whatever state the
    // previous ones left behind.
    kmp123d_hdl *h = kmp123d_create(&cfg, nullptr);
    std::vector<int16_t> pcm(2 * 1152);
    size_t pos = 0;
    for (int n = 0; n < 40 && pos + 4 < s.size(); ++n) {
      const std::vector<uint8_t> r = olmk_test::random_bytes(2, seed++);
      // The length runs from 1 to 1800 bytes: random bytes 0x07 0x08 make 1800, which wraps to 0
      // and gives 1. Some pieces therefore end inside a frame and others reach beyond it.
      const size_t cut = 1 + ((r[0] << 8 | r[1]) % 1800);
      std::vector<uint8_t> part(s.begin() + static_cast<long>(pos),
                                s.begin() + static_cast<long>(std::min(s.size(), pos + cut)));
      kcmn_bs_in in = {part.data(), 0, static_cast<int32_t>(part.size())};
      kcmn_pcm_out out = {};
      out.buf[0] = pcm.data();
      kcmn_frame_info info = {};
      const int rc = kmp123d_decode(h, &in, &out, &info);
      EXPECT_LE(rc, 0);
      if (rc == 0) {
        EXPECT_LE(info.consumed, part.size());  // a whole frame or nothing
      }
      // Moves over a decoded frame, or by one byte if nothing was consumed, and then on to the
      // next sync pattern. The step has to come first, or the search would stop at the same
      // position again.
      if (rc == 0 && info.consumed)
        pos += info.consumed;
      else
        pos += 1;
      while (pos + 1 < s.size() && !(s[pos] == 0xFF && (s[pos + 1] & 0xE0) == 0xE0)) ++pos;
    }
    kmp123d_delete(h);
  }
}

TEST(MpegRobustness, RandomBytesBehindValidLookingHeaders) {
  // Every pair passes the sync test of decode_stream, 0xFF followed by three set bits, so the
  // decoder is called on the random bytes behind it.
  const uint8_t heads[][2] = {{0xFF, 0xFF}, {0xFF, 0xFD}, {0xFF, 0xFB}, {0xFF, 0xF5}, {0xFF, 0xF3}, {0xFF, 0xE3}};
  uint32_t seed = 1000;
  for (int round = 0; round < 120; ++round) {
    std::vector<uint8_t> f = olmk_test::random_bytes(3000, seed++);
    for (size_t at = 0; at + 2 < f.size(); at += 1 + f[at] * 2) {
      f[at] = heads[round % 6][0];
      f[at + 1] = heads[round % 6][1];
    }
    // The layout and the output channel setting repeat within six rounds, as the headers do, so
    // each header pair always meets the same settings, with 20 different random fills. Round 5
    // uses the last pair with layout 1 and channel setting 2.
    check(mpeg_test::decode_stream(f, {static_cast<uint32_t>(round & 1), static_cast<uint32_t>(round % 3), 0, 0}),
          "round " + std::to_string(round));
  }
}

}  // namespace
