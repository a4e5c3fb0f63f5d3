/*
 * Builds the read-only problem from a deck and derives the depth steps of layered values.
 * make_transport_problem takes the uniform values from the first layer where layers are given. It
 * calls depth_steps for the change at each later layer boundary. initial_at evaluates the initial
 * values at one depth from the same layers and from the exponential profiles.
 */
#include "model/transport_problem.h"

#include <algorithm>
#include <cmath>

namespace tavo {

InitialValues initial_at(const TransportProblem& problem, double x) {
  InitialValues out = problem.initial;
  // A layered phase holds its layer's value as given; a boundary between layers belongs to the
  // layer below it.
  const auto layered = [x](double& value, const std::vector<DepthLayer>& layers) {
    for (const DepthLayer& layer : layers) {
      // The last listed layer whose top is not below x wins. An x above every top keeps the
      // uniform value.
      if (x >= layer.top) value = layer.value;
    }
  };
  layered(out.CM0, problem.layers.CM0);
  layered(out.CIM0, problem.layers.CIM0);
  layered(out.SM20, problem.layers.SM20);
  layered(out.SIM20, problem.layers.SIM20);
  // Returns before any arithmetic, so the values stay the uniform or layered ones to the bit.
  if (!problem.profiles.any()) return out;
  const auto add = [x](double& value, const ExponentialProfile& e) {
    // The profile Cb e^(-lambda x) is added on top of the layered or uniform value.
    if (e.any()) value += e.Cb * std::exp(-e.lambda * x);
  };
  add(out.CM0, problem.profiles.CM0);
  add(out.CIM0, problem.profiles.CIM0);
  add(out.SM20, problem.profiles.SM20);
  add(out.SIM20, problem.profiles.SIM20);
  return out;
}

namespace {

// The step of `steps` at `depth`, made when there is none yet.
DepthStep& step_at(std::vector<DepthStep>& steps, double depth) {
  for (DepthStep& step : steps) {
    // Exact equality, so changes of different phases at the same top merge into one step.
    if (step.depth == depth) return step;
  }
  // The returned reference must be used before the next call, since push_back may move the
  // elements.
  steps.push_back({depth, {}, {}});
  return steps.back();
}

bool is_zero(const DepthStep& step) {
  const InitialValues& i = step.initial;
  return i.CM0 == 0 && i.CIM0 == 0 && i.SM20 == 0 && i.SIM20 == 0 && !step.sources.any();
}

}  // namespace

std::vector<DepthStep> depth_steps(const InitialLayers& layers,
                                   std::span<const ProductionLayer> production) {
  std::vector<DepthStep> steps;
  const auto phase = [&](const std::vector<DepthLayer>& list, double InitialValues::*value) {
    // Starts at 1 because the first layer's value is already the uniform one. Layers of CM0 of 1
    // at top 0 and 3 at top 5 give one step at 5 adding 2.
    for (std::size_t i = 1; i < list.size(); ++i) {
      step_at(steps, list[i].top).initial.*value += list[i].value - list[i - 1].value;
    }
  };
  phase(layers.CM0, &InitialValues::CM0);
  phase(layers.CIM0, &InitialValues::CIM0);
  phase(layers.SM20, &InitialValues::SM20);
  phase(layers.SIM20, &InitialValues::SIM20);
  for (std::size_t i = 1; i < production.size(); ++i) {
    for (const SourceField& field : source_fields()) {
      // Each source rate is differenced between consecutive production layers through its member
      // pointer.
      step_at(steps, production[i].top).sources.*field.rate +=
          production[i].rates.*field.rate - production[i - 1].rates.*field.rate;
    }
  }
  // Steps where nothing changes are dropped. The rest are sorted by depth, which after merging is
  // unique.
  std::erase_if(steps, is_zero);
  std::sort(steps.begin(), steps.end(),
            [](const DepthStep& a, const DepthStep& b) { return a.depth < b.depth; });
  return steps;
}

std::optional<TransportProblem> make_transport_problem(const TransportInput& input) {
  const std::optional<OutflowType> outflow = outflow_type(input.OUTFLOW_TYPE);
  // An OUTFLOW_TYPE outside 1 to 3 gives no problem.
  if (!outflow) return std::nullopt;
  TransportProblem problem;
  // Copies only the physical-parameter base of the input.
  problem.model = static_cast<const PhysicalParameters&>(input);
  problem.boundary = {inflow_type(input.INFLOW_TYPE), *outflow, input.L, input.CL};
  problem.initial = {input.CM0, input.CIM0, input.SM20, input.SIM20};
  problem.histogram = build_inflow_histogram(input.THIST, input.CHIST);
  problem.inflow = build_inflow_terms(input.inflow_conditions, input.Q);
  problem.sources = input.sources;
  problem.profiles = input.profiles;
  // Values given in layers: the first layer's everywhere, and a step at each boundary below.
  const auto first = [](const std::vector<DepthLayer>& layers, double uniform) {
    return layers.empty() ? uniform : layers.front().value;
  };
  // The first layer's values replace the deck's uniform ones where layers are given.
  problem.initial = {first(input.layers.CM0, input.CM0), first(input.layers.CIM0, input.CIM0),
                     first(input.layers.SM20, input.SM20), first(input.layers.SIM20, input.SIM20)};
  // The first production layer's rates replace the uniform sources.
  if (!input.production_layers.empty()) problem.sources = input.production_layers.front().rates;
  problem.layers = input.layers;
  problem.steps = depth_steps(input.layers, input.production_layers);
  return problem;
}

}  // namespace tavo
