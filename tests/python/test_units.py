"""Declared units: parsed and checked as the command line does, carried by decks and fits, and
written into labels and CSV headers, never into the report and data file."""

import pickle

import pytest

import tavo
from conftest import run_program


def test_units_name_each_quantity_with_its_unit():
    units = tavo.Units.parse("length=cm,time=h,mass=g,concentration=relative")
    assert units == tavo.Units(length="cm", time="h", mass="g", concentration="relative")
    cases = {"D": ("cm2/h", "dispersion coefficient (cm²/h)"),
             "RHOb": ("g/cm3", "bulk density (g/cm³)"),
             "Cm": ("C/C0", "resident concentration, mobile water (C/C0)"),
             "SM20": ("(C/C0) cm3/g", "initial sorbed concentration, mobile rate-limited sites "
                                      "((C/C0) cm³/g)"),
             "THETA": ("", "volumetric water content"),
             "XBTC(2)": ("cm", "breakthrough depth (cm)")}
    for name, (unit, label) in cases.items():
        assert (units.unit(name), units.label(name)) == (unit, label), name
    # Without units a label names the quantity; an undeclared unit leaves the unit unknown.
    assert tavo.Units().label("position") == "depth"
    assert tavo.Units(time="d").label("D") == "dispersion coefficient"
    assert not tavo.Units() and tavo.Units(time="d")


@pytest.mark.parametrize("make", [lambda: tavo.Units.parse("length:cm"),
                                  lambda: tavo.Units.parse("depth=cm"),
                                  lambda: tavo.Units(length="c,m"),
                                  lambda: tavo.Units(time="")])
def test_units_that_are_not_units_are_refused(make):
    with pytest.raises(ValueError):
        make()


def test_decks_carry_their_units_into_copies_pickles_and_fits(example_deck):
    deck = tavo.read_deck(example_deck, units="length=cm,time=h")
    assert deck.copy(D=2.0).units == deck.units == pickle.loads(pickle.dumps(deck)).units
    deck.units = {"concentration": "mg/L"}
    assert deck.units == tavo.Units(concentration="mg/L")
    times = [100.0, 150.0, 200.0]
    observed = tavo.concentrations(deck, times, 10.0, method="accurate").Cm
    result = tavo.fit(deck, {"time": times, "position": 10.0, "concentration": observed}, ["D"])
    assert result.deck.units == deck.units


def test_run_labels_the_csv_tables_and_leaves_report_and_data_alone(example_deck):
    assert run_program(example_deck.name, cwd=example_deck.parent).returncode == 0
    report = example_deck.with_suffix(".out").read_bytes()
    data = example_deck.with_suffix(".dat").read_bytes()
    files = tavo.run(example_deck, csv=True, units=tavo.Units(length="m", time="d"))
    assert open(files.report, "rb").read() == report and open(files.data, "rb").read() == data
    assert open(files.csv).readline().startswith("sweep,time [d],position [m],Cm,Cim,")
