// The CSV table of a run (STEM.csv): one row per result point, in table order, every number in
// its shortest form that reads back to the same double; a value that is not a finite number (a
// flux-averaged concentration without flow, a point that could not be computed) is left empty.
// Lines end with a line feed alone.
#pragma once

#include <span>
#include <string>

#include "deck/units.h"
#include "model/chain_problem.h"
#include "solve/evaluation.h"
#include "solve/temporal_moments.h"

namespace tavo {

// The header line of STEM.csv; with declared units each column that has one names it in
// brackets ("time [h]"), so that the bare names stay the same whatever the units.
// A deck with a decay chain adds a last column, `member`: the member's number, 1 for the deck's
// own solute.
std::string csv_header(const Units& units = {}, bool chain = false);

// Appends `value` in its shortest round-trip form, or nothing when it is not finite.
void append_csv_number(std::string& out, double value);

// Appends one row per point of `block`, with `member` in the last column when it is positive.
void append_csv_rows(std::string& out, const ResultBlock& block, int member = 0);

// The moments table (STEM.moments.csv): one row per breakthrough position; the moments are empty
// where they are not finite. `mass` is Q times the flux-averaged zeroth moment: the mass through
// the position per unit cross-section. Declared units label the header as in csv_header. A decay
// chain of more than one member gives every member's rows, member after member, with the
// member's number in a last column, `member`, as in csv_header.
std::string moments_csv(const ChainProblem& chain, std::span<const double> positions,
                        const Units& units = {});

}  // namespace tavo
