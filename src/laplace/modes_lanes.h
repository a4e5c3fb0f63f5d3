// laplace_modes at several Laplace variables of one time side by side: the complex arithmetic in
// vector lanes, one variable per lane, and the real functions (exponential, cosine, sine, the
// square root's power and argument) called per lane as the scalar code calls them. Every lane
// gets the bits laplace_modes gives: both run one kernel (modes_kernel-inl.h).
#pragma once

#include <span>

#include "laplace/transformed_concentration.h"
#include "laplace/vector_lanes.h"

namespace tavo {

// out[k] = laplace_modes(problem, delays, p[k], t) for every k; the real part of every p[k] is
// delays.gamma. out has the size of p.
void laplace_modes_lanes(const TransportProblem& problem, const InflowDelays& delays,
                         std::span<const Complex> p, double t, std::span<LaplaceModes> out,
                         LaneArithmetic arithmetic = LaneArithmetic::best);

}  // namespace tavo
