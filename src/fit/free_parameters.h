// The parameters a fit may change, named as in the deck, with optional bounds: the list
// "D=0.01:10,Q,THIST(2)=5:" of the command line.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

struct FreeParameter {
  std::string name;  // a deck name ("D", "ALFA", "CM0", "THIST(2)") or a group ("v", "BETA@f")
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
};

// Reads a comma-separated list of NAME or NAME=LOW:HIGH, either bound may be left empty
// ("D=0:" has only a lower bound). Returns the parameters in list order, or what is wrong with
// the list. Names are not checked against a deck here.
std::variant<std::vector<FreeParameter>, std::string> parse_free_parameters(std::string_view list);

// What is wrong with fitting `parameter` of `deck`, or nothing: a name the deck does not have
// (neither a deck value nor a group of field_parameters.h), a group the deck cannot reach, a
// value that does not enter the computed concentrations (the output grids, a value the deck's
// layers shadow, a profile's decay rate while its part is zero), a deck value that is not finite
// or lies outside the bounds, bounds in the wrong order.
std::optional<std::string> free_parameter_problem(const TransportInput& deck,
                                                  const FreeParameter& parameter);

}  // namespace tavo
