// Layer III stages on their own: scale factors and Huffman decoding of
// hand-made bit strings, joint stereo, reordering, alias reduction and the
// IMDCT against double-precision references.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/fixed.h"
#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"
#include "mpeg_audio/layer3_test_listing.h"
#include "support/test_support.h"

namespace {

// Drives single Layer III decoding stages on records filled by hand and checks lines, positions
// and reader offset. Rig owns the handle, work area and bitstream. Spectrum tests lay a bit string
// under the reader, call l3_read_scalefactors and then l3_decode_spectrum, and look at the lines
// through lines(). Stereo, reordering and IMDCT tests write their inputs straight into the records
// or arrays and run one stage, so a failure points at that stage. Granule and channel share one
// index, 2 * granule + channel, which selects the record, the 576 lines and the scale factors.
const double kPi = 3.14159265358979323846;

// A decoder-shaped pair of records, enough for the stages.
struct Rig {
  std::unique_ptr<kmp123d_hdl> h{new kmp123d_hdl()};
  std::unique_ptr<kmp123d_work> w{new kmp123d_work()};
  // The fill pattern makes a scale factor that the decoder failed to write visible as 0x5A5A,
  // where a zeroed buffer would pass for a correct 0. Each granule/channel index has 50 entries,
  // so index 2 starts at 100.
  std::vector<int16_t> sf = std::vector<int16_t>(500, 0x5A5A);
  std::vector<uint8_t> bytes;

  Rig() {
    h->sf_buf = sf.data();
    h->work = w.get();
    // The lines begin 18 words after the PCM area because the IMDCT works in place: it writes
    // subband sb to pcm + 18 * sb, one subband below the lines it reads.
    w->xr = w->pcm + 18;
  }
  // Lays the reader over a string of '0'/'1' (padded with zero bytes).
  void bits(const std::string &b) {
    // The reader points into this member, so the storage must stay in place while bits are read.
    // The eight extra bytes keep reads past the string inside the buffer, returning zeros, and an
    // empty string still gives a valid buffer. Calling bits() again restarts at position 0.
    bytes.assign(b.size() / 8 + 8, 0);
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    kcmn_bsr_init(&h->bsr, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
  }
  int64_t pos() const { return olmk::mpa::bsr_bit_pos(h->bsr); }
  int32_t *lines(int gc) { return w->xr + 576 * gc; }
};

// Writes the lowest n bits of v, highest first, to match the order in which bits() fills bytes:
// bin(5, 4) gives 0101. n must not exceed 32, or the shift is undefined.
std::string bin(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

// MPEG-1 44.1 kHz long and short lists, built here from the partitions.
const uint8_t kLong44[23] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158, 0};
// Each short band appears three times, once per window, and a 0 ends the list. The 13 bands of
// kShort44 add up to 192 lines, so their 39 entries cover all 576.
std::vector<uint8_t> short_list(const std::vector<int> &bands) {
  std::vector<uint8_t> v;
  for (int b : bands)
    for (int k = 0; k < 3; ++k) v.push_back(static_cast<uint8_t>(b));
  v.push_back(0);
  return v;
}
const std::vector<int> kShort44 = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
// Running sums of a zero-terminated width list. The result has one entry more than there are
// bands, the last being the end of the top band: 576 for kLong44, whose band 21 starts at 418.
std::vector<uint16_t> starts_of(const uint8_t *w) {
  std::vector<uint16_t> s{0};
  for (; *w; ++w) s.push_back(static_cast<uint16_t>(s.back() + *w));
  return s;
}

// Clears the whole record first, so a test must set its own fields after this call. The last
// region count is larger than the band list, leaving the third region open up to the end.
void long_block(kmp123d_grch_info &g, uint32_t gain) {
  g = kmp123d_grch_info();
  g.global_gain = gain;
  g.band_widths = kLong44;
  g.long_bands = 22;
  g.region_count[0] = 7;
  g.region_count[1] = 7;
  g.region_count[2] = 63;
}

TEST(Layer3Spectrum, UnitValueAtGain210) {
  const Listing l = read_listing();
  Rig r;
  r.h->mpeg1 = 1;
  long_block(r.w->grch[0], 210);
  r.w->grch[0].big_values = 2;
  r.w->grch[0].table_select[0] = 1;
  // (1, 0) with sign +, (1, 1) with signs -, +.
  const std::string part3 = code_of(l, 1, 1, 0) + "0" + code_of(l, 1, 1, 1) + "10";
  // The budget ends before the extra 1111 appended to the stream, so reading on into those bits
  // would show up in both the line count and the reader position.
  r.w->grch[0].part2_3_length = static_cast<uint32_t>(part3.size());
  r.bits(part3 + "1111");
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  EXPECT_EQ(r.w->grch[0].part2_bits, 0u);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  // One unit is 2^27, and gain 210 means exponent e = 0, so a coded 1 should give 2^27. The
  // fixed-point result is two units lower, and the test pins that exact value.
  EXPECT_EQ(r.lines(0)[0], 134217726);
  EXPECT_EQ(r.lines(0)[1], 0);
  EXPECT_EQ(r.lines(0)[2], -134217726);
  EXPECT_EQ(r.lines(0)[3], 134217726);
  EXPECT_EQ(r.w->nz_lines[0], 4);
  EXPECT_EQ(r.pos(), static_cast<int64_t>(part3.size()));
  // Middle/side folds 1/sqrt(2) into the gain: e = -2.
  r.h->joint_stereo = r.h->ms_stereo = 1;
  r.bits(part3);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  // Index 2 is -e & 3 for e = -2, as entry k of the quarter table stands for 2^(-k/4). Here that
  // is 2^-0.5, the 1/sqrt(2) of middle/side.
  EXPECT_EQ(r.lines(0)[0], olmk::mpa::muldd_m(1 << 27, kmp123d_tbl_l3_pow2_qtr[2]));
}

TEST(Layer3Spectrum, MagnitudeRuleAndSaturation) {
  const Listing l = read_listing();
  const std::string esc = code_of(l, 16, 15, 0);
  ASSERT_FALSE(esc.empty());
  // 85323524 is 1031^(4/3) scaled by 2^13. With e = gain - 210, the value is shifted by ceil(e /
  // 4) + 14 and multiplied by quarter entry -e & 3. For e = -55 that is a left shift by 1 and
  // entry 3: 2^(1 - 3/4) = 2^(1/4) above the e = -56 case. For e = -183 it is a right shift by 31,
  // the last one a 32-bit value allows.
  struct Case {
    uint32_t gain;
    int32_t want;
  } cases[] = {
      {210 - 56, olmk::mpa::muldd_m(85323524, kmp123d_tbl_l3_pow2_qtr[0])},  // e = -56: V >> 0
      {210 - 55, olmk::mpa::muldd_m(85323524 << 1, kmp123d_tbl_l3_pow2_qtr[3])},
      {210 - 183, olmk::mpa::muldd_m(85323524 >> 31, kmp123d_tbl_l3_pow2_qtr[3])},
      {210, INT32_MAX},  // e = 0: 1031^(4/3) has no Q27 form
      {255, INT32_MAX},
  };
  for (const Case &c : cases) {
    Rig r;
    r.h->mpeg1 = 1;
    long_block(r.w->grch[0], c.gain);
    r.w->grch[0].big_values = 1;
    r.w->grch[0].table_select[0] = 22;  // linbits 10: 15 + 1016 = 1031
    // After the escape code for 15 come the linbits and only then the sign. The second value of
    // the pair is 0 and has no sign bit.
    const std::string part3 = esc + bin(1016, 10) + "1";
    r.w->grch[0].part2_3_length = static_cast<uint32_t>(part3.size());
    r.bits(part3);
    olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
    ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
    // The sign is applied after saturation, so an overflowing negative line becomes -INT32_MAX and
    // not INT32_MIN.
    EXPECT_EQ(r.lines(0)[0], -c.want) << c.gain;
    EXPECT_EQ(r.lines(0)[1], 0);
  }
  // e = -184 gives 0.
  Rig r;
  r.h->mpeg1 = 1;
  // 26 - 210 = -184 would call for a right shift by 32, which C++ leaves undefined for a 32-bit
  // value. The decoder has to give 0 here instead of shifting.
  long_block(r.w->grch[0], 26);
  r.w->grch[0].big_values = 1;
  r.w->grch[0].table_select[0] = 22;
  r.bits(esc + bin(1016, 10) + "1");
  // 11 is the 10 linbits plus one sign bit.
  r.w->grch[0].part2_3_length = static_cast<uint32_t>(esc.size() + 11);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  EXPECT_EQ(r.lines(0)[0], 0);
}

// With big_values at 0 the stream begins directly with quadruples, each a code followed by one
// sign bit per nonzero value. The first case spends 4 + 4 + 4 bits: an all-zero quadruple, then
// four ones with positive signs. In the dropped case 0111 means 1000, whose sign bit would lie
// past the 4-bit budget.
TEST(Layer3Spectrum, Count1Region) {
  const int32_t one = 134217726;
  struct Case {
    const char *name;
    uint32_t table_b;
    std::string part3;
    std::vector<int32_t> want;  // lines from 0
    int nz;
  } cases[] = {
      // Table B: code is the complement of vwxy; 1111 is all zero.
      {"B zero", 1, "1111" "0000" "0000", {0, 0, 0, 0, one, one, one, one}, 8},
      // The quadruple whose code ends the budget is dropped.
      {"B dropped", 1, "0111", {0, 0, 0, 0}, 0},
      // Table A: 1 -> 0000; 0101 -> 0001 (entry 7 + 5 = 12 -> value 1), sign -.
      {"A", 0, "1" "0101" "1", {0, 0, 0, 0, 0, 0, 0, -one}, 8},
  };
  for (const Case &c : cases) {
    Rig r;
    r.h->mpeg1 = 1;
    long_block(r.w->grch[0], 210);
    r.w->grch[0].count1table_select = c.table_b;
    r.w->grch[0].part2_3_length = static_cast<uint32_t>(c.part3.size());
    // The zeros after the budget are what a sign read too far would pick up, turning the dropped
    // quadruple into a plausible positive line.
    r.bits(c.part3 + "000000");
    olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
    ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(r.lines(0)[i], c.want[i]) << c.name << " line " << i;
    EXPECT_EQ(r.w->nz_lines[0], c.nz) << c.name;
    // The reader ends on the budget even when the last quadruple was discarded.
    EXPECT_EQ(r.pos(), static_cast<int64_t>(c.part3.size())) << c.name;
  }
}

TEST(Layer3Spectrum, QuadrupleCrossingIntoTheNextEntryUsesItsExponent) {
  // big_values 1 leaves one pair of band 0 (width 4); the quadruple's second
  // pair lands in band 1, whose scale factor lowers the exponent.
  const Listing l = read_listing();
  Rig r;
  r.h->mpeg1 = 1;
  long_block(r.w->grch[0], 210);
  r.w->grch[0].scalefac_compress = 4;  // slen1 3, slen2 0
  r.w->grch[0].big_values = 1;
  r.w->grch[0].table_select[0] = 1;
  r.w->grch[0].count1table_select = 1;
  // Eleven bands of 3 bits make the 33 bits expected in part2_bits. Only band 1 gets a nonzero
  // factor, and a factor of 1 lowers e by 2.
  const std::string sf = "000" "001" + std::string(27, '0');  // bands 0..10: 0, 1, 0...
  const std::string part3 = code_of(l, 1, 0, 0) + "0000" "0000" + "0000";
  r.w->grch[0].part2_3_length = static_cast<uint32_t>(sf.size() + part3.size());
  r.bits(sf + part3);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  EXPECT_EQ(r.w->grch[0].part2_bits, 33u);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  const int32_t one = 134217726;
  const int32_t low = olmk::mpa::muldd_m(1 << 27, kmp123d_tbl_l3_pow2_qtr[2]);  // e = -2: 2^-0.5
  const int32_t want[8] = {0, 0, one, one, low, low, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.lines(0)[i], want[i]) << i;
}

TEST(Layer3Spectrum, BigValueOverrunIsNotRewound) {
  const Listing l = read_listing();
  Rig r;
  r.h->mpeg1 = 1;
  long_block(r.w->grch[0], 210);
  r.w->grch[0].big_values = 2;
  r.w->grch[0].table_select[0] = 1;
  const std::string pairs = code_of(l, 1, 1, 1) + "00" + code_of(l, 1, 1, 1) + "00";
  // The budget limits the quadruples but not the pairs: both pairs are decoded, no quadruple
  // follows, and the reader stays behind the last sign bit. In the quadruple region, by contrast,
  // it ends on the budget.
  r.w->grch[0].part2_3_length = 4;  // shorter than the big values
  r.bits(pairs + "1111");
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  EXPECT_EQ(r.w->nz_lines[0], 4);
  EXPECT_EQ(r.pos(), static_cast<int64_t>(pairs.size()));
}

TEST(Layer3Spectrum, ZeroTablesReadNothing) {
  Rig r;
  r.h->mpeg1 = 1;
  long_block(r.w->grch[0], 210);
  r.w->grch[0].big_values = 100;
  r.w->grch[0].table_select[0] = 0;
  r.w->grch[0].table_select[1] = 4;
  r.w->grch[0].table_select[2] = 14;
  r.w->grch[0].part2_3_length = 0;
  r.bits("11111111");
  // The marker value proves that the decoder writes zeros to all 576 lines, both the pairs with a
  // bitless table and the part above the big values.
  std::fill(r.lines(0), r.lines(0) + 576, 77);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  ASSERT_EQ(olmk::mpa::l3_decode_spectrum(r.h.get(), r.w.get(), 0), 0);
  EXPECT_EQ(r.pos(), 0);
  // 100 pairs count as 200 lines although each is zero, so nz_lines is an upper bound on the coded
  // part and not the position of the last nonzero line.
  EXPECT_EQ(r.w->nz_lines[0], 200);
  for (int i = 0; i < 576; ++i) ASSERT_EQ(r.lines(0)[i], 0) << i;
}

TEST(Layer3ScaleFactors, Mpeg1ReuseAndBlockKinds) {
  Rig r;
  r.h->mpeg1 = 1;
  r.h->channels = 1;
  // One bit for each of the four band groups. The flags are set before granule 0 is read, which
  // must ignore them and still consume its own bits.
  r.h->scfsi[0] = 15;
  long_block(r.w->grch[0], 210);
  r.w->grch[0].scalefac_compress = 15;  // slen 4, 3
  std::string sf;
  // Bands 0..10 carry 1..11 in 4 bits and bands 11..20 carry 1..7, 0, 1, 2 in 3 bits: 44 + 30 = 74
  // bits.
  for (int b = 0; b < 11; ++b) sf += bin(static_cast<uint32_t>(b + 1), 4);
  for (int b = 11; b < 21; ++b) sf += bin(static_cast<uint32_t>((b - 10) % 8), 3);
  r.w->grch[0].part2_3_length = static_cast<uint32_t>(sf.size());
  r.bits(sf);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 0);
  EXPECT_EQ(r.w->grch[0].part2_bits, 74u);
  EXPECT_EQ(r.w->grch[0].part3_bits, 0u);
  // Granule 1 takes all four groups from granule 0 and reads nothing.
  r.w->grch[2] = r.w->grch[0];
  const int64_t before = r.pos();
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 2);
  EXPECT_EQ(r.pos(), before);
  for (int j = 0; j < 21; ++j) {
    const int want = j < 11 ? j + 1 : (j - 10) % 8;
    EXPECT_EQ(r.w->is_pos[0][j], want);
    EXPECT_EQ(r.w->is_pos[2][j], want);
    EXPECT_EQ(r.sf[100 + j], want);
  }
  // Entries past the 21 transmitted bands must be cleared, since the top band has no factor of its
  // own in the stream.
  for (int j = 21; j < 24; ++j) EXPECT_EQ(r.sf[100 + j], 0);

  // Short block: 18 fields of slen1 then 18 of slen2; mixed: 17 then 18.
  for (int mixed = 0; mixed < 2; ++mixed) {
    Rig s;
    s.h->mpeg1 = 1;
    kmp123d_grch_info &g = s.w->grch[0];
    g.block_type = 2;
    g.mixed_block_flag = static_cast<uint32_t>(mixed);
    g.scalefac_compress = 12;  // slen 3, 2
    g.long_bands = mixed ? 8 : 0;
    g.short_bands = mixed ? 30 : 39;
    // Mixed blocks have 8 long bands and three short bands of three windows in the first group, 8
    // + 9 = 17. Pure short blocks have six short bands, 18. The second group holds 18 fields
    // either way.
    const int n1 = mixed ? 17 : 18;
    // All ones in 3-bit fields read as 7 and the 2-bit fields as 0, so a wrong split between the
    // two groups shifts the boundary seen in the checks below.
    std::string b = std::string(3 * static_cast<size_t>(n1), '1') + std::string(36, '0');
    g.part2_3_length = static_cast<uint32_t>(b.size());
    s.bits(b);
    olmk::mpa::l3_read_scalefactors(s.h.get(), s.w.get(), 0);
    EXPECT_EQ(g.part2_bits, static_cast<uint32_t>(b.size()));
    for (int j = 0; j < n1; ++j) EXPECT_EQ(s.sf[j], 7);
    // 21 entries are the 18 coded zeros plus the three windows of the top short band, which are
    // not transmitted and must be filled with 0.
    for (int j = n1; j < n1 + 21; ++j) EXPECT_EQ(s.sf[j], 0) << j;
  }
}

TEST(Layer3ScaleFactors, Mpeg2IntensityPositionsAndPadding) {
  // Channel 1 with intensity stereo, scalefac_compress >> 1 = 72: slen 2, 0, 0.
  Rig r;
  r.h->i_stereo = 1;
  r.h->channels = 2;
  long_block(r.w->grch[1], 210);
  r.w->grch[1].scalefac_compress = 144;
  std::string b;
  for (int j = 0; j < 7; ++j) b += bin(static_cast<uint32_t>(j % 4), 2);
  r.w->grch[1].part2_3_length = static_cast<uint32_t>(b.size());
  r.bits(b);
  olmk::mpa::l3_read_scalefactors(r.h.get(), r.w.get(), 1);
  EXPECT_EQ(r.w->grch[1].part2_bits, 14u);
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(r.sf[50 + j], j % 4);
    // In a 2-bit field 3 is the largest value and marks an illegal position, stored as -1, while
    // the scale factor array keeps the raw 3.
    EXPECT_EQ(r.w->is_pos[1][j], j % 4 == 3 ? -1 : j % 4);
  }
  // Fields of length 0 count as position 0 and not as illegal. Only the padding behind band 20
  // gets -1.
  for (int j = 7; j < 21; ++j) EXPECT_EQ(r.w->is_pos[1][j], 0);
  for (int j = 21; j < 24; ++j) EXPECT_EQ(r.w->is_pos[1][j], -1);

  // MPEG-2.5 8 kHz mixed list: 3 long + 36 short entries, 33 coded values.
  // The entries the syntax never reaches are padded, not left stale.
  Rig m;
  kmp123d_grch_info &g = m.w->grch[0];
  g.block_type = 2;
  g.mixed_block_flag = 1;
  g.long_bands = 3;
  g.short_bands = 36;
  g.scalefac_compress = 0;
  // Marks all 39 entries so that one left unwritten is caught. With scalefac_compress 0 every
  // field has length 0, so an empty bit string is enough.
  std::fill(m.w->is_pos[0], m.w->is_pos[0] + 39, int16_t{0x55});
  m.bits("");
  olmk::mpa::l3_read_scalefactors(m.h.get(), m.w.get(), 0);
  for (int j = 0; j < 39; ++j) {
    EXPECT_EQ(m.sf[j], 0) << j;
    EXPECT_EQ(m.w->is_pos[0][j], j < 33 ? 0 : -1) << j;
  }
}

// ---- Joint stereo -------------------------------------------------------

struct StereoRig : Rig {
  std::vector<uint8_t> widths;
  std::vector<uint16_t> starts;
  explicit StereoRig(const uint8_t *w_list) {
    for (const uint8_t *p = w_list; *p; ++p) widths.push_back(*p);
    // The list is brought to its final size before its address is handed out below, because a
    // later growth could move the storage. The added zeros also end the list. All four
    // granule/channel records point at the same widths and starts.
    widths.resize(40, 0);
    starts = starts_of(w_list);
    for (int gc = 0; gc < 4; ++gc) {
      w->band_widths[gc] = widths.data();
      w->band_starts[gc] = starts.data();
      w->grch[gc].band_widths = widths.data();
      w->grch[gc].long_bands = 22;
    }
  }
};

TEST(Layer3JointStereo, MiddleSideOverWhatEitherChannelCoded) {
  StereoRig r(kLong44);
  r.w->ms_stereo = 1;
  for (int g = 0; g < 2; ++g) {
    r.w->nz_lines[2 * g] = 100;
    r.w->nz_lines[2 * g + 1] = 300;
    for (int i = 0; i < 576; ++i) {
      r.lines(2 * g)[i] = i < 100 ? 1000 + i : 0;
      r.lines(2 * g + 1)[i] = i < 300 ? 10 : 0;
    }
  }
  olmk::mpa::l3_stereo_mpeg1(r.w.get());
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(r.w->nz_lines[2 * g], 300);
    EXPECT_EQ(r.w->nz_lines[2 * g + 1], 300);
    // Plain sum and difference, 1005 + 10 and 1005 - 10, with no 1/sqrt(2): that factor is already
    // in the gain when the spectrum is decoded.
    EXPECT_EQ(r.lines(2 * g)[5], 1015);
    EXPECT_EQ(r.lines(2 * g + 1)[5], 995);
    EXPECT_EQ(r.lines(2 * g)[200], 10);
    EXPECT_EQ(r.lines(2 * g + 1)[200], -10);
    EXPECT_EQ(r.lines(2 * g)[300], 0);
  }
}

TEST(Layer3JointStereo, Mpeg1IntensityPositions) {
  // Right channel silent: intensity from band 0 up to the left's last band.
  for (int ms = 0; ms < 2; ++ms) {
    StereoRig r(kLong44);
    r.w->i_stereo = 1;
    r.w->ms_stereo = static_cast<uint32_t>(ms);
    const int32_t v = (1 << 27) + 7;
    for (int g = 0; g < 2; ++g) {
      r.w->nz_lines[2 * g] = 30;
      // The right count says 30 while its lines are all zero. The stage has to look for the last
      // nonzero right line itself, or it would find no room for intensity.
      r.w->nz_lines[2 * g + 1] = 30;
      for (int i = 0; i < 30; ++i) r.lines(2 * g)[i] = v;
      // Bands 0..6 cover lines 0..29 (4 x 6 + 6): positions 3, 7, 12 (no pair), ...
      const int16_t pos[7] = {3, 7, 12, 0, 6, 1, 5};
      for (int j = 0; j < 7; ++j) r.w->is_pos[2 * g + 1][j] = pos[j];
    }
    olmk::mpa::l3_stereo_mpeg1(r.w.get());
    const int32_t(*coef)[2] = ms ? kmp123d_tbl_js_coef_isms : kmp123d_tbl_js_coef_is;
    for (int g = 0; g < 2; ++g) {
      EXPECT_EQ(r.w->nz_lines[2 * g], 30);
      EXPECT_EQ(r.w->nz_lines[2 * g + 1], 30);
      const int16_t pos[7] = {3, 7, 7, 0, 6, 1, 5};  // 12 is taken as 7
      for (int i = 0; i < 30; ++i) {
        const int b = i < 24 ? i / 4 : 6;
        const int p = pos[b];
        // The shift by 2 restores the scale after the product with the ratio. A ratio of 1
        // therefore returns the line without its two lowest bits: 2^27 + 7 becomes 2^27 + 4.
        EXPECT_EQ(r.lines(2 * g)[i], olmk::shl_wrap(olmk::mpa::mul(v, coef[p][0]), 2)) << i;
        EXPECT_EQ(r.lines(2 * g + 1)[i], olmk::shl_wrap(olmk::mpa::mul(v, coef[p][1]), 2)) << i;
      }
    }
    // Position 7 with middle/side: both channels are the middle line with its
    // two lowest bits cleared; without, the right line is 0.
    EXPECT_EQ(r.lines(0)[4], v & ~3);
    EXPECT_EQ(r.lines(1)[4], ms ? (v & ~3) : 0);
  }
}

TEST(Layer3JointStereo, Mpeg1RightReachingBeyondLeft) {
  StereoRig r(kLong44);
  r.w->i_stereo = 1;
  r.w->ms_stereo = 1;
  for (int g = 0; g < 2; ++g) {
    r.w->nz_lines[2 * g] = 10;
    // The count claims 40 lines but the last nonzero one is 37, so the result of 38 shows that the
    // count is tightened to the real end.
    r.w->nz_lines[2 * g + 1] = 40;
    for (int i = 0; i < 40; ++i) {
      r.lines(2 * g)[i] = i < 10 ? 100 : 0;
      r.lines(2 * g + 1)[i] = i < 38 ? 1 : 0;
    }
  }
  olmk::mpa::l3_stereo_mpeg1(r.w.get());
  // lastR 38 lies in band 8 (lines 36..43): middle/side up to line 44.
  EXPECT_EQ(r.lines(0)[0], 101);
  EXPECT_EQ(r.lines(1)[0], 99);
  // The left line is 0 here, so the difference is -1: middle/side still applies beyond the left
  // channel's 10 lines.
  EXPECT_EQ(r.lines(1)[37], -1);
  EXPECT_EQ(r.w->nz_lines[0], 38);
  EXPECT_EQ(r.w->nz_lines[1], 38);
}

TEST(Layer3JointStereo, Mpeg2IntensityRule) {
  // Long block, right channel coded up to band 2; bands from 3 take their
  // positions; the top band continues band 20.
  StereoRig r(kLong44);
  r.w->i_stereo = 1;
  r.w->grch[1].scalefac_compress = 0;  // intensity scale 0: io = 2^-1/4
  r.w->nz_lines[0] = 576;
  // The 12 coded right lines are bands 0..2, so intensity starts at band 3.
  r.w->nz_lines[1] = 12;
  const int32_t v = 1 << 27;
  for (int i = 0; i < 576; ++i) {
    r.lines(0)[i] = v;
    r.lines(1)[i] = i < 12 ? 5 : 0;
  }
  for (int j = 0; j < 22; ++j) r.w->is_pos[1][j] = static_cast<int16_t>(j % 5 == 4 ? -1 : j % 4);
  r.w->is_pos[1][20] = 1;
  olmk::mpa::l3_stereo_mpeg2(r.w.get());
  EXPECT_EQ(r.w->is_pos[1][21], 1);
  const int32_t *base = kmp123d_tbl_js_power_of_two + 2;
  const std::vector<uint16_t> s = starts_of(kLong44);
  for (int j = 0; j < 22; ++j) {
    const int32_t at = s[j];
    const int p = r.w->is_pos[1][j];
    int32_t kl = 0, kr = 0;
    // Below the intensity region, with middle/side off, both channels stay as they were. An
    // illegal position inside the region leaves the left line alone and the right one at 0.
    if (j < 3 || p < 0) {
      EXPECT_EQ(r.lines(0)[at], v) << j;
      EXPECT_EQ(r.lines(1)[at], j < 3 ? 5 : 0) << j;
      continue;
    }
    // Even positions keep the left at full level and weaken the right by io^(p/2); odd ones weaken
    // the left by io^((p+1)/2). Position 3 gives the left 2^(-2/4) and the right 1. The table
    // covers four quarter steps, and each further group of four would be one more right shift.
    if (p % 2 == 0) {
      kl = base[0];
      kr = base[(p >> 1) & 3] >> ((p >> 1) >> 2);
    } else {
      kl = base[((p + 1) >> 1) & 3] >> (((p + 1) >> 1) >> 2);
      kr = base[0];
    }
    EXPECT_EQ(r.lines(0)[at], olmk::shl_wrap(olmk::mpa::mul(v, kl), 2)) << j;
    EXPECT_EQ(r.lines(1)[at], olmk::shl_wrap(olmk::mpa::mul(v, kr), 2)) << j;
  }
  // Position 0 gives (1, 1): the left line with its two lowest bits cleared.
  EXPECT_EQ(r.lines(1)[s[8]], v & ~3);
  EXPECT_EQ(r.w->nz_lines[0], 576);
  EXPECT_EQ(r.w->nz_lines[1], 576);
}

TEST(Layer3JointStereo, Mpeg2TopBandWhenTheRegionStartsThere) {
  StereoRig r(kLong44);
  r.w->i_stereo = 1;
  r.w->nz_lines[0] = 576;
  r.w->nz_lines[1] = 576;
  for (int i = 0; i < 576; ++i) r.lines(0)[i] = 1 << 20;
  for (int i = 0; i < 418; ++i) r.lines(1)[i] = 3;  // band 20 ends at 418
  // The right channel's last nonzero line is 417, so the region holds only the top band. Band 20
  // lies outside it and its 5 must not be carried on; the top band falls back to position 0, even
  // over a stored -1.
  r.w->is_pos[1][20] = 5;
  r.w->is_pos[1][21] = -1;
  olmk::mpa::l3_stereo_mpeg2(r.w.get());
  EXPECT_EQ(r.w->is_pos[1][21], 0);
  EXPECT_EQ(r.lines(1)[500], (1 << 20) & ~3);
}

// ---- Reordering and alias reduction ---------------------------------------

TEST(Layer3Reorder, PairsInterleavedByWindow) {
  int32_t x[12];
  for (int i = 0; i < 12; ++i) x[i] = i;  // a0..a3 b0..b3 c0..c3
  // One width per window, closed by a 0. The return value is the number of lines covered, 3 * 4.
  const uint8_t w[4] = {4, 4, 4, 0};
  EXPECT_EQ(kmp123d_reorder(x, 1, w), 12u);
  // Line f of window w moves to 3 * (f & ~1) + 2 * w + (f & 1). For b2, f = 2 and w = 1 give 6 + 2
  // + 0 = 8, where its old index 6 is found.
  const int32_t want[12] = {0, 1, 4, 5, 8, 9, 2, 3, 6, 7, 10, 11};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(x[i], want[i]) << i;
}

TEST(Layer3Reorder, WholeShortPartAgainstDirectPermutation) {
  for (int mixed = 0; mixed < 2; ++mixed) {
    std::vector<int> bands = kShort44;
    std::vector<uint8_t> list;
    if (mixed) {
      list = {4, 4, 4, 4, 4, 4, 6, 6};
      // The three bands removed cover 3 * (4 + 4 + 4) = 36 lines, the same as the eight long bands
      // put in their place, so the list still adds up to 576.
      bands.erase(bands.begin(), bands.begin() + 3);
    }
    const std::vector<uint8_t> sh = short_list(bands);
    list.insert(list.end(), sh.begin(), sh.end());
    Rig r;
    r.w->band_widths[0] = list.data();
    r.w->grch[0].long_bands = mixed ? 8 : 0;
    r.w->long_sb[0] = mixed ? 2 : 0;
    for (int i = 0; i < 576; ++i) r.lines(0)[i] = i;
    r.w->nz_lines[0] = 37;
    olmk::mpa::l3_reorder_short(r.w.get(), 0);
    // Treated bands reach the first band end at or above 37.
    int end = 18 * r.w->long_sb[0];
    size_t b = 0;
    // Both layouts stop at 48: pure short after 12, 24, 36, 48, and mixed after 36 + 12. The limit
    // of 37 is chosen just past a band end, so a stage that stopped one band early would be
    // noticed.
    do end += 3 * bands[b++];
    while (end < 37);
    EXPECT_EQ(r.w->nz_lines[0], end);
    int at = 18 * r.w->long_sb[0];
    for (size_t k = 0; k < bands.size(); ++k) {
      const int n = bands[k];
      for (int win = 0; win < 3; ++win)
        for (int f = 0; f < n; ++f) {
          const int src = at + win * n + f;
          // Bands at or above the limit must keep their order. Each line was filled with its own
          // index, so the value found at dst names the source it came from.
          const int dst = k < b ? at + 3 * (f & ~1) + 2 * win + (f & 1) : src;
          EXPECT_EQ(r.lines(0)[dst], src) << "band " << k;
        }
      at += 3 * n;
    }
  }
}

TEST(Layer3Alias, ButterfliesAgainstReference) {
  std::mt19937 rng(5);
  std::vector<int32_t> x(576), ref(576);
  for (int i = 0; i < 576; ++i) x[i] = static_cast<int32_t>(rng() % (1u << 28)) - (1 << 27);
  std::vector<double> d(x.begin(), x.end());
  // The coefficients c of the eight butterflies at each subband edge, from which cs = 1 / sqrt(1 +
  // c^2) and ca = c / sqrt(1 + c^2) follow. The 32 subbands have 31 edges.
  const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int k = 0; k < 31; ++k)
    for (int i = 0; i < 8; ++i) {
      const double cs = 1 / std::sqrt(1 + c[i] * c[i]), ca = c[i] / std::sqrt(1 + c[i] * c[i]);
      // Both inputs are read before either is overwritten, since each output needs both old
      // values.
      const double lo = d[18 * k + 17 - i], hi = d[18 * k + 18 + i];
      d[18 * k + 17 - i] = lo * cs - hi * ca;
      d[18 * k + 18 + i] = hi * cs + lo * ca;
    }
  kmp123d_alias_reduction(x.data(), 31);
  for (int i = 0; i < 576; ++i) EXPECT_NEAR(x[i], d[i], 2.0) << i;

  int32_t one[36] = {};
  one[17] = 1 << 27;
  kmp123d_alias_reduction(one, 1);
  EXPECT_EQ(one[17], olmk::mul_q31(kmp123d_tbl_ar_csca[0], 1 << 27));
  // The reference gives + lo * ca here, so the minus sign shows that the second half of the table
  // holds ca negated, which makes it positive.
  EXPECT_EQ(one[18], -olmk::mul_q31(kmp123d_tbl_ar_csca[8], 1 << 27));
  // A count of 0 must leave the lines untouched; the value from the previous call is still there.
  kmp123d_alias_reduction(one, 0);
  EXPECT_EQ(one[17], olmk::mul_q31(kmp123d_tbl_ar_csca[0], 1 << 27));
}

// ---- IMDCT ------------------------------------------------------------------

double long_window(int bt, int i) {
  // Type 1 rises over 18 samples, stays at 1 for six, falls along the second half of a 12-sample
  // sine and ends in six zeros; type 3 is its mirror image. Type 2 does not come here, as the
  // reference builds short windows itself.
  const double l = std::sin(kPi / 36 * (i + 0.5));
  if (bt == 1) return i < 18 ? l : i < 24 ? 1 : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5)) : 0;
  if (bt == 3) return i < 6 ? 0 : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5)) : i < 18 ? 1 : l;
  return l;
}

// The standard's windowed IMDCT of one subband: 36 samples.
std::vector<double> ref_frame(const double *x, int bt) {
  std::vector<double> z(36, 0.0);
  if (bt != 2) {
    for (int i = 0; i < 36; ++i) {
      double s = 0;
      for (int k = 0; k < 18; ++k) s += x[k] * std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1));
      z[i] = s * long_window(bt, i);
    }
    return z;
  }
  // Three 12-sample windows start at 6, 12 and 18 and overlap by six, so they are summed. Samples
  // 0..5 and 30..35 stay 0. Lines are expected as 3 * k + w, window by window for each frequency.
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 12; ++i) {
      double s = 0;
      for (int k = 0; k < 6; ++k) s += x[3 * k + w] * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
      z[6 + 6 * w + i] += s * std::sin(kPi / 12 * (i + 0.5));
    }
  return z;
}

TEST(Layer3Imdct, GranulesAgainstReference) {
  // Two granules of one channel through every block kind; output rows and
  // the overlap carried between them must follow the reference.
  struct Kind {
    uint32_t bt, mixed;
  } kinds[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 1}, {1, 1}};
  std::mt19937 rng(11);
  double worst = 0;
  for (const Kind &first : kinds)
    for (const Kind &second : kinds) {
      Rig r;
      // The reference keeps its own overlap across both granules, starting at zero like the fresh
      // rig. Running every ordered pair of kinds checks that the overlap left by one window suits
      // the next.
      std::vector<double> ov(576, 0.0);
      for (const Kind &kd : {first, second}) {
        r.w->grch[0].block_type = kd.bt;
        r.w->grch[0].mixed_block_flag = kd.mixed;
        r.w->imdct_sb[0] = 32;
        // Lines as the IMDCT receives them: short subbands in reordered pairs.
        std::vector<double> x(576);
        for (int i = 0; i < 576; ++i) {
          x[i] = static_cast<double>(static_cast<int32_t>(rng() % (1u << 25)) - (1 << 24));
          // Lines must be written anew for each granule, because the previous transform put its
          // output over most of them.
          r.lines(0)[i] = static_cast<int32_t>(x[i]);
        }
        const int long_sb = kd.mixed ? 2 : 0;
        for (int sb = long_sb; sb < 32 && kd.bt == 2; ++sb) {
          // Pair order p(f, w) = 3f' + 2w + (f & 1), f' = f & ~1: undo it to 3f + w.
          double tmp[18];
          // The transform takes short lines in pairs while the reference wants them singly: for f
          // = 3 and w = 1, entry 6 + 2 + 1 = 9 goes to 10.
          for (int f = 0; f < 6; ++f)
            for (int w = 0; w < 3; ++w) tmp[3 * f + w] = x[18 * sb + 3 * (f & ~1) + 2 * w + (f & 1)];
          for (int i = 0; i < 18; ++i) x[18 * sb + i] = tmp[i];
        }
        olmk::mpa::l3_imdct(r.w.get(), 0);
        for (int sb = 0; sb < 32; ++sb) {
          // The two lowest subbands of a mixed block use the normal window whatever the block
          // type, which the kind with type 1 also checks.
          const int bt = sb < long_sb ? 0 : static_cast<int>(kd.bt);
          std::vector<double> z = ref_frame(&x[18 * sb], bt);
          for (int i = 0; i < 18; ++i) {
            double out = z[i] + ov[18 * sb + i];
            ov[18 * sb + i] = z[18 + i];
            // Odd samples of odd subbands are negated, the frequency inversion that the synthesis
            // filterbank expects.
            if ((sb & 1) && (i & 1)) out = -out;
            const double got = r.w->pcm[18 * sb + i];
            worst = std::max(worst, std::fabs(got - out));
            ASSERT_NEAR(got, out, 256.0) << "kind " << kd.bt << "/" << kd.mixed << " sb " << sb << " i " << i;
          }
        }
        // The overlap is kept sign-folded for odd subbands.
        for (int sb = 0; sb < 32; ++sb)
          for (int i = 0; i < 18; ++i) {
            // The stored overlap already carries that negation, so it can be added to the next
            // granule without another sign change. The reference keeps it unfolded and must flip
            // it to compare.
            const double want = ((sb & 1) && (i & 1)) ? -ov[18 * sb + i] : ov[18 * sb + i];
            ASSERT_NEAR(r.w->overlap[0][18 * sb + i], want, 256.0);
          }
      }
    }
  std::printf("IMDCT worst error over random granules: %.1f units of 2^-27\n", worst);
}

TEST(Layer3Imdct, LimitReleasesOverlapAbove) {
  Rig r;
  r.w->grch[0].block_type = 0;
  r.w->imdct_sb[0] = 1;  // subbands 0 and 1 transformed
  for (int i = 0; i < 576; ++i) r.w->overlap[0][i] = i + 1;
  for (int i = 0; i < 576; ++i) r.lines(0)[i] = 0;
  olmk::mpa::l3_imdct(r.w.get(), 0);
  for (int sb = 2; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) {
      // Above the limit the old overlap goes out unchanged, odd subbands included, because its
      // signs are already folded. It must then be cleared, or it would sound again in the next
      // granule.
      EXPECT_EQ(r.w->pcm[18 * sb + i], 18 * sb + i + 1);
      EXPECT_EQ(r.w->overlap[0][18 * sb + i], 0);
    }
  for (int i = 0; i < 36; ++i) EXPECT_EQ(r.w->overlap[0][i], 0);
}

TEST(Layer3Imdct, SingleLineWithinTheStatedError) {
  for (int k = 0; k < 18; ++k)
    for (int sb = 0; sb < 2; ++sb) {
      // The kernel gets no output pointer: it writes 18 samples directly below the lines it is
      // given, so the lines need that much room in front of them.
      int32_t buf[36 + 18] = {};
      int32_t ov[18] = {};
      int32_t *lines = buf + 18;
      std::memset(lines, 0, 18 * sizeof(int32_t));
      lines[k] = 1 << 27;
      std::vector<double> x(18, 0.0);
      x[k] = 1 << 27;
      // Pre-addition, as the driver does before the kernel.
      for (int i = 17; i >= 1; --i) lines[i] += lines[i - 1];
      for (int i = 17; i >= 3; i -= 2) lines[i] += lines[i - 2];
      // The second window set is for odd subbands and already includes the sign change of odd
      // samples, which the factor s mirrors below for output and overlap.
      kmp123d_imdct36(lines, ov, sb ? kmp123d_tbl_imdct_win2[0] : kmp123d_tbl_imdct_win1[0],
                      kmp123d_tbl_imdct_win_shf[0]);
      const std::vector<double> z = ref_frame(x.data(), 0);
      for (int i = 0; i < 18; ++i) {
        const double s = (sb && (i & 1)) ? -1 : 1;
        EXPECT_NEAR(buf[i], s * z[i], 32.0) << k << " " << i;
        EXPECT_NEAR(ov[i], s * z[18 + i], 32.0) << k << " " << i;
      }
    }
}

}  // namespace
