#!/usr/bin/env python3
"""The build guide's readings, worked out again from its parts: the R-2R ladder's voltage
for each code the tests play, at its ideal values and with every resistor at 1 % the worst
way each side (by the sign of each resistor's effect), and the filters' corners, Qs and
levels with the zero-order hold's droop at a 32768 Hz clock. Each figure must stand in
docs/hardware.md as the page prints it. Prints each one missing; status 1 when there is one."""
import cmath
import math
import os
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
page = open(os.path.join(root, 'docs', 'hardware.md'), encoding='utf-8').read()
page = ' '.join(page.split())  # a figure may be wrapped across lines
missing = []


def expect(text):
    if text not in page:
        missing.append(text)


# ---- the ladder: nodes 0 (D0's end, 2R to ground) to 7 (the output), a 2R rung from
# each bit, R between neighbours; solved by Gaussian elimination of its nodal equations.
R, V5, TOL = 10e3, 5.0, 0.01


def solve(a, b):
    n = len(b)
    for i in range(n):
        p = max(range(i, n), key=lambda r: abs(a[r][i]))
        a[i], a[p], b[i], b[p] = a[p], a[i], b[p], b[i]
        for r in range(i + 1, n):
            f = a[r][i] / a[i][i]
            for c in range(i, n):
                a[r][c] -= f * a[i][c]
            b[r] -= f * b[i]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (b[i] - sum(a[i][c] * x[c] for c in range(i + 1, n))) / a[i][i]
    return x


def vdac(code, parts):  # parts: 8 rungs, 7 series, the end's 2R
    g = [[0.0] * 8 for _ in range(8)]
    i = [0.0] * 8
    g[0][0] += 1 / parts[15]
    for k in range(8):
        g[k][k] += 1 / parts[k]
        i[k] += (V5 if code >> k & 1 else 0) / parts[k]
    for k in range(1, 8):
        s = 1 / parts[7 + k]
        g[k][k] += s
        g[k - 1][k - 1] += s
        g[k][k - 1] -= s
        g[k - 1][k] -= s
    return solve(g, i)[7]


NOMINAL = [2 * R] * 8 + [R] * 7 + [2 * R]


def worst(code):
    v0 = vdac(code, NOMINAL)
    signs = []
    for k in range(16):
        p = list(NOMINAL)
        p[k] *= 1.001
        signs.append(1 if vdac(code, p) > v0 else -1)
    lo = vdac(code, [r * (1 - TOL * s) for r, s in zip(NOMINAL, signs)])
    hi = vdac(code, [r * (1 + TOL * s) for r, s in zip(NOMINAL, signs)])
    return v0, lo, hi


# the constant tables, then each bit alone
for code in (128, 255):
    v, lo, hi = worst(code)
    expect(f'**{v:.3f} V** ({lo:.3f} to {hi:.3f})')
for code, digits in ((64, 3), (32, 3), (16, 4), (8, 3)):
    v, lo, hi = worst(code)
    expect(f'({code}: **{v:.{digits}f} V**, {lo:.3f} to {hi:.3f})')
for code, digits in ((4, 3), (2, 3), (1, 4)):
    expect(f'({code}: **{vdac(code, NOMINAL):.{digits}f} V**)')
# the tolerance of the three constant tables, as shares of V5
for code, share in ((128, '±1.0 %'), (255, '±0.02 %')):
    v, lo, hi = worst(code)
    expect(f'V5 × {v / V5:.4f}, {share}')
    assert abs((hi - lo) / 2 / v * 100 - float(share[1:-2])) < 0.05 * float(share[1:-2]) + 0.005
# the MSB's step (127 to 128) in steps of V5 / 256, with every part the worst way for it
LSB = V5 / 256
base = (vdac(128, NOMINAL) - vdac(127, NOMINAL)) / LSB
signs = []
for k in range(16):
    p = list(NOMINAL)
    p[k] *= 1.001
    signs.append(1 if (vdac(128, p) - vdac(127, p)) / LSB > base else -1)
msb = [(vdac(128, q) - vdac(127, q)) / LSB
       for q in ([r * (1 - TOL * s) for r, s in zip(NOMINAL, signs)], [r * (1 + TOL * s) for r, s in zip(NOMINAL, signs)])]
expect(f'({msb[0]:.1f} to +{msb[1]:.1f} with every part at its 1 % the worst way')
# the staircase's steps, ideal and at their worst
steps = [vdac(32 * k, NOMINAL) for k in range(8)]
expect(', '.join(f'{v:.3f}' for v in steps[:-1]) + f', {steps[-1]:.3f} V**')
for k in range(1, 8):
    _, lo, hi = worst(32 * k)
    expect(f'{lo:.3f} to {hi:.3f}')

# ---- the filters: unity-gain Sallen-Key stages, the hold's droop at a 32768 Hz clock


def sallen_key(f, r1, r2, c1, c2):
    s = 2j * math.pi * f
    return 1 / (s * s * r1 * r2 * c1 * c2 + s * c2 * (r1 + r2) + 1)


def hold(f):
    x = math.pi * f / 32768
    return abs(math.sin(x) / x)


def db(x):
    return 20 * math.log10(abs(x))


def corner(h):  # where it is 3 dB under its level at 1 kHz, by bisection
    lo, hi, zero = 1000.0, 30000.0, db(h(1000))
    for _ in range(100):
        mid = math.sqrt(lo * hi)
        lo, hi = (mid, hi) if db(h(mid)) - zero > -3 else (lo, mid)
    return lo


def fc_q(r1, r2, c1, c2):
    return 1 / (2 * math.pi * math.sqrt(r1 * r2 * c1 * c2)), math.sqrt(r1 * r2 * c1 * c2) / (c2 * (r1 + r2))


two = lambda f: sallen_key(f, R, R, 2.2e-9, 1.1e-9)
stage1, stage2 = (R, R, 1.8e-9, 1.5e-9), (R, R, 3.9e-9, 560e-12)
four = lambda f: sallen_key(f, *stage1) * sallen_key(f, *stage2)
fc, q = fc_q(R, R, 2.2e-9, 1.1e-9)
expect(f'≈ {fc / 1000:.1f} kHz, and Q = √(C1 × C2) / (2 × C2) = {q:.3f}')
for stage in (stage1, stage2):
    fc, q = fc_q(*stage)
    expect(f'{fc / 1000:.2f} kHz, {q:.3f}')
expect(f'Together: -3 dB at {corner(four) / 1000:.2f} kHz, -{-db(four(3000)):.2f} dB at 3 kHz and '
       f'-{-db(four(5000)):.2f} dB at 5 kHz')
expect(f'-{-db(four(16384)):.1f} dB at half the clock (16384 Hz) against the order-2\'s -{-db(two(16384)):.1f} dB')
with_hold = lambda h: (lambda f: h(f) * hold(f))
for h, text in ((two, 'the whole falls **3 dB at about {c:.1f} kHz** and is **about -{half:.1f} dB at half the clock**'),
                (four, '-3 dB at about {c:.1f} kHz, -{half:.1f} dB at half the clock')):
    w = with_hold(h)
    expect(text.format(c=corner(w) / 1000, half=-(db(w(16384)) - db(w(1000)))))
w = with_hold(two)
for f in (8000, 10000, 14000):
    expect(f'-{-(db(w(f)) - db(w(1000))):.1f} dB at {f // 1000} kHz')
w = with_hold(four)
expect(f'-{-(db(w(8000)) - db(w(1000))):.2f} dB at 8 kHz')
expect(f'The hold alone, drawn dashed, is -{-db(hold(16384)):.1f} dB at half the clock')
# images: a 1 kHz tone's first image (31768 Hz), an 8 kHz tone's (24768 Hz), against the tone
for h, one, eight in ((two, 'about 50 dB below it', 'only about 24 dB below'),
                      (four, 'comes out 69 dB below it', 'an 8 kHz tone\'s 39 dB')):
    w = with_hold(h)
    i1 = -(db(w(31768)) - db(w(1000)))
    i8 = -(db(w(24768)) - db(w(8000)))
    expect(one)
    expect(eight)
    assert abs(i1 - float(one.split(' dB')[0].split()[-1])) < 1, (i1, one)
    assert abs(i8 - float(eight.split(' dB')[0].split()[-1].strip("'s"))) < 1, (i8, eight)

for text in missing:
    print(f'docs/hardware.md: not found, as worked out: {text}')
sys.exit(1 if missing else 0)
