// The concentrations of the members of a decay chain: the accurate method, each value with its
// error estimate, and the classic method. The first member is the deck's own solute, which the
// engine (evaluate_sweeps) computes with the same bits as ever; these functions serve the
// daughters, all of them together: one call of the chain's kernel at a Laplace variable gives
// every member's modes, and every daughter's values are summed from them.
//
// The accurate method splits a daughter's value by cause, as the single solute's does: each
// member's inflow steps (a unit step response of that member's inflow, at the time since the
// step, weighted by its increment) and the uniform sources with the outlet concentrations (at
// the time since zero). Each cause's modes that travel from the inlet are inverted with the delay
// of the fastest member taken out of them, the others as they stand. As in the engine, the
// modes of a ladder window are computed once and serve every series that falls into it (the
// times of a curve, the positions of a profile), the series' tables are built side by side in
// vector lanes, and the rows are shared out among the threads.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/chain_problem.h"
#include "solve/evaluation.h"
#include "solve/result_sweeps.h"

namespace tavo {

// Every daughter's values at every point of `request`, in table order: out[j - 1] holds member
// j's (j >= 1), by the options' inversion method; Cflux when options.flux (NaN where Q = 0); the
// error columns with the accurate method or when options.errors. Throws EvaluationError.
std::vector<std::vector<PointResult>> evaluate_chain_sweeps(const ChainProblem& chain,
                                                            const SweepRequest& request,
                                                            const EvaluationOptions& options);

// Member `member`'s values at each point (its initial values at t <= 0): the engine's for the
// first member, the chain's for a daughter.
std::vector<PointResult> evaluate_chain_points(const ChainProblem& chain, std::size_t member,
                                               std::span<const PointRequest> points,
                                               const EvaluationOptions& options);

// Every member's values at each point: out[j] holds member j's, the first member's from the
// engine, the daughters' from one evaluation of them all.
std::vector<std::vector<PointResult>> evaluate_chain_members(const ChainProblem& chain,
                                                             std::span<const PointRequest> points,
                                                             const EvaluationOptions& options);

}  // namespace tavo
