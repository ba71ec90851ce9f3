#!/usr/bin/env python3
"""Makes a FLAC stream from a real signal for the decoder tests.

make_stream.py SRC OUT --channels C --bits B --seconds S --encoder flac|ffmpeg [-- encoder options]

SRC is any file sox reads (the tests take the music of the conformance
bench). The signal is trimmed, reduced or kept to C channels, requantised to
B bits (bits below the source's resolution get a little deterministic noise,
so wide streams do not collapse into wasted bits), written as a
WAVE_FORMAT_EXTENSIBLE file whose valid-bits field says B, and encoded.
"""
import os
import struct
import subprocess
import sys
import tempfile

MASKS = {1: 0x4, 2: 0x3, 3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x70F, 8: 0x63F}


def main():
    args = sys.argv[1:]
    extra = []
    if '--' in args:
        i = args.index('--')
        args, extra = args[:i], args[i + 1:]
    src, out = args[0], args[1]
    opt = dict(zip(args[2::2], args[3::2]))
    ch = int(opt['--channels'])
    bits = int(opt['--bits'])
    secs = opt.get('--seconds', '1.5')
    enc = opt.get('--encoder', 'flac')

    remix = []
    src_ch = int(subprocess.check_output(['soxi', '-c', src]).strip())
    if ch != src_ch:
        if ch > src_ch:
            sys.exit('source has fewer channels than asked for')
        remix = ['remix'] + [str(c + 1) for c in range(ch)]
    raw = subprocess.check_output(['sox', src, '-t', 'raw', '-e', 'signed', '-b', '32', '-L', '-',
                                   'trim', '0', secs] + remix)
    n = len(raw) // 4
    vals = struct.unpack('<%di' % n, raw[:4 * n])
    cont = 8 if bits <= 8 else 16 if bits <= 16 else 24 if bits <= 24 else 32
    seed = 12345
    data = bytearray()
    for v in vals:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        v = (v & ~0xFFFF) | (seed & 0xFFFF) if v & 0xFFFF == 0 else v
        s = v >> (32 - bits)
        s <<= cont - bits
        if cont == 8:
            data += struct.pack('<B', (s + 128) & 0xFF)
        elif cont == 16:
            data += struct.pack('<h', s)
        elif cont == 24:
            data += struct.pack('<i', s)[:3]
        else:
            data += struct.pack('<i', s)
    rate = int(subprocess.check_output(['soxi', '-r', src]).strip())
    align = ch * cont // 8
    guid = b'\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
    fmt = struct.pack('<HHIIHHHHI', 0xFFFE, ch, rate, rate * align, align, cont, 22, bits, MASKS[ch]) + guid
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
    fd, wav = tempfile.mkstemp(suffix='.wav', dir=os.path.dirname(os.path.abspath(out)))
    os.close(fd)
    try:
        with open(wav, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', len(body)) + body)
        if enc == 'flac':
            cmd = ['flac', '-s', '-f'] + extra + ['-o', out, wav]
        else:
            cmd = ['ffmpeg', '-v', 'error', '-y', '-i', wav, '-c:a', 'flac'] + extra + ['-f', 'flac', out]
        subprocess.check_call(cmd)
    finally:
        os.remove(wav)


if __name__ == '__main__':
    main()
