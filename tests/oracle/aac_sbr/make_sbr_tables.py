#!/usr/bin/env python3
"""Writes aac/sbr/sbr_tables.cpp once from the shared AAC table files and the
closed formulas of the SBR and parametric-stereo tables.
Usage: make_sbr_tables.py SHARED_TABLES_AAC_DIR OUT_CPP"""
import math, sys

src, out = sys.argv[1], sys.argv[2]

def books(name):
    res, cur = [], None
    for line in open(f"{src}/{name}"):
        w = line.split()
        if w[0] == "table":
            cur = (w[1], []); res.append(cur)
        else:
            cur[1].append((int(w[0]), w[2]))
    return res

def tree(codes):
    # nodes: list of [succ0, succ1]; leaves hold value - 64
    nodes = [[None, None]]
    for v, bits in codes:
        n = 0
        for i, b in enumerate(bits):
            b = int(b)
            if i == len(bits) - 1:
                assert nodes[n][b] is None
                nodes[n][b] = v - 64
            else:
                if nodes[n][b] is None:
                    nodes.append([None, None]); nodes[n][b] = len(nodes) - 1
                n = nodes[n][b]
    assert all(x is not None for p in nodes for x in p)
    assert len(nodes) == len(codes) - 1
    return nodes

o = []
o.append("// SBR and parametric-stereo constant tables. The Huffman trees, the noise")
o.append("// table, the QMF window and the start/stop bands are transcribed from the")
o.append("// shared AAC table files; the rest follows their closed formulas.")
o.append("// Written by tests/oracle/aac_sbr/make_sbr_tables.py.")
o.append('#include "aac/sbr/sbr_tables.h"\n')
o.append("extern \"C\" {\n")

def emit(typ, name, vals, per=12):
    o.append(f"KCMN_API extern const {typ} {name}[{len(vals)}] = {{")
    for i in range(0, len(vals), per):
        o.append("    " + ", ".join(str(v) for v in vals[i:i + per]) + ",")
    o.append("};\n")

for fname, tname in (("sbr_huffman.txt", "kaacd_tbl_sbr_huff"), ("ps_huffman.txt", "kaacd_tbl_ps_huff")):
    flat, offs = [], []
    for name, codes in books(fname):
        offs.append(len(flat) // 2)
        for p in tree(codes):
            flat += p
    emit("int8_t", tname, flat, 16)
    emit("uint16_t", tname + "_off", offs)

noise = []
for line in open(f"{src}/sbr_noise.txt"):
    k, re, im = line.split()
    for v in (float(re), float(im)):
        noise.append(max(-2**31, min(2**31 - 1, round(v * 2**31))))
emit("int32_t", "kaacd_tbl_noise", noise, 8)

c = [0.0] * 640
for line in open(f"{src}/qmf_window.txt"):
    n, c14, c10 = line.split()
    c[int(n)] = float(c14)
vec = [0] * 640
for a in range(4):
    for b in range(10):
        for r in range(16):
            vec[160 * a + 16 * b + r] = max(-2**31, min(2**31 - 1, round(c[16 * a + 64 * b + r] * 2**31)))
emit("int32_t", "kaacd_tbl_sbr_qmf_coef", vec, 8)
# The analysis takes only the even words: stored apart, its sums read runs.
emit("int32_t", "kaacd_tbl_sbr_qmf_coef_even", vec[0::2], 8)
# The synthesis taps tap by tap: word 64t + n is output n's tap t, window word
# 160 (n >> 4) + 32 (t >> 1) + 16 (t & 1) + (n & 15), with its sign bit flipped.
emit("uint32_t", "kaacd_tbl_sbr_syn_taps_flipped",
     [(vec[160 * (n >> 4) + 32 * (t >> 1) + 16 * (t & 1) + (n & 15)] + 2**31) % 2**32 for t in range(10) for n in range(64)], 8)

k0, k2 = [0] * (14 * 16), [0] * (14 * 14)
for line in open(f"{src}/sbr_start_stop.txt"):
    w = line.split()
    r = int(w[1]); v = [int(x) for x in w[2:]]
    if w[0] == "k0":
        k0[16 * r:16 * r + 16] = v
    else:
        k2[14 * r:14 * r + 14] = v
emit("int8_t", "kaacd_tbl_sbr_k0", k0, 16)
emit("int8_t", "kaacd_tbl_sbr_k2", k2, 14)
emit("int32_t", "kaacd_tbl_sbr_log2", [0] + [round(math.log2(n) * 2**28) for n in range(1, 65)], 8)
emit("uint32_t", "kaacd_tbl_sbr_ln", [0] + [round(math.log(n) * 2**28) for n in range(1, 65)], 8)
emit("int32_t", "kaacd_tbl_sbr_pan", [round(2**30 / (1 + 2**((24 - i) / 2))) for i in range(49)], 8)
emit("int32_t", "kaacd_tbl_sbr_recip", [2**31 - 1] + [round(2**31 / n) for n in range(2, 65)], 8)

def q(v, f):
    return max(-2**31, min(2**31 - 1, round(v * 2**f)))

# Parametric stereo mixing tables.
iid_def = [-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25]
iid_fine = [-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
            2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50]
rho = [1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1]
def cscale(d): return math.sqrt(2 / (1 + 10 ** (d / 10)))
for tag, iid in (("def", iid_def), ("fine", iid_fine)):
    st = len(iid) // 2
    emit("int32_t", f"kaacd_tbl_ps_iid_scale_{tag}", [q(cscale(d), 28) for d in iid], 8)
    cb, sb, ab, cg, sg = [], [], [], [], []
    for i in range(st + 1):
        ci, cmi = cscale(iid[st + i]), cscale(iid[st - i])
        for j in range(8):
            alpha = math.acos(rho[j]) / 2
            beta = alpha * (ci - cmi) / math.sqrt(2)
            cb.append(q(math.cos(beta), 28)); sb.append(q(math.sin(beta), 28))
            k = 10 ** (iid[st + i] / 20)
            rp = max(rho[j], 0.05)
            mu = 1 + (4 * rp * rp - 4) / (k + 1 / k) ** 2
            g = math.atan(math.sqrt((1 - math.sqrt(mu)) / (1 + math.sqrt(mu))))
            cg.append(q(math.cos(g), 28)); sg.append(q(math.sin(g), 28))
    for i in range(len(iid)):
        k = 10 ** (iid[i] / 20)
        for j in range(8):
            rp = max(rho[j], 0.05)
            if abs(k - 1) < 1e-12:
                a = math.pi / 4
            else:
                a = math.atan(2 * k * rp / (k * k - 1)) / 2
                if a < 0: a += math.pi / 2
            ab.append(q(math.cos(a), 28))
    emit("int32_t", f"kaacd_tbl_ps_cos_beta_{tag}", cb, 8)
    emit("int32_t", f"kaacd_tbl_ps_sin_beta_{tag}", sb, 8)
    emit("int32_t", f"kaacd_tbl_ps_alpha_b_{tag}", ab, 8)
    emit("int32_t", f"kaacd_tbl_ps_cos_gamma_{tag}", cg, 8)
    emit("int32_t", f"kaacd_tbl_ps_sin_gamma_{tag}", sg, 8)
emit("int32_t", "kaacd_tbl_ps_cos_alpha", [q(math.cos(math.acos(r) / 2), 28) for r in rho], 8)
emit("int32_t", "kaacd_tbl_ps_sin_alpha", [q(math.sin(math.acos(r) / 2), 28) for r in rho], 8)
emit("int32_t", "kaacd_tbl_ps_ipd_cos", [q(math.cos(k * math.pi / 4), 29) for k in range(9)], 9)
emit("int32_t", "kaacd_tbl_ps_ipd_sin", [q(math.sin(k * math.pi / 4), 29) for k in range(9)], 9)
emit("int32_t", "kaacd_tbl_cos_12chl_real",
     [q(math.cos(2 * math.pi * (r + 0.5) * (k - 6) / 12), 30) for r in range(12) for k in range(13)], 13)
emit("int32_t", "kaacd_tbl_cos_12chl_imag",
     [q(-math.sin(2 * math.pi * (r + 0.5) * (k - 6) / 12), 30) for r in range(12) for k in range(13)], 13)

for Q in (4, 8):
    emit("int32_t", f"kaacd_tbl_ps_mod{Q}_real",
         [q(math.cos(2 * math.pi * (r + 0.5) * (k - 6) / Q), 30) for r in range(Q) for k in range(13)], 13)
    emit("int32_t", f"kaacd_tbl_ps_mod{Q}_imag",
         [q(-math.sin(2 * math.pi * (r + 0.5) * (k - 6) / Q), 30) for r in range(Q) for k in range(13)], 13)

def phase(fs, d):
    v = []
    for f in fs:
        t = math.pi * d * f
        v += [q(math.cos(t), 30), q(math.sin(t), 30)]
    return v
qmf_f = [k + 0.5 for k in range(64)]
sub20 = [1/8, 3/8, 5/8, 7/8, 0, 0, -3/8, -1/8, 7/4, 5/4, 9/4, 11/4]
sub34 = [1/12, 3/12, 5/12, 7/12, 9/12, 11/12, 13/12, 15/12, 17/12, -5/12, -3/12, -1/12,
         17/8, 19/8, 5/8, 7/8, 9/8, 11/8, 13/8, 15/8, 9/4, 11/4, 13/4, 7/4, 17/4, 11/4, 13/4, 15/4,
         17/4, 19/4, 21/4, 15/4]
for tag, fs in (("qmf", qmf_f), ("sub20", sub20), ("sub34", sub34)):
    emit("int32_t", f"kaacd_tbl_ps_frac_{tag}", phase(fs, 0.39), 8)
    link = []
    for f in fs:
        for d in (0.43, 0.75, 0.347):
            t = math.pi * d * f
            link += [q(math.cos(t), 30), q(math.sin(t), 30)]
    emit("int32_t", f"kaacd_tbl_ps_link_{tag}", link, 6)

# QMF bank twiddles, Q31: e^(-2 pi i k / 32) for the FFT, the pre-twiddle
# angles pi (4k + 1) / 256 and the post-twiddle angles h pi / 64.
fft32_w = [q(f(2 * math.pi * k / 32), 31) for k in range(16) for f in (math.cos, math.sin)]
emit("int32_t", "kaacd_tbl_sbr_fft32_w", fft32_w, 8)
# The same twiddles as the four-lane transform's butterflies take them, eight
# words each: |cos| and sin, then -(cos + sin) 2^31 and -(cos - sin) 2^31
# modulo 2^64 (low word first), two words unused.
lane_tw = []
for k in range(16):
    c, s = fft32_w[2 * k], fft32_w[2 * k + 1]
    kr, ki = (-(c + s) << 31) % 2**64, (-(c - s) << 31) % 2**64
    lane_tw += [abs(c), s, kr % 2**32, kr >> 32, ki % 2**32, ki >> 32, 0, 0]
emit("uint32_t", "kaacd_tbl_sbr_fft32_lane_tw", lane_tw, 8)
emit("int32_t", "kaacd_tbl_sbr_pre_tw", [q(f(math.pi * (4 * k + 1) / 256), 31) for k in range(32) for f in (math.cos, math.sin)], 8)
# The same as two runs, the cosines then the sines, which vector loops read
# without taking them apart.
emit("int32_t", "kaacd_tbl_sbr_pre_tw_runs", [q(f(math.pi * (4 * k + 1) / 256), 31) for f in (math.cos, math.sin) for k in range(32)], 8)
emit("int32_t", "kaacd_tbl_sbr_post_tw", [q(f(math.pi * h / 64), 31) for h in range(33) for f in (math.cos, math.sin)], 8)
# Its first 32 pairs as two runs, the cosines then the sines, as the
# synthesis post-twiddle reads them.
emit("int32_t", "kaacd_tbl_sbr_post_tw_runs", [q(f(math.pi * h / 64), 31) for f in (math.cos, math.sin) for h in range(32)], 8)
# All-pass link coefficients a(0), a(1), a(2) of the stereo decorrelator,
# e^(-(m + 3) / 7), Q30.
emit("int32_t", "kaacd_tbl_ap_link_decay", [q(math.exp(-n / 7), 30) for n in (3, 4, 5)], 8)
o.append("}  // extern \"C\"")
open(out, "w").write("\n".join(o) + "\n")
