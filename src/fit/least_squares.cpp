#include "fit/least_squares.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "fit/fit.h"

namespace tavo {

namespace {

// A value within this fraction of its scale from a reachable bound is taken onto it: the search
// variables reach a bound only in the limit.
constexpr double kOnBound = 1e-6;
// Searches taken up again when the solver stops before the gradient test holds.
constexpr int kResumptions = 2;
// A fit whose SSQ is below this fraction of the data's weighted sum of squares reproduces them to
// the forward model's accuracy: its gradient is rounding noise.
constexpr double kExactFit = 1e-20;

// Ceres reports through Google logging, whose lines would reach standard error; the fit says
// itself what went wrong.
void silence_solver_logging() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

// Ceres' view of the weighted residuals sqrt(w_i) (c_i - C_i(x(u))) over the active values and
// their Jacobian, by forward differences (enough to steer the search). Keeps the reason of the
// last failed evaluation.
class SearchCost final : public ceres::CostFunction {
 public:
  SearchCost(const SearchProblem& problem, std::vector<double> held,
             std::span<const std::size_t> active)
      : problem_(problem), u_(std::move(held)), active_(active.begin(), active.end()) {
    set_num_residuals(static_cast<int>(problem.observed.size()));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(active_.size()));
  }

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const std::size_t n = problem_.observed.size();
    const std::size_t k = active_.size();
    std::vector<double> u = u_;
    for (std::size_t a = 0; a < k; ++a) u[active_[a]] = parameters[0][a];
    const std::vector<double> x = values_at(problem_.axes, u);
    try {
      const std::vector<double> values = problem_.model->values(x);
      count(1);
      for (std::size_t i = 0; i < n; ++i) {
        residuals[i] = problem_.root_weight[i] * (problem_.observed[i] - values[i]);
        if (!std::isfinite(residuals[i])) {
          error_ = "the model gives a value that is not finite";
          return false;
        }
      }
      if (jacobians != nullptr && jacobians[0] != nullptr) {
        const std::vector<double> J =
            problem_.model->jacobian(x, values, active_, Differences::forward);
        count(k);
        for (std::size_t a = 0; a < k; ++a) {
          const double slope = value_slope(problem_.axes[active_[a]], u[active_[a]]);
          for (std::size_t i = 0; i < n; ++i) {
            const double d = -problem_.root_weight[i] * J[i * k + a] * slope;
            if (!std::isfinite(d)) {
              error_ = "the model's derivatives are not finite";
              return false;
            }
            jacobians[0][i * k + a] = d;
          }
        }
      }
    } catch (const EvaluationError& error) {
      error_ = error.what();
      return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  void count(std::size_t evaluations) const {
    if (problem_.progress != nullptr) problem_.progress->evaluations += evaluations;
  }

  const SearchProblem& problem_;
  std::vector<double> u_;
  std::vector<std::size_t> active_;
  // Ceres calls Evaluate from one thread here (num_threads = 1).
  mutable std::string error_;
};

double ssq_of(const SearchProblem& problem, std::span<const double> values) {
  double ssq = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double r = problem.root_weight[i] * (problem.observed[i] - values[i]);
    ssq += r * r;
  }
  return ssq;
}

// The cosine between the weighted residuals and each active column of the weighted Jacobian at
// `x`, positive where the SSQ falls as the value grows; 0 for a value on a bound whose descent
// would leave the range, and for all in an exact fit.
std::vector<double> projected_gradient(const SearchProblem& problem, std::span<const double> x,
                                       std::span<const double> values, std::span<const double> J,
                                       std::span<const std::size_t> active) {
  const std::size_t n = values.size();
  const std::size_t k = active.size();
  std::vector<double> r(n);
  double rr = 0, yy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = problem.root_weight[i] * (problem.observed[i] - values[i]);
    rr += r[i] * r[i];
    const double y = problem.root_weight[i] * problem.observed[i];
    yy += y * y;
  }
  std::vector<double> cosine(k, 0.0);
  if (rr <= kExactFit * yy) return cosine;
  for (std::size_t a = 0; a < k; ++a) {
    double g = 0, jj = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = problem.root_weight[i] * J[i * k + a];
      g += d * r[i];  // > 0: the SSQ falls as the value grows
      jj += d * d;
    }
    if (!(jj > 0)) continue;  // a value the data do not see
    const SearchAxis& axis = problem.axes[active[a]];
    const double value = x[active[a]];
    if (g < 0 && axis.lower_closed && value <= axis.lower) continue;
    if (g > 0 && axis.upper_closed && value >= axis.upper) continue;
    cosine[a] = g / std::sqrt(jj * rr);
  }
  return cosine;
}

// Whether the value x of `axis` sits where its map has nearly no slope, at an end: the solver
// cannot move it back from there.
bool near_map_end(const SearchAxis& axis, double x) {
  constexpr double kNear = 1e-3;
  const bool low = std::isfinite(axis.end_low) && x - axis.end_low < kNear * axis.scale;
  const bool high = std::isfinite(axis.end_high) && axis.end_high - x < kNear * axis.scale;
  return low || high;
}

// `x` with each active value within a hair of a reachable bound put on it.
std::vector<double> onto_bounds(std::span<const SearchAxis> axes, std::vector<double> x,
                                std::span<const std::size_t> active) {
  for (const std::size_t j : active) {
    const SearchAxis& axis = axes[j];
    const double hair = kOnBound * axis.scale;
    if (axis.lower_closed && std::isfinite(axis.lower) && x[j] - axis.lower < hair) {
      x[j] = axis.lower;
    } else if (axis.upper_closed && std::isfinite(axis.upper) && axis.upper - x[j] < hair) {
      x[j] = axis.upper;
    }
  }
  return x;
}

}  // namespace

std::vector<double> values_at(std::span<const SearchAxis> axes, std::span<const double> u) {
  std::vector<double> x(u.size());
  for (std::size_t j = 0; j < u.size(); ++j) x[j] = value_at(axes[j], u[j]);
  return x;
}

SearchOutcome minimize_ssq(const SearchProblem& problem, std::vector<double> u,
                           std::span<const std::size_t> active, const SearchSettings& settings) {
  silence_solver_logging();
  SearchOutcome outcome;
  const std::size_t k = active.size();
  if (k == 0) {
    // Nothing to move: the SSQ where the values are held.
    outcome.x = values_at(problem.axes, u);
    outcome.u = std::move(u);
    try {
      outcome.ssq = ssq_of(problem, problem.model->values(outcome.x));
      outcome.converged = true;
      outcome.gradient = 0;
      outcome.termination = "no value is free";
    } catch (const EvaluationError& error) {
      outcome.termination = error.what();
    }
    return outcome;
  }
  std::vector<double> block(k);
  for (std::size_t a = 0; a < k; ++a) block[a] = u[active[a]];

  SearchCost cost(problem, u, active);
  ceres::Problem::Options problem_options;
  problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem ceres_problem(problem_options);
  ceres_problem.AddResidualBlock(&cost, nullptr, block.data());
  for (std::size_t a = 0; a < k; ++a) {
    const int index = static_cast<int>(a);
    const double low = search_lower(problem.axes[active[a]]);
    const double high = search_upper(problem.axes[active[a]]);
    if (std::isfinite(low)) ceres_problem.SetParameterLowerBound(block.data(), index, low);
    if (std::isfinite(high)) ceres_problem.SetParameterUpperBound(block.data(), index, high);
  }

  ceres::Solver::Options solver;
  solver.minimizer_type = ceres::TRUST_REGION;
  solver.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  solver.linear_solver_type = ceres::DENSE_QR;
  solver.function_tolerance = settings.function_tolerance;
  solver.parameter_tolerance = settings.parameter_tolerance;
  solver.gradient_tolerance = 0;  // the fit's own test decides
  solver.logging_type = ceres::SILENT;
  solver.minimizer_progress_to_stdout = false;
  solver.num_threads = 1;
  // With bounds, Ceres would improve each step by a projected line search that asks for the
  // whole Jacobian at every trial point. Projected steps alone serve as well and cost a third.
  solver.max_num_line_search_step_size_iterations = 0;

  std::int32_t iterations_left = settings.max_iterations;
  for (int attempt = 0; attempt <= kResumptions && iterations_left > 0; ++attempt) {
    solver.max_num_iterations = iterations_left;
    ceres::Solver::Summary summary;
    ceres::Solve(solver, &ceres_problem, &summary);
    const auto done = static_cast<std::int32_t>(summary.iterations.size()) - 1;
    outcome.iterations += std::max(done, 0);
    iterations_left -= std::max(done, 1);
    outcome.termination = summary.message;
    if (summary.termination_type == ceres::FAILURE ||
        summary.termination_type == ceres::USER_FAILURE || !std::isfinite(summary.final_cost)) {
      if (!cost.error().empty()) outcome.termination = cost.error();
      outcome.ssq = std::numeric_limits<double>::quiet_NaN();
      break;
    }
    for (std::size_t a = 0; a < k; ++a) u[active[a]] = block[a];
    const std::vector<double> inside = values_at(problem.axes, u);
    std::vector<double> x = onto_bounds(problem.axes, inside, active);
    try {
      std::vector<double> values = problem.model->values(x);
      double ssq = ssq_of(problem, values);
      const double inside_ssq = 2 * summary.final_cost;
      if (x != inside && !(ssq <= inside_ssq)) {
        // The bound is worse than the point near it: stay inside.
        x = inside;
        values = problem.model->values(x);
        ssq = ssq_of(problem, values);
      }
      // The test needs the central differences' accuracy: forward ones would leave a cosine of
      // about 1e-6 of rounding.
      const std::vector<double> J = problem.model->jacobian(x, values, active);
      outcome.x = x;
      outcome.ssq = ssq;
      const std::vector<double> cosine = projected_gradient(problem, x, values, J, active);
      outcome.gradient = 0;
      for (std::size_t a = 0; a < k; ++a) {
        outcome.gradient = std::max(outcome.gradient, std::fabs(cosine[a]));
        // A value stuck at an end of its map while the SSQ would fall inside: set it inside
        // for the next attempt.
        const SearchAxis& axis = problem.axes[active[a]];
        if (std::fabs(cosine[a]) > settings.gradient_tolerance &&
            near_map_end(axis, x[active[a]])) {
          block[a] = search_at(axis, x[active[a]], 1e-2);
        }
      }
    } catch (const EvaluationError& error) {
      outcome.termination = error.what();
      outcome.ssq = std::numeric_limits<double>::quiet_NaN();
      break;
    }
    outcome.converged = outcome.gradient <= settings.gradient_tolerance;
    if (outcome.converged || summary.termination_type == ceres::NO_CONVERGENCE) break;
  }
  if (outcome.x.empty()) outcome.x = values_at(problem.axes, u);
  outcome.u = std::move(u);
  if (outcome.converged) {
    outcome.termination = "the projected gradient vanishes";
  } else if (std::isfinite(outcome.ssq) && iterations_left <= 0) {
    outcome.termination = "the iteration limit was reached";
  } else if (std::isfinite(outcome.ssq)) {
    outcome.termination =
        "the solver stopped where the gradient does not vanish (" + outcome.termination + ")";
  }
  return outcome;
}

}  // namespace tavo
