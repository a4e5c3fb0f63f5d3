// The scalar instances of the chain kernels (chain_kernel-inl.h), in the build's baseline
// namespace.
#include "laplace/chain_transform.h"

#include <hwy/highway.h>

#include <cmath>
#include <vector>

#include "laplace/chain_kernel-inl.h"

namespace tavo {

namespace {

namespace kernel = HWY_NAMESPACE::chain;
using Modes = std::vector<std::vector<kernel::Mode<ScalarOps>>>;

}  // namespace

// H holds one inflow transform per member up to `member`. For an inflow cause, only that member's
// entry is the unit step's transform, and the sources flag is off. For kSources, every entry stays
// zero and the flag tells the kernel to add the uniform sources and outlet terms instead.
ChainGroups chain_transform(const ChainProblem& chain, std::size_t member, Complex p,
                            ChainCause cause, double x, double inlet_shift, double standing_shift) {
  std::vector<Complex> H(member + 1, Complex{});
  const bool sources = cause.inflow_member == ChainCause::kSources;
  // inflow_member must be at most `member` here, because H has member + 1 entries.
  if (!sources) H[cause.inflow_member] = inflow_term(kUnitStep, p);
  Modes modes;
  kernel::ChainScratch<ScalarOps> scratch;
  // Starts at 1, the value meaning no near-coincident roots; chain_modes may raise it.
  double condition = 1;
  kernel::chain_modes<ScalarOps>(chain, member, p, {H.data(), sources}, modes, condition, scratch);
  // The two groups are summed separately so each can carry its own delay shift; the caller
  // multiplies them back.
  const auto a = kernel::chain_value<ScalarOps>(modes[member], p, x, kernel::ModeGroup::kFromInlet,
                                                inlet_shift);
  const auto b = kernel::chain_value<ScalarOps>(modes[member], p, x, kernel::ModeGroup::kStanding,
                                                standing_shift);
  return {{a.mobile, a.immobile}, {b.mobile, b.immobile}, condition};
}

// Same kernel path as chain_transform, but H is built from every member's whole inflow history at
// time t, and the sources flag is on.
RegionPair chain_concentration(const ChainProblem& chain, std::size_t member, Complex p, double t,
                               double x) {
  std::vector<Complex> H;
  for (std::size_t k = 0; k <= member; ++k) {
    const TransportProblem& problem = chain.members[k];
    // Each inflow step i is weighted by exp(-start_i Re p), the real part of its delay factor.
    H.push_back(HWY_NAMESPACE::modes::inflow_transform<ScalarOps>(
        problem, p, t, [&](std::size_t i) { return std::exp(inflow_start(problem, i) * -p.re); }));
  }
  Modes modes;
  kernel::ChainScratch<ScalarOps> scratch;
  double condition = 1;
  kernel::chain_modes<ScalarOps>(chain, member, p, {H.data(), true}, modes, condition, scratch);
  const auto a =
      kernel::chain_value<ScalarOps>(modes[member], p, x, kernel::ModeGroup::kFromInlet, 0.0);
  const auto b =
      kernel::chain_value<ScalarOps>(modes[member], p, x, kernel::ModeGroup::kStanding, 0.0);
  // With both shifts zero, the two groups can simply be added to give the full value.
  return {a.mobile + b.mobile, a.immobile + b.immobile};
}

namespace {

// The node of the causes `causes` (chain_node).
void node_of(const ChainProblem& chain, Complex p, const kernel::Causes<ScalarOps>& causes,
             ChainNode& node) {
  // The chain needs at least one member; otherwise size() - 1 wraps around.
  const std::size_t last = chain.members.size() - 1;
  // Kept from call to call on each thread: the kernel's modes are large.
  thread_local Modes modes;
  thread_local kernel::ChainScratch<ScalarOps> scratch;
  double condition = 1;
  kernel::chain_modes<ScalarOps>(chain, last, p, causes, modes, condition, scratch);
  node.p = p;
  node.condition = condition;
  node.exponents.clear();
  node.coefficients.clear();
  node.members.resize(last + 1);
  for (std::size_t j = 0; j <= last; ++j) {
    std::vector<ChainTerm>& terms = node.members[j];
    terms.clear();
    for (const kernel::Mode<ScalarOps>& mode : modes[j]) {
      // Exponents are split by group: a mode belongs to the inlet group only when it is not
      // uniform and has origin 0.
      const bool from_inlet = !mode.uniform && mode.origin == 0.0;
      // Daughters carry their parents' exponents bit for bit: one exponential serves them all.
      std::uint32_t e = 0;
      // Linear search on exact equality, so a daughter's mode that repeats a parent's mu and
      // origin reuses that parent's exponent index.
      while (e < node.exponents.size() &&
             !(node.exponents[e].mu.re == mode.mu.re && node.exponents[e].mu.im == mode.mu.im &&
               node.exponents[e].origin == mode.origin &&
               node.exponents[e].from_inlet == from_inlet)) {
        ++e;
      }
      if (e == node.exponents.size()) node.exponents.push_back({mode.mu, mode.origin, from_inlet});
      ChainTerm term;
      term.exponent = e;
      // A divided mode keeps only c[0], which is used in c[0] u phi1(delta u).
      term.powers = static_cast<std::uint32_t>(mode.divided ? 1 : mode.powers);
      term.divided = mode.divided;
      term.delta = mode.delta;
      // With powers = 2 and at = 5, the mobile coefficients are entries 5 and 6, and the immobile
      // ones are 7 and 8.
      term.at = static_cast<std::uint32_t>(node.coefficients.size());
      for (std::size_t k = 0; k < term.powers; ++k) node.coefficients.push_back(mode.c[k]);
      for (std::size_t k = 0; k < term.powers; ++k) node.coefficients.push_back(mode.cim[k]);
      terms.push_back(term);
    }
  }
}

}  // namespace

// H is a fixed array of kMaxChainMembers entries, so the chain's size and inflow_member must both
// fit in it.
void chain_node(const ChainProblem& chain, Complex p, ChainCause cause, ChainNode& node) {
  const bool sources = cause.inflow_member == ChainCause::kSources;
  std::array<Complex, kMaxChainMembers> H{};
  if (!sources) H[cause.inflow_member] = inflow_term(kUnitStep, p);
  node_of(chain, p, {H.data(), sources}, node);
}

// Builds the node for the history that chain_concentration sums, but for every member at once, so
// positions can be evaluated afterwards.
void chain_history_node(const ChainProblem& chain, Complex p, double t, ChainNode& node) {
  std::array<Complex, kMaxChainMembers> H{};
  for (std::size_t k = 0; k < chain.members.size(); ++k) {
    const TransportProblem& problem = chain.members[k];
    H[k] = HWY_NAMESPACE::modes::inflow_transform<ScalarOps>(
        problem, p, t, [&](std::size_t i) { return std::exp(inflow_start(problem, i) * -p.re); });
  }
  node_of(chain, p, {H.data(), true}, node);
}

// exponentials is indexed by exponent index and must cover every exponent in `group` that this
// member's terms use.
ChainValues chain_member_values(const ChainNode& node, std::size_t member, double x,
                                ChainGroup group, std::span<const Complex> exponentials) {
  const kernel::MemberValues<ScalarOps> v = kernel::member_values<ScalarOps>(
      node, member, x, group, [&](std::size_t e) { return exponentials[e]; });
  return {v.mobile, v.immobile, v.mobile_dx};
}

}  // namespace tavo
