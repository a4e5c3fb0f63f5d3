#!/usr/bin/python3
"""High-precision values of the full model for any deck, growth included.

The transformed equations are solved in 40-digit arithmetic by full_model_reference.transforms
and inverted with mpmath's Talbot contour, one inversion per part (the initial values at t, each
inflow step at t - TSTEP). Where a rate is negative the transform has singularities right of
zero; they all lie on the real axis, at the kinetic sites' poles and where Wm or Gim meet the
levels found below, so the rightmost one is found by bisection in high precision and every
transform is inverted as F(p + sigma) with sigma beyond it, the result multiplied by
e^(sigma t). Used by honesty_check.py and to make the growth references of the C++ tests:

    /usr/bin/python3 tests/reference/edge_reference.py
"""
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import full_model_reference as fm  # noqa: E402

mp.mp.dps = 40


def _root(g, lo, level):
    """Where the increasing g reaches level right of lo (g(lo+) below it)."""
    step = mp.mpf(1)
    hi = lo + step
    while g(hi) < level:
        step *= 2
        hi = lo + step
    for _ in range(200):
        mid = (lo + hi) / 2
        if g(mid) < level:
            lo = mid
        else:
            hi = mid
    return hi


def rightmost_singularity(par):
    """A real abscissa right of every singularity of the transformed solution (or 0)."""
    g = {k: mp.mpf(v) for k, v in par.items()}
    if min(g[k] for k in ("LM", "LM1", "LM2", "LIM", "LIM1", "LIM2")) >= 0:
        return mp.mpf(0)
    tm = g["THETA"] * g["PHI"]
    tim = g["THETA"] * (1 - g["PHI"])
    am = tm + g["RHOb"] * g["f"] * g["FM"] * g["KM"]
    aim = tim + g["RHOb"] * (1 - g["f"]) * g["FIM"] * g["KIM"]
    a = g["ALFA"] if not immobile_empty(par) else mp.mpf(0)
    ks_im = g["RHOb"] * (1 - g["f"]) * (1 - g["FIM"]) * g["KIM"]
    ks_m = g["RHOb"] * g["f"] * (1 - g["FM"]) * g["KM"]
    poles = [-(g["km2"] + g["LM2"]), -(g["kim2"] + g["LIM2"])]
    lo = max(poles + [mp.mpf(0)]) + mp.mpf(10) ** -30

    def gim(p):
        return (a + aim * p + tim * g["LIM"] + g["RHOb"] * (1 - g["f"]) * g["FIM"] * g["KIM"] * g["LIM1"]
                + ks_im * g["kim2"] * (p + g["LIM2"]) / (p + g["kim2"] + g["LIM2"]))

    points = list(poles)
    if not immobile_empty(par) and aim > 0:
        points.append(_root(gim, lo, 0))
    lo = max(points + [mp.mpf(0)]) + mp.mpf(10) ** -30

    def wm(p):
        w = (am * p + tm * g["LM"] + g["RHOb"] * g["f"] * g["FM"] * g["KM"] * g["LM1"]
             + ks_m * g["km2"] * (p + g["LM2"]) / (p + g["km2"] + g["LM2"]))
        return w + a - a * a / gim(p) if a != 0 else w

    points.append(_root(wm, lo, 0))  # Wm = 0 lies right of Wm = -Q^2 / (4 thetam D)
    return max(points + [mp.mpf(0)])


def immobile_empty(par):
    return abs(par["PHI"] - 1) < 1e-10 and abs(par["f"] - 1) < 1e-10


def _transform(par, flux_inlet, outflow, H, initial):
    if not immobile_empty(par):
        return lambda p: fm.transforms(par, flux_inlet, outflow, p, H(p), initial)
    # No immobile region: its exchange cancels (ALFA as 1), and its concentration is 0.
    par1 = dict(par, ALFA=1)

    def at(p):
        inner = fm.transforms(par1, flux_inlet, outflow, p, H(p), initial)
        return lambda x: (lambda c: (c[0], mp.mpf(0), c[2]))(inner(x))
    return at


def value(par, flux_inlet, outflow, steps, t, x, which, sigma=None):
    """Cm (which 0), Cim (1) or Cflux (2) at t > 0 and x; steps is [(TSTEP, DCSTEP), ...]."""
    if sigma is None:
        sigma = rightmost_singularity(par)
    t = mp.mpf(t)
    parts = []
    initial = any(par[k] != 0 for k in ("CM0", "CIM0", "SM20", "SIM20")) or (
        outflow == 3 and par["CL"] != 0)
    if initial:
        parts.append((t, _transform(par, flux_inlet, outflow, lambda p: 0, True)))
    for ts, dc in steps:
        since = t - max(mp.mpf(ts), 0)
        if since > 0:
            parts.append((since, _transform(par, flux_inlet, outflow,
                                            lambda p, dc=dc: mp.mpf(dc) / p, False)))
    total = mp.mpf(0)
    for since, F in parts:
        shift = sigma + (1 / since if sigma > 0 else 0)
        G = lambda p, F=F, shift=shift: F(p + shift)(x)[which]
        total += mp.invertlaplace(G, since, method="talbot") * mp.exp(shift * since)
    return total


def main():
    # Growth in the mobile water of a single region (THETA = PHI = f = 1, Q = D = 1, unit step
    # inlet), and growth in the immobile water of the full check problem with a unit pulse.
    single = dict(RHOb=0, THETA=1, Q=1, D=1, PHI=1, f=1, ALFA=0, FM=0, FIM=0, KM=0, KIM=0, km2=0,
                  kim2=0, LM=-1, LM1=0, LM2=0, LIM=0, LIM1=0, LIM2=0, CM0=0, CIM0=0, SM20=0,
                  SIM20=0, L=10, CL=0)
    for LM, t, x in ((-1, 25, 1), (-1, 25, 0.5), (-0.1, 5, 1), (-0.2, 40, 3)):
        p = dict(single, LM=LM)
        print("single", LM, t, x, mp.nstr(value(p, False, 1, [(0, 1)], t, x, 0), 20))
    full = dict(fm.BASE, LIM=-0.3, LM2=-0.4)
    for outflow in (1, 2, 3):
        for t, x in ((5, 1), (12, 2)):
            print("full", outflow, t, x,
                  *[mp.nstr(value(full, True, outflow, fm.STEPS, t, x, w), 20) for w in (0, 1, 2)])


if __name__ == "__main__":
    main()
