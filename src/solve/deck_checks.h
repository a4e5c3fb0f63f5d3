// Checks of a deck's values before anything is computed from them: water contents and fractions
// in their ranges, positive dispersion, non-negative rates and coefficients, increasing inflow
// times, output requests that give rows inside the column. Every caller that takes a deck (the
// command line, the dialogue, fitting, the Python module) runs the same checks.
//
// The reader accepts every deck that is well formed; these checks say which of its values cannot
// describe a real column, so that a deck with THETA = 1.4 does not quietly give a curve.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck/input_deck.h"
#include "deck/transport_input.h"
#include "deck/value_range.h"

namespace tavo {

// One thing wrong with a deck, pointing at the value.
struct DeckFinding {
  int line = 0;          // deck line of the value; 0 when not known
  std::string name;      // the entry as the deck names it: "THETA", "THIST(2)", "DX"
  double value = 0;      // the value as read
  std::string expected;  // what the entry expects: "0 < THETA <= 1"
  std::string message;   // "THETA = 1.4 is not a water content (expected 0 < THETA <= 1)"
  bool refused = false;  // the deck has no solution at all; no run may go on
};

// The range check_deck holds physical for the value `name` of `input` (a deck name as
// find_deck_value takes it), given its other values: for a physical parameter, L, CL, the
// initial values, the inflow observations (THIST(i) between its neighbours) and the masses, times
// and decay rates of the inflow conditions. Nothing for a
// name without a range rule (the output requests).
std::optional<ValueRange> physical_range(const TransportInput& input, std::string_view name);

// Checks every value of `input` and returns the findings in deck order, none for a sound deck.
// `lines` gives the deck lines for the findings; without it they carry line 0.
//
// Ranges: 0 < THETA <= 1; 0 < PHI <= 1 (the mobile water carries the flow); f, FM, FIM in
// [0, 1]; D > 0; Q, RHOb, KM, KIM, ALFA, km2, kim2 and the six decay rates >= 0; concentrations
// >= 0; L > 0 for a finite column (OUTFLOW_TYPE 2 or 3), L >= 0 otherwise; INFLOW_TYPE 1 or 3;
// OUTFLOW_TYPE 1, 2 or 3 (refused otherwise); counts >= 0; inflow times >= 0 and increasing;
// DX, DT > 0 with XMAX >= X0, TMAX >= T0 and rows that can be counted; every position of the
// sweeps at or after the inlet (x >= 0) and, in a finite column, not past the outlet (x <= L).
// Every real must be finite.
std::vector<DeckFinding> check_deck(const TransportInput& input, const DeckLines& lines = {});

// The finding of check_deck that refuses `input` outright (a value without a solution, such as
// OUTFLOW_TYPE 7), or nothing when the deck has a solution.
std::optional<DeckFinding> find_refusal(const TransportInput& input, const DeckLines& lines = {});

// Positions asked for directly (not by the deck's sweeps): how many lie outside the column (before
// the inlet, past the outlet of a finite column, or not finite), and the finding of the first,
// "X = 40 is past the outlet at L = 30 (expected 0 <= X <= L = 30)".
struct PositionFindings {
  std::size_t outside = 0;
  std::string first;
};
PositionFindings check_positions(const TransportInput& input, std::span<const double> positions);

// A value in a short readable form: "1.4", "-5", "0", "1e-07", "inf".
std::string short_number(double value);

}  // namespace tavo
