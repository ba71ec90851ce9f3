// Empty stages: PNS, M/S, intensity stereo, coupling, TNS and LTP are not
// built yet. Streams that use them decode without the tool (or, for a
// coupling channel element, are refused), never with invented data.
#include "aac/decoder/aacd_stages.h"

void kaacd_sp(int32_t channels, kaacd_hdl *h) {}

int kaacd_mix_cc(int32_t domain, int32_t point, kaacd_hdl *h) { return 0; }

int coupling_channel_element(kaacd_hdl *h, uint32_t sr_idx) { return KCMN_ERR_UNSUPPORTED; }

void kaacd_tns_decode_frame(kaacd_ch_rec *ch, int32_t *spec) {}

int kaacd_ltp(int32_t ch, kaacd_hdl *h, kaacd_ch_rec *rec) { return 0; }

int kaacd_ltp_update_x_rec(int32_t channels, kaacd_hdl *h) { return channels > 2 ? KCMN_ERR_SYNTAX : 0; }
