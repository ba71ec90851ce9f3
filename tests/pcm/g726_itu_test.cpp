// G.726 against the ITU-T Appendix II test sequences. The sequences are
// defined for log-PCM input and output; this codec's I/O is linear, so the
// encoder is fed the G.711 expansion of the log-PCM inputs (exact on the
// 14-bit scale) and must reproduce the code files exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/fixed.h"
#include "olmkac/exports/pcm.h"
#include "pcm/g726_core.h"
#include "support/test_support.h"
#include "tests/pcm/pcm_test_util.h"
#include "tests/pcm/tolerance.h"

using namespace pcm_test;

namespace {

std::vector<uint8_t> file_codes(const std::string &name) {
  return low_bytes(olmk_test::read_s16le(olmk_test::testdata("g726/" + name)));
}

std::vector<int16_t> expand(const std::vector<uint8_t> &log, bool alaw) {
  DecHandle d(dec_cfg(alaw ? KXPCM_G711_ALAW : KXPCM_G711_MLAW));
  return decode(d.h, log).samples(0);
}

// Unpacks MSB-first codes of the given width.
std::vector<uint8_t> unpack(const std::vector<uint8_t> &bytes, int bits, size_t n) {
  std::vector<uint8_t> codes;
  uint32_t acc = 0;
  int have = 0;
  for (uint8_t b : bytes) {
    acc = (acc << 8) | b;
    have += 8;
    while (have >= bits && codes.size() < n) {
      codes.push_back(static_cast<uint8_t>((acc >> (have - bits)) & ((1u << bits) - 1)));
      have -= bits;
    }
  }
  return codes;
}

// Packs codes MSB-first, as the codec's streams are.
std::vector<uint8_t> pack(const std::vector<uint8_t> &codes, int bits) {
  std::vector<uint8_t> packed;
  uint32_t acc = 0;
  int have = 0;
  for (uint8_t c : codes) {
    acc = (acc << bits) | c;
    have += bits;
    while (have >= 8) {
      packed.push_back(static_cast<uint8_t>(acc >> (have - 8)));
      have -= 8;
    }
  }
  return packed;
}

struct Seq {
  int kbit;
  const char *law;  // "a" or "m"
  const char *kind; // "n" normal, "v" overload
};

}  // namespace

class G726Itu : public ::testing::TestWithParam<Seq> {};

// True when the code about to be coded from this state drives a value past
// the Recommendation's 16-bit arithmetic: the reconstructed signal or
// DQ + SEZ outside 16 bits, or a predictor product that the Recommendation
// reduces to 15 bits. This codec keeps such values whole, by design.
bool leaves_16_bits(const kxpcm_g726_state &s, const int16_t *dqln, uint32_t code) {
  const uint32_t mag = kxpcm_g726_dq_compute_diff(dqln[code], static_cast<int32_t>(s.y));
  const int32_t dq = (code >> (s.bits - 1)) ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
  auto out16 = [](int64_t v) { return v < -32768 || v > 32767; };
  if (out16(int64_t{s.se} + dq) || out16(int64_t{s.sez} + dq)) return true;
  auto big_product = [](int16_t c, const kxpcm_g726_flt &r) {
    const uint32_t m = static_cast<uint32_t>(std::abs(c >> 2));
    const int ce = m == 0 ? 0 : kcmn_floor_log2(m) + 1;
    return ce + r.exp > 26;
  };
  for (int n = 0; n < 6; ++n)
    if (big_product(s.b[n], s.dq[n])) return true;
  return big_product(s.a[0], s.sr[0]) || big_product(s.a[1], s.sr[1]) || s.se < -16384 || s.se > 16383;
}

TEST_P(G726Itu, EncoderReproducesCodes) {
  const Seq s = GetParam();
  const bool alaw = s.law[0] == 'a';
  const int bits = s.kbit / 8;
  const std::vector<int16_t> pcm = expand(file_codes(std::string(s.kind[0] == 'n' ? "nrm." : "ovr.") + s.law), alaw);
  const std::string ref_name = std::string("r") + s.kind + std::to_string(s.kbit) + "f" + s.law + ".i";
  const std::vector<uint8_t> ref = file_codes(ref_name);
  ASSERT_EQ(pcm.size(), ref.size());
  EncHandle e(enc_cfg(static_cast<uint32_t>(bits + 1)));
  ASSERT_NE(e.h, nullptr);
  const auto *st = static_cast<const kxpcme_g726_state *>(e.h->state);

  // One sample per call (each call ends on a byte, so a code per byte) to
  // watch the state between codes.
  size_t first_bad = pcm.size(), first_wide = pcm.size();
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (first_wide == pcm.size() && leaves_16_bits(st->core, st->dqln, ref[i])) first_wide = i;
    Encoded r = encode(e.h, {pcm[i]}, 1);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.bytes.size(), 1u);
    const uint8_t code = static_cast<uint8_t>(r.bytes[0] >> (8 - bits));
    if (code != ref[i]) {
      first_bad = i;
      break;
    }
  }
  if (s.kbit == 40 && s.kind[0] == 'v') {
    // The 40 kbit/s overload sequences drive the predictor past 16 bits;
    // the codes agree up to there and part after it.
    EXPECT_LT(first_wide, pcm.size()) << ref_name;
    EXPECT_LE(first_wide, first_bad) << ref_name;
    EXPECT_GT(first_wide, 400u) << ref_name;
    std::printf("%s: codes agree up to %zu, predictor past 16 bits at %zu\n", ref_name.c_str(), first_bad, first_wide);
  } else {
    EXPECT_EQ(first_bad, pcm.size()) << ref_name << ": first difference at code " << first_bad;
  }
}

// Whole-buffer encoding gives the same codes as one sample per call.
TEST(G726Itu, PackedEncodingMatchesCodes) {
  const std::vector<int16_t> pcm = expand(file_codes("nrm.m"), false);
  for (int bits = 2; bits <= 5; ++bits) {
    const std::vector<uint8_t> ref = file_codes("rn" + std::to_string(8 * bits) + "fm.i");
    EncHandle e(enc_cfg(static_cast<uint32_t>(bits + 1)));
    Encoded r = encode(e.h, pcm, (pcm.size() * bits + 7) / 8);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.written, (pcm.size() * bits + 7) / 8);
    EXPECT_TRUE(pcm_tolerance::matches(unpack(r.bytes, bits, pcm.size()), ref)) << bits;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, G726Itu,
                         ::testing::Values(Seq{16, "a", "n"}, Seq{16, "m", "n"}, Seq{16, "a", "v"}, Seq{16, "m", "v"},
                                           Seq{24, "a", "n"}, Seq{24, "m", "n"}, Seq{24, "a", "v"}, Seq{24, "m", "v"},
                                           Seq{32, "a", "n"}, Seq{32, "m", "n"}, Seq{32, "a", "v"}, Seq{32, "m", "v"},
                                           Seq{40, "a", "n"}, Seq{40, "m", "n"}, Seq{40, "a", "v"}, Seq{40, "m", "v"}),
                         [](const ::testing::TestParamInfo<Seq> &i) {
                           return std::string(i.param.kind[0] == 'n' ? "nrm" : "ovr") + "_" + i.param.law + "law_" +
                                  std::to_string(i.param.kbit) + "k";
                         });

namespace {

// Position of a G.711 code on the value axis (monotonic in the decoded value).
int code_order(uint8_t code, bool alaw) {
  code ^= alaw ? 0x55 : 0xFF;
  const int mag = code & 0x7F;
  const bool positive = alaw ? (code & 0x80) != 0 : (code & 0x80) == 0;
  return positive ? mag : -mag - 1;
}

// Inverse of code_order.
uint8_t code_at(int order, bool alaw) {
  const bool positive = order >= 0;
  const int mag = positive ? order : -order - 1;
  uint8_t code = static_cast<uint8_t>(mag);
  if (alaw) return static_cast<uint8_t>((positive ? code | 0x80 : code) ^ 0x55);
  return static_cast<uint8_t>((positive ? code : code | 0x80) ^ 0xFF);
}

// The encoder's quantizer (LOG, SUBTB, QUAN) for a difference d and scale y.
uint32_t requantize(int32_t d, uint32_t y, uint32_t bits) {
  const kxpcme_g726_quan &q = kxpcme_g726_quan_tbl[bits - 2];
  const uint32_t m = static_cast<uint32_t>(std::abs(d));
  const int exp = m <= 1 ? 0 : kcmn_floor_log2(m);
  const int32_t dl = (exp << 7) + static_cast<int32_t>(((m << 7) >> exp) & 127u);
  const int32_t dln = dl - static_cast<int32_t>(y >> 2);
  uint32_t i = 0;
  while (i < q.count && dln >= q.levels[i]) ++i;
  uint32_t code = d < 0 ? ~i : (i == 0 && bits >= 3 ? ~0u : i);
  return code & ((1u << bits) - 1);
}

// Codes ordered by the value they stand for: negative codes below positive ones.
int adpcm_order(uint32_t code, uint32_t bits) {
  const uint32_t half = 1u << (bits - 1);
  return (code & half) ? static_cast<int>(code & (half - 1)) : static_cast<int>(code + half);
}

}  // namespace

// With the Recommendation's log compression and synchronous coding
// adjustment applied outside the codec, the decoder's reconstruction
// reproduces the Appendix II decoder files exactly. The adjustment needs the
// signal estimate and scale factor before each code, so the core is run
// here code by code, and the decoder must give the same samples.
TEST_P(G726Itu, DecoderWithAdjustmentReproducesOutput) {
  const Seq s = GetParam();
  const bool alaw = s.law[0] == 'a';
  const uint32_t bits = static_cast<uint32_t>(s.kbit / 8);
  const std::string stem = std::string("r") + s.kind + std::to_string(s.kbit) + "f" + s.law;
  const std::vector<uint8_t> codes = file_codes(stem + ".i");
  const std::vector<uint8_t> ref = file_codes(stem + ".o");
  kxpcm_g726_state core{};
  core.bits = bits;
  olmk::pcm::g726_reset(&core);
  const olmk::pcm::G726Tables tables = olmk::pcm::g726_tables(bits + 1);
  EncHandle law(enc_cfg(alaw ? KXPCM_G711_ALAW : KXPCM_G711_MLAW));
  std::vector<int16_t> linear;
  size_t first_bad = ref.size(), first_wide = ref.size();
  for (size_t i = 0; i < codes.size(); ++i) {
    if (first_wide == ref.size() && leaves_16_bits(core, tables.dqln, codes[i])) first_wide = i;
    const int32_t se = core.se;
    const uint32_t y = core.y;
    const int32_t sr = olmk::pcm::g726_update(&core, tables, codes[i]);
    linear.push_back(static_cast<int16_t>(olmk::sat16(sr * 4 + 2)));
    // COMPRESS: the 16-bit G.711 encoder takes the one's complement of a
    // negative sample, as A-law compression of SR does; mu-law compression of
    // SR takes its plain magnitude, hence the -1.
    const int32_t x = sr * 4 - (!alaw && sr < 0 ? 1 : 0);
    const uint8_t sp = encode(law.h, {static_cast<int16_t>(olmk::sat16(x))}, 1).bytes[0];
    const int32_t slx = decode_all(alaw ? KXPCM_G711_ALAW : KXPCM_G711_MLAW, {sp})[0] >> 2;
    // SYNC: DX = SLX - SE requantized gives ID; an ID above I moves SP one
    // code down, one below I moves it one code up.
    const uint32_t id = requantize(slx - se, y, bits);
    int order = code_order(sp, alaw);
    const int im = adpcm_order(codes[i], bits), idm = adpcm_order(id, bits);
    if (idm < im && order < 127) ++order;
    if (idm > im && order > -128) --order;
    if (code_at(order, alaw) != ref[i] && first_bad == ref.size()) first_bad = i;
  }
  if (s.kbit == 40 && s.kind[0] == 'v') {
    EXPECT_LE(first_wide, first_bad) << stem;  // exact until the predictor leaves 16 bits
    EXPECT_GT(first_wide, 400u) << stem;
  } else {
    EXPECT_EQ(first_bad, ref.size()) << stem << ": first difference at sample " << first_bad;
  }
  DecHandle d(dec_cfg(bits + 1));
  EXPECT_TRUE(pcm_tolerance::matches(decode(d.h, pack(codes, static_cast<int>(bits))).samples(0), linear)) << stem;
}
