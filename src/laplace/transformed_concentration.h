// Laplace transforms (with respect to time) of the mobile and immobile concentrations at one
// position, in closed form: the transformed transport equations are linear ODEs in x with
// constant coefficients, solved exactly for each complex p.
//
// Nothing here keeps state: every function takes what it reads as arguments, so points may be
// computed in any order and on any thread.
#pragma once

#include <cstdint>

#include "laplace/complex.h"
#include "model/inflow_histogram.h"
#include "model/model_parameters.h"
#include "run/transport_input.h"

namespace tavo {

// Region selector: 1 is the mobile region; every other value is the immobile region.
inline constexpr std::int32_t kMobileRegion = 1;
inline constexpr std::int32_t kImmobileRegion = 2;

// What the Laplace-domain solution reads of a run, built once and then only read.
struct TransportProblem {
  ModelParameters model;
  std::int32_t OUTFLOW_TYPE = 0;
  double L = 0, CL = 0;
  double CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;
  InflowHistogram histogram;
};

TransportProblem make_transport_problem(const TransportInput& input, const ModelParameters& model,
                                        const InflowHistogram& histogram);

// Transformed concentration of the selected region at Laplace variable p, time t (only inflow
// steps that began strictly before t enter) and position x.
Complex laplace_concentration(const TransportProblem& problem, Complex p, double t, double x,
                              std::int32_t region);

}  // namespace tavo
