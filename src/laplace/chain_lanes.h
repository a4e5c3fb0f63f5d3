// Every daughter's transformed values at several positions from one node of a decay chain, side
// by side in vector lanes, one position per lane. Each lane runs the kernel chain_member_values
// runs (chain_kernel-inl.h), with the classic method's exponentials, which are the C library's
// (called per lane): every lane gets the scalar bits.
#pragma once

#include <cstddef>
#include <span>

#include "laplace/chain_transform.h"
#include "laplace/complex.h"
#include "laplace/vector_lanes.h"

namespace tavo {

// A member's transformed values at one position: mobile, immobile, and the flux-averaged value
// mobile - flux_factor d mobile / dx.
struct ChainPointValues {
  Complex mobile, immobile, flux;
};

// out[(j - first) * x.size() + i] for member j = first .. of the node's members at x[i]: both
// groups of modes summed as the whole transform sums them (the travelling ones first), each
// exponential e^(mu (x - origin) + 0 p) once for every member.
void chain_values_lanes(const ChainNode& node, std::size_t first, std::span<const double> x,
                        double flux_factor, std::span<ChainPointValues> out,
                        LaneArithmetic arithmetic = LaneArithmetic::best);

}  // namespace tavo
