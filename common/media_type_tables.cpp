// Codes by which containers name a stream's format, and the media type each
// one stands for. Small numbers are WAVE format tags.
#include "common/media_type.h"

namespace olmk {
namespace {

// Constant tables map stream codes to media-type numbers, one each for audio, video, DRM and
// subtitles. The arrays stay private here; the MediaTable objects at the end pair each with its
// length for the lookup to scan. Codes are compared whole, so letter case counts and each accepted
// spelling needs its own row. For example, "mp4a" packs to 0x6134706D and gives 306, the same as
// tag 0x00FF.
const MediaCode kAudio[] = {
    {0x0001, 300},            // PCM
    {0x0006, 301},            // A-law
    {0x0007, 302},            // mu-law
    {0x0050, 304},            // MPEG audio
    {0x0055, 305},            // MPEG Layer III
    {0x00FF, 306},            // AAC
    {fourcc("mp4a"), 306},
    {fourcc("aac "), 306},
    {0x2000, 307},            // AC-3
    {fourcc("ac-3"), 307},
    {0x2001, 308},            // DTS
    {fourcc("samr"), 309},
    {fourcc("sawb"), 310},
    {fourcc("sqcp"), 311},
    {fourcc("dqcp"), 311},
    {0x0160, 312},            // WMA version 1
    {0x0161, 312},            // WMA version 2
    {0x0162, 313},            // WMA Pro
    {0x0163, 314},            // WMA Lossless
    {fourcc("evrc"), 321},
    {static_cast<int32_t>(0xF1AC), 322},  // FLAC
    {0x2674F, 323},
    {fourcc("sipr"), 331},
    {fourcc("cook"), 332},
    {fourcc("Opus"), 334},
    {fourcc("DSD "), 335},
    {fourcc("ec-3"), 337},
    {fourcc("ac-4"), 338},
};

// kcmn_is_vkeyfrm switches on these numbers, so a change here must be matched there. It has no
// case for 107 or 113 to 118 and returns 0 for them.
const MediaCode kVideo[] = {
    {fourcc("M4S2"), 102}, {fourcc("m4s2"), 102}, {fourcc("DX50"), 102}, {fourcc("dx50"), 102},
    {fourcc("FMP4"), 102}, {fourcc("DIV4"), 102}, {fourcc("div4"), 102}, {fourcc("DIVX"), 102},
    {fourcc("divx"), 102}, {fourcc("XVID"), 102}, {fourcc("xvid"), 102}, {fourcc("MP4V"), 102},
    {fourcc("mp4v"), 102},
    {fourcc("H263"), 103}, {fourcc("h263"), 103}, {fourcc("d263"), 103}, {fourcc("s263"), 103},
    {fourcc("avc1"), 104}, {fourcc("AVC1"), 104}, {fourcc("avcC"), 104}, {fourcc("H264"), 104},
    {fourcc("h264"), 104}, {fourcc("X264"), 104}, {fourcc("x264"), 104},
    {fourcc("WMV1"), 105}, {fourcc("wmv1"), 105},
    {fourcc("WMV2"), 106}, {fourcc("wmv2"), 106},
    {fourcc("WMV3"), 107}, {fourcc("wmv3"), 107},
    {fourcc("DIV3"), 110}, {fourcc("div3"), 110},
    {fourcc("FLV1"), 111},
    {fourcc("RV10"), 113},
    {fourcc("RV20"), 114},
    {fourcc("RV30"), 115},
    {fourcc("RV40"), 116},
    {fourcc("MP43"), 117}, {fourcc("mp43"), 117},
    {fourcc("WVC1"), 118}, {fourcc("wvc1"), 118}, {fourcc("vc-1"), 118},
    {fourcc("VP80"), 119},
    {fourcc("hvc1"), 120}, {fourcc("hev1"), 120}, {fourcc("hvcC"), 120}, {fourcc("smhC"), 120},
    {fourcc("VP90"), 121},
};

// Both codes also stand in the video table. kcmn_fcc2mt does not search this table and gives 102
// for them, while kcmn_fcc2mt_drm gives 1100.
const MediaCode kDrm[] = {
    {fourcc("DIVX"), 1100},
    {fourcc("divx"), 1100},
};

// kcmn_fcc2mt searches this table last, so a code added here is found there only if the audio and
// video tables lack it.
const MediaCode kSubtitle[] = {
    {fourcc("SSRT"), 3000},
    {fourcc("TX3G"), 3006}, {fourcc("tx3g"), 3006}, {fourcc("SBTL"), 3006}, {fourcc("sbtl"), 3006},
    {fourcc("SASS"), 3007},
    {fourcc("SSSA"), 3008},
};

}  // namespace

// The counts follow the arrays, so a new row needs no other edit. The header's extern declarations
// give these objects external linkage, which a const at namespace scope lacks by default.
const MediaTable kAudioCodes = {kAudio, sizeof kAudio / sizeof kAudio[0]};
const MediaTable kVideoCodes = {kVideo, sizeof kVideo / sizeof kVideo[0]};
const MediaTable kDrmCodes = {kDrm, sizeof kDrm / sizeof kDrm[0]};
const MediaTable kSubtitleCodes = {kSubtitle, sizeof kSubtitle / sizeof kSubtitle[0]};

}  // namespace olmk
