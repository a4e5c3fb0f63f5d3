#include "model/transport_problem.h"

#include <cmath>

namespace tavo {

InitialValues initial_at(const TransportProblem& problem, double x) {
  InitialValues out = problem.initial;
  if (!problem.profiles.any()) return out;
  const auto add = [x](double& value, const ExponentialProfile& e) {
    if (e.any()) value += e.Cb * std::exp(-e.lambda * x);
  };
  add(out.CM0, problem.profiles.CM0);
  add(out.CIM0, problem.profiles.CIM0);
  add(out.SM20, problem.profiles.SM20);
  add(out.SIM20, problem.profiles.SIM20);
  return out;
}

std::optional<TransportProblem> make_transport_problem(const TransportInput& input) {
  const std::optional<OutflowType> outflow = outflow_type(input.OUTFLOW_TYPE);
  if (!outflow) return std::nullopt;
  TransportProblem problem;
  problem.model = static_cast<const PhysicalParameters&>(input);
  problem.boundary = {inflow_type(input.INFLOW_TYPE), *outflow, input.L, input.CL};
  problem.initial = {input.CM0, input.CIM0, input.SM20, input.SIM20};
  problem.histogram = build_inflow_histogram(input.THIST, input.CHIST);
  problem.inflow = build_inflow_terms(input.inflow_conditions, input.Q);
  problem.sources = input.sources;
  problem.profiles = input.profiles;
  return problem;
}

}  // namespace tavo
