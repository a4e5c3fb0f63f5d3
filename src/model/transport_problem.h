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
};

// The problem a deck describes; nothing when its OUTFLOW_TYPE has no solution.
std::optional<TransportProblem> make_transport_problem(const TransportInput& input);

}  // namespace tavo
