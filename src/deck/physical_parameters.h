// The nineteen physical parameters of a run, as the deck gives them, with a table of their deck
// names so that a parameter can be read or set by name (fitting, scripting, value checks).
#pragma once

#include <array>
#include <string_view>

namespace tavo {

struct PhysicalParameters {
  double RHOb = 0, THETA = 0, Q = 0, D = 0, PHI = 0, f = 0, ALFA = 0, FM = 0, FIM = 0;
  double KM = 0, KIM = 0, km2 = 0, kim2 = 0;
  double LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;

  friend bool operator==(const PhysicalParameters&, const PhysicalParameters&) = default;
};

struct PhysicalParameterField {
  std::string_view name;  // as written in the report and used in the deck documentation
  double PhysicalParameters::*member;
};

// In deck order.
inline constexpr std::array<PhysicalParameterField, 19> kPhysicalParameterFields = {{
    {"RHOb", &PhysicalParameters::RHOb}, {"THETA", &PhysicalParameters::THETA},
    {"Q", &PhysicalParameters::Q},       {"D", &PhysicalParameters::D},
    {"PHI", &PhysicalParameters::PHI},   {"f", &PhysicalParameters::f},
    {"ALFA", &PhysicalParameters::ALFA}, {"FM", &PhysicalParameters::FM},
    {"FIM", &PhysicalParameters::FIM},   {"KM", &PhysicalParameters::KM},
    {"KIM", &PhysicalParameters::KIM},   {"km2", &PhysicalParameters::km2},
    {"kim2", &PhysicalParameters::kim2}, {"LM", &PhysicalParameters::LM},
    {"LM1", &PhysicalParameters::LM1},   {"LM2", &PhysicalParameters::LM2},
    {"LIM", &PhysicalParameters::LIM},   {"LIM1", &PhysicalParameters::LIM1},
    {"LIM2", &PhysicalParameters::LIM2},
}};

}  // namespace tavo
