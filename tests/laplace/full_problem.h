// The fully loaded check problem shared by the Laplace-domain and inversion tests.
#pragma once

#include <cstdint>

#include "laplace/transformed_concentration.h"

namespace tavo::testing {

// Every mechanism switched on: both regions, both kinds of sites, decay in all six phases,
// nonzero initial values, and a unit pulse from 0 to 3.
inline TransportProblem full_problem(double inflow_flag, std::int32_t outflow_type) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.RHOb = 1.5, m.THETA = 0.4, m.Q = 0.8, m.D = 2, m.PHI = 0.7, m.f = 0.6, m.ALFA = 0.3;
  m.FM = 0.5, m.FIM = 0.4, m.KM = 0.9, m.KIM = 1.2, m.km2 = 0.25, m.kim2 = 0.15;
  m.LM = 0.01, m.LM1 = 0.02, m.LM2 = 0.03, m.LIM = 0.04, m.LIM1 = 0.05, m.LIM2 = 0.06;
  pr.initial = {0.1, 0.2, 0.3, 0.4};
  pr.boundary.L = 3, pr.boundary.CL = 0.5;
  pr.boundary.outflow = static_cast<OutflowType>(outflow_type);
  pr.boundary.inflow = inflow_flag > 0 ? InflowType::flux : InflowType::concentration;
  pr.histogram.steps = {{0, 1, 1}, {3, -1, 0}};
  return pr;
}

}  // namespace tavo::testing
