// Everything the Laplace-domain solution reads of a run, built once from the model's records and
// then only read, so that points can be computed in any order and on any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "deck/transport_input.h"
#include "model/boundary_conditions.h"
#include "model/inflow_histogram.h"
#include "model/inflow_terms.h"
#include "model/model_parameters.h"

namespace tavo {

// The steps in depth of the initial values and production rates given in layers, at one depth:
// each value's change from above the depth to below it (zero for a value that does not change
// there).
struct DepthStep {
  double depth = 0;
  InitialValues initial;
  SourceConditions sources;
};

struct TransportProblem {
  ModelParameters model;
  BoundaryConditions boundary;
  InitialValues initial;
  InflowHistogram histogram;
  InflowTerms inflow;        // beyond the histogram; none for a classic deck
  SourceConditions sources;  // zero-order production
  InitialProfiles profiles;  // initial values varying in depth; none for a classic deck
  // The steps of the values given in layers, by increasing depth; `initial` and `sources` then
  // hold the first layer's values. None for a classic deck.
  std::vector<DepthStep> steps;
  InitialLayers layers;  // the layered initial values as given, for their values at time zero
};

// The steps of layered initial values and production rates, merged by depth (zero changes left
// out); the first layers' values are the uniform ones.
std::vector<DepthStep> depth_steps(const InitialLayers& layers,
                                   std::span<const ProductionLayer> production);

// The initial values at depth x: the uniform values plus the profiles' parts (the uniform values
// themselves, to the bit, where nothing varies in depth).
InitialValues initial_at(const TransportProblem& problem, double x);

// The problem a deck describes; nothing when its OUTFLOW_TYPE has no solution.
std::optional<TransportProblem> make_transport_problem(const TransportInput& input);

}  // namespace tavo
