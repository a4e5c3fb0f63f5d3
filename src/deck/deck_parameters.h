// Deck values addressed by their deck names: the nineteen physical parameters ("D", "ALFA"),
// the outflow and initial values ("L", "CL", "CM0"), the two grids ("X0", "DT") and list entries
// counted from 1 ("THIST(2)", "CHIST(1)", "TPROF(3)", "XBTC(1)"), the masses and times of a
// keyword deck's pulses and the Ca, Cb and lambda of its exponential inputs, counted alike
// ("dirac.mass(1)", "exponential.lambda(2)"), its production rates ("GM", "GIM2"; zero when
// not given), and the values of a decay chain's members after the deck's own solute, which is
// member 1: "member2.yield", "member2.KM", "member3.LM2". Used wherever a value is chosen by name:
// fitting, scripting, sweeps over parameter sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

// The value named `name` in `input`, or nullptr when the deck has no such value (an unknown name,
// or a list entry beyond the list). Names are case-sensitive, as the report prints them.
double* find_deck_value(TransportInput& input, std::string_view name);
const double* find_deck_value(const TransportInput& input, std::string_view name);

// Why changing the value named `name` of `input` would change nothing the deck describes: the
// uniform value or the exponential part of an initial value given in layers ("CM0", "CM0.Cb"),
// and a whole-column production rate ("GM") of a deck with production in layers, are held but
// never read, the layers win. The message names the value and the deck key of the layers, with
// their line when `lines` knows it (in `file`, when named). Nothing for a value that counts and
// for a name the deck does not have.
std::optional<std::string> shadowed_value(const TransportInput& input, std::string_view name,
                                          const DeckLines* lines = nullptr,
                                          std::string_view file = {});

// Every name find_deck_value accepts for this deck, in deck order, but the production rates.
std::vector<std::string> deck_value_names(const TransportInput& input);

}  // namespace tavo
