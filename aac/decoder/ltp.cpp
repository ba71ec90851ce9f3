// Long-term prediction: the 16-bit history of a channel, taken at the lag and
// scaled by the gain, goes through the forward MDCT of the current window
// and the frame's TNS analysis filter, and is added in the marked bands.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/tns.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

constexpr int kHist = 4096;

// Time signal (2^9 x PCM) to a 16-bit history sample.
inline int16_t hist_sample(int32_t v) {
  const int64_t t = v >= 0 ? (int64_t{v} + 256) >> 9 : (int64_t{v} - 256) >> 9;
  return static_cast<int16_t>(olmk::sat16(static_cast<int32_t>(olmk::sat32(t))));
}

}  // namespace

int olmk::aac::ltp_predict(int32_t c, kaacd_hdl *h, kaacd_ch_rec *rec) {
  if (rec->ltp_data_present) h->ltp_seen = 1;
  if (rec->window_sequence == KAACD_EIGHT_SHORT || !rec->ltp_data_present) return 0;
  if (c < 0 || c >= h->alloc_ch || rec->window_sequence > KAACD_LONG_STOP) return 0;
  kaacd_work *w = h->work;
  const int16_t *H = h->ltp_hist + kHist * c;
  const int32_t g = kaacd_tbl_ltp_coef[rec->ltp_coef & 7];
  const int lag = rec->ltp_lag < 0 ? 0 : (rec->ltp_lag > 2047 ? 2047 : rec->ltp_lag);

  // A gain above 1 on a loud history sample would wrap in 16 bits and
  // predict a full-scale click; it saturates instead.
  int16_t x_est[2048];
  for (int i = 0; i < 2048; ++i) x_est[i] = static_cast<int16_t>(olmk::sat16((g * H[2048 - lag + i]) >> 14));

  int32_t *X = w->sig[c] + 1024;
  kaac_mdct(x_est, w->scratch, X, static_cast<uint32_t>(rec->window_sequence), h->prev_shape[c],
            static_cast<uint32_t>(rec->window_shape));
  for (int k = 0; k < 1024; ++k) X[k] = olmk::shl_wrap(X[k], 3);
  if (rec->tns_data_present) tns_encode_frame(rec, X);

  int32_t *spectrum = w->sig[c];
  int bands = rec->max_sfb < 40 ? rec->max_sfb : 40;
  if (bands > rec->num_swb) bands = rec->num_swb;
  for (int b = 0; b < bands; ++b) {
    if (!rec->ltp_long_used[b]) continue;
    const int lo = rec->swb_offset[b];
    const int hi = rec->swb_offset[b + 1] < 1024 ? rec->swb_offset[b + 1] : 1024;
    for (int k = lo; k < hi; ++k) spectrum[k] = olmk::add_wrap(spectrum[k], X[k]);
  }
  return 0;
}

// Every channel keeps its own history, whatever element carries it. Only
// streams that can predict need one: LTP and LD object types, and a stream of
// another type once it has carried prediction data (a handle without a
// configuration reads LTP syntax as type 2).
int olmk::aac::ltp_update_history(int32_t channels, kaacd_hdl *h) {
  if (channels > h->alloc_ch) return KCMN_ERR_SYNTAX;
  if (h->object_type != KAACD_AOT_LTP && h->object_type != KAACD_AOT_ER_LD && !h->ltp_seen) return 0;
  for (int c = 0; c < channels; ++c) {
    int16_t *H = h->ltp_hist + kHist * c;
    const int32_t *T = h->work->sig[c];
    const int32_t *O = h->overlap + 1024 * c;
    std::memmove(H, H + 1024, 1024 * sizeof(int16_t));
    for (int i = 0; i < 1024; ++i) H[1024 + i] = hist_sample(T[i]);
    for (int i = 0; i < 1024; ++i) H[2048 + i] = hist_sample(O[i]);
  }
  return 0;
}
