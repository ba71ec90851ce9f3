// WAVE files of the PCM and ADPCM family (format tags 6 and 7 G.711, 0x0045
// and 0x0064 G.726, 0x0011 IMA ADPCM, 0x0002 Microsoft ADPCM) and raw G.726
// code streams (--g726 16|24|32|40), fed to the library as a media framework
// would: G.711 and G.726 in chunks, ADPCM one block per call.
//   --channels 1|2   output channels (mono G.711/G.726/ADPCM can be duplicated,
//                    stereo ADPCM averaged)
//   --planar         ask for one buffer per channel (re-interleaved here)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/wav.h"
#include "olmk-decode/registry.h"
#include "olmkac/pcm.h"

namespace {

using olmk_decode::Input;
using olmk_decode::Options;
using olmk_decode::Output;

const olmk_decode::OptionDef kOptions[] = {
    olmk_tool::choice_opt("--g726", "16|24|32|40", "the input is a raw G.726 code stream of this many kbit/s"),
    olmk_tool::int_opt("--channels", 1, 2, "output channels (mono duplicated, stereo ADPCM averaged)"),
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel"),
    {},
};

uint16_t wave_tag(const olmk_tool::WavInfo &w) { return w.format_tag == 0xFFFE ? w.ext_format : w.format_tag; }

bool probe(const Options &opt, const Input &file) {
  if (olmk_decode::has_option(opt, "--g726")) return true;
  // Any RIFF/WAVE file: one of another codec is refused with its format tag.
  return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WAVE", 4) == 0;
}

struct Stream {
  kxpcmd_cfg cfg{};
  uint16_t file_channels = 1;
  uint32_t rate = 8000;
  size_t chunk = 0;  // bytes per decode call
  uint32_t frames_per_chunk = 0;  // sample frames a whole chunk decodes to
  const uint8_t *data = nullptr;
  size_t size = 0;
};

int fail(const Options &opt, const std::string &msg) { return olmk_decode::refuse(opt, msg); }

int g726_bits_from_rate(const std::string &kbit) {
  if (kbit == "16") return 2;
  if (kbit == "24") return 3;
  if (kbit == "32") return 4;
  if (kbit == "40") return 5;
  return 0;
}

// Works out the codec and its configuration; "" when the file can be decoded.
std::string describe_stream(const Options &opt, const Input &file, olmk_tool::WavInfo &w, Stream &s) {
  std::string g726 = olmk_decode::option_value(opt, "--g726");
  if (olmk_decode::has_option(opt, "--g726")) {
    const int bits = g726_bits_from_rate(g726);
    if (!bits) return "--g726 wants 16, 24, 32 or 40";
    s.cfg.codec_id = static_cast<uint32_t>(bits + 1);
    s.cfg.coded_channels = 1;
    s.chunk = static_cast<size_t>(bits) * 512;  // whole groups of 8 codes
    s.frames_per_chunk = 4096;
    s.data = file.data();
    s.size = file.size();
    return "";
  }
  if (!olmk_tool::parse_wav_header(file.data(), file.size(), w))
    return "the WAVE file is cut short or damaged (no fmt and data chunks)";
  s.file_channels = w.channels;
  s.rate = w.sample_rate;
  s.data = file.data() + w.data_offset;
  s.size = w.data_size;
  s.cfg.coded_channels = w.channels;
  switch (wave_tag(w)) {
    case 6:
    case 7:
      if (w.channels < 1) return "WAVE header has no channels";
      s.cfg.codec_id = wave_tag(w) == 6 ? KXPCM_G711_ALAW : KXPCM_G711_MLAW;
      // Whole sample frames per call, at most 16 KB of them however many
      // channels the header claims (the buffers are sized from this).
      s.frames_per_chunk = w.channels <= 4 ? 4096 : (16384u / w.channels > 0 ? 16384u / w.channels : 1);
      s.chunk = s.frames_per_chunk * w.channels;
      return "";
    case 0x45:
    case 0x64: {
      if (w.channels != 1) return "G.726 data must be mono";
      int bits = w.bits_per_sample;
      if (bits < 2 || bits > 5) bits = w.sample_rate ? static_cast<int>(w.byte_rate * 8 / w.sample_rate) : 0;
      if (bits < 2 || bits > 5) return "G.726 bits per code not given";
      s.cfg.codec_id = static_cast<uint32_t>(bits + 1);
      s.chunk = static_cast<size_t>(bits) * 512;
      s.frames_per_chunk = 4096;
      return "";
    }
    case 0x11:
    case 0x02:
      if (w.channels != 1 && w.channels != 2) return "ADPCM data must have one or two channels";
      if (w.block_align == 0) return "WAVE header gives no block size";
      s.cfg.codec_id = wave_tag(w) == 0x11 ? KXPCM_ADPCM_IMA : KXPCM_ADPCM_MS;
      s.cfg.block_size = w.block_align;
      s.chunk = w.block_align;
      if (s.cfg.codec_id == KXPCM_ADPCM_IMA)
        s.frames_per_chunk = w.block_align > 4u * w.channels ? (w.block_align - 4u * w.channels) * 2u / w.channels + 1 : 1;
      else
        s.frames_per_chunk = w.block_align > 7u * w.channels ? (w.block_align - 7u * w.channels) * 2u / w.channels + 2 : 2;
      return "";
    default: {
      const uint16_t t = wave_tag(w);
      const char *name = t == 1      ? "plain PCM, which needs no decoding"
                         : t == 3    ? "IEEE float PCM, which needs no decoding"
                         : t == 0x50 || t == 0x55 ? "MPEG audio in WAVE, which this tool reads only as a bare stream"
                         : t == 0xFF || t == 0x1610 ? "AAC in WAVE, which this tool reads only from ADTS or MP4"
                                                    : "a codec this library does not have";
      char msg[160];
      std::snprintf(msg, sizeof msg, "WAVE format tag 0x%04X (%s) is not supported", t, name);
      return msg;
    }
  }
}

int decode(const Options &opt, const Input &file, Output &pcm) {
  olmk_tool::WavInfo w;
  Stream s;
  std::string why = describe_stream(opt, file, w, s);
  if (!why.empty()) return fail(opt, why);

  uint32_t out_channels = 0;
  if (olmk_decode::has_option(opt, "--channels")) {
    std::string v = olmk_decode::option_value(opt, "--channels");
    if (v != "1" && v != "2") return fail(opt, "--channels wants 1 or 2");
    out_channels = static_cast<uint32_t>(std::atoi(v.c_str()));
  }
  const bool g711 = s.cfg.codec_id == KXPCM_G711_ALAW || s.cfg.codec_id == KXPCM_G711_MLAW;
  uint16_t wav_channels = s.file_channels;
  if (g711 && s.file_channels > 1) {
    // The codec passes interleaved bytes through as they are: no remixing.
    if (out_channels != 0 && out_channels != s.file_channels)
      return fail(opt, "G.711 data with several channels is decoded as stored; --channels must match");
    out_channels = 0;
  } else if (out_channels != 0) {
    wav_channels = static_cast<uint16_t>(out_channels);
  }
  s.cfg.out.layout = olmk_decode::has_option(opt, "--planar") ? 0 : 1;
  s.cfg.out.out_channels = out_channels;

  kxpcm_init();
  int err = 0;
  kxpcmd_hdl *h = kxpcmd_create(&s.cfg, &err);
  if (!h) return fail(opt, "the decoder refused this stream's configuration (code " + std::to_string(err) + ")");

  // Every codec of the family yields at most 4 samples per input byte and channel.
  std::vector<int16_t> bufs[3];
  for (auto &b : bufs) b.resize(8 * s.chunk + 16);
  if (!pcm.format(wav_channels, s.rate, 16)) {
    kxpcmd_delete(h);
    return 1;
  }
  std::vector<uint8_t> inter;
  size_t pos = 0;
  int rc = 0;
  while (pos < s.size) {
    file.release_before(static_cast<size_t>(s.data - file.data()) + pos);
    const size_t n = s.size - pos < s.chunk ? s.size - pos : s.chunk;
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(s.data + pos);
    in.size = static_cast<int32_t>(n);
    kcmn_pcm_out out{};
    for (int i = 0; i < 3; ++i) out.buf[i] = bufs[i].data();
    uint32_t used = 0;
    rc = kxpcmd_decode(h, &in, &out, &used);
    if (rc != 0 || used == 0) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "decoder error %d at data byte %zu%s", rc, pos,
                    n < s.chunk ? " (the data ends inside a block)" : "");
      if (!pcm.unit_failed(n < s.chunk ? 0 : s.frames_per_chunk, msg)) break;
      pos += n;
      continue;
    }
    pcm.unit_decoded();
    inter.clear();
    auto append = [&inter](int16_t v) {
      inter.push_back(static_cast<uint8_t>(v));
      inter.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    };
    if (out.channels == 2 && !out.interleaved) {
      for (uint32_t i = 0; i < out.count[1]; ++i) {
        append(bufs[1][i]);
        append(bufs[2][i]);
      }
    } else {
      for (uint32_t i = 0; i < out.count[0]; ++i) append(bufs[0][i]);
    }
    if (!pcm.write(inter.data(), inter.size())) break;
    pos += used;
  }
  kxpcmd_delete(h);
  return 0;
}

olmk_decode::Register reg({"pcm-wave", "G.711/G.726/ADPCM WAVE or raw G.726", 0, kOptions, probe, decode});

}  // namespace
