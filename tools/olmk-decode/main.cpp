// olmk-decode [options] IN OUT.wav [options]: decodes a compressed audio file
// with libolmkac and writes the PCM as a WAVE file (or bare PCM with --raw),
// as it is decoded. Exit status: 0 when every access unit decoded, 1 when the
// stream was refused or an access unit failed, 2 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "olmk-decode/registry.h"

namespace olmk_decode {

// The list is a function-local static, so it is built on first use. Register objects in other
// source files can then add formats during static initialization, whatever order those files are
// initialized in.
static std::vector<Format> &formats() {
  static std::vector<Format> f;
  return f;
}

Register::Register(const Format &f) { formats().push_back(f); }

// The pointer refers into the vector behind formats(), so constructing another Register afterwards
// can invalidate it. Returns null for an unknown name.
const Format *find_format(const std::string &name) {
  for (const Format &f : formats())
    if (name == f.name) return &f;
  return nullptr;
}

bool has_option(const Options &opt, const std::string &name) {
  for (const auto &e : opt.extra)
    if (e == name) return true;
  return false;
}

// Names and values share one flat list, so the value is the entry after the first match. With
// {"--channels", "2", "--planar"}, "--channels" gives "2", while "--planar" is last and gives "".
// An absent name gives "" too, which decoders read as "use the default".
std::string option_value(const Options &opt, const std::string &name) {
  for (size_t i = 0; i + 1 < opt.extra.size(); ++i)
    if (opt.extra[i] == name) return opt.extra[i + 1];
  return "";
}

// def applies only when the option is absent; a value that is present but has no leading number
// comes out of strtol as 0.
long int_option(const Options &opt, const std::string &name, long def) {
  if (!has_option(opt, name)) return def;
  return std::strtol(option_value(opt, name).c_str(), nullptr, 10);
}

// Returns 1 so that a decode function can print its reason and return the failure status in one
// statement.
int refuse(const Options &opt, const std::string &msg) {
  std::fprintf(stderr, "olmk-decode: %s: %s\n", opt.in_path.c_str(), msg.c_str());
  return 1;
}

// Decoders call this after each decoded unit, before writing its samples. The first call fixes the
// format and starts the writer; later calls only compare. A valid_bits of 0, or one above bits,
// means that every bit of the container counts.
bool Output::format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t valid_bits) {
  if (valid_bits == 0 || valid_bits > bits) valid_bits = bits;
  if (started_) {
    if (channels == channels_ && rate == rate_ && bits == bits_ && valid_bits == valid_bits_) return true;
    // Bare PCM follows the stream as coded, as the reference decoders write it.
    if (opt_.raw && channels != 0 && rate != 0 && bits == bits_ && valid_bits == valid_bits_) {
      // write_silence() sizes its frames from channels_, so a new channel count must be stored for
      // later gaps to have the right length.
      channels_ = channels;
      rate_ = rate;
      return true;
    }
    // The flag outlives this call: a decoder may stop here and still return 0, and main() then
    // takes the failure from format_error().
    format_error_ = true;
    std::fprintf(stderr,
                 "olmk-decode: %s: the stream changes from %u channels, %u Hz, %u bits to %u channels, %u Hz, %u "
                 "bits; a WAVE file holds one format, so decoding stops\n",
                 opt_.in_path.c_str(), channels_, rate_, valid_bits_, channels, rate, valid_bits);
    return false;
  }
  if (channels == 0 || rate == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    format_error_ = true;
    std::fprintf(stderr, "olmk-decode: %s: the decoder reports an unusable format (%u channels, %u Hz, %u bits)\n",
                 opt_.in_path.c_str(), channels, rate, bits);
    return false;
  }
  channels_ = channels;
  rate_ = rate;
  bits_ = bits;
  valid_bits_ = valid_bits;
  // Must be set before the write_silence() call below, because write() rejects everything while
  // started_ is false.
  started_ = true;
  olmk_tool::WavFormat f;
  f.channels = channels;
  f.sample_rate = rate;
  f.bits = bits;
  if (!w_.begin(f)) {
    write_error_ = true;
    return false;
  }
  // Frames counted by unit_failed() before the format was known are written now, ahead of the
  // first decoded sample, which keeps the later audio at its place in time.
  const uint64_t n = pending_silence_;
  pending_silence_ = 0;
  return write_silence(n);
}

// Writes in blocks of up to 1024 frames, so a long gap needs no large buffer. For 16-bit stereo a
// frame is 4 bytes, and 2500 frames go out as 4096, 4096 and 1808 bytes. The zeros pass through
// write(), which turns them into 0x80, the midpoint, for 8-bit WAVE.
bool Output::write_silence(uint64_t frames) {
  const size_t frame_bytes = static_cast<size_t>(channels_) * (bits_ / 8u);
  const std::vector<uint8_t> zero(frame_bytes * 1024, 0);
  for (uint64_t left = frames; left;) {
    const uint64_t k = std::min<uint64_t>(left, 1024);
    if (!write(zero.data(), static_cast<size_t>(k) * frame_bytes)) return false;
    left -= k;
  }
  return true;
}

// The first failure is reported and latched in write_error_; after that write() returns false
// without trying again.
bool Output::put(const uint8_t *p, size_t n) {
  if (!w_.write(p, n)) {
    if (!write_error_) std::fprintf(stderr, "olmk-decode: cannot write %s\n", w_.path().c_str());
    write_error_ = true;
    return false;
  }
  return true;
}

bool Output::write(const void *pcm, size_t bytes) {
  if (!started_ || write_error_) return false;
  const uint8_t *p = static_cast<const uint8_t *>(pcm);
  const bool unsigned8 = bits_ == 8 && !opt_.raw;  // WAVE stores 8-bit samples unsigned
  // Moves the valid bits to the top of the container: 12 valid bits in 16 give a shift of 4, so
  // 0x0ABC is stored as 0xABC0. Bare PCM keeps the decoder's values.
  const int shift = opt_.raw ? 0 : bits_ - valid_bits_;
  if (!unsigned8 && shift == 0) return put(p, bytes);
  // The caller's buffer is const, so the conversion works on a copy.
  scratch_.assign(p, p + bytes);
  if (unsigned8) {
    // Flipping the top bit maps signed to unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes
    // 255.
    for (auto &b : scratch_) b = static_cast<uint8_t>(b ^ 0x80);
  } else {
    const size_t w = bits_ / 8u;
    // Each sample is assembled little-endian, shifted and stored again. Bits pushed above the
    // container are dropped, which keeps negative samples right: 0xFFFF (-1) shifted by 4 is
    // stored as 0xFFF0 (-16).
    for (size_t i = 0; i + w <= scratch_.size(); i += w) {
      uint32_t v = 0;
      for (size_t b = 0; b < w; ++b) v |= static_cast<uint32_t>(scratch_[i + b]) << (8 * b);
      v <<= shift;
      for (size_t b = 0; b < w; ++b) scratch_[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  return put(scratch_.data(), scratch_.size());
}

// The result tells the decoder whether to go on. frames is the caller's estimate of the lost
// length, with 0 for unknown. units_ is raised first, so messages number units from 1.
bool Output::unit_failed(uint64_t frames, const std::string &why) {
  ++units_;
  ++failed_;
  if (!opt_.keep_going) {
    stopped_ = true;
    std::fprintf(stderr, "olmk-decode: %s: access unit %llu failed: %s\n", opt_.in_path.c_str(),
                 static_cast<unsigned long long>(units_), why.c_str());
    return false;
  }
  if (failed_ <= 3 || opt_.verbose)
    std::fprintf(stderr, "olmk-decode: %s: access unit %llu failed: %s\n", opt_.in_path.c_str(),
                 static_cast<unsigned long long>(units_), why.c_str());
  // Without a length no silence can be written; leaving silent_units_ alone lets summary() tell
  // these units from the filled ones.
  if (frames == 0) return true;
  ++silent_units_;
  if (!started_) {
    // The size of a frame is not known yet, so only the count is kept until format() succeeds.
    pending_silence_ += frames;
    return true;
  }
  return write_silence(frames);
}

std::string Output::summary() const {
  if (failed_ == 0) return "";
  char line[200];
  if (stopped_) {
    std::snprintf(line, sizeof line, "decoding stopped at the failed access unit %llu (--keep-going decodes on)",
                  static_cast<unsigned long long>(units_));
    return line;
  }
  // With 5 failed units, 5 silent ones select the first text, 0 the second, and 3 the last.
  const char *what = silent_units_ == failed_ ? "silence written in their place"
                     : silent_units_ == 0     ? "their audio is left out"
                                              : "silence written in place of those of known length";
  std::snprintf(line, sizeof line, "%llu of %llu access units failed; %s", static_cast<unsigned long long>(failed_),
                static_cast<unsigned long long>(units_), what);
  return line;
}

}  // namespace olmk_decode

using namespace olmk_decode;

namespace {

const OptionDef kCommonOptions[] = {
    olmk_tool::flag_opt("--raw", "write bare PCM (little-endian, 8-bit signed) instead of a WAVE file"),
    olmk_tool::flag_opt("--keep-going",
                        "decode past a failed access unit, with silence in its place (default: stop there)"),
    olmk_tool::flag_opt("--verbose", "report every failed access unit and the count of access units"),
    olmk_tool::flag_opt("--help", "show this help"),
    {},
};

// This order is used for the help and for probing, so a lower rank is tried first. The stable sort
// keeps formats of equal rank in registration order.
std::vector<const Format *> sorted_formats() {
  std::vector<const Format *> v;
  for (const auto &f : formats()) v.push_back(&f);
  std::stable_sort(v.begin(), v.end(), [](const Format *a, const Format *b) { return a->rank < b->rank; });
  return v;
}

void usage(FILE *to) {
  std::fprintf(to,
               "usage: olmk-decode [options] IN OUT.wav [options]\n"
               "Decodes IN (recognised by its content) to a WAVE file; '-' is standard input or output.\n"
               "Formats:");
  for (const Format *f : sorted_formats()) std::fprintf(to, " %s (%s)", f->name, f->title);
  std::fprintf(to, "\nOptions for every format:\n");
  for (const OptionDef *s = kCommonOptions; s->name; ++s) std::fprintf(to, "  %-16s %s\n", s->name, s->help);
  std::fprintf(to, "Format options (an option given for another format is refused):\n");
  std::vector<std::string> done;
  for (const Format *f : sorted_formats()) {
    for (const OptionDef *s = f->options; s && s->name; ++s) {
      // An option shared by several formats is printed once, with the help text of the first; the
      // inner loop then lists each format that takes it with its own value hint.
      if (std::find(done.begin(), done.end(), s->name) != done.end()) continue;
      done.emplace_back(s->name);
      std::string head = s->name;
      if (s->kind != olmk_tool::OptKind::kFlag) head += " V";
      std::fprintf(to, "  %-16s %s\n", head.c_str(), s->help);
      std::string where;
      for (const Format *g : sorted_formats()) {
        const OptionDef *t = olmk_tool::find_opt(g->options, s->name);
        if (!t) continue;
        if (!where.empty()) where += ", ";
        where += g->name;
        const std::string hint = olmk_tool::value_hint(*t);
        if (!hint.empty()) where += " " + hint;
      }
      std::fprintf(to, "  %-16s   for: %s\n", "", where.c_str());
    }
  }
}

int bad_command(const std::string &msg) {
  std::fprintf(stderr, "olmk-decode: %s\n", msg.c_str());
  std::fprintf(stderr, "usage: olmk-decode [options] IN OUT.wav [options]; --help lists the options\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // The format is unknown until the input is probed, so arguments are parsed against the common
  // table and those of all formats together.
  std::vector<const OptionDef *> tables = {kCommonOptions};
  for (const Format *f : sorted_formats()) tables.push_back(f->options);
  olmk_tool::ParsedArgs args;
  std::string err;
  if (!olmk_tool::parse_args(argc, argv, tables, args, err)) return bad_command(err);
  for (const auto &o : args.opts)
    if (o.name == "--help") {
      usage(stdout);
      return 0;
    }
  if (args.files.size() != 2)
    return bad_command(args.files.size() < 2 ? "wants an input and an output file"
                                             : "wants two file names, got " + std::to_string(args.files.size()));
  // Values are checked before the file is read: good for at least one format.
  for (const auto &o : args.opts) {
    std::string first_err;
    bool good = false;
    for (const OptionDef *t : tables) {
      const OptionDef *s = olmk_tool::find_opt(t, o.name);
      if (!s) continue;
      std::string e;
      if (olmk_tool::check_value(*s, o.value, e)) {
        good = true;
        break;
      }
      if (first_err.empty()) first_err = e;
    }
    if (!good) return bad_command(first_err);
  }

  Options opt;
  opt.in_path = args.files[0];
  opt.out_path = args.files[1];
  for (const auto &o : args.opts) {
    if (o.name == "--raw") {
      opt.raw = true;
    } else if (o.name == "--keep-going") {
      opt.keep_going = true;
    } else if (o.name == "--verbose") {
      opt.verbose = true;
    } else {
      opt.extra.push_back(o.name);
      const OptionDef *s = nullptr;
      // The first table that knows the name decides whether a value is stored, so formats sharing
      // an option name must agree on whether it takes one.
      for (const OptionDef *t : tables)
        if ((s = olmk_tool::find_opt(t, o.name)) != nullptr) break;
      if (s && s->kind != olmk_tool::OptKind::kFlag) opt.extra.push_back(o.value);
    }
  }

  Input file;
  if (!file.open(opt.in_path)) {
    std::fprintf(stderr, "olmk-decode: cannot read %s\n", opt.in_path.c_str());
    return 1;
  }
  const Format *fmt = nullptr;
  // The first probe to accept the file wins, so rank settles the matter when several formats
  // would.
  for (const Format *f : sorted_formats())
    if (f->probe(opt, file)) {
      fmt = f;
      break;
    }
  if (!fmt) {
    std::string names;
    for (const Format *f : sorted_formats()) names += std::string(names.empty() ? "" : ", ") + f->title;
    std::fprintf(stderr, "olmk-decode: %s: format not recognised (%s)\n", opt.in_path.c_str(),
                 file.empty() ? "the file is empty" : ("not one of " + names).c_str());
    return 1;
  }
  // Second check, now against the chosen format alone, whose range may be narrower. It comes
  // before the writer is opened, so a rejected option leaves an existing output file alone.
  for (const auto &o : args.opts) {
    if (olmk_tool::find_opt(kCommonOptions, o.name)) continue;
    const OptionDef *s = olmk_tool::find_opt(fmt->options, o.name);
    if (!s) {
      std::string where;
      for (const Format *g : sorted_formats())
        if (olmk_tool::find_opt(g->options, o.name)) where += std::string(where.empty() ? "" : ", ") + g->title;
      return bad_command(o.name + " does not apply to " + fmt->title + " (" + opt.in_path + "); it is for " + where);
    }
    if (!olmk_tool::check_value(*s, o.value, err)) return bad_command(err + " for " + fmt->title);
  }

  olmk_tool::WavWriter writer;
  if (!writer.open(opt.out_path, opt.raw)) {
    std::fprintf(stderr, "olmk-decode: cannot write %s\n", opt.out_path.c_str());
    return 1;
  }
  Output out(opt, writer);
  const int rc = fmt->decode(opt, file, out);
  const bool wrote = writer.started();
  const bool closed = writer.close();
  if (!closed && !out.write_error()) std::fprintf(stderr, "olmk-decode: cannot write %s\n", opt.out_path.c_str());
  // A refused stream that never started the output leaves no empty file behind. Once samples have
  // been started, the partial file is kept.
  if (!wrote && rc != 0 && opt.out_path != "-") std::remove(opt.out_path.c_str());
  if (opt.verbose)
    std::fprintf(stderr, "olmk-decode: %s: %s, %llu access units, %llu failed\n", opt.in_path.c_str(), fmt->title,
                 static_cast<unsigned long long>(out.units()), static_cast<unsigned long long>(out.failed()));
  const std::string sum = out.summary();
  if (!sum.empty()) std::fprintf(stderr, "olmk-decode: %s: %s\n", opt.in_path.c_str(), sum.c_str());
  // A decoder can return 0 after stopping early, so the status also depends on the flags and the
  // failure count held by Output.
  if (rc != 0 || !closed || out.write_error() || out.format_error() || out.failed() != 0) return 1;
  return 0;
}
