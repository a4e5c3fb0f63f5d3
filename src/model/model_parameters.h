// The solution's parameter block and the dimensionless groups that characterise a run. The
// groups are only reported; the Laplace-domain solution works with the dimensional parameters.
#pragma once

#include "deck/physical_parameters.h"

namespace tavo {

// The nineteen physical parameters as the solution reads them: the deck's values, unchanged.
using ModelParameters = PhysicalParameters;

// Derived groups, in report order.
struct DimensionlessGroups {
  double R = 0, P = 0, OMEGA = 0, KM0 = 0, KIM0 = 0;
  double BETA1 = 0, BETA2 = 0, BETA3 = 0, BETA4 = 0;
  double EM1 = 0, EM2 = 0, EIM1 = 0, EIM2 = 0;
};

// The retardation factor, Peclet and Damkohler numbers, fractional retardation factors and
// decay parameters for a domain of length L. Nothing is validated: zero divisors give IEEE
// infinities or NaN; a zero Darcy flux gives 1.0E6 for the groups it would make unbounded.
DimensionlessGroups derive_parameters(const ModelParameters& m, double L);

// The mean pore-water velocities: of all the water, Q / THETA, and of the mobile water,
// Q / (PHI THETA), the velocity of the Peclet number and of the advection front.
struct PoreVelocities {
  double total = 0, mobile = 0;
};
PoreVelocities pore_velocities(const ModelParameters& m);

}  // namespace tavo
