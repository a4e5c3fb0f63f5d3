"""A decay chain through the program against a method-of-lines solution of its PDE system.

The reference discretises each member's phase balances on a fine grid of cells (a flux inlet and a
zero-gradient outlet, central differences, second order in the cell width) and integrates them in
time with scipy's BDF method; both regions, both kinds of sites, decay in every phase and a yield
that is not 1. The program's accurate values must agree with it to its own accuracy: within the
change of the reference between the grid and one of half as many cells.
"""

import csv

import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.sparse import lil_matrix

from conftest import run_program

SHARED = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=1.5, PHI=0.7, f=0.6, ALFA=0.3, L=3.0)
MEMBERS = [
    dict(KM=0.9, KIM=1.2, FM=0.5, FIM=0.4, km2=0.25, kim2=0.15, LM=0.1, LM1=0.05, LM2=0.08,
         LIM=0.12, LIM1=0.06, LIM2=0.09, CIN=1.0, y=1.0),
    dict(KM=0.4, KIM=0.7, FM=0.3, FIM=0.6, km2=0.5, kim2=0.35, LM=0.07, LM1=0.03, LM2=0.04,
         LIM=0.05, LIM1=0.02, LIM2=0.06, CIN=0.0, y=0.8),
]
TIME = 4.0
POSITIONS = (0.5, 1.5, 2.5)


def lines_solution(cells):
    """Cm and Cim of each member at POSITIONS and TIME from a grid of `cells` cells."""
    g = SHARED
    n, members = cells, len(MEMBERS)
    dx = g["L"] / n
    tm, tim = g["THETA"] * g["PHI"], g["THETA"] * (1 - g["PHI"])
    rm, rim = g["RHOb"] * g["f"], g["RHOb"] * (1 - g["f"])
    Q, D, a = g["Q"], g["D"], g["ALFA"]
    size = 4 * n * members  # c, cim, s2, sim2 of each member in each cell

    def index(j, phase):
        return slice((4 * j + phase) * n, (4 * j + phase + 1) * n)

    def rates(_, u):
        du = np.empty_like(u)
        for j, m in enumerate(MEMBERS):
            c, cim, s2, sim2 = (u[index(j, k)] for k in range(4))
            am = tm + rm * m["FM"] * m["KM"]
            aim = tim + rim * m["FIM"] * m["KIM"]
            # Fluxes through the faces: Q cin at the inlet, advection alone at the outlet.
            face = np.empty(n + 1)
            face[0] = Q * m["CIN"]
            face[1:n] = Q * 0.5 * (c[:-1] + c[1:]) - tm * D * (c[1:] - c[:-1]) / dx
            face[n] = Q * c[-1]
            kin_m = rm * m["km2"] * ((1 - m["FM"]) * m["KM"] * c - s2)
            kin_im = rim * m["kim2"] * ((1 - m["FIM"]) * m["KIM"] * cim - sim2)
            exchange = a * (c - cim)
            mobile = (-(face[1:] - face[:-1]) / dx - kin_m - exchange - tm * m["LM"] * c
                      - rm * m["LM1"] * m["FM"] * m["KM"] * c)
            immobile = (exchange - kin_im - tim * m["LIM"] * cim
                        - rim * m["LIM1"] * m["FIM"] * m["KIM"] * cim)
            site_m = m["km2"] * ((1 - m["FM"]) * m["KM"] * c - s2) - m["LM2"] * s2
            site_im = m["kim2"] * ((1 - m["FIM"]) * m["KIM"] * cim - sim2) - m["LIM2"] * sim2
            if j > 0:
                p, y = MEMBERS[j - 1], m["y"]
                pc, pcim, ps2, psim2 = (u[index(j - 1, k)] for k in range(4))
                mobile += y * (tm * p["LM"] + rm * p["LM1"] * p["FM"] * p["KM"]) * pc
                immobile += y * (tim * p["LIM"] + rim * p["LIM1"] * p["FIM"] * p["KIM"]) * pcim
                site_m += y * p["LM2"] * ps2
                site_im += y * p["LIM2"] * psim2
            du[index(j, 0)] = mobile / am
            du[index(j, 1)] = immobile / aim
            du[index(j, 2)] = site_m
            du[index(j, 3)] = site_im
        return du

    # Which unknowns each rate depends on: neighbouring cells of the same member, the other phases
    # of the same cell, and the parent's phases in the same cell.
    sparsity = lil_matrix((size, size))
    for j in range(members):
        for k in range(4):
            for i in range(n):
                row = (4 * j + k) * n + i
                for jj in (j - 1, j):
                    if jj < 0:
                        continue
                    for kk in range(4):
                        sparsity[row, (4 * jj + kk) * n + i] = 1
                if k == 0:
                    for ii in (i - 1, i + 1):
                        if 0 <= ii < n:
                            sparsity[row, (4 * j) * n + ii] = 1
    solution = solve_ivp(rates, (0.0, TIME), np.zeros(size), method="BDF", rtol=1e-10,
                         atol=1e-12, jac_sparsity=sparsity.tocsr())
    assert solution.success
    u = solution.y[:, -1]
    centres = (np.arange(n) + 0.5) * dx
    out = {}
    for j in range(members):
        for x in POSITIONS:
            out[(j + 1, x)] = (np.interp(x, centres, u[index(j, 0)]),
                               np.interp(x, centres, u[index(j, 1)]))
    return out


def deck_text():
    g, first, second = SHARED, MEMBERS[0], MEMBERS[1]
    keys = ("KM", "KIM", "FM", "FIM", "km2", "kim2", "LM", "LM1", "LM2", "LIM", "LIM1", "LIM2")
    transport = "\n".join(f"{k} = {g[k]}" for k in ("RHOb", "THETA", "Q", "D", "PHI", "f", "ALFA"))
    transport += "\n" + "\n".join(f"{k} = {first[k]}" for k in keys)
    member = "\n".join(f"{k} = {second[k]}" for k in keys)
    return f"""# a chain of two members
TITLE = "Chain against the method of lines"
[transport]
{transport}
[inflow]
INFLOW_TYPE = 3
THIST = [0.0]
CHIST = [{first["CIN"]}]
[outflow]
OUTFLOW_TYPE = 2
L = {g["L"]}
CL = 0.0
[initial]
CM0 = 0.0
CIM0 = 0.0
SM20 = 0.0
SIM20 = 0.0
[profiles]
X0 = {POSITIONS[0]}
XMAX = {POSITIONS[-1]}
DX = 1.0
TPROF = [{TIME}]
[[member]]
name = "daughter"
yield = {second["y"]}
{member}
"""


@pytest.mark.parametrize("cells", [240])
def test_chain_agrees_with_method_of_lines(tmp_path, cells):
    (tmp_path / "chain.toml").write_text(deck_text())
    run = run_program("--inversion", "accurate", "--csv", "chain.toml", cwd=tmp_path)
    assert run.returncode == 0, run.stderr.decode()
    with open(tmp_path / "chain.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    program = {(int(r["member"]), float(r["position"])): (float(r["Cm"]), float(r["Cim"]))
               for r in rows}
    fine, coarse = lines_solution(cells), lines_solution(cells // 2)
    for key, (cm, cim) in fine.items():
        for value, reference, other in ((program[key][0], cm, coarse[key][0]),
                                        (program[key][1], cim, coarse[key][1])):
            accuracy = abs(reference - other)
            assert abs(value - reference) <= max(accuracy, 1e-9), (key, value, reference, other)
