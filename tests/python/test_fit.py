"""Fits from Python: the numbers of `tavo fit`, observations from tables or files, the command
line's diagnostics, and the fit's plot."""

import json
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import tavo
from conftest import EXAMPLES, run_program

SAND = EXAMPLES / "sand_column"


@pytest.fixture
def sand(tmp_path):
    for name in ("sand_column.inp", "sand-column-step-11cm.csv"):
        shutil.copy(SAND / name, tmp_path)
    return tmp_path


def test_fit_gives_the_numbers_of_the_command_line(sand, monkeypatch):
    program = run_program("fit", "sand_column.inp", "--data", "sand-column-step-11cm.csv",
                          "--free", "Q,D=0.01:1", cwd=sand)
    assert program.returncode == 0, program.stderr
    summary = json.loads((sand / "sand_column.fit.json").read_text())
    monkeypatch.chdir(sand)
    from_file = tavo.fit("sand_column.inp", "sand-column-step-11cm.csv", "Q,D=0.01:1")
    from_frame = tavo.fit(tavo.read_deck("sand_column.inp"),
                          pd.read_csv("sand-column-step-11cm.csv"), ["Q", "D"],
                          bounds={"D": (0.01, 1)})
    for result in (from_file, from_frame):
        assert result.converged and result.names == ["Q", "D"]
        for i, name in enumerate(result.names):
            assert result.x[i] == summary["parameters"][name]["value"]
            assert result.std_error[i] == summary["parameters"][name]["std_error"]
            assert list(result.ci95[i]) == summary["parameters"][name]["ci95"]
        assert (result.ssq, result.n, result.p) == (summary["ssq"], summary["n"], summary["p"])
        np.testing.assert_array_equal(result.residuals,
                                      result.observations.concentration - result.fitted)
    fitted = tavo.read_deck("sand_column.fitted.inp")
    assert fitted.values() == from_file.deck.values()


def test_field_groups_sigma_and_criteria_match_the_command_line(sand, monkeypatch):
    # A sigma column is the weight 1/sigma^2; v and P are fitted as the command line fits them,
    # with the same criteria and the deck values they set among the derived values.
    frame = pd.read_csv(sand / "sand-column-step-11cm.csv")
    frame["sigma"] = 0.01 + 0.02 * frame["concentration"]
    frame.to_csv(sand / "sigma.csv", index=False)
    program = run_program("fit", "sand_column.inp", "--data", "sigma.csv", "--free", "v,P",
                          cwd=sand)
    assert program.returncode == 0, program.stderr
    summary = json.loads((sand / "sand_column.fit.json").read_text())
    monkeypatch.chdir(sand)
    by_sigma = tavo.fit("sand_column.inp", frame, ["v", "P"])
    by_weight = tavo.fit("sand_column.inp", frame.drop(columns="sigma").assign(
        weight=1 / frame["sigma"] ** 2), "v,P")
    assert by_sigma.weights_used == summary["weights"] == "1/sigma^2 from the data's sigma column"
    assert by_weight.weights_used == "the data's weight column"
    np.testing.assert_allclose(by_sigma.x, by_weight.x, rtol=1e-12)
    assert list(by_sigma.x) == [summary["parameters"][n]["value"] for n in ("v", "P")]
    assert by_sigma.aic == summary["information"]["aic"]
    assert by_sigma.aicc == summary["information"]["aicc"]
    assert by_sigma.bic == summary["information"]["bic"]
    assert by_sigma.derived["D"][0] == summary["derived_estimates"]["D"]["value"]
    relative = tavo.fit("sand_column.inp", frame.drop(columns="sigma"), "v,P",
                        errors="relative:0.05", balance="curve")
    np.testing.assert_allclose(relative.weights,
                               1 / np.maximum(frame["concentration"], 0.05) ** 2)
    assert relative.weights_used.startswith("relative errors")


@pytest.mark.parametrize("case", ["unknown free name", "bad data row", "too few rows"])
def test_input_problems_carry_the_command_line_diagnostic(sand, monkeypatch, case):
    free, data = "Q,D=0.01:1", "sand-column-step-11cm.csv"
    rows = (sand / data).read_text().splitlines()
    if case == "unknown free name":
        free = "Q,DD"
    elif case == "bad data row":
        rows[4] = "3.18,11.0,0.0013x"
    else:
        rows = rows[:2]
    (sand / data).write_text("\n".join(rows) + "\n")
    program = run_program("fit", "sand_column.inp", "--data", data, "--free", free, cwd=sand)
    assert program.returncode == 4
    diagnostic = program.stderr.decode().strip()
    monkeypatch.chdir(sand)
    with pytest.raises(tavo.RunError) as raised:
        tavo.fit("sand_column.inp", data, free)
    # The command line names the list by its option, --free; Python by its argument, free.
    assert str(raised.value) == diagnostic.replace("tavo: --free:", "tavo: free:")


@pytest.mark.parametrize("column,value", [
    ("time", "nan"), ("position", "inf"), ("concentration", "nan"), ("weight", "-inf"),
    ("weight", "-2"), ("observe", "outlet"), ("position", "40")])
def test_bad_observations_get_the_command_lines_diagnostic(sand, monkeypatch, column, value):
    # The same check and words whether the rows come from a file or from a table in Python; a
    # NaN time once made the fit spin for minutes.
    frame = pd.read_csv(sand / "sand-column-step-11cm.csv")
    frame["weight"] = 1.0
    frame["observe"] = "mobile"
    frame[column] = frame[column].astype(object)
    frame.loc[3, column] = value
    frame.to_csv(sand / "bad.csv", index=False)
    deck = (sand / "sand_column.inp").read_text().replace("1          OUTFLOW_TYPE",
                                                          "2          OUTFLOW_TYPE")
    (sand / "finite.inp").write_text(deck)
    program = run_program("fit", "finite.inp", "--data", "bad.csv", "--free", "Q,D", cwd=sand)
    assert program.returncode == 4
    diagnostic = program.stderr.decode().strip().splitlines()[-1]
    assert "bad.csv, line 5:" in diagnostic
    table = {name: (frame[name].astype(float) if name != "observe" else frame[name])
             for name in frame.columns}
    monkeypatch.chdir(sand)
    with pytest.raises(tavo.RunError) as raised:
        tavo.fit("finite.inp", table, "Q,D")
    assert str(raised.value) == diagnostic.replace("bad.csv", "data")


def test_profile_intervals_and_derived_errors_match_the_files(sand, monkeypatch):
    program = run_program("fit", "sand_column.inp", "--data", "sand-column-step-11cm.csv",
                          "--free", "Q,D", cwd=sand)
    assert program.returncode == 0, program.stderr
    assert program.stderr == b""  # nothing from the solver library
    summary = json.loads((sand / "sand_column.fit.json").read_text())
    monkeypatch.chdir(sand)
    result = tavo.fit("sand_column.inp", "sand-column-step-11cm.csv", "Q,D")
    for i, name in enumerate(result.names):
        low, high = summary["parameters"][name]["profile_ci95"]
        assert list(result.profile_ci95[i]) == [low, high]
        # Profile and linear intervals nearly agree for this nearly linear problem.
        assert low < result.x[i] < high
        assert abs(low - result.ci95[i, 0]) < 0.05 * (high - low)
    assert result.derived["P"][1] == summary["derived_estimates"]["P"]["std_error"]
    assert summary["starts_at_best"] >= 1 and len(summary["starts"]) == tavo._core.default_starts(2)


@pytest.fixture(scope="module")
def noisy_fit():
    # Synthetic breakthrough data of the sand column at two depths, with noise, so that the
    # confidence band is wide enough to see.
    deck = tavo.read_deck(SAND / "sand_column.inp")
    truth = deck.copy(Q=2.45, D=0.15)
    random = np.random.default_rng(3)
    times = np.linspace(1.0, 9.0, 25)
    frames = []
    for x in (6.0, 11.0):
        c = tavo.concentrations(truth, times, x).Cm + random.normal(0, 0.03, times.size)
        frames.append(pd.DataFrame({"time": times, "position": x, "concentration": c}))
    return tavo.fit(deck, pd.concat(frames), {"Q": (0.5, 5), "D": (0.01, 1)}, starts=3)


def test_plot_of_a_fit_shows_curves_band_and_residuals(noisy_fit):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    fig = tavo.plot.fit(noisy_fit)
    top, bottom = fig.axes
    assert bottom.get_xlabel() == "time" and bottom.get_ylabel() == "residual"
    assert len(top.collections) == 2  # one band per depth
    residuals = [line for line in bottom.get_lines() if line.get_marker() == "o"]
    assert sum(len(line.get_xdata()) for line in residuals) == noisy_fit.n
    labels = [t.get_text() for t in top.get_legend().get_texts()]
    assert labels[:2] == ["depth 6", "depth 11"] and labels[2] == "fitted"
    assert labels[3].startswith("95 % confidence band")


def test_plot_command_draws_the_files_of_a_fit(sand):
    assert run_program("fit", "sand_column.inp", "--data", "sand-column-step-11cm.csv",
                       "--free", "Q,D=0.01:1", cwd=sand).returncode == 0
    # Any of the fit's result files names the fit.
    for name in ("sand_column.fit.csv", "sand_column.fit.json", "sand_column.fit.txt"):
        (sand / "sand_column.fit.png").unlink(missing_ok=True)
        done = subprocess.run([sys.executable, "-m", "tavo", "plot", name],
                              cwd=sand, capture_output=True, check=False)
        assert done.returncode == 0, done.stderr
        assert (sand / "sand_column.fit.png").read_bytes().startswith(b"\x89PNG")
