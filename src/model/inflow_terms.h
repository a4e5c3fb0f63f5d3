// The inflow conditions beyond the step histogram as terms of the transformed inflow
// concentration: each term acts from its start time, its transform there multiplied by the delay
// e^(-p start). The Laplace-domain kernel (laplace/modes_kernel-inl.h) gives each kind's
// transform.
#pragma once

#include <vector>

#include "deck/inflow_conditions.h"

namespace tavo {

enum class InflowKind {
  step,         // amount / p
  dirac,        // amount: a pulse of integral `amount`
  ramp,         // amount / p^2: a change of slope by `amount`
  exponential,  // amount / p + decaying / (p + rate)
};

struct InflowTerm {
  InflowKind kind = InflowKind::step;
  double start = 0;
  double amount = 0;
  double decaying = 0;  // exponential only
  double rate = 0;      // exponential only
};

struct InflowTerms {
  std::vector<InflowTerm> terms;  // empty for a classic deck
  // A concentration scale of the terms: the sum of the sizes of the values they add (the pulses,
  // whose integrals are not concentrations, add none).
  double scale = 0;
};

// The terms of `conditions` for a volumetric water flux Q: a pulse of mass M carries M / Q; an
// exponential input over [start, end) is its term at start less the same continued from end; a
// linear series is a step of its first value and a ramp at each point where its slope changes.
InflowTerms build_inflow_terms(const InflowConditions& conditions, double Q);

}  // namespace tavo
