#include "deck/deck_parameters.h"

#include <array>
#include <charconv>
#include <utility>

namespace tavo {

namespace {

struct ScalarField {
  std::string_view name;
  double TransportInput::*member;
};

// The real scalars that follow the physical parameters, in deck order.
constexpr std::array<ScalarField, 12> kScalarFields = {{
    {"L", &TransportInput::L},
    {"CL", &TransportInput::CL},
    {"CM0", &TransportInput::CM0},
    {"CIM0", &TransportInput::CIM0},
    {"SM20", &TransportInput::SM20},
    {"SIM20", &TransportInput::SIM20},
    {"X0", &TransportInput::X0},
    {"XMAX", &TransportInput::XMAX},
    {"DX", &TransportInput::DX},
    {"T0", &TransportInput::T0},
    {"TMAX", &TransportInput::TMAX},
    {"DT", &TransportInput::DT},
}};

struct ListField {
  std::string_view name;
  std::vector<double> TransportInput::*member;
};

constexpr std::array<ListField, 4> kListFields = {{
    {"THIST", &TransportInput::THIST},
    {"CHIST", &TransportInput::CHIST},
    {"TPROF", &TransportInput::TPROF},
    {"XBTC", &TransportInput::XBTC},
}};

// "THIST(2)" -> ("THIST", 2); nothing for any other shape.
bool split_list_name(std::string_view name, std::string_view& list, std::size_t& index) {
  const std::size_t open = name.find('(');
  if (open == std::string_view::npos || open == 0 || !name.ends_with(')')) return false;
  const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
  if (digits.empty()) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size() || index == 0) return false;
  list = name.substr(0, open);
  return true;
}

}  // namespace

double* find_deck_value(TransportInput& input, std::string_view name) {
  for (const PhysicalParameterField& field : kPhysicalParameterFields) {
    if (field.name == name) return &(input.*field.member);
  }
  for (const ScalarField& field : kScalarFields) {
    if (field.name == name) return &(input.*field.member);
  }
  std::string_view list;
  std::size_t index = 0;
  if (!split_list_name(name, list, index)) return nullptr;
  for (const ListField& field : kListFields) {
    if (field.name != list) continue;
    std::vector<double>& values = input.*field.member;
    return index <= values.size() ? &values[index - 1] : nullptr;
  }
  return nullptr;
}

const double* find_deck_value(const TransportInput& input, std::string_view name) {
  return find_deck_value(const_cast<TransportInput&>(input), name);
}

std::vector<std::string> deck_value_names(const TransportInput& input) {
  std::vector<std::string> names;
  for (const PhysicalParameterField& field : kPhysicalParameterFields) {
    names.emplace_back(field.name);
  }
  auto add_list = [&](std::string_view list, const std::vector<double>& values) {
    for (std::size_t i = 1; i <= values.size(); ++i) {
      names.push_back(std::string(list) + "(" + std::to_string(i) + ")");
    }
  };
  // Deck order: the observations come before the outflow and initial values.
  for (std::size_t i = 1; i <= input.THIST.size(); ++i) {
    names.push_back("THIST(" + std::to_string(i) + ")");
    names.push_back("CHIST(" + std::to_string(i) + ")");
  }
  for (std::size_t i = 0; i < 6; ++i) names.emplace_back(kScalarFields[i].name);
  for (std::size_t i = 6; i < 9; ++i) names.emplace_back(kScalarFields[i].name);
  add_list("TPROF", input.TPROF);
  for (std::size_t i = 9; i < 12; ++i) names.emplace_back(kScalarFields[i].name);
  add_list("XBTC", input.XBTC);
  return names;
}

}  // namespace tavo
