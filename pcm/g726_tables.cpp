// G.726 rate tables: the Recommendation's RECONST, FUNCTW, FUNCTF and QUAN
// values read as signed numbers, indexed by the whole code (the second half
// mirrors the first: the entry of code c equals that of ~c).
#include "olmkac/exports/pcm.h"

namespace {

const int16_t kDqln16[4] = {116, 365, 365, 116};
const int16_t kWi16[4] = {-22, 439, 439, -22};
const uint8_t kFi16[4] = {0, 7, 7, 0};

const int16_t kDqln24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int16_t kWi24[8] = {-4, 30, 137, 582, 582, 137, 30, -4};
const uint8_t kFi24[8] = {0, 1, 2, 7, 7, 2, 1, 0};

const int16_t kDqln32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
const int16_t kWi32[16] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
const uint8_t kFi32[16] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};

const int16_t kDqln40[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                             566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
const int16_t kWi40[32] = {14,  14,  24,  39,  40,  41,  58,  100, 141, 179, 219, 280, 358, 440, 529, 696,
                           696, 529, 440, 358, 280, 219, 179, 141, 100, 58,  41,  40,  39,  24,  14,  14};
const uint8_t kFi40[32] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6,
                           6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

const int16_t kQuan16[1] = {261};
const int16_t kQuan24[3] = {8, 218, 331};
const int16_t kQuan32[7] = {-124, 80, 178, 246, 300, 349, 400};
const int16_t kQuan40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};

}  // namespace

extern "C" {

const void *const kxpcm_g726_dq_tbl_pool[12] = {
    kDqln16, kWi16, kFi16, kDqln24, kWi24, kFi24, kDqln32, kWi32, kFi32, kDqln40, kWi40, kFi40,
};

const kxpcme_g726_quan kxpcme_g726_quan_tbl[4] = {
    {kQuan16, 1},
    {kQuan24, 3},
    {kQuan32, 7},
    {kQuan40, 15},
};

}  // extern "C"
