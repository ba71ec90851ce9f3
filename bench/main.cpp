// olmk-bench [--tsv] [--codec NAME] [--min-seconds S] FILE...
// Decodes each file through the library's public API, repeating the whole
// pass until at least S seconds (default 1) have been spent, and reports the
// fastest pass as a multiple of real time with the memory the handle holds.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench.h"
#include "common/file_util.h"

namespace olmk_bench {

static std::vector<Codec> &codecs() {
  static std::vector<Codec> c;
  return c;
}

Register::Register(const Codec &c) { codecs().push_back(c); }

size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace olmk_bench

using namespace olmk_bench;

static void usage() {
  std::fprintf(stderr, "usage: olmk-bench [--tsv] [--codec NAME] [--min-seconds S] FILE...\ncodecs:");
  for (const auto &c : codecs()) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
}

int main(int argc, char **argv) {
  // Blocks parked in glibc's per-thread cache count as in use, so a handle
  // served from them would look free of charge: run without that cache.
  if (!std::getenv("OLMK_BENCH_CHILD")) {
    setenv("OLMK_BENCH_CHILD", "1", 1);
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    execv("/proc/self/exe", argv);
  }
  bool tsv = false;
  const char *forced = nullptr;
  double min_seconds = 1.0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tsv") == 0) {
      tsv = true;
    } else if (std::strcmp(argv[i], "--codec") == 0 && i + 1 < argc) {
      forced = argv[++i];
    } else if (std::strcmp(argv[i], "--min-seconds") == 0 && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    usage();
    return 2;
  }
  if (!tsv) {
    std::printf("%-12s %-32s %9s %10s %10s %12s %12s\n", "codec", "file", "audio s", "decode s", "x realtime",
                "handle B", "peak B");
  }
  int status = 0;
  for (const auto &path : files) {
    std::vector<uint8_t> file;
    if (!olmk_tool::read_file(path, file)) {
      std::fprintf(stderr, "olmk-bench: cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    const Codec *codec = nullptr;
    for (const auto &c : codecs()) {
      if (forced ? std::strcmp(c.name, forced) == 0 : c.probe(path, file)) {
        codec = &c;
        break;
      }
    }
    if (!codec) {
      std::fprintf(stderr, "olmk-bench: %s: no codec takes this file\n", path.c_str());
      usage();
      status = 1;
      continue;
    }
    Pass best;
    double best_s = 0, spent = 0;
    int passes = 0;
    bool failed = false;
    while (passes < 3 || spent < min_seconds) {
      Pass p;
      auto t0 = std::chrono::steady_clock::now();
      if (codec->run(path, file, p) != 0) {
        failed = true;
        break;
      }
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      spent += s;
      if (passes++ == 0 || s < best_s) {
        best_s = s;
        best = p;
      }
    }
    if (failed || best.sample_rate == 0 || best_s <= 0) {
      std::fprintf(stderr, "olmk-bench: %s: decoding failed\n", path.c_str());
      status = 1;
      continue;
    }
    double audio_s = double(best.frames) / best.sample_rate;
    const char *base = std::strrchr(path.c_str(), '/');
    base = base ? base + 1 : path.c_str();
    std::printf(tsv ? "%s\t%s\t%.3f\t%.6f\t%.1f\t%zu\t%zu\n" : "%-12s %-32s %9.3f %10.6f %10.1f %12zu %12zu\n",
                codec->name, base, audio_s, best_s, audio_s / best_s, best.handle_bytes, best.peak_bytes);
  }
  return status;
}
