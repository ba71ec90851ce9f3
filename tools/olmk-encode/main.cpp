// olmk-encode IN.wav OUT.wav --codec alaw|mulaw|g726-16|g726-24|g726-32|g726-40|ima [--block BYTES]
// Encodes a 16-bit PCM WAVE file with libolmkac into a WAVE file that
// common players read: G.711 (tags 6, 7), G.726 (tag 0x45, codes MSB-first)
// or IMA ADPCM (tag 0x11, --block bytes per block, default 1024).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/wav.h"
#include "olmkac/pcm.h"

namespace {

int fail(const std::string &msg) {
  std::fprintf(stderr, "olmk-encode: %s\n", msg.c_str());
  return 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: olmk-encode IN.wav OUT.wav --codec alaw|mulaw|g726-16|g726-24|g726-32|g726-40|ima "
               "[--block BYTES]\n");
}

struct Codec {
  const char *name;
  uint32_t id;
  uint16_t tag;
};

const Codec kCodecs[] = {
    {"alaw", KXPCM_G711_ALAW, 6},     {"mulaw", KXPCM_G711_MLAW, 7},    {"g726-16", KXPCM_G726_16K, 0x45},
    {"g726-24", KXPCM_G726_24K, 0x45}, {"g726-32", KXPCM_G726_32K, 0x45}, {"g726-40", KXPCM_G726_40K, 0x45},
    {"ima", KXPCM_ADPCM_IMA, 0x11},
};

void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// One encode call over samples [first, first + count) of the interleaved input.
bool encode_call(kxpcme_hdl *h, const int16_t *pcm, size_t count, size_t room, std::vector<uint8_t> &out) {
  kcmn_pcm_out in{};
  in.count[0] = static_cast<uint32_t>(count);
  in.buf[0] = const_cast<int16_t *>(pcm);
  std::vector<uint8_t> buf(room);
  kcmn_bs_in dst{};
  dst.data = buf.data();
  dst.size = static_cast<int32_t>(room);
  uint32_t written = 0;
  const int rc = kxpcme_encode(h, &in, &dst, &written);
  if (rc != 0) {
    std::fprintf(stderr, "olmk-encode: encoder error %d\n", rc);
    return false;
  }
  out.insert(out.end(), buf.begin(), buf.begin() + written);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  const std::string in_path = argv[1], out_path = argv[2];
  std::string codec_name;
  long block = 1024;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--codec") == 0 && i + 1 < argc) {
      codec_name = argv[++i];
    } else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
      block = std::strtol(argv[++i], nullptr, 10);
    } else {
      usage();
      return 2;
    }
  }
  const Codec *codec = nullptr;
  for (const auto &c : kCodecs)
    if (codec_name == c.name) codec = &c;
  if (!codec) {
    usage();
    return 2;
  }

  std::vector<uint8_t> file;
  if (!olmk_tool::read_file(in_path, file)) return fail("cannot read " + in_path);
  olmk_tool::WavInfo w;
  if (!olmk_tool::parse_wav(file, w)) return fail(in_path + ": not a WAVE file");
  const uint16_t tag = w.format_tag == 0xFFFE ? w.ext_format : w.format_tag;
  if (tag != 1 || w.bits_per_sample != 16) return fail(in_path + ": want 16-bit PCM");
  const uint16_t ch = w.channels;
  if (ch < 1) return fail(in_path + ": no channels");
  const bool g726 = codec->tag == 0x45, ima = codec->tag == 0x11;
  if (g726 && ch != 1) return fail("G.726 encodes mono only");
  if (ima && ch > 2) return fail("IMA ADPCM encodes one or two channels");
  if (ima && (block < 8 * ch || block > 32768 || (ch == 2 && (block - 8) % 8 != 0)))
    return fail("--block: 8 to 32768 bytes per block (stereo: 8 + a multiple of 8)");
  const size_t frames = w.data.size() / (2u * ch);
  std::vector<int16_t> pcm(frames * ch);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(olmk_tool::rd16le(&w.data[2 * i]));

  kxpcm_init();
  kxpcme_cfg cfg{};
  cfg.codec_id = codec->id;
  cfg.channels = ch;
  int err = 0;
  kxpcme_hdl *h = kxpcme_create(&cfg, &err);
  if (!h) return fail("encoder refused the configuration (code " + std::to_string(err) + ")");

  std::vector<uint8_t> data, extra, fact;
  uint16_t bits = 8, align = ch;
  uint32_t byte_rate = w.sample_rate * ch;
  bool ok = true;
  if (ima) {
    // Every block but the last is full; the last is filled up with silence
    // so that each block has the size the header promises.
    const size_t per_block = ch == 1 ? 2 * static_cast<size_t>(block - 4) : static_cast<size_t>(block - 8);
    for (size_t f = 0; ok && f < frames; f += per_block) {
      std::vector<int16_t> part(per_block * ch, 0);
      const size_t n = frames - f < per_block ? frames - f : per_block;
      std::memcpy(part.data(), &pcm[f * ch], n * ch * sizeof(int16_t));
      ok = encode_call(h, part.data(), part.size(), static_cast<size_t>(block), data);
    }
    bits = 4;
    align = static_cast<uint16_t>(block);
    const uint32_t samples_per_block = static_cast<uint32_t>(per_block + 1);  // header sample + codes
    byte_rate = static_cast<uint32_t>(static_cast<uint64_t>(w.sample_rate) * block / samples_per_block);
    put16(extra, samples_per_block);
  } else {
    const size_t chunk = 4096 * ch;  // a multiple of 8: G.726 calls end on whole bytes
    for (size_t i = 0; ok && i < pcm.size(); i += chunk) {
      const size_t n = pcm.size() - i < chunk ? pcm.size() - i : chunk;
      ok = encode_call(h, &pcm[i], n, n, data);
    }
    if (g726) {
      bits = static_cast<uint16_t>(codec->id - 1);
      align = bits;
      byte_rate = w.sample_rate * bits / 8;
    }
  }
  kxpcme_delete(h);
  if (!ok) return 1;
  if (codec->tag != 6 && codec->tag != 7) {
    const uint32_t n = static_cast<uint32_t>(frames);
    fact = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
  }
  if (!olmk_tool::write_wav(out_path, codec->tag, ch, w.sample_rate, bits, align, byte_rate, extra, data, fact))
    return fail("cannot write " + out_path);
  return 0;
}
