// Start trimming of WMA Pro streams from the test-side writer: a start skip
// longer than the first frame leaves a drop pending into the second frame,
// which the overlap of the two frames' edge sub-frames shortens by half its
// width. The output is the untrimmed stream's, from the sample the drop ends
// at.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "olmkac/wma.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

std::vector<int32_t> decode(const std::vector<std::vector<uint8_t>> &packets, const ProFormat &f, bool half) {
  kwmad_cfg cfg = pro_cfg(f, 2);
  cfg.full_rate = half ? 0 : 1;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  EXPECT_NE(h, nullptr);
  std::vector<int32_t> pcm;
  if (h == nullptr) return pcm;
  std::vector<uint8_t> buf(393216 + 64);
  int32_t bad = 0;
  for (const auto &p : packets) feed_packet(h, p, f.channels, 2, buf, pcm, &bad, nullptr);
  EXPECT_EQ(bad, 0);
  kwmad_delete(h);
  return pcm;
}

TEST(WmaProTrim, StartSkipBeyondTheFirstFrame) {
  struct Case {
    const char *name;
    Tiling tiling;
    int size;   // kUniform
    int extra;  // start skip beyond the first frame's N
    uint32_t rate;
    bool half;  // decoded at half rate: every count halves
  } cases[] = {
      {"full_sfrm", Tiling::kFull, 0, 1500, 44100, false},              // pending 1500, all of it taken
      {"short_sfrm", Tiling::kUniform, 256, 1500, 44100, false},        // pending 604, 256 of it taken
      {"short_sfrm_first_frame", Tiling::kUniform, 512, 300, 44100, false},  // nothing pending
      {"random_tiles", Tiling::kRandomPerChannel, 0, 1900, 44100, false},
      {"no_extra", Tiling::kRandomShared, 0, 0, 44100, false},
      {"half_rate", Tiling::kUniform, 512, 3000, 96000, true},          // pending 604, 256 of it taken
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ProCase c = recipe(k.name, 2, 0x3, k.rate, 16, 8, k.rate > 48000 ? 16384 : 8192, k.tiling, {Xform::kMidSide}, 56, Signal::kMusic, 0.6);
    c.rc.uniform_size = k.size;
    c.rc.seed = 4;
    c.rc.make_file = false;
    ProStream ps = make_case(c);
    const ProFormat &f = c.rc.fmt;
    const int sh = k.half ? 1 : 0, N = f.frame() >> sh;
    ASSERT_GT(ps.frames.size(), 4u);
    const std::vector<int32_t> base = decode(packetize(f, ps.frames), f, k.half);
    ASSERT_EQ(static_cast<int64_t>(base.size()), (ps.samples >> sh) * 2);
    ASSERT_EQ(ps.frames[0].start_skip, N << sh);
    ps.frames[0].start_skip += k.extra;
    // P and Q: the widest of the first frame's last and the second frame's
    // first sub-frames. The first frame takes the drop up to where the
    // overlap of its last sub-frame begins, 3N/2 - P/2; what is left is
    // pending when the second frame begins and shrinks by (P + Q) / 2.
    int P = 0, Q = 0;
    for (int ch = 0; ch < 2; ++ch) {
      P = std::max(P, ps.frames[0].tiling[static_cast<size_t>(ch)].back() >> sh);
      Q = std::max(Q, ps.frames[1].tiling[static_cast<size_t>(ch)].front() >> sh);
    }
    const int skip = ps.frames[0].start_skip >> sh;
    const int pending = std::max(0, skip - (3 * N / 2 - P / 2));
    const int dropped = skip - std::min(pending, (P + Q) / 2);
    const size_t more = static_cast<size_t>(dropped - N);
    const std::vector<int32_t> got = decode(packetize(f, ps.frames), f, k.half);
    ASSERT_EQ(got.size() + 2 * more, base.size()) << "P " << P << " Q " << Q;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), base.begin() + static_cast<long>(2 * more)));
  }
}

}  // namespace
