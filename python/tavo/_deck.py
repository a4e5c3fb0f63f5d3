"""Decks: every value of an input deck, read and written by its deck name."""

import os

from . import _core
from ._units import as_units

# Names that are attributes of the Python object rather than deck values.
_OWN_ATTRIBUTES = frozenset({"_record", "_units"})


class Deck:
    """An input deck whose values read and write by their deck names.

    ``deck.D``, ``deck["D"]`` and ``deck["THIST(2)"]`` read a value; assigning to them changes
    it. Names are case-sensitive, as the report prints them: the nineteen physical parameters
    (``RHOb``, ``THETA``, ``Q``, ``D``, ``PHI``, ``f``, ``ALFA``, ``FM``, ``FIM``, ``KM``,
    ``KIM``, ``km2``, ``kim2``, ``LM``, ``LM1``, ``LM2``, ``LIM``, ``LIM1``, ``LIM2``), ``L``,
    ``CL``, the initial values ``CM0``, ``CIM0``, ``SM20``, ``SIM20``, the grids ``X0``,
    ``XMAX``, ``DX``, ``T0``, ``TMAX``, ``DT``, list entries counted from 1 (``THIST(2)``,
    ``CHIST(1)``, ``TPROF(3)``, ``XBTC(1)``), the whole lists ``THIST``, ``CHIST``, ``TPROF``,
    ``XBTC`` (numpy arrays), ``TITLE``, ``INFLOW_TYPE`` and ``OUTFLOW_TYPE``. The counts
    ``NHIST``, ``NPROF`` and ``NBTC`` follow the lengths of their lists.

    ``Deck(**values)`` makes a deck from keywords; every value not given is zero::

        deck = tavo.Deck(TITLE="column", RHOb=1.6, THETA=0.4, Q=0.2, D=1, PHI=1, f=1, FM=1,
                         FIM=1, THIST=[0, 10], CHIST=[1, 0], INFLOW_TYPE=1, OUTFLOW_TYPE=2, L=30,
                         XBTC=[30], T0=0, TMAX=400, DT=5)
    """

    __slots__ = ("_record", "_units")

    def __init__(self, _record=None, units=None, **values):
        object.__setattr__(self, "_record", _record if _record is not None else _core.DeckRecord())
        object.__setattr__(self, "_units", as_units(units))
        if "THIST" in values or "CHIST" in values:
            self.set_inflow(values.pop("THIST", []), values.pop("CHIST", []))
        for name, value in values.items():
            self[name] = value

    # Values by name.
    def __getitem__(self, name):
        return self._record.get(name)

    def __setitem__(self, name, value):
        self._record.set(name, value)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return self._record.get(name)
        except KeyError as error:
            raise AttributeError(error.args[0]) from None

    def __setattr__(self, name, value):
        if name in _OWN_ATTRIBUTES:
            object.__setattr__(self, name, value)
            return
        if name == "units":
            object.__setattr__(self, "_units", as_units(value))
            return
        try:
            self._record.set(name, value)
        except KeyError as error:
            raise AttributeError(error.args[0]) from None

    def __contains__(self, name):
        try:
            self._record.get(name)
        except KeyError:
            return False
        return True

    def set_inflow(self, times, concentrations):
        """Replaces the inflow history: observation times THIST and concentrations CHIST."""
        self._record.set_inflow(times, concentrations)

    def inflow_steps(self):
        """The inflow history as a run builds it (the report's constructed histogram): the start
        time of each step and the concentration that holds from it to the next step's start.
        Each observation holds from halfway after the previous observation's time."""
        return self._record.inflow_steps()

    def names(self):
        """Every name of a single value of this deck (``deck[name]`` is a float), in deck order."""
        return self._record.names()

    def values(self):
        """A dict of every single value of this deck by name, in deck order."""
        return {name: self._record.get(name) for name in self._record.names()}

    @property
    def units(self):
        """The units of this deck's values (a tavo.Units; none declared by default). They label
        figures, datasets and CSV tables; set them with a tavo.Units, the command line's list
        ``"length=cm,time=h"`` or a dict."""
        return self._units

    def copy(self, **values):
        """A copy of this deck, with the given values changed."""
        deck = Deck(self._record.copy(), units=self._units)
        for name, value in values.items():
            deck[name] = value
        return deck

    @property
    def path(self):
        """The file this deck was read from, or None."""
        return self._record.source or None

    @property
    def members(self):
        """The names of the members of the deck's decay chain (its ``[[member]]`` tables), the
        deck's own solute first, as its ``SOLUTE`` key names it or else ``"1"``; a member without
        a name is called by its number.
        ``("1",)`` for a deck without a chain."""
        return tuple(self._record.members)

    # Text and files.
    @property
    def kind(self):
        """The kind of deck this one was read from: ``"classic"`` (a deck of lines in their fixed
        order) or ``"keyword"`` (TOML, every value under its deck name); ``"classic"`` for a deck
        made in Python."""
        return self._record.kind

    def text(self, kind="classic"):
        """The deck text, as ``write`` writes it: a classic deck, or with ``kind="keyword"`` a
        keyword deck."""
        return self._text(kind).decode("utf-8" if kind == "keyword" else "ascii", errors="replace")

    def _text(self, kind):
        if kind == "keyword":
            return self._record.keyword_text()
        if kind != "classic":
            raise ValueError(f'kind must be "classic" or "keyword", not {kind!r}')
        text, moved = self._record.text()
        if moved:
            import warnings

            warnings.warn(
                "no deck text reads back to exactly these values; written as the nearest the deck "
                "reader gives, a unit or two in the last place away: " + ", ".join(moved),
                DeckPrecisionWarning,
                stacklevel=3,
            )
        return text

    def write(self, path, kind=None):
        """Writes this deck to ``path``; the program reads it back to the same values.

        ``kind`` is ``"classic"`` or ``"keyword"``; by default a path ending in ``.toml`` gets a
        keyword deck (TOML, every value under its deck name, each real in the shortest form that
        reads back exactly) and any other path a classic deck.

        In a classic deck each value is written in a form the deck reader turns into the same
        double. About 3 in 1000 doubles are not the reading of any decimal (the reader rounds as
        it goes); such a value is written as a near one that is, a unit or two in the last place
        away, and a DeckPrecisionWarning names it. Raises ValueError for a NaN, which no classic
        deck holds. Lines end in CR LF, as the program's files do. The file is replaced only once
        the new one is complete: a failure (tavo.RunError, such as a full disk) leaves an earlier
        file as it was.
        """
        path = os.fsdecode(os.fspath(path))
        if kind is None:
            kind = "keyword" if path.endswith(".toml") else "classic"
        _core.write_file(path, self._text(kind))

    # The deck's own output requests.
    def output_points(self):
        """Times and positions of the deck's results table, in table order (profiles first).

        ``tavo.concentrations(deck, *deck.output_points())`` gives the numbers of the data file.
        """
        times, positions, _ = _core.output_points(self._record)
        return times, positions

    def profiles(self):
        """The deck's spatial profiles: a list of (time, positions array), one per TPROF entry."""
        return [(fixed, p) for is_profile, fixed, t, p in self._rows() if is_profile]

    def breakthrough_curves(self):
        """The deck's breakthrough curves: a list of (position, times array), one per XBTC entry."""
        return [(fixed, t) for is_profile, fixed, t, p in self._rows() if not is_profile]

    def _rows(self):
        times, positions, rows = _core.output_points(self._record)
        start = 0
        for is_profile, fixed, count in rows:
            end = start + count
            yield is_profile, fixed, times[start:end], positions[start:end]
            start = end

    def __eq__(self, other):
        return isinstance(other, Deck) and self._record == other._record

    __hash__ = None

    def __repr__(self):
        title = self.TITLE
        where = f" from {self.path!r}" if self.path else ""
        return f"<tavo.Deck {title!r}{where}>"

    def __getstate__(self):
        return self._record, self._units

    def __setstate__(self, state):
        record, units = state
        object.__setattr__(self, "_record", record)
        object.__setattr__(self, "_units", units)

    def __dir__(self):
        names = set(object.__dir__(self))
        names.update(n for n in self._record.names() if n.isidentifier())
        names.update(name for name, kind in _core.deck_fields() if kind != "real")
        return sorted(names)


class DeckPrecisionWarning(UserWarning):
    """A written deck holds a value only to the nearest double the deck reader can give."""


def as_deck(deck, units=None):
    """A Deck for a Deck or a path to a deck file; ``units``, when given, replace its units (in
    a copy: the Deck given is left as it is)."""
    if isinstance(deck, Deck):
        if units is not None:
            deck = deck.copy()
            deck.units = units
        return deck
    if isinstance(deck, (str, bytes, os.PathLike)):
        return read_deck(deck, units)
    raise TypeError(f"expected a tavo.Deck or a path to a deck, not {type(deck).__name__}")


def read_deck(path, units=None):
    """Reads the deck at ``path``: a classic deck (``STEM.inp``) or a keyword deck (TOML,
    ``STEM.toml``; told apart by their contents). ``units`` (a tavo.Units, the command line's
    list ``"length=cm,time=h"`` or a dict) declares the units of its values.

    Raises tavo.RunError with the command line's diagnostic when the file cannot be read or a
    value is malformed, for example ``tavo: run1.inp, line 14: "1.5m" is not a number``.
    """
    return Deck(_core.read_deck_file(os.fsdecode(os.fspath(path))), units=units)
