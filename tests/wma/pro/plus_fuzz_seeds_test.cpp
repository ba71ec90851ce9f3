// Short base-plus exclusive-tile and long-header streams of the test-side WMA Pro writer,
// kept as fixtures for the WMA fuzz target's seeds (fuzz/make_seeds.py): each
// is made here, decoded whole with the test-side tables the fuzz target
// installs too, and compared with the committed file (OLMK_WRITE_FIXTURES=1
// writes them anew).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/pro/plus.h"
#include "wma/support/plus_bp_writer.h"
#include "wma/support/plus_tables.h"
#include "wma/support/pro_cases.h"

namespace {

using namespace wma_writer;

// Encodes two short mono streams from generated sound, decodes them packet by packet and compares
// the encoded bytes with committed fixtures. The decoder's test tables go in through setters that
// take no handle. Installed passes them pointers into its own members and sets them back to null
// when destroyed, so it has to exist before the first decoder is created and outlive the last. The
// exclusive-tile writer keeps a pointer into it as well. Recipe and source are fully determined by
// their arguments, because the bytes must repeat from run to run.
struct Installed {
  BpSfCodes bp;
  FexTestTables fex;
  Installed() {
    for (int k = 0; k < 4; ++k) kwmadp_test_set_bp_sf_code(k, bp.tree[k].data());
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, fex.tree.data());
    kwmadp_test_set_fex_noise(fex.noise.data());
  }
  ~Installed() {
    for (int k = 0; k < 4; ++k) kwmadp_test_set_bp_sf_code(k, nullptr);
    kwmadp_test_set_fex_sf_tree(olmk::wma::kFexSf1db, nullptr);
    kwmadp_test_set_fex_noise(nullptr);
  }
};

Recipe short_recipe(int channels, uint16_t adv) {
  Recipe rc;
  rc.fmt.channels = channels;
  rc.fmt.mask = channels == 1 ? 0x4 : 0x3;
  rc.fmt.rate = 32000;
  rc.fmt.max_sfrm = 4;
  rc.fmt.adv = adv;
  rc.tiling = Tiling::kUniform;
  rc.uniform_size = 512;
  rc.qstep = 46;
  rc.seed = 5;
  // A channel transform needs a pair, so a mono recipe keeps the default list.
  if (channels == 2) rc.xforms = {Xform::kIdentity, Xform::kMidSide};
  return rc;
}

// Tones low and high and a little noise: base lines and holes between them.
std::vector<std::vector<double>> short_source(int channels, uint32_t rate) {
  std::vector<std::vector<double>> s(static_cast<size_t>(channels), std::vector<double>(rate / 8));
  // The generator state runs on from one channel to the next, so each channel gets different
  // noise, yet every call repeats the same sequence.
  uint32_t n = 1;
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < s[0].size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // Unsigned wrap-around is intended. The top 12 bits, 0 to 4095, become noise from -256 to
      // just under 256.
      n = n * 1664525u + 1013904223u;
      s[static_cast<size_t>(c)][i] = 5000 * std::sin(2 * M_PI * (330 + 40 * c) * t) + 2000 * std::sin(2 * M_PI * 2900 * t) +
                                     1200 * std::sin(2 * M_PI * 6100 * t) + (static_cast<double>(n >> 20) - 2048.0) / 8;
    }
  return s;
}

TEST(WmaPlusFuzzSeeds, ShortWriterStreamsDecodeAndStayTheFixtures) {
  Installed tables;
  struct Seed {
    const char *file;
    int channels;
    uint16_t adv;
    bool long_hdr;
    uint16_t block_align;
    std::function<void(PlusSfrm &)> plus;
  };
  const uint32_t rate = 32000;
  const int frame = short_recipe(1, 0).fmt.frame();
  ExclusiveWriter exclusive{ExclusiveOptions{3, 0, 1, 1, 0, 2, true, false}, 4, false, rate, frame, &tables.bp};
  // std::ref makes every copy of the callback act on the one writer, so its tile count is still
  // readable after the loop. The null callback leaves the second stream without a plus layer.
  const Seed seeds[] = {
      {"wma/plus_bp_exclusive.wma", 1, 0x4001, false, 8000, std::ref(exclusive)},
      {"wma/pro_long_headers.wma", 1, 0, true, 3000, nullptr},
  };
  for (const Seed &sd : seeds) {
    SCOPED_TRACE(sd.file);
    Recipe rc = short_recipe(sd.channels, sd.adv);
    rc.fmt.long_pkt_hdr = sd.long_hdr;
    rc.fmt.block_align = sd.block_align;
    rc.plus = sd.plus;
    const ProStream ps = encode_pro(rc, short_source(sd.channels, rate));
    std::printf("%s: %zu bytes\n", sd.file, ps.file.size());
    EXPECT_LE(ps.file.size(), 12000u);
    const kwmad_cfg cfg = pro_cfg(rc.fmt, 2, rc.fmt.adv);
    kwmad_hdl *h = kwmad_create(&cfg, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
    std::vector<int32_t> pcm;
    int32_t bad = 0;
    for (const auto &p : ps.packets) feed_packet(h, p, sd.channels, 2, buf, pcm, &bad, nullptr);
    // Deleted before the checks below, so a failed expectation cannot leak the handle.
    kwmad_delete(h);
    EXPECT_EQ(bad, 0);
    // ps.samples counts per channel, while pcm holds the samples of all channels.
    EXPECT_EQ(static_cast<int64_t>(pcm.size()), ps.samples * sd.channels);
    EXPECT_EQ(olmk_test::fixture(sd.file, ps.file), ps.file);
  }
  // Guards against a fixture that matches although the writer never produced an exclusive tile.
  EXPECT_GT(exclusive.tiles, 0);
}

}  // namespace
