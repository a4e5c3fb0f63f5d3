"""Decks from Python: values by deck name, decks from keywords, and written decks that the
program reads back to the same values (its report and data file are then the same bytes)."""

import math
import pickle
import warnings

import numpy as np
import pytest

import tavo
from conftest import EXAMPLES, TEST_DATA, TEST_DECKS, run_program


def test_values_read_and_write_by_deck_name():
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    assert (deck.RHOb, deck.f, deck.km2, deck.L) == (1.6, 0.5, 0.1, 30.0)
    assert deck["THIST(2)"] == 20.0 and deck["XBTC(1)"] == 10.0
    assert list(deck.TPROF) == [50.0, 100.0, 200.0] and deck.NPROF == 3
    assert deck.TITLE == "10-hour pulse through a 30 cm column, kinetic sorption"
    assert (deck.INFLOW_TYPE, deck.OUTFLOW_TYPE, deck.NHIST, deck.NBTC) == (1, 2, 2, 2)

    deck.D = 0.5
    deck["THIST(2)"] = 10
    deck["kim2"] = 2
    deck.XBTC = [5, 15, 30]
    assert (deck["D"], deck.THIST[1], deck.kim2, deck.NBTC) == (0.5, 10.0, 2.0, 3)
    assert deck.names()[:4] == ["RHOb", "THETA", "Q", "D"]
    assert deck.values()["XBTC(3)"] == 30.0


@pytest.mark.parametrize("change, error", [
    (lambda d: setattr(d, "d", 1.0), AttributeError),          # names are case-sensitive
    (lambda d: d.__getitem__("THIST(3)"), KeyError),           # beyond the list
    (lambda d: d.__setitem__("NHIST", 3), ValueError),         # counts follow their lists
    (lambda d: setattr(d, "THIST", [0, 1, 2]), ValueError),    # set_inflow changes the length
    (lambda d: setattr(d, "TITLE", "x" * 71), ValueError),
    (lambda d: setattr(d, "OUTFLOW_TYPE", 2**31), ValueError),
])
def test_refuses_values_the_deck_cannot_hold(change, error):
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    with pytest.raises(error):
        change(deck)


def test_deck_from_keywords_equals_the_deck_read_from_its_file():
    read = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    made = tavo.Deck(**{name: read[name] for name in read.names() if "(" not in name},
                     TITLE=read.TITLE, INFLOW_TYPE=1, OUTFLOW_TYPE=2, THIST=read.THIST,
                     CHIST=read.CHIST, TPROF=read.TPROF, XBTC=read.XBTC)
    assert made == read
    assert made.copy(D=3.0) != read and made.copy() == read


@pytest.mark.parametrize("stem", TEST_DECKS + ["pulse_column"])
def test_written_deck_runs_to_the_same_report_and_data_file(stem, tmp_path):
    source = (TEST_DATA if stem != "pulse_column" else EXAMPLES) / f"{stem}.inp"
    deck = tavo.read_deck(source)
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "a" / "run.inp").write_bytes(source.read_bytes())
    deck.write(tmp_path / "b" / "run.inp")
    assert tavo.read_deck(tmp_path / "b" / "run.inp") == deck
    for directory in ("a", "b"):
        assert run_program("run.inp", cwd=tmp_path / directory).returncode == 0
    for name in ("run.out", "run.dat"):
        assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes()


def test_written_values_read_back_bit_for_bit(tmp_path):
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    random = np.random.default_rng(12)
    values = {name: float(v) for name, v in zip(deck.names(), random.lognormal(0, 3, 64))}
    for name, value in values.items():
        deck[name] = value
    deck.CM0 = -0.0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        deck.write(tmp_path / "d.inp")
    moved = set().union(*(w.message.args[0].split(": ")[-1].split(", ") for w in caught))
    back = tavo.read_deck(tmp_path / "d.inp")
    for name in deck.names():
        if name not in moved:
            assert back[name] == deck[name], name
        else:  # no decimal reads back to it: a reading a unit or two in the last place away
            ulps = np.array([back[name], deck[name]]).view(np.int64)
            assert 0 < abs(ulps[0] - ulps[1]) <= 2, name
    assert math.copysign(1, back.CM0) == -1


def test_value_that_is_not_finite_is_refused_by_name(tmp_path):
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    deck["CHIST(1)"] = float("nan")
    with pytest.raises(ValueError, match=r"^CHIST\(1\) is NaN, which a deck cannot hold$"):
        deck.write(tmp_path / "d.inp")
    assert not (tmp_path / "d.inp").exists()


def test_decks_pickle_with_every_bit():
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    deck.D = 1 / 3
    deck.THETA = float("nan")
    back = pickle.loads(pickle.dumps(deck))
    assert back.path == deck.path
    assert back.D == deck.D and math.isnan(back.THETA)
    back.THETA = deck.THETA = 0.4
    assert back == deck


def test_output_points_follow_the_deck_requests():
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    profiles, curves = deck.profiles(), deck.breakthrough_curves()
    assert [t for t, _ in profiles] == [50.0, 100.0, 200.0]
    assert [x for x, _ in curves] == [10.0, 30.0]
    np.testing.assert_array_equal(profiles[0][1], np.arange(31.0))
    np.testing.assert_array_equal(curves[1][1], np.arange(0, 401.0, 5))
    times, positions = deck.output_points()
    assert len(times) == len(positions) == 3 * 31 + 2 * 81


def test_keyword_decks_read_and_write_like_classic_ones(tmp_path):
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    assert deck.kind == "classic"
    deck.write(tmp_path / "pulse.toml")
    text = (tmp_path / "pulse.toml").read_text()
    assert text.startswith("# tavo keyword deck\n") and "\n[transport]\nRHOb = 1.6" in text
    keyword = tavo.read_deck(tmp_path / "pulse.toml")
    assert keyword.kind == "keyword" and keyword == deck
    # Written as a classic deck it is the classic deck tavo writes, byte for byte.
    keyword.write(tmp_path / "pulse.inp")
    deck.write(tmp_path / "direct.inp")
    assert (tmp_path / "pulse.inp").read_bytes() == (tmp_path / "direct.inp").read_bytes()
    assert pickle.loads(pickle.dumps(keyword)) == keyword
    with pytest.raises(tavo.RunError, match=r"pulse.toml, line 6: transport.THETA must be a "
                                            r"number, not a string"):
        (tmp_path / "pulse.toml").write_text(text.replace("THETA = 0.4", 'THETA = "0.4"'))
        tavo.read_deck(tmp_path / "pulse.toml")


def test_keyword_deck_with_inflow_conditions_keeps_them(tmp_path):
    deck = tavo.read_deck(TEST_DATA / "inflow_conditions.toml")
    deck.write(tmp_path / "again.toml")
    text = (tmp_path / "again.toml").read_text()
    assert "\n[[inflow.dirac]]" in text and "\n[inflow.linear]" in text
    assert tavo.read_deck(tmp_path / "again.toml") == deck
    assert pickle.loads(pickle.dumps(deck)) == deck
    without = tavo.read_deck(TEST_DATA / "semi_infinite.inp")
    assert pickle.loads(pickle.dumps(without)) == without != deck
    # Pickles written before the conditions and production were known hold three or four items.
    record = without._record.__getstate__()
    for older in (record[:3], record[:4]):
        copy = type(without._record).__new__(type(without._record))
        copy.__setstate__(older)
        assert copy == without._record
    with pytest.raises(ValueError, match="inflow conditions a classic deck cannot hold"):
        deck.write(tmp_path / "again.inp")

def test_production_rates_by_name_through_keyword_decks_and_pickles(tmp_path):
    deck = tavo.read_deck(TEST_DATA / "production.toml")
    assert (deck.GM, deck.GM1, deck.GM2, deck.GIM, deck.GIM1, deck.GIM2) == (
        0.01, 0.002, 0.003, 0.004, 0.001, 0.002)
    deck.GM = 0.02
    deck.write(tmp_path / "again.toml")
    again = tavo.read_deck(tmp_path / "again.toml")
    assert again == deck and again.GM == 0.02
    assert pickle.loads(pickle.dumps(deck)) == deck
    # A classic deck holds no production.
    with pytest.raises(ValueError, match=r"production \(production.GM\), which a classic deck cannot hold"):
        deck.text("classic")
    deck.GM = deck.GM1 = deck.GM2 = deck.GIM = deck.GIM1 = deck.GIM2 = 0
    assert "GM" not in deck.text("keyword") and deck.text("classic")


def test_initial_profiles_by_name_through_keyword_decks_and_pickles(tmp_path):
    deck = tavo.read_deck(TEST_DATA / "initial_profile.toml")
    assert (deck.CM0, deck["CM0.Cb"], deck["CM0.lambda"]) == (0.1, 1.0, 0.7)
    assert (deck.SIM20, deck["SIM20.Cb"], deck["SIM20.lambda"]) == (0.0, 0.8, 0.2)
    deck["CM0.lambda"] = 0.5
    deck.write(tmp_path / "again.toml")
    again = tavo.read_deck(tmp_path / "again.toml")
    assert again == deck and again["CM0.lambda"] == 0.5
    assert pickle.loads(pickle.dumps(deck)) == deck
    # Pickles written before the profiles were known hold five items: no profile.
    record = deck._record.__getstate__()
    copy = type(deck._record).__new__(type(deck._record))
    copy.__setstate__(record[:5])
    assert copy.get("CM0.Cb") == 0 and copy.get("CM0") == 0.1
    # A classic deck holds no profile.
    with pytest.raises(ValueError, match=r"varies in depth \(CM0.Cb\), which a classic deck cannot hold"):
        deck.text("classic")
