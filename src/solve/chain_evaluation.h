// The concentrations of the members of a decay chain: the accurate method, each value with its
// error estimate, and the classic method. A chain of one member is the deck's own solute, which
// evaluate_points computes (with the same bits as ever); these functions serve every member.
//
// The accurate method splits a member's value by cause, as the single solute's does: each
// member's inflow steps (a unit step response of that member's inflow, at the time since the
// step, weighted by its increment) and the uniform sources with the outlet concentrations (at the
// time since zero). Each cause's modes that travel from the inlet are inverted with the delay of
// the fastest member taken out of them, the others as they stand.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/chain_problem.h"
#include "solve/evaluation.h"

namespace tavo {

// Member `member`'s Cm and Cim at each point (its initial values at t <= 0), by the options'
// inversion method; with the accurate method, or with errors asked for, the error columns too.
std::vector<PointResult> evaluate_chain_points(const ChainProblem& chain, std::size_t member,
                                               std::span<const PointRequest> points,
                                               const EvaluationOptions& options);

}  // namespace tavo
