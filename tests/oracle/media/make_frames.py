#!/usr/bin/env python3
"""Makes a short video clip with ffmpeg and lists its compressed frames.

usage: make_frames.py CLIP OUT

OUT receives one line per packet, in stream order: "K" or "_" (ffprobe's
key-frame flag of the packet), a space, and the packet's bytes in hex.
The clip is muxed into NUT (RealVideo: RealMedia), which stores each packet's bytes and flags as the
encoder produced them; H.264 and HEVC packets carry their parameter sets in
band (dump_extra) so the frames look as they do in an Annex B stream.
"""
import subprocess
import sys
import tempfile
import os

SRC = "testsrc2=rate=10:size={size}"

# clip name -> (picture size, frames, encoder arguments[, container]); NUT
# unless the container is named (it has no tag for RealVideo).
CLIPS = {
    "h264": ("64x48", 12, ["-c:v", "libx264", "-preset", "veryfast", "-g", "4", "-bf", "2",
                           "-x264-params", "log-level=none", "-bsf:v", "dump_extra"]),
    "h264_slices": ("64x64", 6, ["-c:v", "libx264", "-g", "3", "-bf", "0", "-slices", "2",
                                 "-x264-params", "log-level=none", "-bsf:v", "dump_extra"]),
    "hevc": ("64x64", 10, ["-c:v", "libx265", "-preset", "ultrafast",
                           "-x265-params", "keyint=4:min-keyint=4:bframes=2:log-level=none",
                           "-bsf:v", "dump_extra"]),
    "hevc_cra": ("64x64", 10, ["-c:v", "libx265", "-preset", "ultrafast",
                               "-x265-params", "keyint=3:min-keyint=3:open-gop=1:bframes=1:log-level=none",
                               "-bsf:v", "dump_extra"]),
    "mpeg4": ("64x48", 12, ["-c:v", "mpeg4", "-g", "4", "-bf", "1"]),
    "xvid": ("64x48", 8, ["-c:v", "libxvid", "-g", "4", "-bf", "1"]),
    "h263": ("128x96", 10, ["-c:v", "h263", "-g", "4"]),
    "h263p": ("64x48", 10, ["-c:v", "h263p", "-g", "4", "-umv", "1"]),
    "flv": ("64x48", 10, ["-c:v", "flv", "-g", "4"]),
    "flv_cif": ("176x144", 8, ["-c:v", "flv", "-g", "3"]),
    "flv_large": ("320x256", 6, ["-c:v", "flv", "-g", "3"]),
    "wmv1": ("64x48", 10, ["-c:v", "wmv1", "-g", "4"]),
    "wmv2": ("64x48", 10, ["-c:v", "wmv2", "-g", "4"]),
    "msmpeg4": ("64x48", 10, ["-c:v", "msmpeg4", "-g", "4"]),
    "rv10": ("64x48", 8, ["-c:v", "rv10", "-g", "4"], "rm"),
    "rv20": ("64x48", 8, ["-c:v", "rv20", "-g", "4"], "rm"),
    "vp8": ("64x48", 12, ["-c:v", "libvpx", "-g", "4", "-auto-alt-ref", "1", "-lag-in-frames", "8",
                          "-deadline", "good", "-cpu-used", "5", "-b:v", "200k"]),
    "vp9": ("64x48", 12, ["-c:v", "libvpx-vp9", "-g", "4", "-lag-in-frames", "8",
                          "-deadline", "good", "-cpu-used", "8", "-b:v", "200k"]),
}


def packets(path):
    """Yields (key, bytes) for each packet of the file, read by ffprobe."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-show_data", path],
                         check=True, capture_output=True, text=True).stdout
    key, data, in_data = None, bytearray(), False
    for line in out.splitlines():
        if line == "[PACKET]":
            key, data, in_data = None, bytearray(), False
        elif line == "[/PACKET]":
            yield key, bytes(data)
        elif line.startswith("flags="):
            key = "K" in line[6:]
        elif line == "data=":
            in_data = True
        elif in_data and len(line) > 10 and line[8] == ":":
            # "00000010: 0000 0106 ...  text": the hex groups sit in columns 10..49
            data += bytes.fromhex(line[10:49].replace(" ", ""))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CLIPS:
        sys.exit("usage: make_frames.py {%s} OUT" % ",".join(CLIPS))
    size, frames, enc, *rest = CLIPS[sys.argv[1]]
    fmt = rest[0] if rest else "nut"
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, "clip." + fmt)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                        "-i", SRC.format(size=size), "-frames:v", str(frames), "-pix_fmt", "yuv420p"]
                       + enc + ["-f", fmt, clip], check=True)
        lines = []
        for key, data in packets(clip):
            if key is None:
                sys.exit("packet without flags")
            lines.append(("K " if key else "_ ") + data.hex())
    if not lines:
        sys.exit("no packets")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
