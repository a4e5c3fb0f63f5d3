#include "deck/units.h"

#include <algorithm>
#include <array>

namespace tavo {

namespace {

// Every quantity with its name for people and the powers of length (L), time (T), mass (M) and
// concentration (C) in its unit. Deck values first, in deck order, then the result columns.
constexpr Quantity kQuantities[] = {
    {"RHOb", "bulk density", -3, 0, 1, 0},
    {"THETA", "volumetric water content", 0, 0, 0, 0},
    {"Q", "Darcy flux", 1, -1, 0, 0},
    {"D", "dispersion coefficient", 2, -1, 0, 0},
    {"PHI", "mobile share of the water", 0, 0, 0, 0},
    {"f", "sorbent share in contact with mobile water", 0, 0, 0, 0},
    {"ALFA", "mobile-immobile mass transfer coefficient", 0, -1, 0, 0},
    {"FM", "instantaneous share of the mobile sorption sites", 0, 0, 0, 0},
    {"FIM", "instantaneous share of the immobile sorption sites", 0, 0, 0, 0},
    {"KM", "sorption coefficient, mobile region", 3, 0, -1, 0},
    {"KIM", "sorption coefficient, immobile region", 3, 0, -1, 0},
    {"km2", "sorption rate, mobile rate-limited sites", 0, -1, 0, 0},
    {"kim2", "sorption rate, immobile rate-limited sites", 0, -1, 0, 0},
    {"LM", "decay rate, mobile water", 0, -1, 0, 0},
    {"LM1", "decay rate, mobile instantaneous sites", 0, -1, 0, 0},
    {"LM2", "decay rate, mobile rate-limited sites", 0, -1, 0, 0},
    {"LIM", "decay rate, immobile water", 0, -1, 0, 0},
    {"LIM1", "decay rate, immobile instantaneous sites", 0, -1, 0, 0},
    {"LIM2", "decay rate, immobile rate-limited sites", 0, -1, 0, 0},
    {"THIST", "inflow observation time", 0, 1, 0, 0},
    {"CHIST", "inflow concentration", 0, 0, 0, 1},
    {"L", "column length", 1, 0, 0, 0},
    {"CL", "outlet concentration", 0, 0, 0, 1},
    {"CM0", "initial concentration, mobile water", 0, 0, 0, 1},
    {"CIM0", "initial concentration, immobile water", 0, 0, 0, 1},
    {"SM20", "initial sorbed concentration, mobile rate-limited sites", 3, 0, -1, 1},
    {"SIM20", "initial sorbed concentration, immobile rate-limited sites", 3, 0, -1, 1},
    {"X0", "first profile depth", 1, 0, 0, 0},
    {"XMAX", "last profile depth", 1, 0, 0, 0},
    {"DX", "profile depth step", 1, 0, 0, 0},
    {"TPROF", "profile time", 0, 1, 0, 0},
    {"T0", "first breakthrough time", 0, 1, 0, 0},
    {"TMAX", "last breakthrough time", 0, 1, 0, 0},
    {"DT", "breakthrough time step", 0, 1, 0, 0},
    {"XBTC", "breakthrough depth", 1, 0, 0, 0},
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
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return quoted(item) + " is not KEY=UNIT (for example length=cm,time=h)";
    }
    if (auto problem = set_unit(units, item.substr(0, equals), item.substr(equals + 1))) {
      return *problem;
    }
  }
  return units;
}

std::optional<Quantity> find_quantity(std::string_view name) {
  const std::string_view bare = name.substr(0, name.find('('));
  for (const Quantity& quantity : kQuantities) {
    if (quantity.name == bare) return quantity;
  }
  return std::nullopt;
}

std::string unit_text(const Quantity& quantity, const Units& units) {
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
  for (const auto& [unit, exponent] : parts) {
    if (exponent == 0) continue;
    if (unit->empty()) return "";
    ++factors;
    std::string& side = exponent > 0 ? numerator : denominator;
    if (!side.empty()) side += ' ';
    side += power(*unit, exponent > 0 ? exponent : -exponent);
  }
  if (factors == 0) return "";
  if (factors == 1 && quantity.concentration == 1) return concentration;
  if (quantity.concentration != 0) {
    // The concentration unit leads the numerator; a ratio keeps its own parentheses.
    numerator.replace(0, concentration.size(), factor(concentration));
  }
  if (denominator.empty()) return numerator;
  if (denominator.find(' ') != std::string::npos) denominator = "(" + denominator + ")";
  return (numerator.empty() ? std::string("1") : numerator) + "/" + denominator;
}

std::string with_unit(std::string_view name, std::string_view quantity_name, const Units& units) {
  const std::optional<Quantity> quantity = find_quantity(quantity_name);
  const std::string unit = quantity ? unit_text(*quantity, units) : std::string();
  return unit.empty() ? std::string(name) : std::string(name) + " [" + unit + "]";
}

}  // namespace tavo
