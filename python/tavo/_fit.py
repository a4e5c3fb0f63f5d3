"""Fits of deck values to measured concentrations, as ``tavo fit`` makes them."""

import math
import os
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import _core
from ._arguments import thread_count, whole_number
from ._deck import Deck, as_deck

# What an observation measures, as the fit's data files name it.
OBSERVED = ("mobile", "immobile", "flux")
_OBSERVED_ALIASES = {"mobile": 0, "cm": 0, "immobile": 1, "cim": 1, "flux": 2, "cflux": 2}


@dataclass(frozen=True)
class Observations:
    """Measured concentrations: one entry per observation, in the order given."""

    time: np.ndarray
    position: np.ndarray
    concentration: np.ndarray
    weight: np.ndarray
    observe: np.ndarray  # "mobile", "immobile" or "flux"
    source: str = "data"  # the file read, or "data"
    sigma: Optional[np.ndarray] = None  # standard deviations given (weight 1/sigma^2), or None
    # The decay chain's member observed, as the observe field named it before its dot
    # ("ammonium" of "ammonium.flux", "member2" of "member2.Cm"); "" for the deck's own solute.
    member: Optional[np.ndarray] = None

    def __post_init__(self):
        # An observe field that names a member ("ammonium.flux", as a fit's table writes it back)
        # is kept apart: the member here, the concentration in observe.
        members = [""] * len(self.observe) if self.member is None else \
            [str(m) for m in self.member]
        kinds = []
        for k, value in enumerate(self.observe):
            value = str(value)
            if "." in value:
                member, _, value = value.rpartition(".")
                members[k] = member.strip()
            key = value.strip().lower()
            kinds.append(OBSERVED[_OBSERVED_ALIASES[key]] if key in _OBSERVED_ALIASES else value)
        object.__setattr__(self, "observe", np.array(kinds, dtype=object))
        object.__setattr__(self, "member", np.array(members, dtype=object))

    def __len__(self):
        return len(self.time)

    def fields(self):
        """Each observation's observe field as the fit reads and writes it: "flux",
        "ammonium.flux"."""
        return [f"{m}.{k}" if m else str(k) for m, k in zip(self.member, self.observe)]


def member_indices(observations, deck):
    """The index in ``deck.members`` of each observation's member, 0 for the deck's own solute:
    a member's name, or memberN counted from 1, as the fit reads them."""
    names = deck.members
    indices = []
    for member in observations.member:
        if not member:
            indices.append(0)
        elif member in names[1:]:
            indices.append(names.index(member, 1))
        elif member.startswith("member") and member[6:].isdigit() and \
                1 <= int(member[6:]) <= len(names) and member[6] != "0":
            indices.append(int(member[6:]) - 1)
        else:
            raise ValueError(f"the observations name {member!r}, which is no member of the "
                             "deck's chain (" + ", ".join(names) + ")")
    return np.array(indices, dtype=int)


def _column(table, name, required=True):
    for key in table.keys():
        if str(key).lower() == name:
            return table[key]
    if required:
        raise ValueError(f"the observations have no {name!r} column (time, position and "
                         "concentration are needed; weight and observe may be given)")
    return None


def observations_read(columns, path):
    """Observations from the columns tavo._core gives for the file at ``path``."""
    t, x, c, w, observe, sigma, member = columns
    return Observations(t, x, c, w, np.array([OBSERVED[k] for k in observe]), path,
                        sigma if np.any(sigma > 0) else None, np.array(member, dtype=object))


def observations_from(data):
    """Observations from a pandas DataFrame, a dict of arrays or a CSV file.

    Columns are matched without regard to case: ``time``, ``position``, ``concentration`` and
    optionally ``weight`` (1 by default; 0 leaves a row out) or ``sigma`` (a standard deviation;
    the weight is 1/sigma^2) and ``observe`` (``mobile`` by
    default, ``immobile`` or ``flux``; also Cm, Cim, Cflux; a chain member's before a dot:
    ``ammonium.flux``, ``member2.Cm``, which the result keeps in ``member``). A file path is read
    as ``tavo fit --data`` reads it, with its diagnostics.
    """
    if isinstance(data, Observations):
        return data
    if isinstance(data, (str, bytes, os.PathLike)):
        path = os.fsdecode(os.fspath(data))
        return observations_read(_core.read_observations_file(path), path)
    t = np.asarray(_column(data, "time"), dtype=float)
    x = np.broadcast_to(np.asarray(_column(data, "position"), dtype=float), t.shape)
    c = np.asarray(_column(data, "concentration"), dtype=float)
    w = _column(data, "weight", required=False)
    sigma = _column(data, "sigma", required=False)
    if sigma is not None:
        if w is not None:
            raise ValueError("the observations have both a weight and a sigma column: a row's "
                             "weight is 1/sigma^2, give one of them")
        sigma = np.broadcast_to(np.asarray(sigma, dtype=float), t.shape)
        if not np.all(np.isfinite(sigma) & (sigma > 0)):
            raise ValueError("every sigma must be a standard deviation (a positive finite number)")
        w = 1.0 / sigma**2
    w = np.ones_like(t) if w is None else np.broadcast_to(np.asarray(w, dtype=float), t.shape)
    observe = _column(data, "observe", required=False)
    if observe is None:
        observe = ["mobile"] * len(t)
    elif isinstance(observe, str):
        observe = [observe] * len(t)
    # Unknown values are kept as given: the fit refuses them as the command line does.
    kinds = ["mobile" if value is None or (isinstance(value, float) and math.isnan(value))
             else str(value).strip() for value in observe]
    return Observations(t, np.array(x), c, np.array(w), np.array(kinds),
                        sigma=None if sigma is None else np.array(sigma))


def _free_parameters(free, bounds):
    """(name, lower, upper) for each free parameter, in order."""
    if isinstance(free, str):
        listed = [tuple(p) for p in _core.parse_free_list(free)]
    elif isinstance(free, dict):
        listed = []
        for name, limits in free.items():
            low, high = (None, None) if limits is None else limits
            listed.append((name, low, high))
    else:
        listed = [(name, None, None) for name in free]
    bounds = bounds or {}
    unknown = set(bounds) - {name for name, _, _ in listed}
    if unknown:
        raise ValueError("bounds for parameters that are not free: " + ", ".join(sorted(unknown)))
    result = []
    for name, low, high in listed:
        if name in bounds:
            low, high = bounds[name]
        result.append((str(name), -math.inf if low is None else float(low),
                       math.inf if high is None else float(high)))
    return result


@dataclass(frozen=True)
class FitResult:
    """The outcome of tavo.fit, with the fields ``tavo fit`` writes to its result files.

    ``names``, ``x`` (the estimates), ``initial`` (where the best start began), ``lower``,
    ``upper`` (the physical range narrowed by the given bounds), ``std_error``, ``ci95`` (rows
    low, high: linear 95 % intervals from the t distribution with n - p degrees of freedom) and
    ``profile_ci95`` (rows low, high: profile-likelihood 95 % intervals, NaN for a side the data
    do not bound; ``profiled`` False when they were not asked for; each spans the profiles from
    the ``profile_minima`` separate minima the starts found below the level) are per free
    parameter;
    ``std_error`` and ``ci95`` are NaN for a parameter the
    data do not determine (``determined`` False). ``digits`` are the significant digits the
    starts that reached the best fit agree to. ``correlation`` is p x p (NaN where
    undetermined). ``derived`` maps R, P, BETA1, OMEGA, v and vm (the pore-water velocities) to
    (value, standard error by the delta method or None). ``fitted`` and ``residuals`` (observed
    - fitted) are per observation. ``deck`` is the deck with the estimates in place.
    ``success`` is ``converged``. ``aic``, ``aicc`` (None when n <= k + 1) and ``bic`` are the
    information criteria with k = p + 1 (the variance counts); ``weights`` are the weights the
    error model gave each observation and ``weights_used`` says which model that was.
    A free group (``v``, ``R``, ``BETA``, ...) has the deck values it set in ``derived``.
    """

    names: list
    x: np.ndarray
    initial: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    std_error: np.ndarray
    ci95: np.ndarray
    profile_ci95: np.ndarray
    profiled: np.ndarray
    digits: np.ndarray
    determined: np.ndarray
    at_bound: np.ndarray
    correlation: np.ndarray
    ssq: float
    rmse: float
    r2: Optional[float]
    n: int
    p: int
    dof: int
    t_quantile: Optional[float]
    converged: bool
    singular: bool
    iterations: int
    termination: str
    starts_at_best: int
    starts_failed: int
    profile_minima: int
    gradient: float
    starts: list
    fitted: np.ndarray
    residuals: np.ndarray
    observations: Observations
    deck: Deck
    groups: dict = field(default_factory=dict)
    derived: dict = field(default_factory=dict)
    aic: float = math.nan
    aicc: Optional[float] = None
    bic: float = math.nan
    weights: Optional[np.ndarray] = None
    weights_used: str = ""
    experiments: list = field(default_factory=list)
    shared_by: dict = field(default_factory=dict)

    @property
    def success(self):
        return self.converged

    @property
    def estimates(self):
        """The estimates by name."""
        return dict(zip(self.names, self.x.tolist()))

    @property
    def covariance(self):
        """Covariance of the estimates, from the standard errors and correlations (NaN where a
        parameter is not determined)."""
        return self.correlation * np.outer(self.std_error, self.std_error)

    def table(self):
        """The estimates as a pandas DataFrame, one row per free parameter."""
        import pandas as pd

        return pd.DataFrame({"estimate": self.x, "std_error": self.std_error,
                             "ci95_low": self.ci95[:, 0], "ci95_high": self.ci95[:, 1],
                             "profile_low": self.profile_ci95[:, 0],
                             "profile_high": self.profile_ci95[:, 1],
                             "initial": self.initial, "determined": self.determined},
                            index=pd.Index(self.names, name="parameter"))

    def observations_table(self):
        """Each observation with its fitted value and residual, as a pandas DataFrame (the
        columns of STEM.fit.csv). A deck with a decay chain adds a column ``member``, the
        member's name as ``deck.members`` gives it, and ``observe`` keeps the concentration."""
        import pandas as pd

        data = self.observations
        columns = {"time": data.time, "position": data.position}
        if len(self.deck.members) > 1:
            names = np.array(self.deck.members, dtype=object)
            columns["member"] = names[member_indices(data, self.deck)]
        columns.update({"observe": data.observe, "concentration": data.concentration,
                        "weight": data.weight, "fitted": self.fitted,
                        "residual": self.residuals})
        return pd.DataFrame(columns)

    def correlation_table(self):
        """The correlations of the estimates as a pandas DataFrame labelled by parameter."""
        import pandas as pd

        return pd.DataFrame(self.correlation, index=pd.Index(self.names, name="parameter"),
                            columns=self.names)

    def __repr__(self):
        lines = [f"tavo.FitResult: {'converged' if self.converged else 'not converged'} "
                 f"({self.termination}), SSQ {self.ssq:.6g}, RMSE {self.rmse:.6g}, n {self.n}, "
                 f"p {self.p}"]
        for i, name in enumerate(self.names):
            low, high = (("open" if math.isnan(v) else f"{v:.6g}") if self.profiled[i] else "-"
                         for v in self.profile_ci95[i])
            lines.append(f"  {name:8s} {self.x[i]:.{int(self.digits[i])}g} "
                         f"+- {self.std_error[i]:.4g}  profile [{low}, {high}]")
        return "\n".join(lines)


def _nan(value):
    return math.nan if value is None else value


def _items(value):
    """A plan's list: a list of strings, or one string of comma-separated free values."""
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    return [str(v) for v in value]


def _joint_plan(experiments, shared, tied):
    """The plan of tavo.fit's list of experiments: see ``fit``."""
    from ._plan import Plan

    plan = Plan(shared=shared or [])
    for k, item in enumerate(experiments):
        if isinstance(item, (tuple, list)):
            item = dict(zip(("deck", "observations", "free"), item))
        item = dict(item)
        name = str(item.get("name", f"experiment {k + 1}"))
        ties = tied.get(name, []) if isinstance(tied, dict) else tied
        plan.add_experiment(name, as_deck(item["deck"]),
                            observations_from(item.get("observations", item.get("data"))),
                            free=_items(item.get("free")),
                            tie=_items(item.get("tied", [])) + _items(ties),
                            set=_items(item.get("set")))
    return plan


def _fit_plan(plan, options, errors, balance):
    """tavo.fit of a plan: its one fit, or the fits of its models ranked (PlanResults)."""
    import pandas as pd

    from ._plan import PlanResults, plan_inputs

    decks, data = plan_inputs(plan)
    options = dict(options, errors="" if errors is None else str(errors),
                   balance="" if balance is None else str(balance))
    raw = _core.fit_plan(plan._core_plan(), [d._record for d in decks],
                         [columns[:7] for columns in data], **options)
    rows = [columns[7] for columns in data]
    observed = Observations(*(np.concatenate([getattr(r, key) for r in rows])
                              for key in ("time", "position", "concentration", "weight")),
                            np.concatenate([np.asarray(r.observe) for r in rows]), "data",
                            member=np.concatenate([np.asarray(r.member) for r in rows]))
    fits = [_result(fit, observed, decks[0]) for fit in raw["fits"]]
    if len(fits) == 1:
        return fits[0]
    names = raw["names"]
    criterion = raw["criterion"]
    ranking = pd.DataFrame(
        [{"model": r["model"], "rank": r["rank"], "k": fits[names.index(r["model"])].p + 1,
          "ssq": fits[names.index(r["model"])].ssq,
          criterion.lower(): getattr(fits[names.index(r["model"])], criterion.lower()),
          "delta": r["delta"], "weight": r["weight"], "evidence_ratio": r["evidence_ratio"]}
         for r in raw["ranking"]]).set_index("model")
    return PlanResults(dict(zip(names, fits)), ranking, criterion, names[raw["best"]])


def fit(deck, observations=None, free=None, bounds=None, starts=None, seed=1,
        max_iterations=200, gradient_tolerance=1e-5, function_tolerance=1e-12,
        parameter_tolerance=1e-10, profiles=True, threads=None, errors=None, balance=None,
        shared=None, tied=None):
    """Fits deck values to measured concentrations, as ``tavo fit`` does.

    ``deck`` (a tavo.Deck or a deck path) gives the model and the starting values.
    ``observations`` is a pandas DataFrame, a dict of arrays or a CSV file with columns time,
    position, concentration and optionally weight and observe (see ``observations_from``).
    ``free`` names the parameters to fit by their deck names: a list (``["Q", "D"]``), a dict
    of (low, high) bounds (``{"D": (0.01, 1), "Q": None}``) or the command line's list
    (``"Q,D=0.01:1"``); ``bounds`` adds bounds by name. Every value stays in its physical range
    (fractions in [0, 1], rates >= 0, ...), which the bounds narrow. ``starts`` (by default 8,
    and 8 more for each free value beyond four, up to 32) counts the deck's values and starts
    drawn from ``seed`` over the whole range of a fraction and within a decade of the deck's
    value for other values.

    Weighted least squares by Levenberg-Marquardt with the fit's accurate forward model. A start
    has converged when the cosine between the residuals and each parameter's derivatives is at
    most ``gradient_tolerance``; ``function_tolerance`` and ``parameter_tolerance`` stop the
    solver. ``profiles`` computes the profile-likelihood intervals.

    ``free`` may also name the field's groups, set through one deck value with the others held
    (``v`` through Q, ``R`` through KM and KIM, ``BETA``, ``OMEGA`` through ALFA, ``P`` through D,
    ...; ``"BETA@f"`` chooses the deck value), as ``tavo fit --free`` does. ``errors="relative"``
    or ``"relative:FLOOR"`` weighs each observation by 1/max(|c|, FLOOR)^2 instead of the data's
    weights; ``balance="curve"`` gives each curve (position and kind) the same total weight.

    Several experiments are fitted together when ``deck`` is a list of them, as ``tavo fit
    PLAN.toml`` fits a plan: each a dict with ``deck``, ``observations`` (or ``data``),
    optionally ``name``, ``free`` (its own values, named ``NAME.VALUE`` in the result),
    ``tied`` (``["KIM = KM"]``: KIM follows KM, free or held) and ``set`` (``["PHI = 1"]``), or a
    tuple (deck, observations, free). ``shared`` lists the values every experiment shares
    (``["v", "D=0.01:10"]``), or, as a dict, a value some of them share
    (``{"value": "KM", "experiments": ["column-1", "column-2"]}``, with ``"name"`` to tell it
    from another subset's KM); ``tied`` adds ties to every experiment (a list) or by name (a
    dict). The result's ``experiments`` give each one's name, n, SSQ, fitted deck, groups and
    derived values; ``shared_by`` names the experiments whose values each parameter sets;
    ``fitted`` and ``residuals`` run over the experiments in turn.

    A tavo.Plan in place of ``deck`` is fitted as ``tavo fit PLAN.toml`` fits the plan's file,
    to the same numbers: its one fit, or, when it lists candidate models, a tavo.PlanResults
    with each model's fit and their ranking. ``errors`` and ``balance`` given here replace the
    plan's.

    Returns a FitResult; a fit
    that does not converge is returned with ``converged`` False. Raises
    tavo.RunError with the command line's diagnostic for a problem of the input (the deck, the
    data or the free list), and gives a tavo.DeckWarning for each deck value out of its range.
    """
    options = dict(starts=None if starts is None else whole_number("starts", starts, 1, 100_000),
                   seed=whole_number("seed", seed, 0, 2**64 - 1),
                   max_iterations=whole_number("max_iterations", max_iterations, 1, 2**31 - 1),
                   gradient_tolerance=float(gradient_tolerance),
                   function_tolerance=float(function_tolerance),
                   parameter_tolerance=float(parameter_tolerance), profiles=bool(profiles),
                   threads=thread_count(threads), errors="" if errors is None else str(errors),
                   balance="none" if balance is None else str(balance))
    from ._plan import Plan

    if isinstance(deck, Plan):
        return _fit_plan(deck, options, errors, balance)
    if isinstance(deck, (list, tuple)):
        return _fit_plan(_joint_plan(deck, shared, tied or []), options, errors, balance)
    deck = as_deck(deck)
    data = observations_from(observations)
    kinds = data.fields()
    raw = _core.fit(deck._record, np.ascontiguousarray(data.time, dtype=float),
                    np.ascontiguousarray(data.position, dtype=float),
                    np.ascontiguousarray(data.concentration, dtype=float),
                    np.ascontiguousarray(data.weight, dtype=float), kinds, data.source,
                    _free_parameters(free, bounds),
                    sigma=[] if data.sigma is None else [float(v) for v in data.sigma],
                    **options)
    return _result(raw, data, deck)


def _result(raw, data, deck):
    parameters = raw["parameters"]
    p = len(parameters)

    def column(key):
        return np.array([_nan(q[key]) for q in parameters], dtype=float)

    return FitResult(
        names=[q["name"] for q in parameters],
        x=column("value"),
        initial=column("initial"),
        lower=column("lower"),
        upper=column("upper"),
        std_error=column("std_error"),
        ci95=np.column_stack([column("ci_low"), column("ci_high")]).reshape(p, 2),
        profile_ci95=np.column_stack([column("profile_low"),
                                      column("profile_high")]).reshape(p, 2),
        profiled=np.array([q["profiled"] for q in parameters], dtype=bool),
        digits=np.array([q["digits"] for q in parameters], dtype=int),
        determined=np.array([q["determined"] for q in parameters], dtype=bool),
        at_bound=np.array([q["at_bound"] for q in parameters], dtype=bool),
        correlation=np.array([_nan(c) for c in raw["correlation"]], dtype=float).reshape(p, p),
        # ssq, rmse, r2, n, p, dof, converged, ...: the summary fields as the result files name them
        **{name: raw[name] for name in _core.FIT_SUMMARY_FIELDS},
        starts=list(raw["starts"]),
        fitted=raw["fitted"],
        residuals=raw["residuals"],
        observations=data,
        deck=Deck(raw["deck"], units=deck.units),
        groups=dict(raw["groups"]),
        derived={name: tuple(v) for name, v in raw["derived"].items()},
        aic=raw["information"]["aic"],
        aicc=raw["information"]["aicc"],
        bic=raw["information"]["bic"],
        weights=raw["weights"],
        weights_used=raw["weights_used"],
        experiments=[dict(e, deck=Deck(e["deck"], units=deck.units))
                     for e in raw.get("experiments", [])],
        shared_by={q["name"]: list(q["experiments"]) for q in parameters if q["experiments"]},
    )


def _fit_job(job):
    """One fit of a batch: the FitResult, or the RunError of bad input (as a value, so that one
    bad job does not stop the others)."""
    try:
        return fit(**job)
    except _core.RunError as error:
        return error


def fit_batch(jobs, client=None, threads=None):
    """Fits many jobs at once: each a dict of ``tavo.fit``'s arguments (``deck``,
    ``observations``, ``free``, ... or a list of experiments with ``shared``).

    Without a client the jobs share this machine's cores, one fit per core (``threads`` limits
    them); with a ``dask.distributed`` client each job is a task on the cluster. Returns
    ``(table, results)``: a pandas DataFrame with one row per job (``status``: converged, not
    converged or failed; ``n``, ``p``, ``ssq``, ``aicc``, the estimates by name, and the
    diagnostic of a job that failed) and the list of FitResults, the RunError in place of a job
    whose input was bad.
    """
    import pandas as pd

    jobs = [dict(job, threads=1) for job in jobs]
    if client is not None:
        results = client.gather(client.map(_fit_job, jobs, pure=False))
    else:
        from concurrent.futures import ThreadPoolExecutor

        with ThreadPoolExecutor(max_workers=thread_count(threads) or os.cpu_count()) as pool:
            results = list(pool.map(_fit_job, jobs))
    rows = []
    for result in results:
        if isinstance(result, Exception):
            rows.append({"status": "failed", "problem": str(result)})
            continue
        row = {"status": "converged" if result.converged else "not converged", "n": result.n,
               "p": result.p, "ssq": result.ssq, "aicc": result.aicc, "problem": ""}
        row.update(result.estimates)
        rows.append(row)
    return pd.DataFrame(rows, index=pd.RangeIndex(len(rows), name="job")), results
