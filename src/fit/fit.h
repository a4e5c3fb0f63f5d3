// Fitting a deck to measured concentrations: weighted nonlinear least squares inside the values'
// physical ranges (Levenberg-Marquardt, Ceres Solver, in the variables of search_space.h), from
// several starts, with the estimates' standard errors, linear and profile-likelihood confidence
// intervals and correlations.
//
// The objective is SSQ = sum of w_i (c_i - C_i(x))^2 over the observations, C_i the
// concentration the deck predicts for observation i when its free parameters are x. The
// covariance of the estimate is s^2 (J^T W J)^-1 with s^2 = SSQ / (n - p). The profile interval
// of x_j holds the values at which the least SSQ with x_j held there exceeds the minimum by no
// more than s^2 t^2(0.975, n - p), the same level as the linear interval's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deck/transport_input.h"
#include "fit/fit_problem.h"
#include "fit/forward_model.h"
#include "fit/free_parameters.h"
#include "fit/information_criteria.h"
#include "fit/observations.h"
#include "fit/search_space.h"
#include "model/model_parameters.h"
#include "solve/evaluation.h"

namespace tavo {

// Counters a progress display may read while a fit runs.
struct FitProgress {
  std::atomic<std::int32_t> starts_total{0};
  std::atomic<std::int32_t> starts_done{0};
  std::atomic<std::uint64_t> evaluations{0};  // model evaluations, differences included
  std::atomic<double> best_ssq{std::numeric_limits<double>::quiet_NaN()};  // of finished starts
};

// Starts of a fit of `free_values` values unless asked otherwise: enough that the best minimum is
// found from deck values a decade off for the mobile-immobile and kinetic models people fit
// (bench/fit_benchmark.cpp). Eight for up to four values; a model with more has more valleys of
// nearly equal depth, which eight starts do not all visit, so eight more for each value beyond,
// up to 32 (each start costs a fit).
constexpr std::int32_t default_starts(std::size_t free_values) {
  return free_values <= 4   ? 8
         : free_values >= 7 ? 32
                            : 8 + 8 * static_cast<std::int32_t>(free_values - 4);
}

struct FitOptions {
  EvaluationOptions evaluation = fit_evaluation_options();  // the forward model
  // The deck's values, then starts - 1 drawn; default_starts of the free values when unset.
  std::optional<std::int32_t> starts;
  std::uint64_t seed = 1;             // of the drawn starts
  std::int32_t max_iterations = 200;  // per start
  // A start has converged when, at its end, the cosine between the weighted residuals and each
  // free value's column of the weighted Jacobian is at most this (leaving out values held by a
  // bound they press against): the projected gradient vanishes, whatever the scales.
  double gradient_tolerance = 1e-5;
  // The solver stops a start when an iteration changes the SSQ by less than this fraction, or
  // the values (in the search variables) by less than this fraction; a start that then fails the
  // gradient test is taken up again.
  double function_tolerance = 1e-12;
  double parameter_tolerance = 1e-10;
  bool profiles = true;  // profile-likelihood intervals
  unsigned threads = 0;  // 0: every hardware thread
  FitProgress* progress = nullptr;

  // What is wrong with these options, or nothing when they can be used.
  std::optional<std::string> invalid_reason() const;
};

// Everything wrong with fitting `free` of `deck` to `observations` that can be seen without
// computing, or nothing: the free names and bounds, fewer observations of positive weight than
// free parameters, flux-averaged observations the forward model cannot compute, a deck without a
// solution.
std::optional<FitInputProblem> check_fit_input(const TransportInput& deck,
                                               std::span<const Observation> observations,
                                               std::span<const FreeParameter> free,
                                               const FitOptions& options);

// The same for a problem of several experiments: each experiment's deck and data, each free
// value's targets (a name the experiment's deck has, bounds), free values that set the same
// deck value, groups that cannot be set together, the error model, and fewer observations of
// positive weight in all than free values.
std::optional<FitInputProblem> check_fit_problem(const FitProblem& problem,
                                                 const FitOptions& options);

struct ParameterEstimate {
  std::string name;
  double initial = 0;  // where the best start began
  double value = 0;
  // The bounds: the physical range narrowed by the user's, infinite when none.
  double lower = 0, upper = 0;
  // False when the data cannot determine the parameter: its column of the Jacobian is zero or
  // it takes part in a (near) null direction of J^T W J. Then there is no standard error,
  // interval or correlation.
  bool determined = true;
  // The search took it toward an end of its range that no bound holds (a rate toward infinity,
  // a share toward 0) until the SSQ no longer changed: the data do not determine it, and the
  // value shown is only where the search left it.
  bool toward_range_end = false;
  bool at_bound = false;            // the estimate lies on a bound: the interval ignores the bound
  std::optional<double> std_error;  // when determined and n > p
  std::optional<double> ci_low, ci_high;  // 95 %, t distribution with n - p degrees of freedom
  // The profile-likelihood 95 % interval; a side the data do not bound within the range is
  // empty. Within the bounds; a side on a bound when the data allow values up to it.
  bool profiled = false;
  std::optional<double> profile_low, profile_high;
  // Significant digits the starts that reached the best fit agree to (at most 10).
  int digits = 10;
  std::vector<Target> targets;  // the experiments' values it sets
};

// One experiment's part of a fit: its observations are fitted[first, first + count).
struct ExperimentFit {
  std::string name;
  std::size_t first = 0, count = 0;
  std::int32_t n = 0;  // observations of positive weight
  double ssq = 0;      // its share of the SSQ
  TransportInput fitted_deck;
  DimensionlessGroups groups;
};

// One start of a multi-start fit.
struct StartOutcome {
  std::vector<double> initial;
  std::vector<double> final;
  double ssq = std::numeric_limits<double>::quiet_NaN();  // NaN when the start failed
  std::int32_t iterations = 0;
  bool converged = false;
  double gradient = std::numeric_limits<double>::quiet_NaN();  // the largest projected cosine
  std::string termination;  // the solver's reason, or why the start failed
};

struct FitResult {
  std::vector<ParameterEstimate> parameters;  // in the order of the free list
  // Correlations of the estimates, p x p row-major; empty optionals where a parameter is not
  // determined.
  std::vector<std::optional<double>> correlation;
  double ssq = 0;
  double rmse = 0;  // sqrt(SSQ / n)
  std::optional<double>
      r2;              // 1 - SSQ / (weighted total sum of squares); none when the data are constant
  std::int32_t n = 0;  // observations of positive weight
  std::int32_t p = 0;  // free parameters
  std::int32_t dof = 0;              // n - p
  std::optional<double> t_quantile;  // t(0.975, n - p)
  bool converged = false;
  bool singular = false;            // some parameter is not determined
  std::int32_t iterations = 0;      // of the best start
  std::string termination;          // the solver's reason for stopping the best start
  std::int32_t starts_at_best = 0;  // starts that ended within a hair of the best SSQ
  std::int32_t starts_failed = 0;   // starts whose model could not be evaluated
  // Separate minima found by the starts within the profile level whose profiles the intervals
  // span: 1 when the region holds the estimate's valley alone, 0 without profiles.
  std::int32_t profile_minima = 0;
  double gradient = 0;  // of the best start
  std::vector<StartOutcome> starts;
  std::vector<double> fitted;     // per observation, in data order
  std::vector<double> residuals;  // observed - fitted
  TransportInput fitted_deck;     // the (first) deck with the estimates in place
  DimensionlessGroups groups;     // at the estimate
  std::vector<double> weights;    // per observation, as the error model made them
  InformationCriteria information;
  ErrorModel errors;
  bool sigma_column = false;   // the data gave standard deviations
  bool weight_column = false;  // the data gave weights other than 1
  std::vector<ExperimentFit> experiments;
};

// Fits `free` of `deck` to `observations`. The input must pass check_fit_input (otherwise
// std::invalid_argument is thrown). A fit whose every start fails throws EvaluationError saying
// why; one that stops without converging is returned with converged = false.
FitResult fit_deck(const TransportInput& deck, std::span<const Observation> observations,
                   std::span<const FreeParameter> free, const FitOptions& options = {});

// Fits a problem of one or several experiments as fit_deck fits one; the problem must pass
// check_fit_problem (otherwise std::invalid_argument is thrown).
FitResult fit_problem(const FitProblem& problem, const FitOptions& options = {});

// The starts of a multi-start fit, in the search variables of `axes`: first the deck's values
// (moved inside the range where they lie on or beyond an end), then `count` - 1 points of a
// Latin hypercube: uniform over the whole range of a value between two ends (a fraction),
// uniform in the logarithm within a decade either side of the deck's value for a
// value with one end (a rate, a coefficient), within the user's bounds.
std::vector<std::vector<double>> fit_starts(std::span<const double> initial,
                                            std::span<const SearchAxis> axes, std::int32_t count,
                                            std::uint64_t seed);

}  // namespace tavo
