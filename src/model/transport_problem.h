// Everything the Laplace-domain solution reads of a run, built once from the model's records and
// then only read, so that points can be computed in any order and on any thread.
#pragma once

#include <optional>

#include "deck/transport_input.h"
#include "model/boundary_conditions.h"
#include "model/inflow_histogram.h"
#include "model/inflow_terms.h"
#include "model/model_parameters.h"

namespace tavo {

struct TransportProblem {
  ModelParameters model;
  BoundaryConditions boundary;
  InitialValues initial;
  InflowHistogram histogram;
  InflowTerms inflow;        // beyond the histogram; none for a classic deck
  SourceConditions sources;  // zero-order production
  InitialProfiles profiles;  // initial values varying in depth; none for a classic deck
};

// The initial values at depth x: the uniform values plus the profiles' parts (the uniform values
// themselves, to the bit, where nothing varies in depth).
InitialValues initial_at(const TransportProblem& problem, double x);

// The problem a deck describes; nothing when its OUTFLOW_TYPE has no solution.
std::optional<TransportProblem> make_transport_problem(const TransportInput& input);

}  // namespace tavo
