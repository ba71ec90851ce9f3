// The demo decoder's G.711 WAVE reading sizes its buffers from the bytes it
// decodes per call, not from the channel count a header claims: a header
// with 65535 channels costs what its data costs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::vector<uint8_t> wave(uint16_t tag, uint16_t channels, uint32_t rate, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> f;
  auto put = [&f](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  put(static_cast<uint32_t>(4 + 24 + 8 + data.size()), 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(tag, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels, 4);
  put(channels, 2);
  put(8, 2);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put(static_cast<uint32_t>(data.size()), 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(PcmWaveTool, ManyChannelsCostOnlyTheirData) {
  const uint16_t channels = 65535;
  const std::vector<uint8_t> data = olmk_test::random_bytes(2u * channels, 5);  // two sample frames
  const std::string in = olmk_test::work_path("pcm_65535ch.wav");
  const std::string out = olmk_test::work_path("pcm_65535ch.raw");
  const std::vector<uint8_t> file = wave(6, channels, 8000, data);
  ASSERT_TRUE(olmk_tool::write_file(in, file.data(), file.size()));
  const int status = olmk_test::run(std::string("'") + OLMK_DECODE_TOOL + "' '" + in + "' '" + out + "' --raw 2>/dev/null");
  rusage ru{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_EQ(status, 0);
  // Every byte decodes to one 16-bit sample; peak memory stays far below the
  // 13 GB that buffers for 4096 frames of every channel took.
  EXPECT_EQ(olmk_test::read_bytes(out).size(), 2 * data.size());
  EXPECT_LT(ru.ru_maxrss, 400L * 1024) << "kB";
}

}  // namespace
