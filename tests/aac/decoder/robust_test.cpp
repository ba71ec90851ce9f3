// Damaged input: hand-made units with lying fields, truncated units, bit
// flips and random bytes give negative codes and stay inside the buffers.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "aac/aac_util.h"

namespace {

using namespace aac_test;


// One long-window SCE at 48 kHz: max_sfb bands, one section of codebook cb
// and length len (5-bit increments), scale factors of delta 0, then the
// caller's pulse and spectral bits, then END.
struct Sce {
  int tag = 0, max_sfb = 1, cb = 0, len = 1, global_gain = 100;
  std::vector<std::pair<uint32_t, int>> pulse;  // after pulse_data_present
  std::string spectral;
  void write(Bits &b) const {
    b.put(0, 3);          // SCE
    b.put(static_cast<uint32_t>(tag), 4);
    b.put(static_cast<uint32_t>(global_gain), 8);
    b.put(0, 1);          // ics_reserved_bit
    b.put(0, 2);          // ONLY_LONG
    b.put(0, 1);          // sine
    b.put(static_cast<uint32_t>(max_sfb), 6);
    b.put(0, 1);          // predictor_data_present
    b.put(static_cast<uint32_t>(cb), 4);
    for (int l = len; ; l -= 31) {
      b.put(static_cast<uint32_t>(l >= 31 ? 31 : l), 5);
      if (l < 31) break;
    }
    if (cb >= 1 && cb <= 11)
      for (int i = 0; i < (len < max_sfb ? len : max_sfb); ++i) b.put("0");  // scale factor delta 0
    b.put(pulse.empty() ? 0 : 1, 1);
    for (const auto &p : pulse) b.put(p.first, p.second);
    b.put(0, 1);          // tns_data_present
    b.put(0, 1);          // gain_control_data_present
    b.put(spectral.c_str());
  }
  std::vector<uint8_t> build() const {
    Bits b;
    write(b);
    b.put(7, 3);          // END
    return b.bytes;
  }
};

int decode_one(const std::vector<uint8_t> &au, kaacd_hdl *h = nullptr, kcmn_frame_info *fi_out = nullptr) {
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  c.sample_rate = 48000;
  c.channels = 1;
  const bool own = h == nullptr;
  if (own) h = kaacd_create(&c, nullptr);
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  // The unit sits alone in its own allocation so that ASan sees any overread.
  std::vector<uint8_t> copy(au);
  in.data = copy.empty() ? nullptr : copy.data();
  in.size = static_cast<int32_t>(copy.size());
  kcmn_pcm_out out;
  std::memset(&out, 0, sizeof out);
  out.buf[0] = pcm.data();
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  const int rc = kaacd_decode(h, &in, &out, &fi);
  if (fi_out) *fi_out = fi;
  if (own) kaacd_delete(h);
  return rc;
}

// Codebook 11: the pair (16, 0) is 111000010, (0, 0) is 0000. An escape of
// prefix N has N ones, a zero and N + 4 bits.
std::string escape_band(int prefix) {
  std::string s = "111000010";
  s += "0";  // sign of the 16
  s += std::string(static_cast<size_t>(prefix), '1') + "0" + std::string(static_cast<size_t>(prefix + 4), '1');
  return s + "0000";
}

TEST(AacRobust, LyingFieldsAreRefused) {
  Sce ok;  // control: one zero band decodes
  EXPECT_EQ(decode_one(ok.build()), 0);
  Sce esc;
  esc.cb = 11;
  esc.spectral = escape_band(8);  // magnitude 8191, the largest the standard allows
  EXPECT_EQ(decode_one(esc.build()), 0);
  struct {
    const char *what;
    Sce s;
    int expect;
  } cases[] = {
      {"max_sfb beyond the 49 bands of 48 kHz", [] { Sce s; s.max_sfb = 50; s.len = 50; return s; }(), KCMN_ERR_SYNTAX},
      {"section longer than max_sfb", [] { Sce s; s.max_sfb = 10; s.len = 20; return s; }(), KCMN_ERR_SYNTAX},
      {"section escapes past 64 bands", [] { Sce s; s.max_sfb = 40; s.len = 93; return s; }(), KCMN_ERR_SYNTAX},
      {"pulse start band beyond the table",
       [] { Sce s; s.pulse = {{0, 2}, {60, 6}, {0, 5}, {1, 4}}; return s; }(), KCMN_ERR_CORRUPT},
      {"pulse position beyond 1024 lines",
       [] { Sce s; s.pulse = {{3, 2}, {48, 6}, {31, 5}, {1, 4}, {31, 5}, {1, 4}, {31, 5}, {1, 4}, {31, 5}, {1, 4}};
            return s; }(), KCMN_ERR_CORRUPT},
      {"reserved codebook 12", [] { Sce s; s.cb = 12; return s; }(), KCMN_ERR_RESERVED_CB},
      {"escape prefix of 9 ones", [] { Sce s; s.cb = 11; s.spectral = escape_band(9); return s; }(), KCMN_ERR_CORRUPT},
      {"escape prefix running to the end", [] { Sce s; s.cb = 11; s.spectral = "1110000100" + std::string(40, '1');
            return s; }(), KCMN_ERR_CORRUPT},
  };
  for (const auto &c : cases) EXPECT_EQ(decode_one(c.s.build()), c.expect) << c.what;
}

// Two single channel elements with tags 1 and 0, in this order: the output
// follows the tags, so the first output channel is the element of tag 0.
TEST(AacRobust, ElementsAreOrderedByTag) {
  Sce loud;  // one pulse of amplitude 15 on line 0 of a codebook-1 band
  loud.tag = 1;
  loud.cb = 1;
  loud.global_gain = 160;  // 2^15: the line reaches a few hundred 16-bit steps
  loud.pulse = {{0, 2}, {0, 6}, {0, 5}, {15, 4}};
  loud.spectral = "0";
  Sce quiet;
  quiet.tag = 0;
  Bits b;
  loud.write(b);
  quiet.write(b);
  b.put(7, 3);
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  c.sample_rate = 48000;
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = b.bytes.data();
  in.size = static_cast<int32_t>(b.bytes.size());
  kcmn_pcm_out out;
  std::memset(&out, 0, sizeof out);
  out.buf[0] = pcm.data();
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  ASSERT_EQ(kaacd_decode(h, &in, &out, &fi), 0);
  ASSERT_EQ(out.channels, 2u);
  EXPECT_EQ(fi.consumed, b.bytes.size());
  const auto v = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
  int64_t e0 = 0, e1 = 0;
  for (size_t i = 0; i < v.size(); i += 2) {
    e0 += std::abs(v[i]);
    e1 += std::abs(v[i + 1]);
  }
  EXPECT_EQ(e0, 0);
  EXPECT_GT(e1, 0);
  kaacd_delete(h);
}

std::vector<const Adts *> streams() {
  static Adts st, six;
  if (st.units.empty()) {
    split_adts(olmk_test::read_bytes(make_aac("aac_robust_2ch.aac", 2, 44100, "128k", kNoTools)), st);
    split_adts(olmk_test::read_bytes(make_aac("aac_robust_6ch.aac", 6, 48000, "256k", kNoTools)), six);
  }
  return {&st, &six};
}

int decode_with(kaacd_hdl *h, const std::vector<uint8_t> &au) {
  std::vector<std::vector<uint8_t>> pcm(8, std::vector<uint8_t>(8 * 2048 * 3));
  std::vector<uint8_t> copy(au);
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = copy.empty() ? nullptr : copy.data();
  in.size = static_cast<int32_t>(copy.size());
  kcmn_pcm_out out;
  std::memset(&out, 0, sizeof out);
  for (int k = 0; k < 8; ++k) out.buf[k] = pcm[k].data();
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  const int rc = kaacd_decode(h, &in, &out, &fi);
  if (rc == 0) {
    EXPECT_LE(fi.consumed, au.size());
    for (int k = 0; k < 8; ++k) EXPECT_LE(out.bytes[k], pcm[k].size());
  }
  return rc;
}

// Every cut of an access unit fails, and the handle decodes the next unit.
TEST(AacRobust, TruncatedUnitsFail) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const Adts *a : streams()) {
    kaac_init();
    kaacd_cfg c = make_cfg(1, 0, 0);
    kaacd_hdl *h = kaacd_create(&c, nullptr);
    kaacd_decode_asi(h, a->asc.data(), static_cast<uint32_t>(a->asc.size()));
    size_t passed = 0, cuts = 0;
    for (size_t u = 10; u < 16; ++u) {
      const auto &au = a->units[u];
      for (size_t n = 0; n < au.size(); ++n) {
        std::vector<uint8_t> cut(au.begin(), au.begin() + static_cast<long>(n));
        ++cuts;
        passed += decode_with(h, cut) == 0;
      }
      EXPECT_EQ(decode_with(h, au), 0);
    }
    EXPECT_EQ(passed, 0u) << "of " << cuts << " cut units";
    kaacd_delete(h);
  }
}

TEST(AacRobust, BitFlipsAndRandomBytes) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  std::mt19937 rng(7);
  for (const Adts *a : streams()) {
    kaac_init();
    kaacd_cfg c = make_cfg(0, 0, 0);
    kaacd_hdl *h = kaacd_create(&c, nullptr);
    kaacd_decode_asi(h, a->asc.data(), static_cast<uint32_t>(a->asc.size()));
    size_t failed = 0, runs = 0;
    for (size_t u = 0; u < a->units.size(); ++u) {
      for (int k = 0; k < 12; ++k) {
        std::vector<uint8_t> au = a->units[u];
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) au[rng() % au.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        ++runs;
        failed += decode_with(h, au) != 0;
      }
    }
    for (int k = 0; k < 300; ++k) {
      const auto junk = olmk_test::random_bytes(rng() % 700, static_cast<uint32_t>(k));
      ++runs;
      failed += decode_with(h, junk) != 0;
    }
    std::printf("[ figures ] %u-channel stream: %zu of %zu damaged units refused\n",
                a->channel_config == 6 ? 6u : a->channel_config, failed, runs);
    EXPECT_GT(failed, runs / 4);
    EXPECT_LT(failed, runs) << "flipped sign and magnitude bits still decode";
    kaacd_delete(h);
  }
}

}  // namespace
