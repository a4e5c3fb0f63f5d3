// The solution's parameter block and the dimensionless groups that characterise a run.
// derive_parameters is computed once per run from the deck; the groups are only reported.
#pragma once

#include "deck/transport_input.h"

namespace tavo {

// The nineteen physical parameters, copied unchanged from the deck.
struct ModelParameters {
  double RHOb = 0, THETA = 0, Q = 0, D = 0, PHI = 0, f = 0, ALFA = 0, FM = 0, FIM = 0;
  double KM = 0, KIM = 0, km2 = 0, kim2 = 0;
  double LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;
};

// Derived groups, in report order.
struct DimensionlessGroups {
  double R = 0, P = 0, OMEGA = 0, KM0 = 0, KIM0 = 0;
  double BETA1 = 0, BETA2 = 0, BETA3 = 0, BETA4 = 0;
  double EM1 = 0, EM2 = 0, EIM1 = 0, EIM2 = 0;
};

struct DerivedParameters {
  double INFLOW_FLAG = 0;  // 1.0 for a flux inflow condition (INFLOW_TYPE 3), else 0.0
  ModelParameters model;
  DimensionlessGroups groups;
};

// Computes the inflow switch, the parameter block and the dimensionless groups. Nothing is
// validated: zero divisors give IEEE infinities or NaN; a zero Darcy flux gives 1.0E6 for the
// groups that would be unbounded.
DerivedParameters derive_parameters(const TransportInput& input);

}  // namespace tavo
