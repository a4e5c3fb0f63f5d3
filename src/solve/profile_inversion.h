// Inversion along a spatial profile. At a fixed time the 15 Laplace variables are the same for
// every position, and so is everything of the transformed solution that does not depend on x;
// prepare it once per time, then each position costs only its exponentials and the inversions.
// Results are bit for bit those of concentration_at.
#pragma once

#include <array>

#include "inversion/laplace_inversion.h"
#include "laplace/transformed_concentration.h"

namespace tavo {

struct ProfileTime {
  double t = 0;
  InversionSetting setting;
  std::array<LaplaceModes, 2 * kInversionTerms + 1> modes;  // at p_k, k = 0 .. 2M
};

// The x-independent part of the solution at time t > 0.
ProfileTime prepare_profile_time(const TransportProblem& problem, double t);

// Both concentrations at position x and the prepared time.
RegionConcentrations profile_concentrations_at(const ProfileTime& profile, double x);

}  // namespace tavo
