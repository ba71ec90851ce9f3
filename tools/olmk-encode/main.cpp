// olmk-encode [options] IN.wav OUT.wav [options] --codec NAME: encodes a
// 16-bit PCM WAVE file with libolmkac into a WAVE file that common players
// read: G.711 (tags 6, 7), G.726 (tag 0x45, codes MSB-first) or IMA ADPCM
// (tag 0x11, --block bytes per block, default 1024); or into an ADTS file
// of AAC LC (--bitrate, aac.cpp). The input is read and
// the output written piece by piece. Exit status: 0 done, 1 the input was
// refused or an encode call failed, 2 a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/options.h"
#include "common/wav_reader.h"
#include "common/wav_writer.h"
#include "olmk-encode/encode_job.h"
#include "olmkac/pcm.h"

namespace {

using olmk_encode::fail;
using olmk_encode::Job;
using olmk_encode::read_frames;

using olmk_tool::OptionDef;

// --- PCM family: G.711, G.726, IMA ADPCM ---

const OptionDef kImaOptions[] = {
    olmk_tool::int_opt("--block", 8, 32768, "bytes per IMA ADPCM block (default 1024; stereo: 8 + a multiple of 8)"),
    {},
};
// Holds just the terminator. Loops over an option table stop at the entry whose name is null, so a
// codec without options needs this one-entry table rather than a null pointer.
const OptionDef kNoOptions[] = {{}};

// The id selects the codec inside the library. The tag goes into the WAVE header and also decides
// which G.726 or IMA branches encode_xpcm takes.
struct XpcmCodec {
  const char *name;
  uint32_t id;
  uint16_t tag;
};

// The order matters: kCodecs refers to these rows by position through xpcm<0> to xpcm<6>, so a row
// inserted or moved here needs the same change there.
const XpcmCodec kXpcm[] = {
    {"alaw", KXPCM_G711_ALAW, 6},     {"mulaw", KXPCM_G711_MLAW, 7},    {"g726-16", KXPCM_G726_16K, 0x45},
    {"g726-24", KXPCM_G726_24K, 0x45}, {"g726-32", KXPCM_G726_32K, 0x45}, {"g726-40", KXPCM_G726_40K, 0x45},
    {"ima", KXPCM_ADPCM_IMA, 0x11},
};

// One encode call over count interleaved samples; writes what it yields.
bool encode_call(kxpcme_hdl *h, const int16_t *pcm, size_t count, std::vector<uint8_t> &buf,
                 olmk_tool::WavWriter &out) {
  kcmn_pcm_out in{};
  // The count covers all channels together: 4096 stereo frames are passed as 8192.
  in.count[0] = static_cast<uint32_t>(count);
  in.buf[0] = const_cast<int16_t *>(pcm);
  kcmn_bs_in dst{};
  dst.data = buf.data();
  dst.size = static_cast<int32_t>(buf.size());
  uint32_t written = 0;
  const int rc = kxpcme_encode(h, &in, &dst, &written);
  if (rc != 0) {
    std::fprintf(stderr, "olmk-encode: encoder error %d\n", rc);
    return false;
  }
  if (!out.write(buf.data(), written)) {
    std::fprintf(stderr, "olmk-encode: cannot write %s\n", out.path().c_str());
    return false;
  }
  return true;
}

// Checks the input and options before creating the encoder, so the early returns have nothing to
// release. After that it writes the header, then feeds one per_block piece at a time to
// encode_call until the input ends or a call fails.
int encode_xpcm(const Job &job, const XpcmCodec &codec) {
  const olmk_tool::WavInfo &w = job.info;
  // Tag 0xFFFE is the extensible WAVE header, which keeps the real format in its extension, so PCM
  // stored that way is accepted too.
  const uint16_t tag = w.format_tag == 0xFFFE ? w.ext_format : w.format_tag;
  if (tag != 1 || w.bits_per_sample != 16)
    return fail(job.in_path + ": " + codec.name + " encodes 16-bit PCM; this file holds " +
                std::to_string(w.bits_per_sample) + "-bit samples of format tag " + std::to_string(tag));
  const uint16_t ch = w.channels;
  if (ch < 1) return fail(job.in_path + ": the WAVE header gives no channels");
  const bool g726 = codec.tag == 0x45, ima = codec.tag == 0x11;
  if (g726 && ch != 1) return fail("G.726 encodes mono only; " + job.in_path + " has " + std::to_string(ch) + " channels");
  if (ima && ch > 2) return fail("IMA ADPCM encodes one or two channels; " + job.in_path + " has " + std::to_string(ch));
  const long block = job.number("--block", 1024);
  // Stereo data after the 8 header bytes comes in groups of 8, four bytes per channel. 1024 passes
  // because 1016 divides by 8; 1020 leaves 1012 and is refused. The lower limit is 8 bytes for
  // mono and 16 for stereo.
  if (ima && (block < 8 * ch || (ch == 2 && (block - 8) % 8 != 0)))
    return fail("--block: 8 to 32768 bytes per block (stereo: 8 + a multiple of 8)");

  kxpcm_init();
  kxpcme_cfg cfg{};
  cfg.codec_id = codec.id;
  cfg.channels = ch;
  int err = 0;
  kxpcme_hdl *h = kxpcme_create(&cfg, &err);
  if (!h) return fail("the encoder refused the configuration (code " + std::to_string(err) + ")");

  olmk_tool::WavFormat f;
  f.format_tag = codec.tag;
  f.channels = ch;
  f.sample_rate = w.sample_rate;
  // These defaults fit G.711, with one byte per sample and channel; the IMA and G.726 branches
  // below overwrite them.
  f.bits = 8;
  f.block_align = ch;
  f.byte_rate = w.sample_rate * ch;
  f.fact = codec.tag != 6 && codec.tag != 7;
  // Every block but the last is full; the last is filled up with silence
  // so that each block has the size the header promises.
  const size_t per_block = ima ? (ch == 1 ? 2 * static_cast<size_t>(block - 4) : static_cast<size_t>(block - 8)) : 4096;
  if (ima) {
    f.bits = 4;
    f.block_align = static_cast<uint16_t>(block);
    // Mono with 1024-byte blocks: 4 header bytes leave 1020 bytes of two codes each, so per_block
    // is 2040 and this is 2041. The largest block, 32768, gives 65529, which still fits the two
    // bytes of f.extra.
    const uint32_t samples_per_block = static_cast<uint32_t>(per_block + 1);  // header sample + codes
    // The product needs 64 bits: 192000 Hz times 32768 is already above the 32-bit range. At 44100
    // Hz, 1024 * 44100 / 2041 gives 22125 bytes per second.
    f.byte_rate = static_cast<uint32_t>(static_cast<uint64_t>(w.sample_rate) * block / samples_per_block);
    f.extra = {static_cast<uint8_t>(samples_per_block), static_cast<uint8_t>(samples_per_block >> 8)};
  } else if (g726) {
    // The code width is derived from the library's id, so this depends on how the G.726 ids are
    // numbered.
    f.bits = static_cast<uint16_t>(codec.id - 1);
    // Eight mono codes of b bits fill exactly b bytes, so the width in bits is also the size of
    // the smallest whole-byte group: 8 codes of 3 bits take 3 bytes.
    f.block_align = f.bits;
    f.byte_rate = w.sample_rate * f.bits / 8;
  }
  bool ok = job.out->begin(f);
  std::vector<int16_t> pcm;
  // IMA yields one block per call; for the others one byte per sample is enough, as their codes
  // are at most 8 bits wide.
  std::vector<uint8_t> buf(ima ? static_cast<size_t>(block) : per_block * ch);
  uint64_t frames = 0;
  while (ok) {
    const size_t n = read_frames(*job.in, ch, per_block, pcm);
    // Reached when the input is empty or its length is an exact multiple of per_block; no block of
    // pure silence is added.
    if (n == 0) break;
    // Counts the frames really read, so the silence that fills the last IMA block stays out of the
    // fact value.
    frames += n;
    // A whole block for IMA; the samples read for the others (4096 per
    // channel, a multiple of 8, so G.726 calls end on whole bytes).
    ok = encode_call(h, pcm.data(), ima ? pcm.size() : n * ch, buf, *job.out);
    if (n < per_block) break;
  }
  kxpcme_delete(h);
  // The total is known only after the loop, long after begin() was given the format.
  job.out->set_fact_samples(static_cast<uint32_t>(frames));
  return ok ? 0 : 1;
}

// --- the codec table ---

struct Codec {
  const char *name;
  const OptionDef *options;  // options of this codec besides the common ones
  int (*encode)(const Job &job);
  bool bare = false;       // the output is the codec's own stream, not WAVE
};

// Turns a row number of kXpcm into a plain function with the signature Codec::encode expects,
// since a function pointer cannot carry the row itself.
template <int I>
int xpcm(const Job &job) {
  return encode_xpcm(job, kXpcm[I]);
}

const Codec kCodecs[] = {
    {"alaw", kNoOptions, xpcm<0>},    {"mulaw", kNoOptions, xpcm<1>},   {"g726-16", kNoOptions, xpcm<2>},
    {"g726-24", kNoOptions, xpcm<3>}, {"g726-32", kNoOptions, xpcm<4>}, {"g726-40", kNoOptions, xpcm<5>},
    {"ima", kImaOptions, xpcm<6>},    {"aac", olmk_encode::kAacOptions, olmk_encode::encode_aac, true},
};

std::string codec_names() {
  std::string s;
  for (const auto &c : kCodecs) s += std::string(s.empty() ? "" : "|") + c.name;
  return s;
}

// Must stay between kCodecs and kCommonOptions: it is built from the first, and the second takes
// its c_str() during start-up, which runs in order of definition.
const std::string kCodecChoices = codec_names();

// --codec must remain the first entry, because main checks its value against kCommonOptions[0].
const OptionDef kCommonOptions[] = {
    olmk_tool::choice_opt("--codec", kCodecChoices.c_str(), "the codec to encode with (required)"),
    olmk_tool::flag_opt("--help", "show this help"),
    {},
};

void usage(FILE *to) {
  std::fprintf(to, "usage: olmk-encode [options] IN.wav OUT.wav [options] --codec NAME\n"
                   "Encodes 16-bit PCM WAVE (IN '-' is standard input, OUT '-' standard output).\n"
                   "Options for every codec:\n");
  for (const OptionDef *s = kCommonOptions; s->name; ++s) {
    const std::string hint = olmk_tool::value_hint(*s);
    std::fprintf(to, "  %-16s %s\n", (std::string(s->name) + (hint.empty() ? "" : " V")).c_str(), s->help);
    if (!hint.empty()) std::fprintf(to, "  %-16s   one of: %s\n", "", hint.c_str());
  }
  std::fprintf(to, "Codec options (an option of another codec is refused):\n");
  std::vector<std::string> done;
  for (const auto &c : kCodecs)
    for (const OptionDef *s = c.options; s->name; ++s) {
      // An option that several codecs share is printed once, with the help text of the first; the
      // inner loop then lists each codec that has it with its own range.
      if (std::find(done.begin(), done.end(), s->name) != done.end()) continue;
      done.emplace_back(s->name);
      std::string where;
      for (const auto &d : kCodecs) {
        const OptionDef *t = olmk_tool::find_opt(d.options, s->name);
        if (t) where += std::string(where.empty() ? "" : ", ") + d.name + " " + olmk_tool::value_hint(*t);
      }
      std::fprintf(to, "  %-16s %s\n  %-16s   for: %s\n", (std::string(s->name) + " V").c_str(), s->help, "",
                   where.c_str());
    }
}

// Returns 2 for a bad command line, where fail() returns 1 for a refused input or a failed encode.
int bad_command(const std::string &msg) {
  std::fprintf(stderr, "olmk-encode: %s\n", msg.c_str());
  std::fprintf(stderr, "usage: olmk-encode [options] IN.wav OUT.wav [options] --codec NAME; --help lists the options\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // The tables of all codecs are parsed together, because --codec may come after the options it
  // governs. Whether an option suits the chosen codec is decided in the second pass below.
  std::vector<const OptionDef *> tables = {kCommonOptions};
  for (const auto &c : kCodecs) tables.push_back(c.options);
  olmk_tool::ParsedArgs args;
  std::string err;
  if (!olmk_tool::parse_args(argc, argv, tables, args, err)) return bad_command(err);
  const Codec *codec = nullptr;
  // First pass: finds the codec, the last --codec winning, and answers --help before the file
  // count is checked, so help works without file names.
  for (const auto &o : args.opts) {
    if (o.name == "--help") {
      usage(stdout);
      return 0;
    }
    if (o.name == "--codec") {
      if (!olmk_tool::check_value(kCommonOptions[0], o.value, err)) return bad_command(err);
      for (const auto &c : kCodecs)
        if (o.value == c.name) codec = &c;
    }
  }
  if (args.files.size() != 2)
    return bad_command(args.files.size() < 2 ? "wants an input and an output file"
                                             : "wants two file names, got " + std::to_string(args.files.size()));
  if (!codec) return bad_command("--codec is required (" + kCodecChoices + ")");
  Job job;
  job.in_path = args.files[0];
  job.out_path = args.files[1];
  for (const auto &o : args.opts) {
    if (olmk_tool::find_opt(kCommonOptions, o.name)) continue;
    const OptionDef *s = olmk_tool::find_opt(codec->options, o.name);
    if (!s) {
      std::string where;
      for (const auto &c : kCodecs)
        if (olmk_tool::find_opt(c.options, o.name)) where += std::string(where.empty() ? "" : ", ") + c.name;
      return bad_command(o.name + " does not apply to --codec " + codec->name + "; it is for " + where);
    }
    // Values are checked before they enter job.opts, so Job::number can convert them without error
    // handling. If an option is repeated, number() uses the first.
    if (!olmk_tool::check_value(*s, o.value, err)) return bad_command(err);
    job.opts.push_back(o);
  }

  olmk_tool::WavReader in;
  // The input is opened first, so one that cannot be read is refused before the output is touched.
  if (!in.open(job.in_path, job.info, err)) return fail(err);
  olmk_tool::WavWriter out;
  if (!out.open(job.out_path, codec->bare)) return fail("cannot write " + job.out_path);
  job.in = &in;
  job.out = &out;
  const int rc = codec->encode(job);
  const bool started = out.started();
  // A failed close is reported only if encoding succeeded; otherwise the encoder has already
  // printed its own error.
  if (!out.close() && rc == 0) return fail("cannot write " + job.out_path);
  // Removes the output when the encoder refused the job before begin(); output already begun is
  // kept after a later failure. "-" is standard output, so there is no file to remove.
  if (rc != 0 && !started && job.out_path != "-") std::remove(job.out_path.c_str());
  return rc;
}
