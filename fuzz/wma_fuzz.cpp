// Fuzz target for the WMA decoders: versions 1 and 2, WMA Pro (version 3,
// with its plus layers) and WMA Lossless. The input starts with the stream
// description a container gives (16 bytes), then the packets:
//   0 bits 0-1: format tag 0x160 + n (version 1, version 2, Pro, Lossless);
//     bit 2: one buffer per channel (layout 0; versions 1 and 2 refuse it);
//     bits 3-6: sample rate (kRates); bit 7: 24 bits per sample, else 16
//   1 bits 0-2: coded channels less one; bits 3-4: output channels (3 = 0);
//     bits 5-6: output bytes per sample; bit 7: versions 1 and 2 take the
//     output fields, layout and bits as given (else the only ones they accept)
//   2-3 encode options, all 16 bits (little-endian, as all fields)
//   4-5 block align (0 is taken as 1)
//   6-7 average bytes per second / 8, less one
//   8-11 channel mask (0: the usual mask for the channel count)
//   12-13 advanced options; 14 advanced options 2
//   15 high nibble: the bytes handed in per call (see window()); low nibble:
//     reset after every n-th call (0 = never)
// The packets are fed from where the last call stopped, advancing by the
// bytes consumed. After a failed call the caller does what a player does:
// reset the decoder and go on at the next packet.
//
// The plus layer's code tables that the library holds only as slots are
// installed from the tests' own test-side tables (tests/wma/support), so the
// writer's plus-layer seed streams decode here as in the tests and their
// mutations reach the scale-factor and noise paths behind those tables.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "olmkac/wma.h"
#include "wma/pro/plus.h"
#include "wma/support/plus_tables.h"

using olmk_fuzz::Input;

namespace {

// Rates of every frame-size class, and a few every version refuses.
constexpr uint32_t kRates[16] = {8000,  11025, 12000, 16000, 22050, 32000, 44100, 48000,
                                 64000, 88200, 96000, 24000, 7999,  47999, 96001, 0};

uint32_t le(Input &in, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(in.byte()) << (8 * i);
  return v;
}

uint32_t usual_mask(uint32_t channels) {
  if (channels == 1) return 0x4;
  if (channels == 2) return 0x3;
  if (channels == 6) return 0x3F;
  return (1u << channels) - 1;
}

constexpr unsigned kMaxCalls = 8192;
constexpr uint64_t kMaxSamples = uint64_t(1) << 18;

bool shared_code(int32_t rc) { return rc >= KCMN_ERR_MISSING_TABLE && rc <= KCMN_OK; }

int init_with_test_tables() {
  static const wma_writer::BpSfCodes bp;
  static const wma_writer::FexTestTables fex;
  static std::vector<int16_t> fex_trees[olmk::wma::kFexSfTreeCount];
  for (int k = 0; k < 4; ++k) kwmadp_test_set_bp_sf_code(k, bp.tree[k].data());
  for (int32_t id = 0; id < olmk::wma::kFexSfTreeCount; ++id) {
    if (id == olmk::wma::kFexSf1db) {
      kwmadp_test_set_fex_sf_tree(id, fex.tree.data());
      continue;
    }
    const std::vector<wma_writer::Code> code = wma_writer::make_code(olmk::wma::fex_sf_tree_symbols(id));
    wma_writer::TreeBuilder tb{code, {}};
    fex_trees[id] = tb.build();
    kwmadp_test_set_fex_sf_tree(id, fex_trees[id].data());
  }
  kwmadp_test_set_fex_noise(fex.noise.data());
  return kwma_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int inited = init_with_test_tables();
  (void)inited;
  Input in(data, size);
  const uint8_t b0 = in.byte(), b1 = in.byte();
  kwmad_cfg cfg = {};
  cfg.format_tag = 0x160u + (b0 & 3u);
  cfg.layout = (b0 & 4) ? 0 : 1;
  cfg.sample_rate = kRates[(b0 >> 3) & 15];
  cfg.bits = (b0 & 0x80) ? 24 : 16;
  cfg.channels = (b1 & 7u) + 1;
  cfg.out_channels = ((b1 >> 3) & 3u) == 3 ? 0 : (b1 >> 3) & 3u;
  cfg.out_bytes = (b1 >> 5) & 3u;
  if (cfg.format_tag < 0x162 && !(b1 & 0x80)) {
    cfg.layout = 1;
    cfg.out_channels = cfg.out_bytes = 0;
    cfg.bits = 16;
  }
  cfg.enc_options = le(in, 2);
  cfg.block_align = le(in, 2);
  if (cfg.block_align == 0) cfg.block_align = 1;
  cfg.avg_bytes = (le(in, 2) + 1) * 8;
  cfg.channel_mask = le(in, 4);
  if (cfg.channel_mask == 0) cfg.channel_mask = usual_mask(cfg.channels);
  cfg.adv_options = le(in, 2);
  cfg.adv_options2 = in.byte();
  const uint8_t ctl = in.byte();

  int32_t err = 1;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  if (h == nullptr) {
    if (err >= 0) __builtin_trap();  // a refusal must say why
    return 0;
  }
  if (err != 0) __builtin_trap();
  // One buffer per possible channel, each as large as a call may fill, made
  // once; exactly sized so that a write past the end is caught.
  static std::unique_ptr<uint8_t[]> bufs[8];
  kcmn_pcm_out out = {};
  for (int c = 0; c < 8; ++c) {
    if (!bufs[c]) bufs[c].reset(new uint8_t[KWMAD_MAX_BYTES]);
    out.buf[c] = bufs[c].get();
  }
  const size_t packet = cfg.block_align;
  size_t pos = 0;
  // A tiny declared bit rate makes hours of audio of a few bytes: the work
  // per input stays bounded by calls and samples.
  unsigned calls = 0, idle = 0, errors = 0;
  uint64_t samples = 0;
  while (pos < in.size() && idle < 4 && calls < kMaxCalls && samples < kMaxSamples) {
    const size_t n = olmk_fuzz::window(in.size() - pos, ctl >> 4);
    olmk_fuzz::Bytes piece(in.data() + pos, n > 84545 ? 84545 : n);
    kcmn_bs_in bs = {piece.data(), 0, int32_t(piece.size())};
    kcmn_frame_info info = {};
    const int32_t rc = kwmad_decode(h, &bs, &out, &info);
    ++calls;
    if (!shared_code(rc)) __builtin_trap();  // only the shared codes reach a caller
    if (rc < 0) {
      if (++errors > olmk_fuzz::kMaxErrors) break;
      kwmad_reset(h);
      pos += packet - pos % packet;
      idle = 0;
      continue;
    }
    if (info.consumed > piece.size()) __builtin_trap();
    for (int c = 0; c < 8; ++c)
      if (out.bytes[c] > KWMAD_MAX_BYTES) __builtin_trap();
    samples += out.count[0];
    idle = (info.consumed == 0 && !info.has_output) ? idle + 1 : 0;
    pos += info.consumed;
    if ((ctl & 15) && calls % (ctl & 15) == 0) kwmad_reset(h);
  }
  kwmad_delete(h);
  return 0;
}
