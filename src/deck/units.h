// The units a run declares for its lengths, times, masses and concentrations, and the unit and
// name of every quantity the program reports. tavo computes in whatever consistent units the deck
// uses; declared units only label what is written for people and programs (CSV headers, fit
// reports, figures), never the classic report and data file. A command-line list
// ("length=cm,time=h") or the keys of a keyword deck fill the record one unit at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavo {

struct Units {
  // Each empty when not declared. `concentration` may be "relative" for C/C0.
  std::string length, time, mass, concentration;

  bool any() const {
    return !length.empty() || !time.empty() || !mass.empty() || !concentration.empty();
  }
  friend bool operator==(const Units&, const Units&) = default;
};

// The key of each unit, as a list or a keyword deck names it, in the order they are listed.
struct UnitField {
  std::string_view key;
  std::string Units::*member;
};
inline constexpr UnitField kUnitFields[] = {{"length", &Units::length},
                                            {"time", &Units::time},
                                            {"mass", &Units::mass},
                                            {"concentration", &Units::concentration}};

// Declares the unit of `key` ("length", "time", "mass" or "concentration"). Returns what is
// wrong, if anything: an unknown key, an empty unit, or one with a comma, an equals sign, a
// quote or a character that is not printable ASCII (units are written into CSV headers).
std::optional<std::string> set_unit(Units& units, std::string_view key, std::string_view unit);

// Units from a comma-separated list of KEY=UNIT ("length=cm,time=h,concentration=mg/L"), or
// what is wrong with the list.
std::variant<Units, std::string> parse_units(std::string_view list);

// A reported quantity: its name for people and the powers of length, time, mass and
// concentration in its unit.
struct Quantity {
  std::string_view name;   // a deck name ("D", "XBTC") or a result column ("time", "Cm")
  std::string_view label;  // "dispersion coefficient", "resident concentration, mobile water"
  std::int8_t length = 0, time = 0, mass = 0, concentration = 0;
};

// The quantity of a deck name, a list name without its index ("THIST" for "THIST(2)"), or a
// result column ("time", "position", "Cm", "Cim", "Cflux", "velocity", the moments "zeroth",
// "mean", "variance", "mass"); nothing for an unknown name.
std::optional<Quantity> find_quantity(std::string_view name);

// The unit of `quantity` in `units`, as plain ASCII ("cm2/h", "g/cm3", "1/h", "(mg/L) cm3/g";
// relative concentration is "C/C0"). Empty when the quantity has no dimension or a unit it needs
// is not declared.
std::string unit_text(const Quantity& quantity, const Units& units);

// `name` followed by " [unit]" when the unit of the quantity `quantity_name` is known: the
// column headings of the CSV tables.
std::string with_unit(std::string_view name, std::string_view quantity_name, const Units& units);

}  // namespace tavo
