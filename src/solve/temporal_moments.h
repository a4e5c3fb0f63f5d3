// Temporal moments of a breakthrough curve from the transformed solution at small p: with
// F(p) = sum c_n p^n near p = 0, the zeroth moment (the integral of the curve over time) is c_0,
// the first -c_1 and the second 2 c_2. The Taylor coefficients come from the transform on a
// circle around p = 0 (Cauchy's formula by the trapezoidal rule), checked on a second circle of
// half the radius. Not from the printed curve.
#pragma once

#include <cstddef>

#include "model/chain_problem.h"
#include "model/transport_problem.h"

namespace tavo {

struct TemporalMoments {
  double zeroth = 0;    // integral of C over time (concentration x time)
  double mean = 0;      // mean arrival time
  double variance = 0;  // variance of the arrival time
};

struct PositionMoments {
  bool finite = false;        // the curve returns to zero: the inflow ends and no CL stays
  TemporalMoments resident;   // of Cm
  TemporalMoments flux;       // of Cflux; mass through the position per area is Q * zeroth
  double relative_error = 0;  // agreement of the two circles, relative to each moment
};

// The moments of the curves at position x. Not finite (and not computed) when the inflow does
// not return to zero, when a fixed outlet concentration is not zero, or when Q <= 0.
PositionMoments temporal_moments(const TransportProblem& problem, double x);

// The moments of member `member` of a decay chain at x: the first member's are those of its own
// problem (temporal_moments); a daughter's curves return to zero when those of every member
// before it and its own inflow do.
PositionMoments chain_temporal_moments(const ChainProblem& chain, std::size_t member, double x);

}  // namespace tavo
