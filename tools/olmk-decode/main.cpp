// olmk-decode IN OUT.wav [options]: decodes a compressed audio file with
// libolmkac and writes the PCM as a WAVE file (or bare PCM with --raw).
#include <cstdio>
#include <cstring>

#include "common/file_util.h"
#include "common/wav.h"
#include "olmk-decode/registry.h"

namespace olmk_decode {

static std::vector<Format> &formats() {
  static std::vector<Format> f;
  return f;
}

Register::Register(const Format &f) { formats().push_back(f); }

bool has_option(const Options &opt, const std::string &name) {
  for (const auto &e : opt.extra)
    if (e == name) return true;
  return false;
}

std::string option_value(const Options &opt, const std::string &name) {
  for (size_t i = 0; i + 1 < opt.extra.size(); ++i)
    if (opt.extra[i] == name) return opt.extra[i + 1];
  return "";
}

}  // namespace olmk_decode

using namespace olmk_decode;

static void usage() {
  std::fprintf(stderr, "usage: olmk-decode IN OUT.wav [--raw] [format options]\nformats:");
  for (const auto &f : formats()) std::fprintf(stderr, " %s", f.name);
  std::fprintf(stderr, "\n");
}

int main(int argc, char **argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  Options opt;
  opt.in_path = argv[1];
  opt.out_path = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0)
      opt.raw = true;
    else
      opt.extra.emplace_back(argv[i]);
  }
  std::vector<uint8_t> file;
  if (!olmk_tool::read_file(opt.in_path, file)) {
    std::fprintf(stderr, "olmk-decode: cannot read %s\n", opt.in_path.c_str());
    return 1;
  }
  for (const auto &f : formats()) {
    if (!f.probe(opt, file)) continue;
    Pcm pcm;
    int rc = f.decode(opt, file, pcm);
    if (rc != 0) return 1;
    if (pcm.bits == 8 && !opt.raw) {  // WAVE stores 8-bit samples unsigned
      for (auto &b : pcm.data) b = static_cast<uint8_t>(b ^ 0x80);
    }
    bool ok = opt.raw ? olmk_tool::write_file(opt.out_path, pcm.data.data(), pcm.data.size())
                      : olmk_tool::write_pcm_wav(opt.out_path, pcm.channels, pcm.sample_rate, pcm.bits, pcm.data);
    if (!ok) {
      std::fprintf(stderr, "olmk-decode: cannot write %s\n", opt.out_path.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "olmk-decode: %s: format not recognised\n", opt.in_path.c_str());
  usage();
  return 1;
}
