// One least-squares search of a fit: Levenberg-Marquardt (Ceres Solver) in the search variables
// of search_space.h, over all free values or over some with the others held (a profile), with
// the fit's own test of convergence: the projected gradient vanishes.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "fit/forward_model.h"
#include "fit/search_space.h"

namespace tavo {

struct FitProgress;

// What a search needs and only reads: the model, the axes, the data.
struct SearchProblem {
  const ForwardModel* model = nullptr;
  std::span<const SearchAxis> axes;
  std::span<const double> observed;
  std::span<const double> root_weight;
  FitProgress* progress = nullptr;
};

struct SearchSettings {
  std::int32_t max_iterations = 200;
  double gradient_tolerance = 1e-5;
  // When finite, a search has also converged only where the decrease of the SSQ that a full
  // Gauss-Newton step predicts is at most this (an SSQ): the cosine alone says little about the
  // SSQ along a flat valley, where a profile needs the least SSQ itself.
  double decrease_tolerance = std::numeric_limits<double>::infinity();
  double function_tolerance = 1e-12;
  double parameter_tolerance = 1e-10;
  // The solver's first trust radius: large, so that the first step from a good start is nearly
  // a Gauss-Newton step; small, so that a start far off walks downhill instead of jumping.
  double initial_trust_radius = 1e4;
};

struct SearchOutcome {
  std::vector<double> u;  // the search variables at the end (held ones unchanged)
  std::vector<double> x;  // the values at the end; a value within a hair of a bound is on it
  double ssq = std::numeric_limits<double>::quiet_NaN();  // NaN when the search failed
  std::int32_t iterations = 0;
  bool converged = false;
  double gradient = std::numeric_limits<double>::quiet_NaN();  // the largest projected cosine
  // Values (indices into the axes) the search took toward an end of their range that no bound
  // holds, as far as the SSQ still fell: the SSQ no longer changes as they go on (a rate so
  // fast that it acts at once, a share of sites that are not there). The data do not determine
  // them, and the gradient test leaves them out.
  std::vector<std::size_t> at_range_end;
  // No active value moves the predictions at the end, and they do not fit the data: the search
  // stopped on a plateau (no solute arrives, say), where the gradient vanishes without a minimum.
  bool flat = false;
  // The decrease of the SSQ a full Gauss-Newton step would bring, bounds pressed against held.
  double predicted_decrease = std::numeric_limits<double>::quiet_NaN();
  std::string termination;
};

// Minimises the SSQ over the values `active` (indices into the axes) from `u`, the others held.
// Never throws for a model that cannot be evaluated: the outcome then has a NaN SSQ and says why.
SearchOutcome minimize_ssq(const SearchProblem& problem, std::vector<double> u,
                           std::span<const std::size_t> active, const SearchSettings& settings);

// The values of the search variables `u`.
std::vector<double> values_at(std::span<const SearchAxis> axes, std::span<const double> u);

}  // namespace tavo
