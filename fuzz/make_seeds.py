#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target.

Usage: make_seeds.py FAMILY OUT_DIR [SHARED_DIR]

Each seed is the configuration prefix that the target reads (see the
target's source) followed by a real stream: the public test streams from
SHARED_DIR/testdata and short streams made here with Debian's encoders.
Streams are cut to the target's input limit. Encoders that are missing are
skipped, so the corpus only shrinks on a bare machine.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MAX_LEN = {"pcm": 8192, "mpeg_audio": 16384, "flac": 16384, "aac": 16384, "wma": 32768,
           "asf_reader": 65536, "flac_reader": 32768, "wave_reader": 16384, "mp4_reader": 32768,
           "adts_reader": 16384, "mpeg_reader": 16384}


def have(tool):
    return shutil.which(tool) is not None


def run(cmd):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Seeds:
    def __init__(self, family, out_dir):
        self.limit = MAX_LEN[family]
        self.out_dir = out_dir
        self.count = 0
        os.makedirs(out_dir, exist_ok=True)

    def add(self, name, prefix, stream):
        if not stream:
            return
        data = bytes(prefix) + stream
        with open(os.path.join(self.out_dir, name), "wb") as f:
            f.write(data[: self.limit])
        self.count += 1


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lavfi_source(seconds, rate, channels):
    # A chirp in one channel and noise in the other: tonal and noisy content.
    if channels == 1:
        expr = "sin(2*PI*(200+2000*t)*t)*0.5"
    else:
        expr = "sin(2*PI*(200+2000*t)*t)*0.5|(random(0)-0.5)*0.3"
    return ["-f", "lavfi", "-i",
            f"aevalsrc={expr}:s={rate}:d={seconds}"]


def ffmpeg(tmp, name, src_args, codec_args):
    out = os.path.join(tmp, name)
    ok = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + src_args + codec_args + [out])
    return read(out) if ok and os.path.exists(out) else b""


def wav_blocks(wav):
    """Returns (channels, block_align, data) of a WAVE file, or None."""
    if len(wav) < 12 or wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
        return None
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(wav):
        cid, size = wav[pos:pos + 4], struct.unpack("<I", wav[pos + 4:pos + 8])[0]
        body = wav[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIH", body[:14])
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        return None
    return fmt[1], fmt[4], data


def low_bytes(words):
    """The low byte of each 16-bit little-endian word (codes stored one per word)."""
    return bytes(words[i] for i in range(0, len(words) - 1, 2))


def pack_lsb_first(words, bits):
    """Packs codes kept one per 16-bit word into an LSB-first bit stream."""
    out, acc, n = bytearray(), 0, 0
    for i in range(0, len(words) - 1, 2):
        acc |= (words[i] & ((1 << bits) - 1)) << n
        n += bits
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    return bytes(out)


# --- PCM and ADPCM: prefix codec, coded channels, block size (LE16),
# layout | out_channels << 2, out_bytes/reserved flags, control.
def pcm_prefix(codec, channels=1, block=0, layout=1, out_ch=0, ctl=0):
    return [codec, channels, block & 0xFF, block >> 8, layout | (out_ch << 2), 0, ctl]


def seeds_pcm(s, shared, tmp):
    g711 = os.path.join(shared, "testdata", "g711")
    for codec, f in ((1, "sweep-r.a"), (2, "sweep-r.u")):
        p = os.path.join(g711, f)
        if os.path.exists(p):
            s.add(f"g711-{codec}-sweep", pcm_prefix(codec, ctl=0x50), low_bytes(read(p)[:16384]))
    g726 = os.path.join(shared, "testdata", "g726")
    for codec, bits in ((3, 2), (4, 3), (5, 4), (6, 5)):
        p = os.path.join(g726, f"rn{bits * 8}fa.i")
        if os.path.exists(p):
            s.add(f"g726-{codec}-itu", pcm_prefix(codec, ctl=0x61), pack_lsb_first(read(p), bits))
    if not have("ffmpeg"):
        return
    for codec, fmt in ((1, "alaw"), (2, "mulaw")):
        for out_ch, layout in ((0, 1), (2, 0)):
            s.add(f"g711-{codec}-{out_ch}{layout}", pcm_prefix(codec, layout=layout, out_ch=out_ch, ctl=0x40),
                  ffmpeg(tmp, f"a.{fmt}", lavfi_source(0.3, 8000, 1), ["-f", fmt]))
    for codec, rate in ((3, "16k"), (4, "24k"), (5, "32k"), (6, "40k")):
        s.add(f"g726-{codec}-ff", pcm_prefix(codec, ctl=0x33),
              ffmpeg(tmp, "a.g726", lavfi_source(0.5, 8000, 1), ["-c:a", "g726le", "-b:a", rate, "-f", "g726le"]))
    for codec, enc in ((7, "adpcm_ima_wav"), (8, "adpcm_ms")):
        for ch, rate in ((1, 8000), (2, 22050)):
            for layout, out_ch in ((1, 0), (0, 2), (1, 3 - ch)):
                w = wav_blocks(ffmpeg(tmp, "a.wav", lavfi_source(0.4, rate, ch), ["-c:a", enc, "-f", "wav"]))
                if w:
                    chans, align, data = w
                    s.add(f"adpcm-{codec}-{ch}-{layout}{out_ch}",
                          pcm_prefix(codec, chans, align, layout, out_ch, ctl=0x03), data)


# --- MPEG audio: prefix layout, out_channels, out_bytes, control.
def seeds_mpeg_audio(s, shared, tmp):
    d = os.path.join(shared, "testdata", "mpeg_audio")
    if os.path.isdir(d):
        for i, f in enumerate(sorted(os.listdir(d))):
            if f.endswith(".bit"):
                s.add(f"td-{f}", [1 if i % 3 else 0, (i // 3) % 3, 2 if i % 5 else 1, (i % 4) << 4 | (i % 7 == 0)],
                      read(os.path.join(d, f)))
    src1 = lavfi_source(0.6, 44100, 1)
    if have("lame"):
        wav = os.path.join(tmp, "in.wav")
        for rate, ch in ((44100, 2), (22050, 1), (11025, 2), (8000, 1)):
            if not run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + lavfi_source(0.6, rate, ch) + [wav]):
                continue
            for opts in (["-b", "64"], ["-V", "4"], ["-b", "32", "-m", "j"]):
                out = os.path.join(tmp, "a.mp3")
                if run(["lame", "--quiet", "-t"] + opts + [wav, out]):
                    s.add(f"lame-{rate}-{ch}-{opts[1]}", [1, 0, 2, 0], read(out))
    if have("twolame"):
        wav = os.path.join(tmp, "in.wav")
        if run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + lavfi_source(0.6, 48000, 2) + [wav]):
            out = os.path.join(tmp, "a.mp2")
            for opts in (["-b", "192"], ["-b", "64", "-m", "j"], ["-b", "32", "-m", "m", "-e"]):
                if run(["twolame", "--quiet"] + opts + [wav, out]):
                    s.add(f"twolame-{opts[1]}", [0, 1, 2, 0], read(out))
    if have("ffmpeg"):
        s.add("ff-mp2-24k", [1, 2, 1, 0x40], ffmpeg(tmp, "a.mp2", lavfi_source(0.5, 24000, 1), ["-c:a", "mp2", "-b:a", "48k"]))
        s.add("ff-mp3-16k", [1, 0, 0, 0x21], ffmpeg(tmp, "b.mp3", src1[:], ["-ar", "16000", "-c:a", "libmp3lame", "-b:a", "24k"]))


# --- FLAC: prefix layout (bit 7: first call without an output record),
# out_channels, out_bytes, control.
def seeds_flac(s, shared, tmp):
    d = os.path.join(shared, "testdata", "flac")
    if os.path.isdir(d):
        for i, f in enumerate(sorted(os.listdir(d))):
            if f.endswith(".flac"):
                s.add(f"td-{f[:40]}", [(1 if i % 2 else 0) | (0x80 if i % 3 == 0 else 0), (i // 2) % 3,
                                       2 if i % 4 == 1 else 0, 0], read(os.path.join(d, f)))
    if not have("flac"):
        return
    wav = os.path.join(tmp, "in.wav")
    for rate, ch, fmt in ((8000, 1, "s16"), (44100, 2, "s16"), (48000, 2, "s32"), (16000, 6, "s16")):
        src = lavfi_source(0.3, rate, 1)
        args = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + src + ["-ac", str(ch), "-sample_fmt", fmt]
        if fmt == "s32":
            args += ["-c:a", "pcm_s24le"]
        if not run(args + [wav]):
            continue
        for opts in (["-0", "--blocksize=576"], ["-8", "--blocksize=1152"], ["-5", "--lax", "--blocksize=192"]):
            out = os.path.join(tmp, "a.flac")
            if run(["flac", "--silent", "-f", "--no-padding"] + opts + ["-o", out, wav]):
                data = read(out)
                s.add(f"flac-{rate}-{ch}-{fmt}-{opts[0]}", [1, 0, 0, 0], data)
                s.add(f"flac-{rate}-{ch}-{fmt}-{opts[0]}-w", [0x80, 2, 2, 0x90], data)


# --- AAC: layout, output mode, sample format, SBR mode, rate index,
# channels, flags (bit 1: an AudioSpecificConfig follows), then the
# configuration and the raw access units with 16-bit lengths.
def adts_units(data):
    """Splits ADTS into (AudioSpecificConfig, rate index, channels, [units])."""
    pos, asc, units, sf, chcfg = 0, None, [], 0, 0
    while pos + 7 <= len(data):
        h = data[pos:pos + 7]
        if h[0] != 0xFF or (h[1] & 0xF6) != 0xF0:
            break
        hdr = 7 if h[1] & 1 else 9
        length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5)
        if length < hdr or pos + length > len(data) or (h[6] & 3) != 0:
            break
        if asc is None:
            aot, sf, chcfg = (h[2] >> 6) + 1, (h[2] >> 2) & 15, ((h[2] & 1) << 2) | (h[3] >> 6)
            asc = bytes([(aot << 3) | (sf >> 1), ((sf & 1) << 7) | (chcfg << 3)])
        units.append(data[pos + hdr:pos + length])
        pos += length
    return asc, sf, chcfg, units


def aac_seed(cfg, data, with_asc=True):
    asc, sf, chcfg, units = adts_units(data)
    if asc is None:
        return b""
    layout, mode, fmt, sbr, flags = cfg
    out = bytearray([layout, mode, fmt, sbr, sf, chcfg, flags | (2 if with_asc else 0)])
    if with_asc:
        out += bytes([len(asc)]) + asc
    for u in units:
        out += struct.pack(">H", len(u)) + u
    return bytes(out)


def seeds_aac(s, shared, tmp):
    d = os.path.join(shared, "testdata", "aac")
    if os.path.isdir(d):
        for i, f in enumerate(sorted(os.listdir(d))):
            if f.endswith(".aac"):
                data = read(os.path.join(d, f))
                s.add(f"td-{i}-a", b"", aac_seed((1, 0, 0, 0, 0), data))
                s.add(f"td-{i}-b", b"", aac_seed((0, 1, 3, 1, 0x34), data))
                s.add(f"td-{i}-c", b"", aac_seed((1, 2, 1, 3, 0x04), data, with_asc=False))
    if have("ffmpeg"):
        for rate, ch, br in ((44100, 2, "96k"), (22050, 1, "32k"), (8000, 1, "16k"), (48000, 6, "256k")):
            data = ffmpeg(tmp, "a.aac", lavfi_source(0.5, rate, 1), ["-ac", str(ch), "-c:a", "aac", "-b:a", br, "-f", "adts"])
            s.add(f"ff-aac-{rate}-{ch}", b"", aac_seed((1, 0, 0, 0, 0), data))
            s.add(f"ff-aac-{rate}-{ch}-p", b"", aac_seed((0, 2, 2, 0, 0x20), data))
        data = ffmpeg(tmp, "b.aac", lavfi_source(0.5, 44100, 2), ["-c:a", "aac", "-profile:a", "aac_ltp", "-b:a", "64k", "-f", "adts"])
        s.add("ff-aac-ltp", b"", aac_seed((1, 0, 0, 0, 0), data))


# --- WMA: the stream description the target reads (see fuzz/wma_fuzz.cpp),
# then the audio payloads of an ASF file.
WMA_RATES = [8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 24000]


def wma_prefix(tag, channels, rate, avg_bytes, block_align, bits=16, options=0, mask=0, adv=0, adv2=0,
               layout=1, out_channels=0, out_bytes=0, ctl=0):
    """The 16-byte stream description of the WMA target. tag 0x160..0x163;
    layout 0 asks for one buffer per channel; mask 0 is the usual one."""
    r = WMA_RATES.index(rate) if rate in WMA_RATES else 15
    b0 = (tag - 0x160) | (4 if layout == 0 else 0) | (r << 3) | (0x80 if bits == 24 else 0)
    b1 = ((channels - 1) & 7) | ((out_channels if out_channels in (1, 2) else 3) << 3) | ((out_bytes & 3) << 5)
    avg = max(0, min(0xFFFF, avg_bytes // 8 - 1))
    return (bytes([b0, b1]) + struct.pack("<HHHIHB", options & 0xFFFF, min(block_align, 0xFFFF), avg,
                                          mask & 0xFFFFFFFF, adv & 0xFFFF, adv2 & 0xFF) + bytes([ctl]))


def asf_audio(data):
    """Returns (description fields, payloads) of the first audio stream of an
    ASF file, or None."""
    if len(data) < 30:
        return None
    hs = struct.unpack("<Q", data[16:24])[0]
    pkt, st, info = 0, -1, None
    p = 30
    while p + 24 <= hs <= len(data):
        size = struct.unpack("<Q", data[p + 16:p + 24])[0]
        if size < 24:
            break
        o = data[p:p + size]
        if o[:2] == b"\xa1\xdc":
            pkt = struct.unpack("<I", o[92:96])[0]
        if o[:2] == b"\x91\x07" and o[24:26] == b"\x40\x9e" and info is None:
            st = o[72] & 0x7F
            tag, ch, rate, avg, ba, bits, cb = struct.unpack("<HHIIHHH", o[78:96])
            extra = o[96:96 + cb]
            if tag == 0xFFFE and cb >= 40:
                # WAVEFORMATEXTENSIBLE: the tag opens the sub-format, the
                # codec's own data follows it.
                tag, extra, cb = struct.unpack("<H", extra[6:8])[0], extra[22:], cb - 22
            info = dict(tag=tag, channels=ch, rate=rate, avg_bytes=avg, block_align=ba, bits=bits)
            if tag == 0x160 and cb >= 4:
                info["options"] = struct.unpack("<H", extra[2:4])[0]
            elif tag == 0x161 and cb >= 6:
                info["options"] = struct.unpack("<H", extra[4:6])[0]
            elif tag in (0x162, 0x163) and cb >= 18:
                info["mask"] = struct.unpack("<I", extra[2:6])[0]
                info["options"], info["adv"] = struct.unpack("<HH", extra[14:18])
        p += size
    if info is None or pkt == 0:
        return None
    out = bytearray()
    widths = [0, 1, 2, 4]
    for p in range(hs + 50, len(data) - pkt + 1, pkt):
        q, end = p, p + pkt
        if data[q] & 0x80:
            q += 1 + (data[q] & 15)
        fl, pr = data[q], data[q + 1]
        q += 2
        def field(t):
            nonlocal q
            w = widths[t & 3]
            v = int.from_bytes(data[q:q + w], "little")
            q += w
            return v
        field(fl >> 5); field(fl >> 1); pad = field(fl >> 3)
        q += 6
        bend = end - pad
        count, lt = 1, 0
        if fl & 1:
            count, lt = data[q] & 63, data[q] >> 6
            q += 1
        for _ in range(count):
            if q >= bend:
                break
            num = data[q] & 127
            q += 1
            field(pr >> 4); field(pr >> 2)
            rep = field(pr)
            q += rep
            n = field(lt) if fl & 1 else bend - q
            if num == st and q + n <= bend:
                out += data[q:q + n]
            q += n
    return info, bytes(out)


def wma_seed(asf, **over):
    """(prefix, payloads) of an ASF file's audio stream; keyword arguments
    replace description fields (layout, out_channels, out_bytes, ctl, ...)."""
    info, payload = asf
    fields = dict(info)
    fields.update(over)
    return wma_prefix(**fields), payload


def seeds_wma(s, shared, tmp):
    d = os.path.join(shared, "testdata", "wma")
    # Version 2, WMA Pro and WMA Lossless samples: each as coded, fed in
    # small windows with resets, and (version 3) planar or with other output.
    for f in ("quodlibet_silence-1.wma", "quodlibet_issue_29.wma", "quodlibet_silence-2.wma",
              "movi_wmapro_classical_16k_mono_8kbps.wma", "movi_vc1-wmapro_6ch_48k_excerpt.wmv",
              "quodlibet_silence-3.wma", "taglib_lossless.wma"):
        path = os.path.join(d, f)
        asf = asf_audio(read(path)) if os.path.exists(path) else None
        if not asf or asf[0]["tag"] not in (0x160, 0x161, 0x162, 0x163):
            continue
        s.add(f"td-{f}", *wma_seed(asf))
        s.add(f"td-{f}-w", *wma_seed(asf, ctl=0x93))
        if asf[0]["tag"] >= 0x162:
            s.add(f"td-{f}-planar", *wma_seed(asf, layout=0, out_bytes=3))
            if asf[0]["tag"] == 0x162:  # lossless streams are never mixed down
                s.add(f"td-{f}-down", *wma_seed(asf, out_channels=2 if asf[0]["channels"] > 2 else 1, out_bytes=2))
    # Short WMA Pro streams of the test-side writer (tests/wma/support,
    # remade by the WmaProWriter.FuzzSeedsDecode test): tilings, channel
    # transforms, masks and coefficient codes the samples do not have.
    pro = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "wma_pro")
    for f in sorted(os.listdir(pro)) if os.path.isdir(pro) else []:
        asf = asf_audio(read(os.path.join(pro, f)))
        if not asf:
            continue
        s.add(f"pw-{f}", *wma_seed(asf))
        s.add(f"pw-{f}-w", *wma_seed(asf, ctl=0x93))
        s.add(f"pw-{f}-down", *wma_seed(asf, out_channels=2 if asf[0]["channels"] > 2 else 1, out_bytes=2))
    # WMA Pro streams of the test-side writer (tests/fixtures/wma): the plus
    # layer (base peaks, base-plus overlay and exclusive tiles, coding-domain
    # fex, channel extension), lossless sub-frames among lossy ones, 17-bit
    # packet headers. The fuzz target installs the test-side code tables
    # these were written with. Channel extension's layout after
    # reconstruction (advanced options 2) is not in the ASF header: stereo.
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "wma")
    for f in sorted(os.listdir(fixtures)) if os.path.isdir(fixtures) else []:
        asf = asf_audio(read(os.path.join(fixtures, f))) if f.endswith(".wma") else None
        if asf:
            over = dict(adv2=1) if f.startswith("plus_cx") else {}
            s.add(f"fx-{f}", *wma_seed(asf, **over))
            s.add(f"fx-{f}-w", *wma_seed(asf, ctl=0x93, **over))
            s.add(f"fx-{f}-r", *wma_seed(asf, ctl=0x03, **over))  # reset in mid-stream
    if have("ffmpeg"):
        for codec, rate, ch, br in (("wmav2", 44100, 2, "128k"), ("wmav2", 22050, 1, "32k"),
                                    ("wmav1", 22050, 1, "32k"), ("wmav2", 44100, 2, "32k"),
                                    ("wmav2", 8000, 1, "12k"), ("wmav1", 16000, 2, "24k")):
            data = ffmpeg(tmp, "a.wma", lavfi_source(0.5, rate, 1), ["-ac", str(ch), "-c:a", codec, "-b:a", br, "-f", "asf"])
            asf = asf_audio(data) if data else None
            if asf:
                s.add(f"ff-{codec}-{rate}-{ch}-{br}", *wma_seed(asf))


# --- The demo decoder's readers: whole files, as a user hands them in.
def files_in(shared, sub, suffixes):
    d = os.path.join(shared, "testdata", sub)
    if not os.path.isdir(d):
        return []
    return [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(suffixes)]


def seeds_asf_reader(s, shared, tmp):
    for p in files_in(shared, "wma", (".wma", ".wmv")):
        s.add("td-" + os.path.basename(p), b"", read(p))
    # WMA Pro streams of the test-side writer, as the WMA target takes them.
    here = os.path.dirname(os.path.abspath(__file__))
    for d in (os.path.join(here, "seeds", "wma_pro"), os.path.join(here, "..", "tests", "fixtures", "wma")):
        for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            if f.endswith(".wma"):
                s.add("pw-" + f, b"", read(os.path.join(d, f)))
    if have("ffmpeg"):
        for codec, ch, br in (("wmav2", 2, "64k"), ("wmav1", 1, "32k")):
            s.add(f"ff-{codec}-{ch}", b"", ffmpeg(tmp, "a.wma", lavfi_source(0.4, 22050, 1),
                                                  ["-ac", str(ch), "-c:a", codec, "-b:a", br, "-f", "asf"]))


def seeds_flac_reader(s, shared, tmp):
    for p in files_in(shared, "flac", (".flac",))[:40]:
        s.add("td-" + os.path.basename(p)[:40], b"", read(p))


def seeds_wave_reader(s, shared, tmp):
    if not have("ffmpeg"):
        return
    for enc, ch in (("pcm_alaw", 1), ("pcm_mulaw", 2), ("adpcm_ima_wav", 2), ("adpcm_ms", 1), ("g726le", 1)):
        args = ["-ac", str(ch), "-c:a", enc] + (["-b:a", "32k"] if enc == "g726le" else []) + ["-f", "wav"]
        s.add(f"ff-{enc}-{ch}", b"", ffmpeg(tmp, "a.wav", lavfi_source(0.3, 8000, 1), args))


def seeds_mp4_reader(s, shared, tmp):
    for p in files_in(shared, "aac", (".mp4", ".m4a")):
        s.add("td-" + os.path.basename(p), b"", read(p))
    if have("ffmpeg"):
        for ext, fmt in (("m4a", "ipod"), ("3gp", "3gp"), ("mp4", "mp4")):
            s.add(f"ff-{ext}", b"", ffmpeg(tmp, "a." + ext, lavfi_source(0.4, 22050, 1),
                                           ["-c:a", "aac", "-b:a", "32k", "-f", fmt]))
        s.add("ff-frag", b"", ffmpeg(tmp, "f.mp4", lavfi_source(0.4, 22050, 1),
                                     ["-c:a", "aac", "-b:a", "32k", "-movflags", "frag_keyframe+empty_moov",
                                      "-f", "mp4"]))


def seeds_adts_reader(s, shared, tmp):
    for p in files_in(shared, "aac", (".aac",)):
        s.add("td-" + os.path.basename(p), b"", read(p))


def seeds_mpeg_reader(s, shared, tmp):
    for p in files_in(shared, "mpeg_audio", (".bit", ".mp3", ".mp2"))[:40]:
        s.add("td-" + os.path.basename(p), b"", read(p))
    if have("lame"):
        wav = os.path.join(tmp, "in.wav")
        out = os.path.join(tmp, "a.mp3")
        if run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + lavfi_source(0.4, 44100, 2) + [wav]) and \
                run(["lame", "--quiet", "-V", "4", "--id3v2-only", "--tt", "seed", wav, out]):
            s.add("lame-vbr-id3", b"", read(out))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    family, out_dir = sys.argv[1], sys.argv[2]
    shared = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(__file__), "..", "..", "shared")
    make = globals().get("seeds_" + family)
    if make is None:
        sys.exit(f"no seeds for family {family}")
    s = Seeds(family, out_dir)
    with tempfile.TemporaryDirectory() as tmp:
        make(s, shared, tmp)
    print(f"{family}: {s.count} seeds in {out_dir}")


if __name__ == "__main__":
    main()
