// Image stamp: writes exactly its corner of each plane, for any picture
// geometry, and leaves everything else of the caller's alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/image_stamp.h"
#include "olmkac/media.h"

namespace {

constexpr size_t kGuard = 48;

// One plane between guard bytes, filled with values the image never uses, so
// that every byte it should write shows whether it was written. The plane
// pointer goes to row 0 at `origin` bytes into the body (for a negative
// stride, a bottom-up picture, that is the last row in memory).
struct Plane {
  Plane(size_t body, size_t origin, int stride, uint8_t seed) : origin_(kGuard + origin), stride_(stride) {
    mem.resize(body + 2 * kGuard);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(40 + (seed + i * 37u) % 61);
    before = mem;
  }
  // rows x |stride| bytes laid out top-down or bottom-up by the stride's sign.
  static Plane picture(int rows, int stride, uint8_t seed) {
    const size_t row = static_cast<size_t>(stride < 0 ? -stride : stride);
    return Plane(rows * row, stride < 0 ? (rows - 1) * row : 0, stride, seed);
  }
  uint8_t *origin() { return mem.data() + origin_; }
  size_t offset(int row, int col) const {
    return static_cast<size_t>(static_cast<ptrdiff_t>(origin_) + static_cast<ptrdiff_t>(row) * stride_ + col);
  }
  size_t origin_;
  int stride_;
  std::vector<uint8_t> mem, before;
};

// What the plane must hold after the stamp: the image's rows written in
// increasing order over the original bytes.
std::vector<uint8_t> stamped(const Plane &p, const uint8_t *img, int w, int h) {
  std::vector<uint8_t> want = p.before;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) want[p.offset(r, c)] = img[r * w + c];
  return want;
}

// Every byte of the area holds the image, every other byte (guards, the
// picture outside the corner, row padding) is as it was.
void expect_stamped(const Plane &p, const uint8_t *img, int w, int h, const char *what) {
  const std::vector<uint8_t> want = stamped(p, img, w, h);
  size_t wrong = 0, first = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (p.mem[i] != want[i] && wrong++ == 0) first = i;
  EXPECT_EQ(wrong, 0u) << what << ": first wrong byte at " << first << " of " << want.size();
}

struct Geometry {
  int height;  // picture rows (luma)
  int luma_stride, chroma_stride;
};

TEST(ImageStamp, WritesExactlyTheCornerOfEachPlane) {
  const Geometry kCases[] = {
      {20, 64, 32},     // the image's own size, rows packed
      {144, 176, 88},   // QCIF, packed
      {144, 192, 112},  // QCIF with padded strides
      {240, 384, 224},  // larger picture, chroma padded more than luma
      {22, 65, 33},     // odd strides, barely larger than the image
      {30, -80, -48},   // bottom-up picture
  };
  for (const Geometry &g : kCases) {
    SCOPED_TRACE(testing::Message() << "luma stride " << g.luma_stride << ", chroma stride "
                                    << g.chroma_stride << ", " << g.height << " rows");
    Plane y = Plane::picture(g.height, g.luma_stride, 1);
    Plane u = Plane::picture(g.height / 2, g.chroma_stride, 2);
    Plane v = Plane::picture(g.height / 2, g.chroma_stride, 3);
    kcmn_yuv_frame f;
    std::memset(&f, 0xA5, sizeof f);
    f.luma_stride = g.luma_stride;
    f.chroma_stride = g.chroma_stride;
    f.y_plane = y.origin();
    f.u_plane = u.origin();
    f.v_plane = v.origin();
    kcmn_yuv_frame record = f;
    kcmn_e433890243243829403432432(&f);
    expect_stamped(y, &olmk::kStamp.luma[0][0], KCMN_STAMP_LUMA_W, KCMN_STAMP_LUMA_H, "luma");
    expect_stamped(u, &olmk::kStamp.u[0][0], KCMN_STAMP_CHROMA_W, KCMN_STAMP_CHROMA_H, "U");
    expect_stamped(v, &olmk::kStamp.v[0][0], KCMN_STAMP_CHROMA_W, KCMN_STAMP_CHROMA_H, "V");
    EXPECT_EQ(std::memcmp(&record, &f, sizeof f), 0) << "the picture record was written";
  }
}

// Strides below the image width make the rows overlap; every row is still
// written, in increasing order, so the last row lands whole at its place and
// nothing outside the rows' span is touched.
TEST(ImageStamp, OverlappingRowsAreAllWritten) {
  const int luma_stride = 40, chroma_stride = 16;
  // Each plane holds just the span of the image's rows at these strides.
  Plane y(19 * luma_stride + 64, 0, luma_stride, 4);
  Plane u(9 * chroma_stride + 32, 0, chroma_stride, 5), v(9 * chroma_stride + 32, 0, chroma_stride, 6);
  kcmn_yuv_frame f{};
  f.luma_stride = luma_stride;
  f.chroma_stride = chroma_stride;
  f.y_plane = y.origin();
  f.u_plane = u.origin();
  f.v_plane = v.origin();
  kcmn_e433890243243829403432432(&f);
  EXPECT_EQ(y.mem, stamped(y, &olmk::kStamp.luma[0][0], 64, 20));
  EXPECT_EQ(u.mem, stamped(u, &olmk::kStamp.u[0][0], 32, 10));
  EXPECT_EQ(v.mem, stamped(v, &olmk::kStamp.v[0][0], 32, 10));
}

TEST(ImageStamp, MissingRecordOrPlaneIsLeftAlone) {
  kcmn_e433890243243829403432432(nullptr);
  std::vector<uint8_t> y(64 * 20, 0x77);
  kcmn_yuv_frame f{};
  f.luma_stride = 64;
  f.chroma_stride = 32;
  f.y_plane = y.data();
  kcmn_e433890243243829403432432(&f);
  EXPECT_EQ(std::memcmp(y.data(), olmk::kStamp.luma, y.size()), 0);
}

// The image: light letters on a black ground with a one-sample border, and
// no colour.
TEST(ImageStamp, ImageIsNeutralText) {
  size_t ink = 0;
  for (int r = 0; r < KCMN_STAMP_LUMA_H; ++r)
    for (int c = 0; c < KCMN_STAMP_LUMA_W; ++c) {
      const uint8_t s = olmk::kStamp.luma[r][c];
      ASSERT_TRUE(s == olmk::kStampInk || s == olmk::kStampPaper) << r << "," << c;
      const bool border = r == 0 || c == 0 || r == KCMN_STAMP_LUMA_H - 1 || c == KCMN_STAMP_LUMA_W - 1;
      if (border) {
        EXPECT_EQ(s, olmk::kStampPaper) << r << "," << c;
      }
      ink += s == olmk::kStampInk;
    }
  EXPECT_GT(ink, 150u);
  EXPECT_LT(ink, 64u * 20 / 2);
  for (int r = 0; r < KCMN_STAMP_CHROMA_H; ++r)
    for (int c = 0; c < KCMN_STAMP_CHROMA_W; ++c) {
      EXPECT_EQ(olmk::kStamp.u[r][c], olmk::kStampChroma);
      EXPECT_EQ(olmk::kStamp.v[r][c], olmk::kStampChroma);
    }
}

}  // namespace
