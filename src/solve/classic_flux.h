// The flux-averaged mobile concentration Cflux = Cm - (thetam D / Q) dCm/dx by the classic
// inversion: the transform of Cflux is formed from the same modes as Cm (the x-derivative of
// each exponential mode is the mode times its root) and inverted with the classic constants.
#pragma once

#include "inversion/laplace_inversion.h"
#include "model/transport_problem.h"

namespace tavo {

// Cflux at time t and position x: CM0 up to time zero, NaN when Q = 0 (no flux to average over).
double classic_flux_at(const TransportProblem& problem, double t, double x,
                       const InversionOptions& options);

}  // namespace tavo
