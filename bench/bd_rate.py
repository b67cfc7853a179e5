#!/usr/bin/env python3
"""Bjontegaard delta rate of rate-PSNR curves.

Reads lines "clip encoder q bytes psnr_y" on standard input and prints, per
clip and on average, the delta rate of every encoder against each reference
named on the command line: the mean difference of log rate over the PSNR
range both curves cover, each curve a least-squares cubic of log rate in
PSNR (plain Python, no numpy).

Usage: bd_rate.py TEST_ENCODER REFERENCE [REFERENCE ...] < points
"""
import math
import sys
from collections import defaultdict


def cubic_fit(xs, ys):
    # Normal equations of the least-squares polynomial of degree 3.
    n = 4
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        b[c], b[p] = b[p], b[c]
        for r in range(n):
            if r != c:
                f = a[r][c] / a[c][c]
                a[r] = [u - f * v for u, v in zip(a[r], a[c])]
                b[r] -= f * b[c]
    return [b[i] / a[i][i] for i in range(n)]


def integral(coef, lo, hi):
    def prim(x):
        return sum(c * x ** (i + 1) / (i + 1) for i, c in enumerate(coef))
    return prim(hi) - prim(lo)


def bd_rate(ref, test):
    """Percent rate change of test against ref; curves as (bytes, psnr)."""
    ref_fit = cubic_fit([p for _, p in ref], [math.log(r) for r, _ in ref])
    test_fit = cubic_fit([p for _, p in test], [math.log(r) for r, _ in test])
    lo = max(min(p for _, p in ref), min(p for _, p in test))
    hi = min(max(p for _, p in ref), max(p for _, p in test))
    if hi <= lo:
        return float("nan")
    diff = (integral(test_fit, lo, hi) - integral(ref_fit, lo, hi)) / (hi - lo)
    return (math.exp(diff) - 1) * 100


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    test, refs = sys.argv[1], sys.argv[2:]
    curves = defaultdict(lambda: defaultdict(list))
    for line in sys.stdin:
        f = line.split()
        if len(f) != 5:
            continue
        clip, enc, _, size, psnr = f
        curves[clip][enc].append((float(size), float(psnr)))
    print("%-14s" % "clip" + "".join(" %14s" % ("vs " + r) for r in refs))
    sums = [[] for _ in refs]
    for clip in sorted(curves):
        row = []
        for i, r in enumerate(refs):
            d = bd_rate(curves[clip][r], curves[clip][test])
            sums[i].append(d)
            row.append(d)
        print("%-14s" % clip + "".join(" %+13.2f%%" % d for d in row))
    print("%-14s" % "average" + "".join(" %+13.2f%%" % (sum(s) / len(s)) for s in sums))
    print("%-14s" % "worst" + "".join(" %+13.2f%%" % max(s) for s in sums))


if __name__ == "__main__":
    main()
