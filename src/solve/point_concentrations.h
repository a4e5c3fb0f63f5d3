// Concentrations at one time and position by inverting the transformed solution. Both regions
// of a point come from one set of transformed values: each immobile value is formed from its
// mobile value, so the results equal, bit for bit, one inversion per region.
//
// Along a spatial profile the Laplace variables are the same for every position, and so is
// everything of the transformed solution that does not depend on x: prepare_profile_time does
// that once per time, and each position then costs only its exponentials and the inversions.
#pragma once

#include <vector>

#include "inversion/laplace_inversion.h"
#include "laplace/transformed_concentration.h"
#include "model/transport_problem.h"

namespace tavo {

struct RegionResults {
  InversionResult Cm;
  InversionResult Cim;
};

// The selected region's concentration at time t > 0 and position x, one inversion of
// laplace_concentration.
InversionResult concentration_at(const TransportProblem& problem, double t, double x,
                                 Region region, const InversionOptions& options = {});

// Both regions at time t > 0 and position x.
RegionResults concentrations_at(const TransportProblem& problem, double t, double x,
                                const InversionOptions& options = {});

struct ProfileTime {
  double t = 0;
  InversionSetting setting;
  std::vector<LaplaceModes> modes;  // at p_k, k = 0 .. 2M
};

// The x-independent part of the solution at time t > 0.
ProfileTime prepare_profile_time(const TransportProblem& problem, double t,
                                 const InversionOptions& options = {});

// Both regions at position x and the prepared time.
RegionResults profile_concentrations_at(const ProfileTime& profile, double x);

}  // namespace tavo
