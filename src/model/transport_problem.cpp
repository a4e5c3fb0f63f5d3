#include "model/transport_problem.h"

namespace tavo {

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
  return problem;
}

}  // namespace tavo
