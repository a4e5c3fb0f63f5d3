// The field's own parameters as a fit's free values: the pore-water velocity v, the retardation
// factor R, the equilibrium share BETA, the Damkohler number OMEGA, the Peclet number P and the
// kinetic and decay groups (KM0, KIM0, EM1, EM2, EIM1, EIM2). A fit that names one sets it by
// moving one deck value (R: KM and KIM together) with every other deck value held, so that the
// group takes the value asked for; `GROUP@NAME` chooses another deck value to move.
//
//   v     = Q / THETA                       moves Q
//   R     = 1 + RHOb (f KM + (1-f) KIM) / THETA   moves KM and KIM by one factor (R@KM, R@KIM)
//   BETA  = (PHI + f RHOb FM KM / THETA) / R     moves PHI when PHI < 1 in the deck, else FM
//                                                 (BETA@PHI, BETA@FM, BETA@f)
//   OMEGA = ALFA L / Q                      moves ALFA
//   P     = L Q / (PHI THETA D)             moves D
//   KM0, KIM0                               move km2, kim2
//   EM1, EM2, EIM1, EIM2                    move LM, LM2, LIM, LIM2
//
// Groups are set after the deck values and in the order above: no group's deck value enters a
// group set before it, so each holds its value once all are set (BETA@f excepted when KM and
// KIM differ, which check_field_combination refuses).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck/transport_input.h"
#include "solve/deck_checks.h"

namespace tavo {

// Whether `name` names a group ("BETA", "BETA@f"), not a deck value.
bool is_field_name(std::string_view name);

// The value of the free value `name` (a deck name or a group) in `deck`; nothing for an unknown
// name.
std::optional<double> free_value_of(const TransportInput& deck, std::string_view name);

// Sets the free value `name` of `deck` to `value`: a deck value directly, a group by moving its
// deck value(s) with the others held. Returns what is wrong when the group cannot take the value
// (the deck value it moves would leave its physical range, or does not change the group), and
// leaves `deck` as it was then. Where the formula for the moved value divides by 0 (KM0 once FM
// is 1: no kinetic sites left), the group has no effect and `deck` is left as it is.
std::optional<std::string> set_free_value(TransportInput& deck, std::string_view name,
                                          double value);

// When names are set in this order, each holds its value once all are set: deck values first,
// then groups in the order of the table above.
int setting_order(std::string_view name);

// The deck values the group `name` moves in `deck` ("Q"; "KM", "KIM"); the name itself for a
// deck value.
std::vector<std::string> moved_deck_values(const TransportInput& deck, std::string_view name);

// What is wrong with fitting the group `name` of `deck`, or nothing: an unknown group or deck
// value after @, a deck value the group cannot be set through, or a deck in which the deck
// value it moves does not change it (R without sorbent, OMEGA without flow, ...).
std::optional<std::string> field_name_problem(const TransportInput& deck, std::string_view name);

// What is wrong with fitting these names together, or nothing: two groups that move the same
// deck value, a group and the deck value it moves, BETA@f beside R when KM and KIM differ.
std::optional<std::string> check_field_combination(const TransportInput& deck,
                                                   std::span<const std::string> names);

// The values the group `name` can take in `deck` with its other deck values held: the image of
// the moved value's physical range. The physical range itself for a deck value.
std::optional<ValueRange> free_value_range(const TransportInput& deck, std::string_view name);

}  // namespace tavo
