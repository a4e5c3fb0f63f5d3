// Quantities derived from a fit's estimates, for its reports: the dimensionless groups a reader
// compares between columns, the pore-water velocities, and the deck values that free groups set
// (field_parameters.h), each with its standard error by the delta method where the fit gives
// the estimates' covariance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace tavo {

struct DerivedEstimate {
  std::string_view name;      // "P", "v", "Q"
  std::string label;          // "Peclet number, L Q / (PHI THETA D)"
  std::string_view quantity;  // the quantity whose unit it has (find_quantity); empty: none
  double value = 0;
  // sqrt(g' C g), g the gradient in the free parameters and C their covariance; none when a
  // parameter it depends on has no standard error.
  std::optional<double> std_error;
};

// R, P, BETA1, OMEGA and the pore-water velocities v = Q / THETA and vm = Q / (PHI THETA) at the
// estimate of `result` in experiment `experiment`, then each deck value a free group sets there.
std::vector<DerivedEstimate> derived_estimates(const FitResult& result, std::size_t experiment = 0);

}  // namespace tavo
