// olmk-decode: each codec family contributes one file that registers a
// format: the options it reads, a probe on the file's name and first bytes,
// and a decode routine that feeds the library one access unit per call, as a
// media framework does, and hands each unit's PCM to an Output as it comes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/options.h"
#include "common/wav_writer.h"

namespace olmk_decode {

using Input = olmk_tool::InputFile;
using olmk_tool::OptionDef;

struct Options {
  std::string in_path;
  std::string out_path;
  // The options given, in order: each name, followed by its value when it
  // takes one. Only options of the chosen format (and the common ones) get
  // here, with values already checked against the format's table.
  std::vector<std::string> extra;
  bool raw = false;         // --raw: bare PCM instead of WAVE
  bool keep_going = false;  // --keep-going: silence in place of a failed access unit, decode on
  bool verbose = false;     // --verbose
};

// Receives the decoded PCM and keeps count of the access units. The PCM is
// written to the output file as it arrives.
class Output {
 public:
  Output(const Options &opt, olmk_tool::WavWriter &w) : opt_(opt), w_(w) {}

  // Format of the PCM that follows: interleaved little-endian samples of
  // `bits` (8 signed, 16, 24 or 32). valid_bits < bits: the samples hold
  // that many bits right-aligned; a WAVE file gets them left-justified, as
  // WAVE wants. The first call fixes the format; a later different one is
  // refused with a message (false), except in bare PCM, which follows a
  // change of channels or rate as the stream codes it.
  bool format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t valid_bits = 0);
  bool has_format() const { return started_; }
  // Whole sample frames of the set format; false when the file cannot be written.
  bool write(const void *pcm, size_t bytes);

  // One access unit decoded (with or without PCM).
  void unit_decoded() { ++units_; }
  // One access unit failed, for the reason given. With --keep-going `frames`
  // sample frames of silence take its place (0: its length is unknown and
  // nothing is written) and the result is true: decode on. Without it the
  // failure is reported and the result is false: stop.
  bool unit_failed(uint64_t frames, const std::string &why);

  uint64_t units() const { return units_; }
  uint64_t failed() const { return failed_; }
  bool write_error() const { return write_error_; }
  bool format_error() const { return format_error_; }
  // The line that sums up the failures ("" when there were none).
  std::string summary() const;

 private:
  bool put(const uint8_t *p, size_t n);
  bool write_silence(uint64_t frames);

  const Options &opt_;
  olmk_tool::WavWriter &w_;
  bool started_ = false, write_error_ = false, format_error_ = false, stopped_ = false;
  uint16_t channels_ = 0, bits_ = 0, valid_bits_ = 0;
  uint32_t rate_ = 0;
  uint64_t units_ = 0, failed_ = 0, silent_units_ = 0, pending_silence_ = 0;
  std::vector<uint8_t> scratch_;
};

struct Format {
  const char *name;   // short name, as in --help
  const char *title;  // for messages: "MPEG audio", "FLAC"
  // Probe order, lower first: formats recognised by a signature come before
  // those recognised by weaker evidence.
  int rank;
  // Options this format reads; ends with an entry whose name is null.
  const OptionDef *options;
  // True when this format takes the file (by its content, name or options).
  bool (*probe)(const Options &opt, const Input &file);
  // 0 when the stream was decoded (failed access units are counted by
  // Output); non-zero when it was refused, with a message printed that says
  // why in words.
  int (*decode)(const Options &opt, const Input &file, Output &out);
};

// Static registration from each family's file.
struct Register {
  explicit Register(const Format &f);
};
// The registered format of that name, or null.
const Format *find_format(const std::string &name);

bool has_option(const Options &opt, const std::string &name);
// Value after "--name", or empty.
std::string option_value(const Options &opt, const std::string &name);
// Value of an integer option, or def when it is not given.
long int_option(const Options &opt, const std::string &name, long def);

// Prints "olmk-decode: IN: msg" and returns 1, for refusing a stream.
int refuse(const Options &opt, const std::string &msg);

}  // namespace olmk_decode
