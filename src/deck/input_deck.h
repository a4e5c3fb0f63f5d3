// The input deck: title, physical parameters, boundary data, initial values and the two output
// requests, read in their fixed order into a TransportInput.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "deck/transport_input.h"
#include "deck/value_reader.h"

namespace tavo {

// Reads a whole deck held in memory. Returns the filled record, or the first read error; fills
// `lines` when given.
std::variant<TransportInput, ReadError> read_input_deck(std::string_view deck_text,
                                                        DeckLines* lines = nullptr);

}  // namespace tavo
