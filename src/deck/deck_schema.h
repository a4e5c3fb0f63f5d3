// The schema of a deck: one row per deck value, in deck order, with its name, what it is and its
// unit, where it stands in the classic deck and in the keyword deck, the member that holds it, the
// member that holds its deck line and its range. The classic reader and writer, the keyword deck,
// lookup by name, the value checks, the Python attributes and pickling all work from this table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck/transport_input.h"
#include "deck/units.h"
#include "deck/value_range.h"

namespace tavo {

enum class ValueKind {
  text,     // the title
  real,     // one double
  integer,  // one 32-bit integer: a boundary type or a list count
  list,     // a list of doubles whose length is its count
};

// One deck value. The base gives its name (as the report prints it and both decks name it), what
// it is and the powers of its unit.
struct DeckField : Quantity {
  ValueKind kind = ValueKind::real;
  int entry = 0;  // the classic deck entry (1 is the title); the values of one entry share it
  std::string_view section;  // the keyword deck's table that holds the value ("" for none)
  // The member of the value, the one of its kind.
  std::string TransportInput::*text = nullptr;
  double TransportInput::*real = nullptr;
  std::int32_t TransportInput::*integer = nullptr;
  std::vector<double> TransportInput::*list = nullptr;
  // The member of its deck line (lines for a list).
  int DeckLines::*line = nullptr;
  std::vector<int> DeckLines::*lines = nullptr;
  // A list: the count that gives its length.
  std::int32_t TransportInput::*count = nullptr;
  // The count that must be positive for the deck to hold the value (X0 only with profiles), or
  // none.
  std::int32_t TransportInput::*present_if = nullptr;
  // The fixed range of the value; none for a value checked together with others (L against the
  // outflow type, inflow times against each other, the output requests).
  const RangeRule* rule = nullptr;
  // The value only chooses output points; it never enters the computed concentrations.
  bool output_only = false;

  // The same row with the count that must be positive for the value to be in the deck.
  constexpr DeckField only_with(std::int32_t TransportInput::*positive_count) const {
    DeckField field = *this;
    field.present_if = positive_count;
    return field;
  }
  constexpr DeckField output_point() const {
    DeckField field = *this;
    field.output_only = true;
    return field;
  }
};

// Every deck value in deck order.
std::span<const DeckField> deck_fields();

// The row of `name` ("THETA", "THIST", "NPROF"), or nullptr.
const DeckField* find_deck_field(std::string_view name);

// Whether `field` is the count of a list ("NHIST"): it follows the list's length.
bool is_list_count(const DeckField& field);

// "THIST(2)" as list "THIST" and index 1 (counted from 0); false for any other shape.
bool split_list_entry(std::string_view name, std::string_view& list, std::size_t& index);

// "THIST(2)" for list "THIST" and index 1.
std::string list_entry_name(std::string_view list, std::size_t index);

// The rows of the classic deck's entry that holds `field` (a row of deck_fields()): X0, XMAX
// and DX for XMAX; THIST and CHIST, read value by value, for either.
std::span<const DeckField> entry_of(const DeckField& field);

// The deck line of a single value, or of entry `index` of a list; 0 when not known.
int line_of(const DeckLines& lines, const DeckField& field, std::size_t index = 0);

}  // namespace tavo
