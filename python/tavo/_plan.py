"""Fit plans built in Python: the same plan as a PLAN.toml file, written to one and read back,
and fitted by ``tavo.fit(plan)`` as ``tavo fit PLAN.toml`` fits the file."""

import json
import os
from dataclasses import dataclass, field

import numpy as np

from . import _core
from ._deck import Deck, as_deck


class _Read(str):
    """A plan's text item as read from a file, with the line it stands on (for diagnostics)."""

    def __new__(cls, text, line):
        item = super().__new__(cls, text)
        item.line = line
        return item


def _line(item):
    return getattr(item, "line", 0)


def _strings(items):
    if items is None:
        return []
    if isinstance(items, str):
        return [items]
    return list(items)


def _shared_entry(item):
    """A shared value: a string (every experiment shares it) or a dict with ``value`` and
    optionally ``experiments`` and ``name``."""
    if isinstance(item, dict):
        unknown = set(item) - {"value", "experiments", "name"}
        if unknown or "value" not in item:
            raise ValueError("a shared value is a string or a dict with value and optionally "
                             "experiments and name")
        return dict(item)
    return item if isinstance(item, str) else str(item)


@dataclass
class PlanExperiment:
    """One experiment of a plan: its deck (a path, relative to the plan's file, or a tavo.Deck)
    and observations (a path or a table, as ``tavo.fit`` takes them), its own free values, ties
    (``"KIM = KM"``) and deck values set for the fit (``"FM = 1"``)."""

    name: str
    deck: object
    data: object
    free: list = field(default_factory=list)
    tie: list = field(default_factory=list)
    set: list = field(default_factory=list)


@dataclass
class PlanModel:
    """A candidate model: what it adds to the plan's shared values and, by experiment name, to
    each experiment's free, tie and set lists."""

    name: str
    shared: list = field(default_factory=list)
    free: dict = field(default_factory=dict)
    tie: dict = field(default_factory=dict)
    set: dict = field(default_factory=dict)


@dataclass
class Plan:
    """A fit plan, as ``tavo fit PLAN.toml`` reads it (see the command line's guide)::

        plan = tavo.Plan(shared=["v", "D"])
        plan.add_experiment("tracer", "tracer.inp", "tracer.csv")
        plan.add_experiment("solute", "solute.inp", "solute.csv", free=["KM"], tie=["KIM = KM"])
        plan.add_model("equilibrium", set={"solute": ["FM = 1", "FIM = 1"]})
        plan.write("study.toml")            # and tavo.Plan.read("study.toml") reads it back
        results = tavo.fit(plan)

    ``shared`` lists values every experiment shares (``"v"``, ``"D=0.01:10"``) or, as a dict,
    a value some share (``{"value": "KM", "experiments": ["a", "b"], "name": "KM_ab"}``).
    ``errors`` and ``balance`` are the plan's error model (``"relative:0.01"``, ``"curve"``).
    ``path`` is the plan's file once read or written: relative paths of decks and data are
    relative to its folder (to the current folder while it has none).
    """

    experiments: list = field(default_factory=list)
    shared: list = field(default_factory=list)
    models: list = field(default_factory=list)
    errors: str = None
    balance: str = None
    path: str = None

    def __post_init__(self):
        self.shared = [_shared_entry(item) for item in _strings(self.shared)]

    def add_experiment(self, name, deck, data, free=(), tie=(), set=()):
        """Adds an experiment; returns it."""
        experiment = PlanExperiment(str(name), deck, data, _strings(free), _strings(tie),
                                    _strings(set))
        self.experiments.append(experiment)
        return experiment

    def add_model(self, name, shared=(), free=None, tie=None, set=None):
        """Adds a candidate model; ``free``, ``tie`` and ``set`` map experiment names to lists."""
        model = PlanModel(str(name), [_shared_entry(item) for item in _strings(shared)],
                          {k: _strings(v) for k, v in (free or {}).items()},
                          {k: _strings(v) for k, v in (tie or {}).items()},
                          {k: _strings(v) for k, v in (set or {}).items()})
        self.models.append(model)
        return model

    # TOML.
    def to_toml(self):
        """The plan as TOML. Every deck and data must be a path (``write`` writes the others)."""
        lines = []
        if self.errors is not None:
            lines.append(f"errors = {_quoted(self.errors)}")
        if self.balance is not None:
            lines.append(f"balance = {_quoted(self.balance)}")
        if self.shared:
            lines.append(f"shared = {_shared_toml(self.shared)}")
        for e in self.experiments:
            for what, value in (("deck", e.deck), ("data", e.data)):
                if not isinstance(value, (str, os.PathLike)):
                    raise ValueError(f"the {what} of experiment {e.name!r} is not a file: "
                                     "Plan.write writes it beside the plan")
            lines += ["", "[[experiment]]", f"name = {_quoted(e.name)}",
                      f"deck = {_quoted(os.fspath(e.deck))}", f"data = {_quoted(os.fspath(e.data))}"]
            for key in ("free", "tie", "set"):
                if getattr(e, key):
                    lines.append(f"{key} = {_list_toml(getattr(e, key))}")
        for m in self.models:
            lines += ["", "[[model]]", f"name = {_quoted(m.name)}"]
            if m.shared:
                lines.append(f"shared = {_shared_toml(m.shared)}")
            for key in ("free", "tie", "set"):
                for experiment, items in getattr(m, key).items():
                    lines.append(f"{key}.{_quoted(experiment)} = {_list_toml(items)}")
        return "\n".join(lines) + "\n"

    def write(self, path):
        """Writes the plan to ``path`` (TOML). A deck given as a tavo.Deck is written beside it
        as STEM.NAME.inp, observations given as a table as STEM.NAME.csv, and the plan names
        those files from then on."""
        path = os.fsdecode(os.fspath(path))
        folder = os.path.dirname(path)
        stem = os.path.basename(path)[:-5] if path.endswith(".toml") else os.path.basename(path)
        for e in self.experiments:
            if isinstance(e.deck, Deck):
                name = f"{stem}.{e.name}.inp"
                e.deck.write(os.path.join(folder, name))
                e.deck = name
            else:
                e.deck = _moved(e.deck, self.path, path)
            if not isinstance(e.data, (str, os.PathLike)):
                name = f"{stem}.{e.name}.csv"
                _write_observations(os.path.join(folder, name), e.data)
                e.data = name
            else:
                e.data = _moved(e.data, self.path, path)
        text = self.to_toml()
        _core.write_file(path, text.encode("utf-8"))
        self.path = path

    @classmethod
    def read(cls, path):
        """The plan in the TOML file ``path``, read and checked as ``tavo fit`` reads it
        (tavo.RunError naming the line of a problem)."""
        path = os.fsdecode(os.fspath(path))
        try:
            with open(path, "rb") as file:
                text = file.read().decode("utf-8")
        except OSError as error:
            raise _core.RunError(f"tavo: {path}: cannot open: {error.strerror}") from None
        except UnicodeDecodeError:
            raise _core.RunError(f"tavo: {path}: not UTF-8 text") from None
        raw = _core.read_plan(text, path)
        plan = cls(errors=raw["errors"] or None, balance=raw["balance"] or None, path=path)
        plan.shared = _shared_read(raw["shared"])
        names = [e["name"] for e in raw["experiments"]]
        for e in raw["experiments"]:
            plan.experiments.append(PlanExperiment(
                _Read(e["name"], e["line"]), _Read(e["deck"], e["deck_line"]),
                _Read(e["data"], e["data_line"]), *(_items_read(e[k]) for k in ("free", "tie",
                                                                                 "set"))))
        for m in raw["models"]:
            plan.models.append(PlanModel(
                _Read(m["name"], m["line"]), _shared_read(m["shared"]),
                *({names[k]: _items_read(items) for k, items in enumerate(m[key]) if items}
                  for key in ("free", "tie", "set"))))
        return plan

    # Fitting.
    def _core_plan(self):
        """The plan in the form tavo._core takes it, each item with its line."""
        names = [e.name for e in self.experiments]

        def model_lists(model, key):
            lists = getattr(model, key)
            unknown = [name for name in lists if name not in names]
            if unknown:
                raise _core.RunError(f"tavo: {self._source()}: {unknown[0]!r} is not the name of "
                                     "an experiment of this plan")
            return [_items_core(lists.get(name, [])) for name in names]

        return {
            "source": self._source(), "errors": self.errors or "", "balance": self.balance or "",
            "shared": _shared_core(self.shared),
            "experiments": [{"name": str(e.name), "line": _line(e.name),
                             "deck": _label(e.deck), "deck_line": _line(e.deck),
                             "data": _label(e.data), "data_line": _line(e.data),
                             "free": _items_core(e.free), "tie": _items_core(e.tie),
                             "set": _items_core(e.set)} for e in self.experiments],
            "models": [{"name": str(m.name), "line": _line(m.name),
                        "shared": _shared_core(m.shared),
                        **{key: model_lists(m, key) for key in ("free", "tie", "set")}}
                       for m in self.models],
        }

    def _source(self):
        return self.path if self.path is not None else "plan"

    def _resolve(self, value):
        """A path relative to the plan's folder."""
        if isinstance(value, (str, os.PathLike)) and self.path is not None:
            value = os.fspath(value)
            if not os.path.isabs(value):
                return os.path.normpath(os.path.join(os.path.dirname(self.path), value))
        return value


@dataclass(frozen=True)
class PlanResults:
    """The fits of a plan with candidate models: ``fits`` by model name (tavo.FitResults), the
    ``ranking`` (a pandas DataFrame, best first: rank, k, SSQ, the criterion, delta, Akaike
    weight, evidence ratio), the ``criterion`` used (AICc, or AIC when some model has none) and
    the ``best`` model's name."""

    fits: dict
    ranking: object
    criterion: str
    best: str

    def __getitem__(self, name):
        return self.fits[name]


def _quoted(text):
    # A TOML basic string: JSON's escapes are TOML's.
    return json.dumps(str(text), ensure_ascii=False)


def _list_toml(items):
    return "[" + ", ".join(_quoted(item) for item in items) + "]"


def _shared_toml(shared):
    parts = []
    for item in shared:
        if isinstance(item, dict):
            keys = [f"value = {_quoted(item['value'])}"]
            if item.get("experiments"):
                keys.append(f"experiments = {_list_toml(item['experiments'])}")
            if item.get("name"):
                keys.append(f"name = {_quoted(item['name'])}")
            parts.append("{" + ", ".join(keys) + "}")
        else:
            parts.append(_quoted(item))
    return "[" + ", ".join(parts) + "]"


def _items_read(items):
    return [_Read(text, line) for text, line in items]


def _items_core(items):
    return [(str(item), _line(item)) for item in items]


def _shared_read(shared):
    out = []
    for text, line, experiments, name in shared:
        if not experiments and not name:
            out.append(_Read(text, line))
        else:
            entry = {"value": _Read(text, line)}
            if experiments:
                entry["experiments"] = _items_read(experiments)
            if name:
                entry["name"] = name
            out.append(entry)
    return out


def _shared_core(shared):
    out = []
    for item in shared:
        if isinstance(item, dict):
            value = item["value"]
            out.append((str(value), _line(value), _items_core(_strings(item.get("experiments"))),
                        str(item.get("name", ""))))
        else:
            out.append((str(item), _line(item), [], ""))
    return out


def _label(value):
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value)
    if isinstance(value, Deck) and value.path:
        return value.path
    return "data" if not isinstance(value, Deck) else "deck"


def _moved(value, old_plan, new_plan):
    """A relative path of a plan at `old_plan` (None: relative to the current folder), relative
    to `new_plan`'s folder; unchanged when the folder is the same."""
    value = os.fspath(value)
    if os.path.isabs(value):
        return value
    old_folder = os.path.dirname(old_plan) if old_plan is not None else os.curdir
    if os.path.abspath(old_folder or os.curdir) == os.path.abspath(
            os.path.dirname(new_plan) or os.curdir):
        return value
    base = os.path.dirname(old_plan) if old_plan is not None else os.curdir
    target = os.path.normpath(os.path.join(base, value))
    return os.path.relpath(target, os.path.dirname(new_plan) or os.curdir)


def _write_observations(path, data):
    from ._fit import observations_from

    rows = observations_from(data)
    columns = [("time", rows.time), ("position", rows.position),
               ("concentration", rows.concentration)]
    columns.append(("sigma", rows.sigma) if rows.sigma is not None else ("weight", rows.weight))
    lines = [",".join(name for name, _ in columns) + ",observe"]
    observe = rows.fields()
    for i in range(len(rows)):
        lines.append(",".join(repr(float(values[i])) for _, values in columns) + ","
                     + observe[i])
    _core.write_file(path, ("\n".join(lines) + "\n").encode("ascii"))


def plan_inputs(plan):
    """Each experiment's deck record and observation columns, read as ``tavo fit`` reads them."""
    from ._fit import observations_from, observations_read

    decks, data = [], []
    for e in plan.experiments:
        # Files are read as the command line reads them, a missing one named at the plan's line.
        if isinstance(e.deck, (str, os.PathLike)):
            deck = Deck(_core.read_plan_deck_file(plan._source(), os.fspath(e.deck), _line(e.deck)))
        else:
            deck = as_deck(e.deck)
        if isinstance(e.data, (str, os.PathLike)):
            rows = observations_read(_core.read_plan_observations_file(
                plan._source(), os.fspath(e.data), _line(e.data)), plan._resolve(e.data))
        else:
            rows = observations_from(e.data)
        decks.append(deck)
        data.append((np.ascontiguousarray(rows.time, dtype=float),
                     np.ascontiguousarray(rows.position, dtype=float),
                     np.ascontiguousarray(rows.concentration, dtype=float),
                     np.ascontiguousarray(rows.weight, dtype=float),
                     rows.fields(), rows.source,
                     [] if rows.sigma is None else [float(v) for v in rows.sigma], rows))
    return decks, data
