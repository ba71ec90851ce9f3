// Hosts initialise the families from whichever thread gets there first, and
// create decoders on other threads meanwhile. Built with ThreadSanitizer
// together with the flags alone: any race on them fails this program.
#include <cstdio>
#include <thread>
#include <vector>

#include "common/codec_frame.h"

namespace {

// What a create call does with the flag: read it.
unsigned ready_families() {
  return (kmp123_inited ? 1u : 0u) + (kaac_inited ? 1u : 0u) + (kflac_inited ? 1u : 0u) + (kwma_inited ? 1u : 0u) +
         (kxpcm_inited ? 1u : 0u);
}

}  // namespace

int main() {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        kmp123_init();
        kaac_init();
        kflac_init();
        kxpcm_init();
        if (t == 0 && i % 2) kwma_deinit();
        kwma_init();
        (void)ready_families();
      }
    });
  for (std::thread &t : threads) t.join();
  const unsigned n = ready_families();
  std::printf("%u of 5 families initialised\n", n);
  return n == 5 ? 0 : 1;
}
