// The fold-down matrix a version 3 frame header may carry. A packet can end
// anywhere inside it, so every field is read whole or left for the next call.
#include <cstring>

#include "wma/core/records.h"
#include "wma/pro/pro.h"

namespace olmk::wma {

namespace {

// Steps of the fold-down reader (V3Out::fold_sub).
enum FoldStep : uint8_t {
  kFoldStart = 0,    // the previous matrix is kept, the new one cleared
  kFoldPresent = 1,  // one bit: this frame carries a fold-down
  kFoldNew = 2,      // one bit: coded gains follow, or the default matrix
  kFoldGains = 3,    // the C x C coded gains
  kFoldDone = 4,
};

constexpr int32_t kOne = 0x40000000;  // 1.0 in Q30

bool pure_lossless(const AudObj *o) { return o->pro != nullptr && o->pro->pure_lossless; }

}  // namespace

void fold_down_begin(DecCtx *ctx) { ctx->v3.fold_sub = kFoldStart; }

int32_t fold_down_read(DecCtx *ctx) {
  V3Out &v = ctx->v3;
  const AudObj *o = ctx->obj;
  const int32_t C = o->channels;
  const size_t cc = static_cast<size_t>(C) * static_cast<size_t>(C);
  kcmn_bsr *r = &ctx->pkt.r;
  for (;;) {
    switch (v.fold_sub) {
      case kFoldStart:
        v.prev_fold_present = v.fold_present;
        if (v.fold != nullptr && v.fold_prev != nullptr) std::memcpy(v.fold_prev, v.fold, sizeof(int32_t) * cc);
        v.fold_present = 0;
        v.fold_new = 0;
        if (v.fold != nullptr) std::memset(v.fold, 0, sizeof(int32_t) * cc);
        v.fold_sub = (C < 2 || o->version < 3 || pure_lossless(o)) ? kFoldDone : kFoldPresent;
        break;
      case kFoldPresent:
        if (bits_avail(ctx->pkt) < 1) return kErrOnHold;
        v.fold_present = kcmn_bsr_read1(r);
        v.fold_sub = v.fold_present ? kFoldNew : kFoldDone;
        break;
      case kFoldNew:
        if (bits_avail(ctx->pkt) < 1) return kErrOnHold;
        v.fold_new = kcmn_bsr_read1(r);
        if (v.fold_new) {
          v.fold_read = 0;
          v.fold_sub = kFoldGains;
          break;
        }
        if (C == 6 && o->channel_mask == 0x3F && v.fold != nullptr) {
          v.fold[0 * 6 + 0] = v.fold[1 * 6 + 1] = v.fold[3 * 6 + 3] = v.fold[4 * 6 + 4] = v.fold[5 * 6 + 5] = kOne;
          v.fold[2 * 6 + 0] = v.fold[2 * 6 + 1] = kOne / 2;
        } else {
          v.fold_present = 0;
        }
        v.fold_sub = kFoldDone;
        break;
      case kFoldGains:
        while (v.fold_read < C * C) {
          if (bits_avail(ctx->pkt) < 4) return kErrOnHold;
          const uint32_t code = kcmn_bsr_read(r, 4);
          // A 4-bit two's-complement s codes the gain -s/8.
          const int32_t s = static_cast<int32_t>(code ^ 8u) - 8;
          if (v.fold != nullptr) v.fold[v.fold_read] = -s * (kOne / 8);
          ++v.fold_read;
        }
        v.fold_sub = kFoldDone;
        break;
      default:
        return 0;
    }
  }
}

}  // namespace olmk::wma
