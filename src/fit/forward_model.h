// The model side of a fit: the concentrations the deck predicts at each observation when its
// free parameters take given values, and their derivatives by differences.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "deck/transport_input.h"
#include "fit/fit_problem.h"
#include "fit/free_parameters.h"
#include "fit/observations.h"
#include "solve/evaluation.h"

namespace tavo {

// The forward model of every fit: the accurate method, whose values are good to about 1e-12 of
// the concentrations' scale also at sharp fronts and right after inflow steps, and which gives
// the flux-averaged concentration. Differenced Jacobians are then good to about 1e-8.
inline EvaluationOptions fit_evaluation_options() {
  EvaluationOptions options;
  options.inversion.method = InversionMethod::accurate;
  return options;
}

// Relative step of the central differences: about the cube root of the forward model's relative
// accuracy (1e-12), which balances the differences' truncation error against rounding noise.
inline constexpr double kDifferenceStep = 1e-4;
// Relative step of forward differences: about the square root of the model's accuracy, for
// derivatives good to about 1e-6 at half the cost, enough to steer a search.
inline constexpr double kForwardStep = 1e-6;

enum class Differences { central, forward };

class ForwardModel {
 public:
  // `deck` gives every value that is not free. Throws std::invalid_argument when a name is not a
  // deck value or the deck has no solution (its OUTFLOW_TYPE).
  ForwardModel(const TransportInput& deck, std::span<const FreeParameter> free,
               std::span<const Observation> observations, EvaluationOptions options);
  // Several experiments: the values are those of every experiment's observations in turn; free
  // value j (with the bounds of values[j].parameter) sets each of its targets.
  ForwardModel(const FitProblem& problem, EvaluationOptions options);

  std::size_t parameter_count() const { return free_.size(); }
  std::size_t observation_count() const { return observed_count_; }
  std::size_t experiment_count() const { return parts_.size(); }

  // Experiment e's deck with the free parameters set to `x`. Throws EvaluationError when a group
  // cannot take its value there.
  TransportInput deck_at(std::span<const double> x, std::size_t experiment = 0) const;

  // The concentration each observation measures, at parameters `x`. Throws EvaluationError.
  std::vector<double> values(std::span<const double> x) const;

  // Derivatives of `values` by central differences: column j of the row-major n x p result is
  // d values / d x_j. `at_x` are the values at x. Steps are kDifferenceStep times each
  // parameter's scale; near a bound the difference is taken one-sided (second order) inside it.
  // With `columns`, only those parameters' columns, in that order (n x columns.size()). Forward
  // differences take one evaluation per column instead of two. Experiments a parameter does not
  // reach keep their values at x.
  std::vector<double> jacobian(std::span<const double> x, std::span<const double> at_x,
                               std::span<const std::size_t> columns = {},
                               Differences differences = Differences::central) const;

 private:
  // One experiment: its deck, the free values that set it (in setting order), the points its
  // observations need and where its values go.
  struct Part {
    TransportInput deck;
    std::vector<std::pair<std::size_t, std::string>> settings;  // free value, target name
    // The observations' points as rows of a results table: the positions observed at one time
    // form profile rows, so that they share the part of the solution that does not depend on x.
    SweepRequest request;
    std::vector<std::size_t> point_of;  // observation -> index of its point in table order
    std::vector<Observed> observed;
    std::vector<std::size_t> member;  // of the decay chain, 0 for the deck's own solute
    bool daughters = false;           // some observation is of a later member of the chain
    std::size_t offset = 0;           // of its first observation among all
    EvaluationOptions options;
  };

  void add_part(const TransportInput& deck, std::span<const Observation> observations,
                EvaluationOptions options);
  static void plan_points(Part& part, std::span<const Observation> observations);
  void values_into(std::span<const double> x, std::size_t part, std::span<double> out) const;
  // The values at x, recomputing only the experiments free value j reaches (`at_x` for others).
  std::vector<double> values_moving(std::span<const double> x, std::size_t j,
                                    std::span<const double> at_x) const;

  std::vector<Part> parts_;
  std::vector<FreeParameter> free_;
  std::vector<double> scale_;               // typical magnitude of each parameter, sizing its step
  std::vector<std::vector<bool>> reaches_;  // [j][part]
  std::size_t observed_count_ = 0;
};

}  // namespace tavo
