// What the reader targets share: the demo decoder's formats run on bytes in
// memory, as the tool runs them on a file, with the PCM thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "olmk-decode/registry.h"

namespace olmk_fuzz {

// Runs the format of that name over the bytes, as `olmk-decode --keep-going`
// with the options given. A format the tool lacks is a broken build.
inline void run_format(const char *name, const uint8_t *data, size_t size, std::vector<std::string> extra = {}) {
  const olmk_decode::Format *f = olmk_decode::find_format(name);
  if (f == nullptr) __builtin_trap();
  olmk_decode::Options opt;
  opt.in_path = "fuzz-input";
  opt.out_path = "/dev/null";
  opt.raw = true;
  opt.keep_going = true;
  opt.extra = std::move(extra);
  olmk_decode::Input in;
  in.view(data, size);
  olmk_tool::WavWriter writer;
  if (!writer.open(opt.out_path, opt.raw)) return;
  olmk_decode::Output out(opt, writer);
  f->decode(opt, in, out);
  writer.close();
}

}  // namespace olmk_fuzz
