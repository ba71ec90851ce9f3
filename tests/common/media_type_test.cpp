// Classification of four-character codes and WAVE format tags.
#include <gtest/gtest.h>

#include <cstdint>

#include "olmkac/media.h"

namespace {

// Taking an array of five characters admits only literals of four characters plus the terminator,
// so a code of the wrong length does not compile. Each character goes through uint8_t first,
// because a negative char would otherwise spread its sign over the higher bytes. "avc1" gives
// 0x31637661.
int32_t fcc(const char (&s)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// The range in which media_type falls also decides which of the classifiers must recognise the
// code.
struct Case {
  int32_t code;
  int media_type;
};

// Every code the classifier knows, with the media type it names.
const Case kKnown[] = {
    {1, 300}, {6, 301}, {7, 302}, {0x50, 304}, {0x55, 305},
    {0xFF, 306}, {fcc("mp4a"), 306}, {fcc("aac "), 306},
    {0x2000, 307}, {fcc("ac-3"), 307}, {0x2001, 308},
    {fcc("samr"), 309}, {fcc("sawb"), 310}, {fcc("sqcp"), 311}, {fcc("dqcp"), 311},
    {0x160, 312}, {0x161, 312}, {0x162, 313}, {0x163, 314},
    {fcc("evrc"), 321}, {0xF1AC, 322}, {0x2674F, 323},
    {fcc("sipr"), 331}, {fcc("cook"), 332}, {fcc("Opus"), 334}, {fcc("DSD "), 335},
    {fcc("ec-3"), 337}, {fcc("ac-4"), 338},

    {fcc("M4S2"), 102}, {fcc("m4s2"), 102}, {fcc("DX50"), 102}, {fcc("dx50"), 102},
    {fcc("FMP4"), 102}, {fcc("DIV4"), 102}, {fcc("div4"), 102}, {fcc("DIVX"), 102},
    {fcc("divx"), 102}, {fcc("XVID"), 102}, {fcc("xvid"), 102}, {fcc("MP4V"), 102},
    {fcc("mp4v"), 102},
    {fcc("H263"), 103}, {fcc("h263"), 103}, {fcc("d263"), 103}, {fcc("s263"), 103},
    {fcc("avc1"), 104}, {fcc("AVC1"), 104}, {fcc("avcC"), 104}, {fcc("H264"), 104},
    {fcc("h264"), 104}, {fcc("X264"), 104}, {fcc("x264"), 104},
    {fcc("WMV1"), 105}, {fcc("wmv1"), 105}, {fcc("WMV2"), 106}, {fcc("wmv2"), 106},
    {fcc("WMV3"), 107}, {fcc("wmv3"), 107}, {fcc("DIV3"), 110}, {fcc("div3"), 110},
    {fcc("FLV1"), 111}, {fcc("RV10"), 113}, {fcc("RV20"), 114}, {fcc("RV30"), 115},
    {fcc("RV40"), 116}, {fcc("MP43"), 117}, {fcc("mp43"), 117},
    {fcc("WVC1"), 118}, {fcc("wvc1"), 118}, {fcc("vc-1"), 118}, {fcc("VP80"), 119},
    {fcc("hvc1"), 120}, {fcc("hev1"), 120}, {fcc("hvcC"), 120}, {fcc("smhC"), 120},
    {fcc("VP90"), 121},

    {fcc("SSRT"), 3000}, {fcc("TX3G"), 3006}, {fcc("tx3g"), 3006}, {fcc("SBTL"), 3006},
    {fcc("sbtl"), 3006}, {fcc("SASS"), 3007}, {fcc("SSSA"), 3008},
};

// Each range function knows its own codes and answers "not recognised" for
// the others; the combined classifier gives the one match.
TEST(MediaType, EveryKnownCodeInItsRangeOnly) {
  for (const Case &c : kKnown) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    // The last number of each range (499, 299, 3199) is the "not recognised" answer, so no known
    // code may use it. For {0x55, 305} only aud is true: the audio function must give 305, video
    // 299, subtitles 3199, and the combined one 305.
    const bool aud = c.media_type >= 300 && c.media_type <= 499;
    const bool vid = c.media_type >= 100 && c.media_type <= 299;
    const bool sub = c.media_type >= 3000 && c.media_type <= 3199;
    EXPECT_EQ(kcmn_fcc2mt_aud(c.code), aud ? c.media_type : 499);
    EXPECT_EQ(kcmn_fcc2mt_vid(c.code), vid ? c.media_type : 299);
    EXPECT_EQ(kcmn_fcc2mt_sub(c.code), sub ? c.media_type : 3199);
    EXPECT_EQ(kcmn_fcc2mt(c.code), c.media_type);
    const bool divx = c.code == fcc("DIVX") || c.code == fcc("divx");
    EXPECT_EQ(kcmn_fcc2mt_drm(static_cast<uint32_t>(c.code)), divx ? 1100 : 1299);
  }
}

TEST(MediaType, ProtectedContentIsNotPartOfTheCombinedAnswer) {
  EXPECT_EQ(kcmn_fcc2mt_drm(static_cast<uint32_t>(fcc("DIVX"))), 1100);
  EXPECT_EQ(kcmn_fcc2mt_drm(static_cast<uint32_t>(fcc("divx"))), 1100);
  // The combined function gives the video number here, so a caller that needs to know about
  // protection has to ask kcmn_fcc2mt_drm separately.
  EXPECT_EQ(kcmn_fcc2mt(fcc("DIVX")), 102);
  EXPECT_EQ(kcmn_fcc2mt(fcc("divx")), 102);
}

// Near misses of known codes (case, one character, byte order, neighbouring
// tags) and the edges of the integer range are unknown to every range.
TEST(MediaType, UnknownCodesGiveTheLastNumberOfEachRange) {
  // Matching is exact, with no case folding: "RV10" is known and "rv10" is not. 0x15F and 0x164
  // sit on either side of the known run 0x160 to 0x163, and "1cva" is "avc1" with its bytes
  // reversed. 0x10001 and 0xFFFF0001 hold the known tag 1 in their low 16 bits, so they catch a
  // comparison that drops the upper half.
  const int32_t unknown[] = {
      0, 2, 3, 5, 8, 0x51, 0xFE, 0x100, 0x15F, 0x164, 0x1FFF, 0x2002, 0xF1AB, 0x2674E, 0x26750,
      fcc("MP4A"), fcc("avc2"), fcc("AVCC"), fcc("1cva"), fcc("vp80"), fcc("vp90"), fcc("VP70"),
      fcc("HVC1"), fcc("opus"), fcc("dsd "), fcc("EC-3"), fcc("rv10"), fcc("flv1"), fcc("ssrt"),
      fcc("sass"), fcc("Tx3g"), fcc("DIVx"), fcc("WMV4"), fcc("    "),
      -1, INT32_MIN, INT32_MAX, static_cast<int32_t>(0xFFFF0001), 0x10001,
  };
  for (int32_t code : unknown) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
    EXPECT_EQ(kcmn_fcc2mt_aud(code), 499);
    EXPECT_EQ(kcmn_fcc2mt_vid(code), 299);
    EXPECT_EQ(kcmn_fcc2mt_drm(static_cast<uint32_t>(code)), 1299);
    EXPECT_EQ(kcmn_fcc2mt_sub(code), 3199);
    // When no range matches, the combined answer is the subtitle range's 3199, not 499 or 299.
    EXPECT_EQ(kcmn_fcc2mt(code), 3199);
  }
  // A known video code is still unknown to the protection check, even though it shares media type
  // 102 with DIVX.
  EXPECT_EQ(kcmn_fcc2mt_drm(static_cast<uint32_t>(fcc("xvid"))), 1299);
}

// The packing puts the first character in the low byte.
TEST(MediaType, CodePacking) {
  // The number is written out instead of built with fcc(), so that a mistake in that helper cannot
  // hide an equal one in the classifier.
  EXPECT_EQ(kcmn_fcc2mt_vid(0x31637661), 104);
  EXPECT_EQ(kcmn_fcc2mt_aud(0x31637661), 499);
  EXPECT_EQ(kcmn_fcc2mt_aud(0x162), 313);
  EXPECT_EQ(kcmn_fcc2mt(0x55), 305);
}

}  // namespace
