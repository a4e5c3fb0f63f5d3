// The keyword deck: the values of a deck in a TOML file, each under its own name, grouped in the
// tables [transport], [inflow], [outflow], [initial], [profiles] and [breakthrough]:
//
//   # Sand column, step input
//   TITLE = "Sand column, step input"
//   [transport]
//   RHOb = 1.6
//   ...
//   [inflow]
//   INFLOW_TYPE = 1
//   THIST = [0.0, 10.0]
//   CHIST = [1.0, 0.0]
//
// [inflow] may also hold inflow conditions a classic deck cannot: pulses ([[inflow.dirac]]: mass,
// time), exponential inputs ([[inflow.exponential]]: Ca, Cb, lambda, start and an optional end)
// and one linear series ([inflow.linear]: times, values); see deck/inflow_conditions.h.
//
// Keys are the deck names the report prints. A list's count follows its length. [profiles] and
// [breakthrough] may be left out (no profiles, no breakthrough curves). A [production] table,
// which a classic deck cannot hold, gives zero-order production rates (deck/source_conditions.h).
// The file may hold every value the classic deck holds and is read into the same record, with the
// deck line of every value, so that the checks and their messages are the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "deck/transport_input.h"
#include "deck/value_reader.h"

namespace tavo {

enum class DeckKind { classic, keyword };

// The kind of the deck `text`. A keyword deck begins with a comment or a table header ("#" or
// "[" at the start of its first line) and holds a key, a table header or a comment as the first
// thing after its first line. A classic deck cannot hold that: whatever its title line, the next
// thing in it is the bulk density, a number or a null value, and the classic reader refuses
// anything else. So a classic deck that reads is never taken for a keyword deck, and a classic
// deck that does not read gets the classic reader's diagnostic unless its title also begins
// with "#" or "[".
DeckKind deck_kind(std::string_view text);

// Reads a keyword deck held in memory into the record a classic deck gives, and the line of
// every value into `lines` when given. Returns the first problem in the file's order: a TOML
// syntax error, an unknown key, a value of the wrong kind, a missing key, lists that do not
// pair up, a title that does not fit.
std::variant<TransportInput, ReadError> read_keyword_deck(std::string_view text,
                                                          DeckLines* lines = nullptr);

// The keyword deck of `input`, which read_keyword_deck reads back to `input` bit for bit (every
// real written in its shortest form that reads back exactly). Lines end in LF. Nothing, with
// `problem` set, for a title that is not UTF-8 text, which a TOML file cannot hold.
std::optional<std::string> write_keyword_deck(const TransportInput& input,
                                              std::string* problem = nullptr);

}  // namespace tavo
