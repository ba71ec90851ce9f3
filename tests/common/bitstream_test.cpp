/*
 * Checks the bit reader in both bit orders and the bit writer against bytes worked out by hand.
 * Each test sets up its own reader or writer over a small array and then follows the position
 * through successive calls, so the order of calls within a test matters. The end of the buffer
 * gets the most attention: a read with no bits left returns all ones, a peek there returns 0, and
 * a write that does not fit returns -1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "olmkac/exports/common.h"

namespace {

// Bytes loaded so far minus the whole bytes still unread in the cache. A partly read byte counts
// as consumed: after 12 bits of a 2-byte buffer, 2 - 4 / 8 gives 2.
uint32_t consumed(const kcmn_bsr &r) {
  return static_cast<uint32_t>((r.next - r.start) - r.bits / 8);
}

TEST(BitReader, FieldsAcrossBytes) {
  const uint8_t d[] = {0xA5, 0x0F};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 2, nullptr);
  EXPECT_EQ(kcmn_bsr_read(&r, 4), 0xAu);
  EXPECT_EQ(kcmn_bsr_read(&r, 8), 0x50u);
  EXPECT_EQ(consumed(r), 2u);
  EXPECT_EQ(kcmn_bsr_read(&r, 4), 0xFu);
  EXPECT_EQ(kcmn_bsr_read1(&r), 0xFFFFFFFFu);
}

TEST(BitReader, FieldRunningPastTheEndExhausts) {
  const uint8_t d[] = {0xFF, 0x77};  // the second byte lies outside the reader
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 1, nullptr);
  // The 8 bits present come first and the 4 missing ones are filled with 0s at the low end. Only
  // the next read reports exhaustion.
  EXPECT_EQ(kcmn_bsr_read(&r, 12), 0xFF0u);
  EXPECT_EQ(consumed(r), 1u);
  EXPECT_EQ(kcmn_bsr_read1(&r), 0xFFFFFFFFu);
  EXPECT_EQ(kcmn_bsr_read(&r, 3), 0xFFFFFFFFu);
  EXPECT_EQ(kcmn_bsr_peek(&r, 8), 0u);
  uint8_t bit = 9;
  EXPECT_EQ(kcmn_bsr_read1_value(&r, &bit), -1);
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(bit, 9);
}

TEST(BitReader, PeekDoesNotConsume) {
  const uint8_t d[] = {0x12, 0x34, 0x56};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 3, nullptr);
  EXPECT_EQ(kcmn_bsr_peek(&r, 16), 0x1234u);
  EXPECT_EQ(kcmn_bsr_read(&r, 16), 0x1234u);
  EXPECT_EQ(kcmn_bsr_peek(&r, 4), 0x5u);
  kcmn_bsr_init(&r, d, 1, nullptr);
  // Unlike a read, a peek gives no sign that it ran short: 0x12 is simply followed by eight 0
  // bits.
  EXPECT_EQ(kcmn_bsr_peek(&r, 16), 0x1200u);
}

TEST(BitReader, PeekCompletesFromUnloadedByte) {
  // After 1 bit read, a refill appends 3 bytes (25 bits); a 32-bit peek takes
  // its last 7 bits from the fourth byte without loading it.
  const uint8_t d[] = {0x81, 0x02, 0x03, 0x04, 0xFE};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 5, nullptr);
  EXPECT_EQ(kcmn_bsr_read(&r, 1), 1u);
  kcmn_bsr_read(&r, 31);  // leaves 0 bits, next at byte 4
  EXPECT_EQ(kcmn_bsr_peek(&r, 8), 0xFEu);
  kcmn_bsr_init(&r, d, 5, nullptr);
  kcmn_bsr_read1(&r);
  uint32_t p = kcmn_bsr_peek(&r, 32);
  // The first four bytes moved up by one bit give 0x02040608, and the top bit of 0xFE fills the
  // lowest place.
  EXPECT_EQ(p, 0x02040608u | 0x01u) << std::hex << p;
  EXPECT_EQ(kcmn_bsr_read(&r, 32), p);
}

TEST(BitReader, WholeWordAndAlignment) {
  const uint8_t d[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x5A};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 5, nullptr);
  // On a byte boundary this must skip nothing, or the word below would start at 0xAD.
  kcmn_bsr_skip_to_align8(&r);
  EXPECT_EQ(kcmn_bsr_read(&r, 32), 0xDEADBEEFu);
  EXPECT_EQ(r.bits, 0);
  kcmn_bsr_init(&r, d, 5, nullptr);
  kcmn_bsr_read(&r, 3);
  kcmn_bsr_skip_to_align8(&r);
  EXPECT_EQ(kcmn_bsr_read(&r, 8), 0xADu);
}

TEST(BitReader, SkipAndSkipPeek) {
  const uint8_t d[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 6, nullptr);
  kcmn_bsr_skip(&r, 12);
  EXPECT_EQ(kcmn_bsr_read(&r, 8), 0x34u);
  // The reader stands at bit 20, so skipping 24 leads to bit 44, the last four bits of 0xAB.
  EXPECT_EQ(kcmn_bsr_skip_peek(&r, 24, 4), 0xBu);
  kcmn_bsr_skip(&r, 32);  // past the end
  EXPECT_EQ(kcmn_bsr_read1(&r), 0xFFFFFFFFu);
  EXPECT_EQ(kcmn_bsr_skip_peek(&r, 4, 4), 0u);
}

TEST(BitReader, SkipLongerThanAWord) {
  std::vector<uint8_t> d(16);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i);
  kcmn_bsr r;
  kcmn_bsr_init(&r, d.data(), 16, nullptr);
  kcmn_bsr_read(&r, 4);
  // With the 4 bits already read this makes 80 bits. Each byte holds its own index, so the value
  // read shows where the reader landed.
  kcmn_bsr_skip(&r, 76);  // to byte 10
  EXPECT_EQ(kcmn_bsr_read(&r, 8), 10u);
  kcmn_bsr_skip(&r, 200);
  EXPECT_EQ(kcmn_bsr_read1(&r), 0xFFFFFFFFu);
}

TEST(BitReader, EmptyBufferIsExhausted) {
  kcmn_bsr r;
  // A null pointer is allowed with size 0, so neither reads nor peeks may touch the data.
  kcmn_bsr_init(&r, nullptr, 0, nullptr);
  EXPECT_EQ(kcmn_bsr_read(&r, 5), 0xFFFFFFFFu);
  EXPECT_EQ(kcmn_bsr_peek(&r, 5), 0u);
  EXPECT_EQ(kcmn_bsr_read1(&r), 0xFFFFFFFFu);
}

TEST(BitReaderLe, LowBitsFirst) {
  const uint8_t d[] = {0xA5, 0x3C, 0x81};
  kcmn_bsr r;
  kcmn_bsr_init(&r, d, 3, kcmn_bsr_le_flush);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 4), 0x5u);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 4), 0xAu);
  // The low three bits of 0x3C are 100. The align call then drops its other five bits.
  EXPECT_EQ(kcmn_bsr_le_read(&r, 3), 0x4u);
  kcmn_bsr_le_skip_to_align8(&r);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 8), 0x81u);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 1), 0xFFFFFFFFu);
  // A field that crosses a refill: kept low bits stay low.
  const uint8_t e[] = {0xA5, 0x3C, 0x81, 0x7E, 0x5D, 0xC2};
  kcmn_bsr_init(&r, e, 6, kcmn_bsr_le_flush);
  kcmn_bsr_le_read(&r, 28);
  // The 7 left over from 0x7E forms the low half and the D of 0x5D the high half. Bits placed in
  // the order of the other reader would give 0x7D.
  EXPECT_EQ(kcmn_bsr_le_read(&r, 8), 0xD7u);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 12), 0xC25u);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 1), 0xFFFFFFFFu);
  // A field running past the end gets 0s in its missing high bits.
  kcmn_bsr_init(&r, e, 5, kcmn_bsr_le_flush);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 32), 0x7E813CA5u);
  // Only 0x5D is left, and it stays in the low bits, whereas the big-endian reader pads below the
  // data.
  EXPECT_EQ(kcmn_bsr_le_read(&r, 12), 0x05Du);
  EXPECT_EQ(kcmn_bsr_le_read(&r, 1), 0xFFFFFFFFu);
}

TEST(BitWriter, FillsAndRefusesWhenFull) {
  uint8_t b[2] = {0, 0x77};
  kcmn_bsw w;
  kcmn_bsw_init(&w, b, 1, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kcmn_bsw_write1(&w, i & 1), 0);
  EXPECT_EQ(kcmn_bsw_write1(&w, 1), -1);
  // Bits fill a byte from the top: 0, 1, 0, 1 and so on make 0x55. The refused ninth bit leaves
  // the neighbouring byte alone.
  EXPECT_EQ(b[0], 0x55);
  EXPECT_EQ(b[1], 0x77);

  kcmn_bsw_init(&w, b, 1, nullptr);
  EXPECT_EQ(kcmn_bsw_write(&w, 0x3, 2), 0);
  EXPECT_EQ(kcmn_bsw_write(&w, 0x2D, 6), 0);
  EXPECT_EQ(b[0], 0xED);
}

TEST(BitWriter, OverlongWriteStopsAtTheEnd) {
  uint8_t b[3] = {0, 0, 0x99};
  kcmn_bsw w;
  kcmn_bsw_init(&w, b, 2, nullptr);
  // A return of -1 does not mean that nothing was written: the 16 bits that fit are stored and the
  // writer ends up at its limit.
  EXPECT_EQ(kcmn_bsw_write(&w, 0xABCDEF, 24), -1);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], 0xCD);
  EXPECT_EQ(b[2], 0x99);
  EXPECT_EQ(w.cur - w.start, 2);
}

TEST(BitWriter, RoundTripThroughReader) {
  std::vector<uint8_t> buf(64, 0);
  kcmn_bsw w;
  int calls = 0;
  kcmn_bsw_init(&w, buf.data(), 64, nullptr);
  const uint32_t vals[] = {1, 0x7F, 0xFFFFFFFF, 0, 0x12345, 3};
  const int lens[] = {1, 7, 32, 5, 17, 2};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(kcmn_bsw_write(&w, vals[i], lens[i]), 0);
  // The fields add up to 64 bits, so the remainder is 0 and this writes a whole extra byte of 0s
  // after them. The reads below stop before it.
  kcmn_bsw_write(&w, 0, 8 - (64 % 8));
  kcmn_bsr r;
  kcmn_bsr_init(&r, buf.data(), 64, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kcmn_bsr_read(&r, lens[i]), vals[i]) << i;
  (void)calls;
}

// The callback receives only the writer, so the count lives in a global that the test must reset
// before use.
int g_bytes_seen = 0;
void count_byte(kcmn_bsw *) { ++g_bytes_seen; }

TEST(BitWriter, CallbackPerCompletedByte) {
  uint8_t b[4] = {};
  kcmn_bsw w;
  g_bytes_seen = 0;
  kcmn_bsw_init(&w, b, 4, count_byte);
  // Nine bits complete one byte and leave one bit pending; the seven bits below complete the
  // second. The callback thus follows bytes, not calls.
  kcmn_bsw_write(&w, 0x1FF, 9);
  EXPECT_EQ(g_bytes_seen, 1);
  kcmn_bsw_write(&w, 0x7F, 7);
  EXPECT_EQ(g_bytes_seen, 2);
}

}  // namespace
