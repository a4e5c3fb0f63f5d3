// The transformed concentrations of a member of a decay chain (chain_kernel-inl.h), the scalar
// instance: by cause, for the accurate method, and in full at one time, for the classic one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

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

// Every member's modes at one Laplace variable for one cause, from one call of the kernel, kept
// in the form the values at any x are summed from: a mode of member j is a polynomial in x
// times one of the node's exponentials e^(mu (x - origin)), which the members share (a daughter
// carries its ancestors' exponents).
struct ChainExponent {
  Complex mu;
  double origin = 0;
  bool from_inlet = false;  // travels from the inlet (else the uniform mode or the outlet's)
};
struct ChainTerm {
  std::uint32_t exponent = 0;  // into ChainNode::exponents
  std::uint32_t powers = 1;
  // The mobile polynomial's coefficients from ChainNode::coefficients[at], the immobile one's
  // after them.
  std::uint32_t at = 0;
  // A divided mode: c[0] u phi1(delta u) times the exponential, u = x - origin.
  bool divided = false;
  Complex delta;
};
struct ChainNode {
  Complex p;
  std::vector<ChainExponent> exponents;
  std::vector<std::vector<ChainTerm>> members;  // every member's terms, the first member's first
  std::vector<Complex> coefficients;
  double condition = 1;  // as ChainGroups::condition
};

// The node of every member at p for `cause`, its storage reused.
void chain_node(const ChainProblem& chain, Complex p, ChainCause cause, ChainNode& node);

// The node at p of the whole history at time t: every member's inflow steps begun before t with
// their delays, and the uniform sources (what chain_concentration sums).
void chain_history_node(const ChainProblem& chain, Complex p, double t, ChainNode& node);

// Which exponents a value sums.
enum class ChainGroup { kFromInlet, kStanding, kBoth };
inline bool in_group(const ChainExponent& e, ChainGroup group) {
  return group == ChainGroup::kBoth || e.from_inlet == (group == ChainGroup::kFromInlet);
}

// Member `member`'s transformed mobile and immobile values and the mobile value's x-derivative at
// x, from the node's terms whose exponent is in `group`; exponentials[i] is the caller's value of
// e^(mu (x - origin) + p shift) for exponent i (unused outside the group).
struct ChainValues {
  Complex mobile, immobile, mobile_dx;
};
ChainValues chain_member_values(const ChainNode& node, std::size_t member, double x,
                                ChainGroup group, std::span<const Complex> exponentials);

// The whole transformed value of member `member` at p, time t and position x: every member's
// inflow steps begun before t with their delays, and the uniform sources.
RegionPair chain_concentration(const ChainProblem& chain, std::size_t member, Complex p, double t,
                               double x);

}  // namespace tavo
