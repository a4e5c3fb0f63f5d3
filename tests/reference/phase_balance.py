"""The transformed phase balances of the full model, shared by the high-precision references.

With the rate-limited sites and the immobile water local in x, each is eliminated for a given
Laplace variable p, leaving for the mobile water tm D c'' - Q c' - Wm c = -F(x):

  sites:    s2 = (own share) + s2_c c, with dm = p + km2 + LM2
  immobile: Gim cim = Nim(x) + ALFA c
  mobile:   Wm = am p + tm LM + rho f FM KM LM1 + rho f km2 ((1 - FM) KM - s2_c) + ALFA
                 - ALFA^2 / Gim

The general solution's two modes e^(r1 x) and e^(r2 x) have r = (Q -+ S) / (2 tm D),
S = sqrt(Q^2 + 4 D tm Wm). Written from the balances, not taken from the program's sources.
"""
from types import SimpleNamespace

import mpmath as mp


def eliminated(g, p):
    """The coefficients left after eliminating the local phases; g maps names to mpf values."""
    rho, f, a = g["RHOb"], g["f"], g["ALFA"]
    tm = g["THETA"] * g["PHI"]
    tim = g["THETA"] * (1 - g["PHI"])
    am = tm + rho * f * g["FM"] * g["KM"]
    aim = tim + rho * (1 - f) * g["FIM"] * g["KIM"]
    dm = p + g["km2"] + g["LM2"]
    dim = p + g["kim2"] + g["LIM2"]
    s2_c = g["km2"] * (1 - g["FM"]) * g["KM"] / dm
    sim2_c = g["kim2"] * (1 - g["FIM"]) * g["KIM"] / dim
    Gim = (aim * p + tim * g["LIM"] + rho * (1 - f) * g["FIM"] * g["KIM"] * g["LIM1"]
           + rho * (1 - f) * g["kim2"] * ((1 - g["FIM"]) * g["KIM"] - sim2_c) + a)
    Wm = (am * p + tm * g["LM"] + rho * f * g["FM"] * g["KM"] * g["LM1"]
          + rho * f * g["km2"] * ((1 - g["FM"]) * g["KM"] - s2_c) + a - a * a / Gim)
    Q, D = g["Q"], g["D"]
    S = mp.sqrt(Q * Q + 4 * D * tm * Wm)
    return SimpleNamespace(rho=rho, f=f, a=a, tm=tm, tim=tim, am=am, aim=aim, dm=dm, dim=dim,
                           Gim=Gim, Wm=Wm, r1=(Q - S) / (2 * tm * D), r2=(Q + S) / (2 * tm * D))


def two_modes(g, b, flux_inlet, outflow, p, part):
    """Amounts A1, A2 of e^(r1 x), e^(r2 x) added to the particular solution `part`.

    `part(x)` gives the particular solution's value and slope at x. The inlet has no inflow
    (c = 0, or Q c - tm D c' = 0); the outlet is none, c' = 0 or c = CL / p at L.
    """
    Q, D, L = g["Q"], g["D"], g["L"]
    r1, r2 = b.r1, b.r2

    def inlet(r):  # the inlet condition's row for mode e^(r x): value, or Q c - tm D c'
        return Q - b.tm * D * r if flux_inlet else mp.mpf(1)

    c0, dc0 = part(mp.mpf(0))
    rhs_in = -(Q * c0 - b.tm * D * dc0) if flux_inlet else -c0
    if outflow == 1:
        return rhs_in / inlet(r1), mp.mpf(0)
    cL, dcL = part(L)
    if outflow == 2:
        m21, m22, rhs_out = r1 * mp.exp(r1 * L), r2 * mp.exp(r2 * L), -dcL
    else:
        m21, m22, rhs_out = mp.exp(r1 * L), mp.exp(r2 * L), g["CL"] / p - cL
    m11, m12 = inlet(r1), inlet(r2)
    det = m11 * m22 - m12 * m21  # Cramer's rule
    return (rhs_in * m22 - m12 * rhs_out) / det, (m11 * rhs_out - m21 * rhs_in) / det
