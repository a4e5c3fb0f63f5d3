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
using Modes = std::vector<kernel::Mode<ScalarOps>>;

}  // namespace

ChainGroups chain_transform(const ChainProblem& chain, std::size_t member, Complex p,
                            ChainCause cause, double x, double inlet_shift, double standing_shift) {
  std::vector<Complex> H(member + 1, Complex{});
  const bool sources = cause.inflow_member == ChainCause::kSources;
  if (!sources) H[cause.inflow_member] = inflow_term(kUnitStep, p);
  Modes modes;
  double condition = 1;
  kernel::chain_modes<ScalarOps>(chain, member, p, {H.data(), sources}, modes, condition);
  const auto a =
      kernel::chain_value<ScalarOps>(modes, p, x, kernel::ModeGroup::kFromInlet, inlet_shift);
  const auto b =
      kernel::chain_value<ScalarOps>(modes, p, x, kernel::ModeGroup::kStanding, standing_shift);
  return {{a.mobile, a.immobile}, {b.mobile, b.immobile}, condition};
}

RegionPair chain_concentration(const ChainProblem& chain, std::size_t member, Complex p, double t,
                               double x) {
  std::vector<Complex> H;
  for (std::size_t k = 0; k <= member; ++k) {
    const TransportProblem& problem = chain.members[k];
    H.push_back(HWY_NAMESPACE::modes::inflow_transform<ScalarOps>(
        problem, p, t, [&](std::size_t i) { return std::exp(inflow_start(problem, i) * -p.re); }));
  }
  Modes modes;
  double condition = 1;
  kernel::chain_modes<ScalarOps>(chain, member, p, {H.data(), true}, modes, condition);
  const auto a = kernel::chain_value<ScalarOps>(modes, p, x, kernel::ModeGroup::kFromInlet, 0.0);
  const auto b = kernel::chain_value<ScalarOps>(modes, p, x, kernel::ModeGroup::kStanding, 0.0);
  return {a.mobile + b.mobile, a.immobile + b.immobile};
}

}  // namespace tavo
