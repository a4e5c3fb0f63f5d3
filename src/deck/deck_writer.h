// Writing a deck record back as deck text: every value in the form the deck reader turns into
// the same double, so that a deck built or changed by a program (a script, a fit, a sweep) runs
// exactly as the record says.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

// A record the deck text cannot hold.
class DeckWriteError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The decimal text the deck reader reads back to exactly `value`, sign of zero included: the
// shortest form where that reads back ("0.4", "1e-05", "-2.5e+300"), else an integer mantissa of
// 15 to 28 digits and an exponent. A few doubles in a thousand are not the reading of any decimal
// (the reader rounds as it goes): for those, the text read as the nearest double that is, one
// unit in the last place away. Nothing when the value is not finite.
std::optional<std::string> deck_number_text(double value);

// The whole deck: the title line, then one entry per line in deck order, each value followed by
// its deck name as a remark; lines end in CR LF. read_input_deck gives back a record equal to
// `input`, except for values no decimal reads back to: each of those is one unit in its last
// place away, and its deck name is added to `moved` when given. Throws DeckWriteError, naming the
// value, for a record the text cannot hold: a value that is not finite, a title with a line break,
// a list whose length differs from what its count (NHIST, NPROF, NBTC; none when the count is zero
// or below) asks for.
std::string write_input_deck(const TransportInput& input,
                             std::vector<std::string>* moved = nullptr);

}  // namespace tavo
