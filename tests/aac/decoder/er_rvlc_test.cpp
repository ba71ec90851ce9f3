// RVLC scale factors: known scale factors, intensity positions and noise
// energies are coded here with the standard's RVLC and escape code books (read
// from the shared tables) and must decode back; escapes at both ends of
// their range, damaged codewords and escape sections that stop the decoding,
// and random side information.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "aac/aac_util.h"
#include "aac/er_writers.h"
#include "aac/decoder/aacd_records.h"
#include "aac/decoder/aacd_stages.h"

namespace {

using namespace aac_test;

using namespace er_test;

std::unique_ptr<kaacd_ch_rec> channel(const std::vector<Band> &bands) {
  std::unique_ptr<kaacd_ch_rec> ch(new kaacd_ch_rec);
  std::memset(ch.get(), 0, sizeof *ch);
  ch->window_sequence = KAACD_ONLY_LONG;
  ch->num_window_groups = 1;
  ch->max_sfb = static_cast<int32_t>(bands.size());
  for (size_t i = 0; i < bands.size(); ++i) ch->sfb_cb[i] = static_cast<uint8_t>(bands[i].cb);
  for (auto &v : ch->sf) v = 999;
  return ch;
}

uint32_t position(const kcmn_bsr &r) { return static_cast<uint32_t>(8 * (r.next - r.start) - r.bits); }

// Reads the side information, `between` filler bits (the TNS and other
// fields of the stream), then decodes; returns the reader position.
uint32_t decode(kaacd_ch_rec *ch, int gg, const std::string &side, const std::string &data, const std::string &esc,
                int between = 5) {
  Bits b;
  b.put("101");  // fields before
  b.put(side.c_str());
  for (int i = 0; i < between; ++i) b.put(static_cast<uint32_t>(i & 1), 1);
  b.put(data.c_str());
  b.put(esc.c_str());
  b.put("0110100111010");  // fields after
  kaacd_ics_rec ics;
  std::memset(&ics, 0, sizeof ics);
  ics.global_gain = static_cast<int16_t>(gg);
  kcmn_bsr r;
  kcmn_bsr_init(&r, b.bytes.data(), static_cast<int32_t>(b.bytes.size()), nullptr);
  kcmn_bsr_skip(&r, 3);
  olmk::aac::rvlc_read(&r, ch, &ics);
  kcmn_bsr_skip(&r, between);
  olmk::aac::rvlc_decode(&r, ch, &ics);
  return position(r) - static_cast<uint32_t>(3 + side.size() + between);
}

TEST(ErRvlc, ScaleFactorsDecodeBack) {
  ASSERT_EQ(codes().sf.size(), 15u);
  ASSERT_EQ(codes().esc.size(), 54u);
  struct Case {
    const char *name;
    int gg;
    std::vector<Band> bands;
  } cases[] = {
      {"small steps", 120, {{1, 120}, {2, 121}, {11, 118}, {5, 124}, {7, 124}, {3, 117}, {9, 111}}},
      {"no codebook at all", 100, {{0, 0}, {0, 0}, {0, 0}}},
      {"escapes at both ends", 100, {{1, 107}, {1, 47}, {1, 107}, {1, 100}, {4, 80}, {4, 93}, {6, 86}}},
      {"intensity and noise", 140,
       {{1, 141}, {14, -3}, {15, 12}, {13, 140 - 346 + 77}, {0, 0}, {13, 140 - 346 + 70}, {13, 140 - 346 + 130},
        {2, 139}, {15, 12}}},
      {"first noise energy at its limits", 90, {{13, 90 - 346 + 511}, {13, 90 - 346 + 460}, {1, 90}}},
      {"first noise energy zero", 90, {{13, 90 - 346}, {1, 91}}},
  };
  for (const auto &c : cases) {
    const Coded k = code(c.bands, c.gg);
    auto ch = channel(c.bands);
    const uint32_t used = decode(ch.get(), c.gg, k.side, k.data, k.esc);
    EXPECT_EQ(used, k.data.size() + k.esc.size()) << c.name;
    EXPECT_EQ(ch->er.rvlc.error, 0u) << c.name;
    for (size_t i = 0; i < c.bands.size(); ++i) EXPECT_EQ(ch->sf[i], k.want[i]) << c.name << " band " << i;
    for (size_t i = c.bands.size(); i < 128; ++i) ASSERT_EQ(ch->sf[i], 0) << c.name;
  }
}

TEST(ErRvlc, EscapesAddSevenToTheirValue) {
  // +7 with escape 0 is a step of 7, with escape 53 a step of 60.
  const std::vector<Band> bands = {{1, 107}, {1, 167}, {1, 107}, {1, 47}};
  const Coded k = code(bands, 100);
  EXPECT_EQ(k.data, codes().sf.at(7) + codes().sf.at(7) + codes().sf.at(-7) + codes().sf.at(-7));
  EXPECT_EQ(k.esc, codes().esc.at(0) + codes().esc.at(53) + codes().esc.at(53) + codes().esc.at(53));
  auto ch = channel(bands);
  decode(ch.get(), 100, k.side, k.data, k.esc);
  for (size_t i = 0; i < bands.size(); ++i) EXPECT_EQ(ch->sf[i], bands[i].value) << i;
}

TEST(ErRvlc, DamageLeavesTheBandsAfterItAtZero) {
  const std::vector<Band> bands = {{1, 101}, {1, 99}, {11, 120}, {1, 119}, {1, 118}, {1, 100}};
  const Coded k = code(bands, 100);  // band 2 and band 5 need escapes
  struct Case {
    const char *name;
    std::string side, data, esc;
    size_t good;  // bands decoded before the damage
    uint32_t error;
  };
  std::vector<Case> cases;
  {
    // A non-valid codeword in place of band 1's.
    const std::string bad = codes().invalid[0];
    std::string data = codes().sf.at(1) + bad + k.data.substr(codes().sf.at(1).size() + codes().sf.at(-2).size());
    // The length field is written anew below: the code lengths differ.
    cases.push_back({"non-valid codeword", "", data, k.esc, 1, 0x8000000u});
  }
  {
    // The escape length one longer than its codewords.
    std::string side = k.side;
    const size_t at = 1 + 8 + 9 + 1;  // length_of_rvlc_escapes
    uint32_t len = 0;
    for (int i = 0; i < 8; ++i) len = len * 2 + static_cast<uint32_t>(side[at + static_cast<size_t>(i)] == '1');
    ++len;
    for (int i = 7; i >= 0; --i) side[at + static_cast<size_t>(7 - i)] = ((len >> i) & 1) ? '1' : '0';
    cases.push_back({"escape section one bit short", side, k.data, k.esc + "1", 2, 0x80000000u});
  }
  {
    // The RVLC length one bit short of the last codeword.
    std::string side = k.side;
    const size_t at = 1 + 8;
    uint32_t len = 0;
    for (int i = 0; i < 9; ++i) len = len * 2 + static_cast<uint32_t>(side[at + static_cast<size_t>(i)] == '1');
    --len;
    for (int i = 8; i >= 0; --i) side[at + static_cast<size_t>(8 - i)] = ((len >> i) & 1) ? '1' : '0';
    cases.push_back({"data one bit short", side, k.data.substr(0, k.data.size() - 1), k.esc, 5, 0x40000000u});
  }
  for (auto &c : cases) {
    std::string side = c.side;
    if (side.empty()) {
      side = k.side;
      const size_t at = 1 + 8;
      const uint32_t len = static_cast<uint32_t>(c.data.size());
      for (int i = 8; i >= 0; --i) side[at + static_cast<size_t>(8 - i)] = ((len >> i) & 1) ? '1' : '0';
    }
    auto ch = channel(bands);
    const uint32_t used = decode(ch.get(), 100, side, c.data, c.esc);
    EXPECT_EQ(used, c.data.size() + c.esc.size()) << c.name;
    EXPECT_NE(ch->er.rvlc.error & c.error, 0u) << c.name;
    for (size_t i = 0; i < bands.size(); ++i)
      EXPECT_EQ(ch->sf[i], i < c.good ? k.want[i] : 0) << c.name << " band " << i;
  }
}

TEST(ErRvlc, RandomSideInformationAndDataStayInBounds) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 400; ++iter) {
    std::vector<Band> bands;
    const int n = static_cast<int>(rng() % 52);
    const int cbs[] = {0, 1, 5, 11, 13, 14, 15};
    for (int i = 0; i < n; ++i) bands.push_back({cbs[rng() % 7], 0});
    auto ch = channel(bands);
    std::vector<uint8_t> data(static_cast<size_t>(rng() % 200 + 1));
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    kaacd_ics_rec ics;
    std::memset(&ics, 0, sizeof ics);
    ics.global_gain = static_cast<int16_t>(rng() % 256);
    kcmn_bsr r;
    kcmn_bsr_init(&r, data.data(), static_cast<int32_t>(data.size()), nullptr);
    olmk::aac::rvlc_read(&r, ch.get(), &ics);
    const uint32_t before = position(r);
    olmk::aac::rvlc_decode(&r, ch.get(), &ics);
    const kaacd_rvlc_ctx &c = ch->er.rvlc;
    EXPECT_GE(position(r), std::min<uint32_t>(before + c.rvlc_len, static_cast<uint32_t>(8 * data.size())));
    EXPECT_LE(position(r), static_cast<uint32_t>(8 * data.size()));
    for (int k = n; k < 128; ++k) ASSERT_EQ(ch->sf[k], 0);
  }
}

}  // namespace
