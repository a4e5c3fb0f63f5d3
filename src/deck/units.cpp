/*
 * Maps names to the powers of length, time, mass and concentration in their units, and writes
 * those powers as unit text. find_quantity looks a name up in the deck schema, then in a local
 * table of result columns. unit_text combines the declared Units with a quantity's powers, and
 * with_unit attaches the result to a CSV heading. set_unit and parse_units fill Units one key at a
 * time from a comma-separated list, refusing characters that would break a CSV header.
 */
#include "deck/units.h"

#include <algorithm>
#include <array>

#include "deck/deck_schema.h"

namespace tavo {

namespace {

// The result columns with their names for people and the powers of length (L), time (T), mass
// (M) and concentration (C) in their units. The deck values' quantities are in the deck schema.
constexpr Quantity kResultQuantities[] = {
    {"time", "time", 0, 1, 0, 0},
    {"position", "depth", 1, 0, 0, 0},
    {"Cm", "resident concentration, mobile water", 0, 0, 0, 1},
    {"Cim", "resident concentration, immobile water", 0, 0, 0, 1},
    {"Cflux", "flux-averaged concentration", 0, 0, 0, 1},
    {"concentration", "concentration", 0, 0, 0, 1},
    {"velocity", "pore-water velocity", 1, -1, 0, 0},
    {"zeroth", "zeroth temporal moment", 0, 1, 0, 1},
    {"mean", "mean arrival time", 0, 1, 0, 0},
    {"variance", "variance of the arrival time", 0, 2, 0, 0},
    {"mass", "mass through the depth per unit area", 1, 0, 0, 1},
};

// Spaces are allowed; commas, equals signs and quotes are refused because they would split a list
// or a CSV field.
bool printable_unit(std::string_view unit) {
  return std::all_of(unit.begin(), unit.end(), [](char c) {
    return c >= ' ' && c < 127 && c != ',' && c != '=' && c != '"';
  });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  return out + '"';
}

// "cm", "cm2", "cm3": a unit to a power, the power written after it.
std::string power(const std::string& unit, int exponent) {
  return exponent == 1 ? unit : unit + std::to_string(exponent);
}

// A concentration unit that is itself a ratio ("mg/L", "C/C0") goes into parentheses when it
// stands beside other units.
std::string factor(const std::string& unit) {
  return unit.find_first_of("/ ") == std::string::npos ? unit : "(" + unit + ")";
}

}  // namespace

std::optional<std::string> set_unit(Units& units, std::string_view key, std::string_view unit) {
  std::string* slot = nullptr;
  for (const UnitField& field : kUnitFields) {
    // The loop does not stop at a match; the keys in kUnitFields are distinct, so at most one slot
    // is found.
    if (field.key == key) slot = &(units.*field.member);
  }
  if (slot == nullptr) {
    return quoted(key) + " is not a unit key (length, time, mass, concentration)";
  }
  std::string problem = "the ";
  problem += key;
  if (unit.empty()) return problem + " unit is empty";
  if (!printable_unit(unit)) {
    return problem +
           " unit may not hold a comma, an equals sign, a quote or a character that is not "
           "printable ASCII";
  }
  *slot = std::string(unit);
  return std::nullopt;
}

std::variant<Units, std::string> parse_units(std::string_view list) {
  Units units;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // A trailing comma ends the loop: "length=cm," reads one item. A leading or doubled comma
    // yields an empty item, which is refused as not KEY=UNIT.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return quoted(item) + " is not KEY=UNIT (for example length=cm,time=h)";
    }
    // Splits at the first equals sign, so "time=a=b" hands "a=b" to set_unit, which refuses it.
    if (auto problem = set_unit(units, item.substr(0, equals), item.substr(equals + 1))) {
      return *problem;
    }
  }
  return units;
}

std::optional<Quantity> find_quantity(std::string_view name) {
  // Cuts at the first parenthesis, so "THIST(2)" looks up THIST.
  const std::string_view bare = name.substr(0, name.find('('));
  if (const DeckField* field = find_deck_field(bare)) {
    // Types, counts and the title are not quantities.
    if (field->kind != ValueKind::real && field->kind != ValueKind::list) return std::nullopt;
    return static_cast<const Quantity&>(*field);
  }
  for (const Quantity& quantity : kResultQuantities) {
    if (quantity.name == bare) return quantity;
  }
  return std::nullopt;
}

std::string unit_text(const Quantity& quantity, const Units& units) {
  // "relative" is written as C/C0.
  const std::string concentration =
      units.concentration == "relative" ? std::string("C/C0") : units.concentration;
  const std::array<std::pair<const std::string*, int>, 4> parts = {{
      {&concentration, quantity.concentration},
      {&units.mass, quantity.mass},
      {&units.length, quantity.length},
      {&units.time, quantity.time},
  }};
  std::string numerator, denominator;
  int factors = 0;
  // Concentration is taken first so that it leads the numerator. For D (length 2, time -1) with cm
  // and h, the numerator is "cm2" and the denominator "h", giving "cm2/h".
  for (const auto& [unit, exponent] : parts) {
    if (exponent == 0) continue;
    // Any unit the quantity needs but Units lacks empties the whole text, so a partly known unit
    // is never shown.
    if (unit->empty()) return "";
    ++factors;
    std::string& side = exponent > 0 ? numerator : denominator;
    if (!side.empty()) side += ' ';
    side += power(*unit, exponent > 0 ? exponent : -exponent);
  }
  if (factors == 0) return "";
  // A bare concentration comes back as given, without parentheses: "mg/L", not "(mg/L)".
  if (factors == 1 && quantity.concentration == 1) return concentration;
  if (quantity.concentration != 0) {
    // The concentration unit leads the numerator; a ratio keeps its own parentheses.
    numerator.replace(0, concentration.size(), factor(concentration));
  }
  if (denominator.empty()) return numerator;
  // Two or more units below the line get parentheses: "h" stays, while "g h" becomes "(g h)".
  if (denominator.find(' ') != std::string::npos) denominator = "(" + denominator + ")";
  // An empty numerator is written as 1: time -1 alone gives "1/h".
  return (numerator.empty() ? std::string("1") : numerator) + "/" + denominator;
}

std::string with_unit(std::string_view name, std::string_view quantity_name, const Units& units) {
  const std::optional<Quantity> quantity = find_quantity(quantity_name);
  const std::string unit = quantity ? unit_text(*quantity, units) : std::string();
  // An unknown name, or a unit that cannot be written, leaves the heading bare.
  return unit.empty() ? std::string(name) : std::string(name) + " [" + unit + "]";
}

}  // namespace tavo
