// The transformed concentrations of a member of a decay chain (chain_kernel-inl.h), the scalar
// instance: by cause, for the accurate method, and in full at one time, for the classic one.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

#include "laplace/complex.h"
#include "laplace/transformed_concentration.h"
#include "model/chain_problem.h"

namespace tavo {

// What a transform is the response to: a unit step (1 / p) of one member's inflow, or the uniform
// sources (initial values, production) and outlet concentrations of every member.
struct ChainCause {
  static constexpr std::size_t kSources = std::numeric_limits<std::size_t>::max();
  std::size_t inflow_member = kSources;
};

// The transformed mobile and immobile values of member `member` at p and x, caused by `cause`, in
// two groups, each multiplied by e^(p shift) of its own (a delay taken out): the modes that
// travel from the inlet, and the others (the uniform mode and the outlet's).
struct ChainGroups {
  RegionPair from_inlet, standing;
  // The amplification of the terms' rounding where two members' roots come near each other
  // without coinciding (1 elsewhere): the condition number of the values.
  double condition = 1;
};
ChainGroups chain_transform(const ChainProblem& chain, std::size_t member, Complex p,
                            ChainCause cause, double x, double inlet_shift, double standing_shift);

// The whole transformed value of member `member` at p, time t and position x: every member's
// inflow steps begun before t with their delays, and the uniform sources.
RegionPair chain_concentration(const ChainProblem& chain, std::size_t member, Complex p, double t,
                               double x);

}  // namespace tavo
