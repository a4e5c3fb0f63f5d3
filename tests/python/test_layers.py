"""Initial values and production rates given in layers.

The program's accurate values are checked against a method-of-lines solution of the phase
balances: a fine grid of cells whose edges fall on the layer boundaries (a flux inlet and a
zero-gradient outlet, central differences, second order in the cell width), integrated in time
with scipy's BDF method; both regions, both kinds of sites, decay in every phase. They must agree
to the reference's own accuracy: within the change of the reference between the grid and one of
half as many cells.
"""

import csv
import pickle

import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.sparse import lil_matrix

import tavo
from conftest import ROOT, TEST_DATA, run_program

G = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=1.5, PHI=0.7, f=0.6, ALFA=0.3, L=3.0, KM=0.9, KIM=1.2,
         FM=0.5, FIM=0.4, km2=0.25, kim2=0.15, LM=0.1, LM1=0.05, LM2=0.08, LIM=0.12, LIM1=0.06,
         LIM2=0.09)
INITIAL = dict(CM0=[(0.0, 1.0, 0.1), (1.0, 2.0, 1.0), (2.0, 3.0, 0.3)],
               CIM0=[(0.0, 1.5, 0.2), (1.5, 3.0, 0.7)],
               SM20=[(0.0, 3.0, 0.3)],
               SIM20=[(0.0, 2.5, 0.4), (2.5, 3.0, 0.9)])
PRODUCTION = [(0.0, 1.5, dict(GM=0.05, GM1=0.0, GM2=0.02, GIM=0.0, GIM1=0.0, GIM2=0.01)),
              (1.5, 3.0, dict(GM=0.0, GM1=0.01, GM2=0.0, GIM=0.03, GIM1=0.02, GIM2=0.0))]
TIME = 2.0
POSITIONS = (0.6, 1.6, 2.6)  # away from the layer boundaries, where Cim steps


def layered(layers, centres):
    out = np.empty_like(centres)
    for top, bottom, value in layers:
        out[(centres >= top) & (centres < bottom)] = value
    return out


def lines_solution(cells):
    """Cm and Cim at POSITIONS and TIME from a grid of `cells` cells."""
    g, n = G, cells
    dx = g["L"] / n
    centres = (np.arange(n) + 0.5) * dx
    tm, tim = g["THETA"] * g["PHI"], g["THETA"] * (1 - g["PHI"])
    rm, rim = g["RHOb"] * g["f"], g["RHOb"] * (1 - g["f"])
    Q, D, a = g["Q"], g["D"], g["ALFA"]
    am = tm + rm * g["FM"] * g["KM"]
    aim = tim + rim * g["FIM"] * g["KIM"]
    rate = {k: layered([(t, b, r[k]) for t, b, r in PRODUCTION], centres)
            for k in ("GM", "GM1", "GM2", "GIM", "GIM1", "GIM2")}

    def rates(_, u):
        c, cim, s2, sim2 = u[:n], u[n:2 * n], u[2 * n:3 * n], u[3 * n:]
        face = np.empty(n + 1)
        face[0] = 0.0  # nothing flows in
        face[1:n] = Q * 0.5 * (c[:-1] + c[1:]) - tm * D * (c[1:] - c[:-1]) / dx
        face[n] = Q * c[-1]
        kin_m = rm * g["km2"] * ((1 - g["FM"]) * g["KM"] * c - s2)
        kin_im = rim * g["kim2"] * ((1 - g["FIM"]) * g["KIM"] * cim - sim2)
        exchange = a * (c - cim)
        mobile = (-(face[1:] - face[:-1]) / dx - kin_m - exchange - tm * g["LM"] * c
                  - rm * g["LM1"] * g["FM"] * g["KM"] * c + tm * rate["GM"] + rm * rate["GM1"])
        immobile = (exchange - kin_im - tim * g["LIM"] * cim
                    - rim * g["LIM1"] * g["FIM"] * g["KIM"] * cim
                    + tim * rate["GIM"] + rim * rate["GIM1"])
        site_m = (g["km2"] * ((1 - g["FM"]) * g["KM"] * c - s2) - g["LM2"] * s2 + rate["GM2"])
        site_im = (g["kim2"] * ((1 - g["FIM"]) * g["KIM"] * cim - sim2) - g["LIM2"] * sim2
                   + rate["GIM2"])
        return np.concatenate([mobile / am, immobile / aim, site_m, site_im])

    sparsity = lil_matrix((4 * n, 4 * n))
    for k in range(4):
        for i in range(n):
            for kk in range(4):
                sparsity[k * n + i, kk * n + i] = 1
            if k == 0:
                for ii in (i - 1, i + 1):
                    if 0 <= ii < n:
                        sparsity[i, ii] = 1
    start = np.concatenate([layered(INITIAL[k], centres) for k in ("CM0", "CIM0", "SM20", "SIM20")])
    solution = solve_ivp(rates, (0.0, TIME), start, method="BDF", rtol=1e-10, atol=1e-12,
                         jac_sparsity=sparsity.tocsr())
    assert solution.success
    u = solution.y[:, -1]
    return {x: (np.interp(x, centres, u[:n]), np.interp(x, centres, u[n:2 * n]))
            for x in POSITIONS}


def toml_layers(layers):
    return "[" + ", ".join(f"[{t}, {b}, {v}]" for t, b, v in layers) + "]"


def deck_text():
    g = G
    keys = ("RHOb", "THETA", "Q", "D", "PHI", "f", "ALFA", "FM", "FIM", "KM", "KIM", "km2", "kim2",
            "LM", "LM1", "LM2", "LIM", "LIM1", "LIM2")
    transport = "\n".join(f"{k} = {g[k]}" for k in keys)
    initial = "\n".join(f"{k} = {{ layers = {toml_layers(v)} }}" for k, v in INITIAL.items())
    production = "".join(
        f"\n[[production.layer]]\ntop = {t}\nbottom = {b}\n"
        + "\n".join(f"{k} = {v}" for k, v in r.items()) + "\n" for t, b, r in PRODUCTION)
    return f"""# initial values and production in layers
TITLE = "Layers against the method of lines"
[transport]
{transport}
[inflow]
INFLOW_TYPE = 3
THIST = [0.0]
CHIST = [0.0]
[outflow]
OUTFLOW_TYPE = 2
L = {g["L"]}
CL = 0.0
[initial]
{initial}
{production}
[profiles]
X0 = {POSITIONS[0]}
XMAX = {POSITIONS[-1]}
DX = 1.0
TPROF = [{TIME}]
"""


@pytest.mark.parametrize("cells", [240])
def test_layers_agree_with_method_of_lines(tmp_path, cells):
    (tmp_path / "layers.toml").write_text(deck_text())
    run = run_program("--inversion", "accurate", "--csv", "layers.toml", cwd=tmp_path)
    assert run.returncode == 0, run.stderr.decode()
    with open(tmp_path / "layers.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    program = {float(r["position"]): (float(r["Cm"]), float(r["Cim"])) for r in rows}
    fine, coarse = lines_solution(cells), lines_solution(cells // 2)
    for x, (cm, cim) in fine.items():
        for value, reference, other in ((program[x][0], cm, coarse[x][0]),
                                        (program[x][1], cim, coarse[x][1])):
            accuracy = abs(reference - other)
            assert abs(value - reference) <= max(accuracy, 1e-9), (x, value, reference, other)


def test_layers_through_keyword_decks_and_pickles(tmp_path):
    deck = tavo.read_deck(TEST_DATA / "layers.toml")
    text = deck.text("keyword")
    assert "CM0 = { layers = [[0.0, 1.0, 0.1], [1.0, 2.0, 1.0], [2.0, inf, 0.3]] }" in text
    assert text.count("[[production.layer]]") == 2
    deck.write(tmp_path / "again.toml")
    assert tavo.read_deck(tmp_path / "again.toml") == deck
    back = pickle.loads(pickle.dumps(deck))
    assert back == deck and back.text("keyword") == text
    # Pickles written before layers were known hold six items: no layers.
    record = deck._record.__getstate__()
    copy = type(deck._record).__new__(type(deck._record))
    copy.__setstate__(record[:6])
    assert copy != deck._record and copy.get("CM0") == 0.1
    # A classic deck holds no layers.
    with pytest.raises(ValueError, match=r"varies in depth \(CM0.layers\), which a classic deck"):
        deck.text("classic")


SHADOWED_CM0 = r"CM0 changes nothing: the deck gives CM0 in layers \(initial.CM0, line 36 of .*layers.toml\)"
SHADOWED_GM = r"GM changes nothing: the deck gives the production rates in layers \(\[\[production.layer\]\], line 41"


@pytest.mark.parametrize("change, error, message", [
    (lambda deck: deck.__setitem__("CM0", 0.5), ValueError, SHADOWED_CM0),
    (lambda deck: setattr(deck, "CM0", 0.5), ValueError, SHADOWED_CM0),
    (lambda deck: deck.__setitem__("SIM20.Cb", 1.0), ValueError, "SIM20.Cb changes nothing"),
    (lambda deck: deck.__setitem__("GM", 0.1), ValueError, SHADOWED_GM),
    (lambda deck: tavo.sweep(deck, {"CM0": [0.1, 0.2]}, [1.0], [1.0]), ValueError, SHADOWED_CM0),
    (lambda deck: tavo.fit(deck, {"time": [1.0, 2.0], "position": [1.0, 1.0],
                                  "concentration": [0.1, 0.2]}, free=["CM0"]),
     tavo.RunError, "free: " + SHADOWED_CM0),
])
def test_values_that_layers_shadow_are_refused(change, error, message):
    deck = tavo.read_deck(TEST_DATA / "layers.toml")
    with pytest.raises(error, match=message):
        change(deck)
    assert deck == tavo.read_deck(TEST_DATA / "layers.toml")
    deck["CIM0"] = 0.5  # a phase without layers
    assert deck["CIM0"] == 0.5


def test_a_growing_site_profile_against_high_precision(tmp_path):
    """Rate-limited sites without sorption capacity (FM = 1) that start with an exponential
    profile and whose decay rate is a growth rate larger than their release rate
    (km2 + LM2 < 0): the profile's sites grow like e^(-(km2 + LM2) t), a pole right of zero that
    only the profile brings. Reference: the 40-digit transform of
    tests/reference/profile_reference.py, shifted right of that pole and inverted with mpmath's
    Talbot contour."""
    import sys

    import mpmath as mp

    sys.path.insert(0, str(ROOT / "tests" / "reference"))
    import profile_reference as reference

    par = dict(reference.BASE, FM=1.0, LM2=-0.35, CM0=0, CIM0=0, SM20=0, SIM20=0, Bm=0, Bim=0,
               Bsim=0, Bs=0.5, ls=1.1)
    keys = ("RHOb", "THETA", "Q", "D", "PHI", "f", "ALFA", "FM", "FIM", "KM", "KIM", "km2",
            "kim2", "LM", "LM1", "LM2", "LIM", "LIM1", "LIM2")
    transport = "\n".join(f"{k} = {par[k]}" for k in keys)
    times, positions = (1.0, 5.0, 20.0), (0.5, 2.0)
    (tmp_path / "grow.toml").write_text(f"""# sites that grow
TITLE = "A growing site profile"
[transport]
{transport}
[inflow]
INFLOW_TYPE = 3
THIST = []
CHIST = []
[outflow]
OUTFLOW_TYPE = 2
L = {par["L"]}
CL = 0.0
[initial]
CM0 = 0.0
CIM0 = 0.0
SM20 = {{ Cb = {par["Bs"]}, lambda = {par["ls"]} }}
SIM20 = 0.0
[breakthrough]
T0 = {times[0]}
TMAX = {times[-1]}
DT = 1.0
XBTC = [{positions[0]}, {positions[1]}]
""")
    run = run_program("--inversion", "accurate", "--csv", "grow.toml", cwd=tmp_path)
    assert run.returncode == 0, run.stderr.decode()
    with open(tmp_path / "grow.csv", newline="") as f:
        rows = {(float(r["time"]), float(r["position"])): r for r in csv.DictReader(f)}
    mp.mp.dps = 30
    shift = mp.mpf("0.6")  # right of the sites' pole at -(km2 + LM2) = 0.1
    for t in times:
        for x in positions:
            value = mp.exp(shift * t) * mp.invertlaplace(
                lambda p: reference.transform(par, True, 2, p + shift)(x)[0], t, method="talbot")
            row = rows[(t, x)]
            error = abs(float(row["Cm"]) - float(value))
            assert value > 0.01 and error <= 1e-10 * max(1.0, abs(value)), (t, x, row["Cm"], value)
            assert float(row["Cm_error"]) + 1e-17 >= error, (t, x, row["Cm_error"], error)
