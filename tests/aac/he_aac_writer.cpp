#include "aac/he_aac_writer.h"

#include <memory>

#include "aac/aac_util.h"
#include "aac/er_writers.h"
#include "aac/sbr/sbr.h"

namespace aac_test {

namespace {

int rate_index(uint32_t rate) {
  for (int i = 0; i < 13; ++i)
    if (olmk::aac::kSbrRates[i] == static_cast<int32_t>(rate)) return i;
  return 15;
}

void put_header(Bits &b, const SbrHeader &h) {
  b.put(static_cast<uint32_t>(h.amp_res), 1);
  b.put(static_cast<uint32_t>(h.start), 4);
  b.put(static_cast<uint32_t>(h.stop), 4);
  b.put(static_cast<uint32_t>(h.xover), 3);
  b.put(0, 2);  // reserved
  b.put(h.extra1 ? 1 : 0, 1);
  b.put(0, 1);  // no header extra 2
  if (h.extra1) {
    b.put(static_cast<uint32_t>(h.freq_scale), 2);
    b.put(static_cast<uint32_t>(h.alter_scale), 1);
    b.put(static_cast<uint32_t>(h.noise_bands), 2);
  }
}

}  // namespace

bool sbr_band_counts(const SbrHeader &hdr, uint32_t sbr_rate, int &n_high, int &n_q) {
  auto sbr = std::make_unique<kaacd_sbr_ctx>();
  auto sd = std::make_unique<kaacd_sbr_data>();
  sbr->sbr_rate_idx = static_cast<uint8_t>(rate_index(sbr_rate));
  sd->start_freq = static_cast<uint8_t>(hdr.start);
  sd->stop_freq = static_cast<uint8_t>(hdr.stop);
  sd->xover = static_cast<uint8_t>(hdr.xover);
  sd->freq_scale = static_cast<uint8_t>(hdr.extra1 ? hdr.freq_scale : 2);
  sd->alter_scale = static_cast<uint8_t>(hdr.extra1 ? hdr.alter_scale : 1);
  sd->noise_bands = static_cast<uint8_t>(hdr.extra1 ? hdr.noise_bands : 2);
  if (olmk::aac::calc_freq_tbl(0, sd.get(), sbr.get()) != 0) return false;
  n_high = sbr->ft.n_high[0];
  n_q = sbr->ft.n_q[0];
  return n_high > 0 && n_q > 0;
}

std::vector<uint8_t> he_aac_mono_block(const SbrHeader &hdr, uint32_t sbr_rate, bool with_header, bool tone) {
  int n_high = 0, n_q = 0;
  if (!sbr_band_counts(hdr, sbr_rate, n_high, n_q)) return {};
  // SBR payload: extension type, optional header, frame data.
  Bits p;
  p.put(13, 4);  // EXT_SBR_DATA
  p.put(with_header ? 1 : 0, 1);
  if (with_header) put_header(p, hdr);
  p.put(0, 1);  // no extra data
  p.put(0, 2);  // FIXFIX
  p.put(0, 2);  // one envelope
  p.put(1, 1);  // high frequency resolution
  p.put(0, 1);  // envelope coded in frequency
  p.put(0, 1);  // noise coded in frequency
  for (int i = 0; i < n_q; ++i) p.put(2, 2);  // inverse filtering: intermediate
  p.put(40, 7);                               // one FIXFIX envelope: 1.5 dB steps
  for (int k = 1; k < n_high; ++k) p.put("00");
  p.put(8, 5);
  for (int k = 1; k < n_q; ++k) p.put("0");
  p.put(0, 1);  // no sinusoids
  p.put(0, 1);  // no extended data
  const int count = static_cast<int>(p.bytes.size());

  Bits b;
  b.put(0, 3);  // SCE
  b.put(0, 4);
  b.put(176, 8);  // global gain
  b.put(0, 1);    // ics_reserved_bit
  b.put(0, 2);    // ONLY_LONG
  b.put(0, 1);    // sine window
  const int max_sfb = tone ? 8 : 0;
  b.put(static_cast<uint32_t>(max_sfb), 6);
  b.put(0, 1);  // no prediction
  if (tone) {
    b.put(1, 4);  // codebook 1 for the eight bands
    b.put(8, 5);
    for (int i = 0; i < 8; ++i) b.put("0");  // scale factor deltas 0
  }
  b.put(0, 1);  // no pulse data
  b.put(0, 1);  // no TNS
  b.put(0, 1);  // no gain control
  if (tone) {
    for (int q = 0; q < 8; ++q) {  // lines 0..31; one line of 1 at line 24
      int32_t v[4] = {0, 0, 0, 0};
      if (q == 6) v[0] = 1;
      b.put(er_test::encode(1, v).c_str());
    }
  }
  b.put(6, 3);  // FIL
  if (count < 15) {
    b.put(static_cast<uint32_t>(count), 4);
  } else {
    b.put(15, 4);
    b.put(static_cast<uint32_t>(count - 14), 8);
  }
  for (uint8_t byte : p.bytes) b.put(byte, 8);
  b.put(7, 3);  // END
  return b.bytes;
}

std::vector<uint8_t> lc_mono_asc(uint32_t core_rate) {
  Bits b;
  b.put(2, 5);
  b.put(static_cast<uint32_t>(rate_index(core_rate)), 4);
  b.put(1, 4);
  b.put(0, 3);
  return b.bytes;
}

}  // namespace aac_test
