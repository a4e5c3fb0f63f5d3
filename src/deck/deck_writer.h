// Writes a deck record back as deck text that the deck reader turns into the same record, value
// for value and bit for bit: a run's deck after a fit, or any deck made by a program.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

// The shortest decimal text of `value` that the deck's value reader reads back as exactly
// `value` (infinities as 1E999 and -1E999). The reader builds a number's digits in double
// precision and scales them in extended precision, so about one double in a hundred comes from no
// deck text at all; such a value is written as the text that reads back nearest to it (a unit in
// the last place away). A NaN, which no deck text gives, is written "NaN", which the reader
// refuses.
std::string format_deck_real(double value);

// What the deck reader makes of format_deck_real(value): `value` itself when some deck text
// gives it, otherwise the nearest value a deck can hold. Values read from a deck are kept.
double nearest_deck_value(double value);

// What the deck reader makes of `value` rounded to 16 significant digits: a value a unit or so
// of the 16th digit from `value` that format_deck_real writes in at most 16 digits. For values
// whose last bits carry no meaning, such as estimates.
double short_deck_value(double value);

// The values of `input` that write_input_deck cannot write exactly, by deck name: the first NaN
// (written "NaN", which the reader refuses), and the values written as the nearest double a deck
// can give. Values the deck does not hold (X0 without profiles) do not count.
struct InexactDeckValues {
  std::string not_a_number;          // empty when none
  std::vector<std::string> nearest;  // in deck order
};
InexactDeckValues inexact_deck_values(const TransportInput& input);

// Extra remark text for the value of a deck name ("D", "THIST(2)"), or an empty string.
using DeckRemark = std::function<std::string(std::string_view name)>;

// The whole deck: the title, then one entry per line with its values followed by a remark naming
// them (and `remark`'s text when it has any), lines ended by CR LF. Lists are written as many
// values to a line as fit; only the last line of a list carries a remark.
std::string write_input_deck(const TransportInput& input, const DeckRemark& remark = {});

// `deck_text` (a deck that reads as some record) with the values named in `names` replaced by
// those of `values`, everything else kept byte for byte: layout, remarks, line ends. Works when
// each named value (a real or a list entry) and the values before it in its entry are written as
// plain numbers in the deck (no repeat count, no null value); nothing otherwise, and nothing
// unless the new text reads back to `values`.
std::optional<std::string> replace_deck_values(std::string_view deck_text,
                                               const TransportInput& values,
                                               std::span<const std::string> names);

}  // namespace tavo
