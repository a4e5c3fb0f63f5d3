"""Joint fits of several experiments: tavo.fit over a list of experiments with shared and tied
values agrees with the stacked least-squares problem solved independently, by
scipy.optimize.least_squares over tavo's forward model."""

import json
import shutil

import numpy as np
import pandas as pd
import pytest
from scipy.optimize import least_squares

import tavo
from conftest import EXAMPLES, run_program

TIMES = np.arange(10.0, 400.0, 10.0)


def _decks():
    """A sorbing solute (mobile-immobile water, kinetic sites) and a tracer in the same column."""
    solute = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    tracer = solute.copy()
    tracer.RHOb = 0.0
    return tracer, solute


def _with(deck, v, D, KM=None, km2=None):
    """`deck` at the free values: v sets Q = v THETA, KIM follows KM and kim2 follows km2."""
    deck = deck.copy()
    deck.Q, deck.D = v * deck.THETA, D
    if KM is not None:
        deck.KM = deck.KIM = KM
        deck.km2 = deck.kim2 = km2
    return deck


def _flux(deck):
    return tavo.concentrations(deck, TIMES, 30.0, method="accurate", flux=True)["Cflux"]


@pytest.fixture(scope="module")
def data():
    tracer, solute = _decks()
    rng = np.random.default_rng(11)
    frames = []
    for deck in (tracer, solute):
        c = _flux(deck) + rng.normal(0.0, 0.005, TIMES.size)
        frames.append(pd.DataFrame({"time": TIMES, "position": 30.0, "concentration": c,
                                    "observe": "flux"}))
    return frames


def test_joint_fit_equals_the_stacked_problem_solved_by_scipy(data):
    tracer, solute = _decks()
    start_tracer = _with(tracer, 0.4, 1.5)
    start_solute = _with(solute, 0.4, 1.5, 0.3, 0.05)
    result = tavo.fit([{"name": "tracer", "deck": start_tracer, "observations": data[0]},
                       {"name": "solute", "deck": start_solute, "observations": data[1],
                        "free": ["KM", "km2"], "tied": ["KIM = KM", "kim2 = km2"]}],
                      shared=["v", "D"], gradient_tolerance=1e-6, profiles=False)
    assert result.converged
    assert result.names == ["v", "D", "solute.KM", "solute.km2"]
    assert [e["name"] for e in result.experiments] == ["tracer", "solute"]
    fitted = result.experiments[1]["deck"]
    assert fitted.KIM == fitted.KM and fitted.kim2 == fitted.km2

    observed = np.concatenate([d["concentration"].to_numpy() for d in data])

    def residuals(x):
        v, D, KM, km2 = x
        return observed - np.concatenate([_flux(_with(tracer, v, D)),
                                          _flux(_with(solute, v, D, KM, km2))])

    independent = least_squares(residuals, [0.4, 1.5, 0.3, 0.05], method="trf",
                                x_scale=[0.5, 1.0, 0.5, 0.1], jac="3-point", ftol=1e-15,
                                xtol=1e-15, gtol=1e-15, bounds=(0, np.inf))
    n, p = observed.size, 4
    J = independent.jac
    s2 = 2 * independent.cost / (n - p)
    std_error = np.sqrt(np.diag(s2 * np.linalg.inv(J.T @ J)))
    # Both stop at the minimum to their tolerances: a few millionths of a standard error apart.
    np.testing.assert_allclose(result.x, independent.x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(result.std_error, std_error, rtol=1e-4)
    assert result.ssq == pytest.approx(2 * independent.cost, rel=1e-9)
    # Per experiment: each one's share of the SSQ.
    assert sum(e["ssq"] for e in result.experiments) == pytest.approx(result.ssq, rel=1e-12)


def test_a_value_shared_by_some_experiments_equals_the_stacked_problem_solved_by_scipy(data):
    # A tracer and two replicate columns: all share v and D, the replicates share KM (KIM
    # follows it), each replicate has its own km2 (kim2 follows it). The second replicate's
    # rate differs from the first's.
    tracer, solute = _decks()
    replicate = _with(solute, solute.Q / solute.THETA, solute.D, solute.KM, 0.2)
    rng = np.random.default_rng(12)
    second = _flux(replicate) + rng.normal(0.0, 0.005, TIMES.size)
    frames = [data[0], data[1], pd.DataFrame({"time": TIMES, "position": 30.0,
                                             "concentration": second, "observe": "flux"})]
    columns = [{"name": name, "deck": _with(solute, 0.4, 1.5, 0.3, 0.05), "observations": frame,
                "free": ["km2"], "tied": ["KIM = KM", "kim2 = km2"]}
               for name, frame in (("column-1", frames[1]), ("column-2", frames[2]))]
    result = tavo.fit([{"name": "tracer", "deck": _with(tracer, 0.4, 1.5),
                        "observations": frames[0]}, *columns],
                      shared=["v", "D", {"value": "KM", "experiments": ["column-1", "column-2"]}],
                      gradient_tolerance=1e-6, profiles=False)
    assert result.converged
    assert result.names == ["v", "D", "KM", "column-1.km2", "column-2.km2"]
    assert result.shared_by["KM"] == ["column-1", "column-2"]
    assert result.shared_by["v"] == ["tracer", "column-1", "column-2"]
    assert result.shared_by["column-2.km2"] == ["column-2"]

    observed = np.concatenate([f["concentration"].to_numpy() for f in frames])

    def residuals(x):
        v, D, KM, km2_1, km2_2 = x
        return observed - np.concatenate([_flux(_with(tracer, v, D)),
                                          _flux(_with(solute, v, D, KM, km2_1)),
                                          _flux(_with(solute, v, D, KM, km2_2))])

    independent = least_squares(residuals, [0.4, 1.5, 0.3, 0.05, 0.05], method="trf",
                                x_scale=[0.5, 1.0, 0.5, 0.1, 0.1], jac="3-point", ftol=1e-15,
                                xtol=1e-15, gtol=1e-15, bounds=(0, np.inf))
    n, p = observed.size, 5
    J = independent.jac
    s2 = 2 * independent.cost / (n - p)
    std_error = np.sqrt(np.diag(s2 * np.linalg.inv(J.T @ J)))
    np.testing.assert_allclose(result.x, independent.x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(result.std_error, std_error, rtol=1e-4)
    assert result.ssq == pytest.approx(2 * independent.cost, rel=1e-9)


def test_bad_joint_input_names_the_experiment(data):
    tracer, solute = _decks()
    with pytest.raises(tavo.RunError, match="a tie between values of different kinds"):
        tavo.fit([(tracer, data[0], ["D"]),
                  {"deck": solute, "observations": data[1], "tied": ["KIM = D"]}])
    with pytest.raises(tavo.RunError, match="experiment 1: GAMMA is not a value of this deck"):
        tavo.fit([(tracer, data[0], []), (solute, data[1], [])], shared=["GAMMA"])


def test_a_batch_fits_every_good_job_here_and_on_a_cluster(data):
    # Two good jobs and one whose free name is not a deck value: the bad one is reported, the
    # others give the numbers of single fits, on this machine's cores and on a Dask cluster.
    tracer, _ = _decks()
    start = _with(tracer, 0.4, 1.5)
    jobs = [dict(deck=start, observations=data[0], free=["v", "D"], starts=2, profiles=False),
            dict(deck=start, observations=data[0], free=["GAMMA"], profiles=False),
            dict(deck=start, observations=data[0], free="v,P", starts=2, profiles=False)]
    single = tavo.fit(**dict(jobs[0], threads=1))
    table, results = tavo.fit_batch(jobs)
    assert list(table["status"]) == ["converged", "failed", "converged"]
    assert "GAMMA is not a value of this deck" in table["problem"][1]
    assert isinstance(results[1], tavo.RunError)
    np.testing.assert_array_equal(results[0].x, single.x)
    assert table["v"][0] == single.x[0]
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        there, _ = tavo.fit_batch(jobs, client=client)
    pd.testing.assert_frame_equal(there, table)


def test_a_plan_built_in_python_is_the_plan_file_and_fits_as_the_command_line(tmp_path,
                                                                              monkeypatch):
    # The sand column's curve twice, the second deck with another water content: v shared by
    # both, D shared or each experiment's own, in two candidate models. A deck and a table given
    # as objects are written beside the plan.
    sand = EXAMPLES / "sand_column"
    shutil.copy(sand / "sand_column.inp", tmp_path / "sand.inp")
    monkeypatch.chdir(tmp_path)
    observations = pd.read_csv(sand / "sand-column-step-11cm.csv")
    plan = tavo.Plan(shared=["v"])
    plan.add_experiment("first", "sand.inp", observations)
    plan.add_experiment("second", tavo.read_deck("sand.inp").copy(THETA=0.5),
                        observations)
    plan.add_model("one D", shared=[{"value": "D=0.01:10", "experiments": ["first", "second"]}])
    plan.add_model("own D", free={"first": ["D"], "second": ["D"]})
    plan.write("study.toml")
    assert plan.experiments[1].deck == "study.second.inp"
    read = tavo.Plan.read("study.toml")
    assert read == plan
    assert read.to_toml() == (tmp_path / "study.toml").read_text()

    program = run_program("fit", "study.toml", cwd=tmp_path)
    assert program.returncode == 0, program.stderr
    summary = json.loads((tmp_path / "study.fit.json").read_text())
    results = tavo.fit(read)
    assert results.best == summary["ranking"][0]["model"]
    assert list(results.ranking.index) == [r["model"] for r in summary["ranking"]]
    assert list(results.ranking["evidence_ratio"]) == [r["evidence_ratio"]
                                                       for r in summary["ranking"]]
    for model, fit in results.fits.items():
        expected = summary["models"][model]
        assert fit.names == expected["order"]
        assert list(fit.x) == [expected["parameters"][n]["value"] for n in fit.names]
        assert list(fit.std_error) == [expected["parameters"][n]["std_error"] for n in fit.names]
        assert fit.ssq == expected["ssq"]
        assert [e["ssq"] for e in fit.experiments] == [e["ssq"] for e in expected["experiments"]]
    assert results["one D"].shared_by["D"] == ["first", "second"]
    # A bad line of the file is named as the command line names it.
    (tmp_path / "bad.toml").write_text((tmp_path / "study.toml").read_text().replace(
        '["first", "second"]', '["first", "third"]'))
    with pytest.raises(tavo.RunError) as raised:
        tavo.Plan.read("bad.toml")
    assert str(raised.value) == run_program("fit", "bad.toml", cwd=tmp_path).stderr.decode().strip()


@pytest.mark.parametrize("missing", ["deck", "data"])
def test_a_plans_missing_file_is_named_at_the_plans_line_as_the_command_line_names_it(
        tmp_path, monkeypatch, missing):
    sand = EXAMPLES / "sand_column"
    shutil.copy(sand / "sand_column.inp", tmp_path / "sand.inp")
    shutil.copy(sand / "sand-column-step-11cm.csv", tmp_path / "sand.csv")
    monkeypatch.chdir(tmp_path)
    files = {"deck": "sand.inp", "data": "sand.csv"}
    files[missing] = "sub/missing.file"
    (tmp_path / "plan.toml").write_text(
        f'shared = ["v", "D"]\n\n[[experiment]]\nname = "sand"\ndeck = "{files["deck"]}"\n'
        f'data = "{files["data"]}"\n')
    program = run_program("fit", "plan.toml", cwd=tmp_path)
    assert program.returncode == 4
    expected = program.stderr.decode().strip()
    line = 5 if missing == "deck" else 6
    assert expected.startswith(f"tavo: plan.toml, line {line}: cannot open:"), expected
    assert expected.endswith("(sub/missing.file)"), expected
    with pytest.raises(tavo.RunError) as raised:
        tavo.fit(tavo.Plan.read("plan.toml"))
    assert str(raised.value) == expected
