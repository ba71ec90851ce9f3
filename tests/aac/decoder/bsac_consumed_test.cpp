// The bytes an ER BSAC call reports as consumed never reach past the access
// unit: the zero bytes the decoder appends behind its copy are its own. A
// fuzzed frame that ends inside that padding was reported four bytes longer
// than it is, which sends a caller advancing by the count into the next unit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "olmkac/exports/aac.h"

namespace {

TEST(BsacConsumed, NeverBeyondTheAccessUnit) {
  // Found by the AAC fuzz target: 88.2 kHz, two channels, 24-bit output.
  const std::vector<uint8_t> fuzzed = {0x01, 0x04, 0x01, 0x5c, 0xd8, 0x5b, 0xd8, 0x01, 0x04, 0x01, 0x5b, 0x01, 0x5b,
                                       0xfe, 0xfc, 0x7f, 0x4c, 0xee, 0xe0, 0x9e, 0x00, 0x00, 0x00, 0x00, 0xc0};
  kaac_init();
  kaacd_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.common.layout = 2;
  cfg.common.out_bytes = 3;
  cfg.sample_rate = 88200;
  cfg.channels = 2;
  cfg.bsac = 1;
  int err = 1;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  ASSERT_NE(h, nullptr) << err;
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  // The fuzzed unit and every cut of it: whatever decodes reports at most
  // the bytes it was given.
  int decoded = 0;
  for (size_t n = fuzzed.size(); n >= 1; --n) {
    std::vector<uint8_t> au(fuzzed.begin(), fuzzed.begin() + static_cast<long>(n));
    kcmn_bs_in in;
    std::memset(&in, 0, sizeof in);
    in.data = au.data();
    in.size = static_cast<int32_t>(n);
    kcmn_pcm_out out;
    std::memset(&out, 0, sizeof out);
    out.buf[0] = pcm.data();
    kcmn_frame_info fi;
    std::memset(&fi, 0, sizeof fi);
    if (kaacd_decode(h, &in, &out, &fi) != 0) continue;
    ++decoded;
    EXPECT_LE(fi.consumed, n) << "unit of " << n << " bytes";
  }
  EXPECT_GT(decoded, 0);
  kaacd_delete(h);
}

}  // namespace
