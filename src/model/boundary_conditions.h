// Boundary and initial conditions of the transport problem.
#pragma once

#include <cstdint>
#include <optional>

namespace tavo {

// The inflow condition at x = 0: the inflow concentration itself, or the solute flux
// Q Cm - theta_m D dCm/dx = Q cin.
enum class InflowType { concentration, flux };

// The deck's INFLOW_TYPE: 3 is the flux condition, every other value the concentration one.
inline InflowType inflow_type(std::int32_t INFLOW_TYPE) {
  return INFLOW_TYPE == 3 ? InflowType::flux : InflowType::concentration;
}

// The domain and its outflow condition; the values are the deck's OUTFLOW_TYPE codes.
enum class OutflowType : std::int32_t {
  semi_infinite = 1,        // bounded as x grows
  zero_gradient = 2,        // length L, dCm/dx = 0 at x = L
  fixed_concentration = 3,  // length L, Cm = CL at x = L
};

// The outflow type of a deck code; nothing for a code without a solution.
inline std::optional<OutflowType> outflow_type(std::int32_t OUTFLOW_TYPE) {
  if (OUTFLOW_TYPE < 1 || OUTFLOW_TYPE > 3) return std::nullopt;
  return static_cast<OutflowType>(OUTFLOW_TYPE);
}

struct BoundaryConditions {
  InflowType inflow = InflowType::concentration;
  OutflowType outflow = OutflowType::semi_infinite;
  double L = 0;   // domain length; used by the finite domains
  double CL = 0;  // outflow concentration; used by fixed_concentration
};

// Uniform initial values of the four phases that carry solute between time steps.
struct InitialValues {
  double CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;
};

}  // namespace tavo
