"""The units a deck's values are given in, and the names and units of the quantities tavo reports."""

import re
from dataclasses import dataclass, fields
from typing import Optional

from . import _core


@dataclass(frozen=True)
class Units:
    """The units of a deck's lengths, times, masses and concentrations.

    tavo computes in whatever consistent units the deck uses; declared units label the CSV
    tables, fit reports, datasets and figures (never the classic report and data file). Each unit
    is optional; ``concentration="relative"`` stands for C/C0::

        units = tavo.Units(length="cm", time="h", concentration="mg/L")
        units = tavo.Units.parse("length=cm,time=h")        # the command line's --units list
        units.unit("D")                                      # 'cm2/h'
        units.label("Cm")                                    # 'resident concentration, mobile water (mg/L)'

    A unit the quantity needs that is not declared leaves its unit unknown (""), and a label then
    names the quantity only.
    """

    length: Optional[str] = None
    time: Optional[str] = None
    mass: Optional[str] = None
    concentration: Optional[str] = None

    def __post_init__(self):
        for f in fields(self):  # the checks of the command line's --units
            if getattr(self, f.name) is not None:
                _core.check_unit(f.name, getattr(self, f.name))

    @classmethod
    def parse(cls, text):
        """Units from the command line's list ``"length=cm,time=h,..."``; ValueError for a list
        that is not units."""
        return cls(**_core.declared_units(text))

    def text(self):
        """The units as the command line's ``--units`` list."""
        return ",".join(f"{f.name}={getattr(self, f.name)}" for f in fields(self)
                        if getattr(self, f.name))

    def declared(self):
        """The declared units by key."""
        return {f.name: getattr(self, f.name) for f in fields(self) if getattr(self, f.name)}

    def __bool__(self):
        return bool(self.declared())

    def unit(self, name):
        """The unit of a deck value (``"D"``, ``"THIST(2)"``) or a result (``"time"``,
        ``"position"``, ``"Cm"``, ``"Cflux"``, ``"velocity"``, the moments ``"zeroth"``,
        ``"mean"``, ``"variance"``, ``"mass"``), as plain text (``"cm2/h"``); "" when it has
        none or a unit it needs is not declared. A decay chain member's value has its deck
        value's unit (``"ammonium.LM"`` as ``"LM"``; a ``yield`` has none). KeyError for an
        unknown name."""
        if "." in name:
            value = name.rpartition(".")[2]
            if value == "yield":
                return ""
            name = value
        return _core.quantity(name, self.text())[1]

    def label(self, name, pretty=True):
        """An axis label: the quantity's name for people and its unit in parentheses when known,
        ``"time (h)"``, ``"dispersion coefficient (cm²/h)"`` (``pretty=False``: ``cm2/h``)."""
        words, unit = _core.quantity(name, self.text())
        if not unit:
            return words
        return f"{words} ({pretty_unit(unit) if pretty else unit})"


NO_UNITS = Units()

_SUPERSCRIPTS = str.maketrans("0123456789-", "⁰¹²³⁴⁵⁶⁷⁸⁹⁻")


def pretty_unit(unit):
    """A unit with its powers raised: ``"cm2/h"`` -> ``"cm²/h"`` (the C0 of C/C0 stays)."""
    return re.sub(r"(?<=[A-Za-z])(\d+)(?=$|[ /)])",
                  lambda m: m.group(1).translate(_SUPERSCRIPTS) if m.string[:m.start()][-1:] != "C"
                  else m.group(1), unit)


def as_units(units):
    """Units from a tavo.Units, the command line's list, a dict of units by key, or None."""
    if units is None:
        return NO_UNITS
    if isinstance(units, Units):
        return units
    if isinstance(units, str):
        return Units.parse(units)
    return Units(**dict(units))
