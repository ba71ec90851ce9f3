// The fold-down matrix of version 3 frame headers: coded gains, the default
// 5.1 matrix, the copy kept for interpolation, and resumption when a packet
// ends inside the matrix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wma/core/records.h"

namespace {

using olmk::wma::AudObj;
using olmk::wma::DecCtx;

// Unity gain with 30 fraction bits; kOne / 8 is one step of the 4-bit gain codes and divides
// exactly.
constexpr int32_t kOne = 0x40000000;

// Bit writer, most significant bit first: 5 in 6 bits gives 000101. A byte is appended only when
// its first bit is due, so bytes.size() is n / 8 rounded up and unused tail bits stay zero.
struct Bits {
  std::vector<uint8_t> bytes;
  int32_t n = 0;
  void put(uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (n % 8));
      ++n;
    }
  }
};

// ctx.obj points at the fixture's own obj, so a fixture has to be used where it was built.
struct Fixture {
  AudObj obj{};
  DecCtx ctx{};
  Fixture(int channels, uint32_t mask) {
    ctx.obj = &obj;
    obj.version = 3;
    obj.channels = static_cast<uint16_t>(channels);
    obj.channel_mask = mask;
    // One gain per pair of channels: 2 channels take 4 entries, 6 take 36.
    const size_t cc = static_cast<size_t>(channels) * static_cast<size_t>(channels);
    ctx.v3.fold = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
    ctx.v3.fold_prev = static_cast<int32_t *>(std::calloc(cc, sizeof(int32_t)));
  }
  ~Fixture() { olmk::wma::free_v3_out(&ctx); }
  // Reads the matrix from the first `bytes` bytes of b after skipping
  // `skip` bits; returns the result and the bits it consumed.
  int32_t read(const Bits &b, int32_t bytes, int32_t skip, int32_t *used) {
    // A length shorter than b stands for a packet ending there. The reader is set up anew on each
    // call, while the rest of ctx carries over.
    kcmn_bsr_init(&ctx.pkt.r, b.bytes.data(), bytes, nullptr);
    if (skip) kcmn_bsr_skip(&ctx.pkt.r, skip);
    // Taken after the skip, so used counts only what fold_down_read consumes.
    const int32_t before = olmk::wma::bits_avail(ctx.pkt);
    const int32_t r = olmk::wma::fold_down_read(&ctx);
    *used = before - olmk::wma::bits_avail(ctx.pkt);
    return r;
  }
  std::vector<int32_t> matrix() const {
    return std::vector<int32_t>(ctx.v3.fold, ctx.v3.fold + obj.channels * obj.channels);
  }
};

TEST(WmaPathFold, CodedGainsAreMinusTheTwosComplementCodeOverEight) {
  Bits b;
  b.put(1, 1);
  b.put(1, 1);
  // As four-bit two's complement, 8 is -8 and gives 8/8, 7 gives -7/8, 0 gives 0, and 9 is -7 and
  // gives 7/8.
  for (uint32_t code : {8u, 7u, 0u, 9u}) b.put(code, 4);
  b.put(0x5, 6);  // what follows the matrix stays unread
  Fixture f(2, 3);
  olmk::wma::fold_down_begin(&f.ctx);
  int32_t used = 0;
  ASSERT_EQ(f.read(b, static_cast<int32_t>(b.bytes.size()), 0, &used), 0);
  EXPECT_EQ(used, 18);
  EXPECT_EQ(f.ctx.v3.fold_present, 1u);
  // The division comes first because 7 * kOne does not fit in 32 bits.
  EXPECT_EQ(f.matrix(), (std::vector<int32_t>{kOne, -7 * (kOne / 8), 0, 7 * (kOne / 8)}));
}

TEST(WmaPathFold, FiveOneDefaultsAndAbsentMatrices) {
  struct Case {
    const char *name;
    int channels;
    uint32_t mask;
    std::vector<std::pair<uint32_t, int>> fields;
    uint32_t present;
    int32_t bits;
  };
  const Case cases[] = {
      {"5.1 without new matrix gets the default", 6, 0x3F, {{1, 1}, {0, 1}}, 1, 2},
      {"other six-channel layout keeps none", 6, 0x60F, {{1, 1}, {0, 1}}, 0, 2},
      {"not present", 6, 0x3F, {{0, 1}}, 0, 1},
      {"mono reads nothing", 1, 4, {{1, 1}, {1, 1}}, 0, 0},
  };
  for (const Case &c : cases) {
    Bits b;
    for (auto &fl : c.fields) b.put(fl.first, fl.second);
    // Set bits after the fields, so a reader that runs on shows up in the consumed count.
    b.put(0xFF, 8);
    Fixture f(c.channels, c.mask);
    f.ctx.v3.fold[0] = 123;  // a stale matrix must be cleared
    olmk::wma::fold_down_begin(&f.ctx);
    int32_t used = 0;
    ASSERT_EQ(f.read(b, static_cast<int32_t>(b.bytes.size()), 0, &used), 0) << c.name;
    EXPECT_EQ(used, c.bits) << c.name;
    EXPECT_EQ(f.ctx.v3.fold_present, c.present) << c.name;
    std::vector<int32_t> want(static_cast<size_t>(c.channels * c.channels), 0);
    if (c.present) {
      // Channel 2 has no unity entry of its own; its row, entries 12 and 13, feeds channels 0 and
      // 1 at half gain.
      for (int k : {0, 1, 3, 4, 5}) want[static_cast<size_t>(k * 6 + k)] = kOne;
      want[2 * 6 + 0] = want[2 * 6 + 1] = kOne / 2;
    }
    EXPECT_EQ(f.matrix(), want) << c.name;
  }
}

TEST(WmaPathFold, NextFrameKeepsThePreviousMatrix) {
  Bits b;
  b.put(1, 1);
  b.put(1, 1);
  // Gains 1, 1/2, -1/2 and 1: the off-diagonal pair differs, so a transposed copy would fail the
  // comparison.
  for (uint32_t code : {8u, 12u, 4u, 8u}) b.put(code, 4);
  b.put(0, 1);  // the second frame has none
  Fixture f(2, 3);
  olmk::wma::fold_down_begin(&f.ctx);
  int32_t used = 0;
  ASSERT_EQ(f.read(b, static_cast<int32_t>(b.bytes.size()), 0, &used), 0);
  const std::vector<int32_t> first = f.matrix();
  olmk::wma::fold_down_begin(&f.ctx);
  // The skip is passed by value, so the 18 bits of the first frame are stepped over before used is
  // overwritten with this frame's count.
  ASSERT_EQ(f.read(b, static_cast<int32_t>(b.bytes.size()), used, &used), 0);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(f.ctx.v3.prev_fold_present, 1u);
  EXPECT_EQ(f.ctx.v3.fold_present, 0u);
  EXPECT_EQ(std::vector<int32_t>(f.ctx.v3.fold_prev, f.ctx.v3.fold_prev + 4), first);
  EXPECT_EQ(f.matrix(), std::vector<int32_t>(4, 0));
}

TEST(WmaPathFold, PacketEndInsideTheMatrixResumesToTheSameResult) {
  Bits b;
  b.put(1, 1);
  b.put(1, 1);
  // The codes are 3, 8, 13, 2, 7, 12, 1, 6 and 11, all different, so a gain repeated or dropped on
  // resumption changes the matrix.
  for (int k = 0; k < 9; ++k) b.put(static_cast<uint32_t>(k * 5 + 3) & 15u, 4);  // 3x3 matrix: 38 bits
  Fixture whole(3, 7);
  olmk::wma::fold_down_begin(&whole.ctx);
  int32_t used = 0;
  ASSERT_EQ(whole.read(b, static_cast<int32_t>(b.bytes.size()), 0, &used), 0);
  ASSERT_EQ(used, 38);
  // The 38 bits fill 5 bytes, so cuts of 0 to 4 bytes offer at most 32 bits and each one ends
  // inside the matrix.
  for (int32_t cut = 0; cut < static_cast<int32_t>(b.bytes.size()); ++cut) {
    Fixture f(3, 7);
    olmk::wma::fold_down_begin(&f.ctx);
    int32_t first = 0, second = 0;
    ASSERT_EQ(f.read(b, cut, 0, &first), olmk::wma::kErrOnHold) << "cut " << cut;
    // Nothing of a field is taken unless the whole field is there.
    EXPECT_LE(first, 8 * cut);
    // With a cut of 1, the 8 bits hold both flags and one gain, so 6 may be consumed but not 7 or
    // 8.
    EXPECT_TRUE(first <= 2 || (first - 2) % 4 == 0) << "cut " << cut;
    // No fold_down_begin in between: this read starts at the first untaken bit and has to go on
    // from the progress kept in ctx.
    ASSERT_EQ(f.read(b, static_cast<int32_t>(b.bytes.size()), first, &second), 0) << "cut " << cut;
    EXPECT_EQ(first + second, 38) << "cut " << cut;
    EXPECT_EQ(f.matrix(), whole.matrix()) << "cut " << cut;
  }
}

}  // namespace
