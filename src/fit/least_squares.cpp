#include "fit/least_squares.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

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
// A value whose change by one unit of its search variable moves the weighted concentrations by
// less than this fraction of the data's weighted length is not seen by the data: the central
// differences (good to about 1e-8) give its derivatives as noise.
constexpr double kUnseenEffect = 1e-8;

// Ceres reports through Google logging, whose lines would reach standard error; the fit says
// itself what went wrong.
void silence_solver_logging() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

// Ceres' view of the weighted residuals sqrt(w_i) (c_i - C_i(x(u))) over the active values and
// their Jacobian, by forward differences (enough to steer the search; central ones where the search
// stalled on the forward ones' noise). Keeps the reason of the last failed evaluation.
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
        const std::vector<double> J = problem_.model->jacobian(x, values, active_, differences_);
        count(differences_ == Differences::forward ? k : 2 * k);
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
  void use(Differences differences) { differences_ = differences; }

 private:
  void count(std::size_t evaluations) const {
    if (problem_.progress != nullptr) problem_.progress->evaluations += evaluations;
  }

  const SearchProblem& problem_;
  std::vector<double> u_;
  std::vector<std::size_t> active_;
  Differences differences_ = Differences::forward;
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
// `x` (search variables `u`), positive where the SSQ falls as the value grows; 0 for a value on a
// bound whose descent would leave the range, for a value whose whole effect on the data is below
// the differences' accuracy (its cosine would be rounding noise), and for all in an exact fit.
std::vector<double> projected_gradient(const SearchProblem& problem, std::span<const double> u,
                                       std::span<const double> x, std::span<const double> values,
                                       std::span<const double> J,
                                       std::span<const std::size_t> active, bool& flat) {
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
  flat = false;
  if (rr <= kExactFit * yy) return cosine;
  flat = true;
  for (std::size_t a = 0; a < k; ++a) {
    double g = 0, jj = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = problem.root_weight[i] * J[i * k + a];
      g += d * r[i];  // > 0: the SSQ falls as the value grows
      jj += d * d;
    }
    if (!(jj > 0)) continue;  // a value the data do not see
    const SearchAxis& axis = problem.axes[active[a]];
    const double effect = std::sqrt(jj) * std::fabs(value_slope(axis, u[active[a]]));
    if (!(effect > kUnseenEffect * std::sqrt(yy))) continue;
    flat = false;
    const double value = x[active[a]];
    if (g < 0 && axis.lower_closed && value <= axis.lower) continue;
    if (g > 0 && axis.upper_closed && value >= axis.upper) continue;
    cosine[a] = g / std::sqrt(jj * rr);
  }
  return cosine;
}

// The decrease of the SSQ that the Gauss-Newton step from `values` would bring: the squared length
// of the weighted residuals' projection onto the columns of the weighted Jacobian whose cosine is
// not held to 0 by a bound. Directions the differenced derivatives cannot resolve are left out.
double predicted_decrease(const SearchProblem& problem, std::span<const double> values,
                          std::span<const double> J, std::span<const double> cosine) {
  constexpr double kResolved = 1e-8;  // of the largest singular value of the scaled columns
  const auto n = static_cast<Eigen::Index>(values.size());
  const std::size_t k = cosine.size();
  std::vector<std::size_t> moving;
  for (std::size_t a = 0; a < k; ++a) {
    if (cosine[a] != 0) moving.push_back(a);
  }
  if (moving.empty()) return 0;
  Eigen::MatrixXd A(n, static_cast<Eigen::Index>(moving.size()));
  Eigen::VectorXd r(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto row = static_cast<std::size_t>(i);
    r(i) = problem.root_weight[row] * (problem.observed[row] - values[row]);
    for (std::size_t c = 0; c < moving.size(); ++c) {
      A(i, static_cast<Eigen::Index>(c)) = problem.root_weight[row] * J[row * k + moving[c]];
    }
  }
  for (Eigen::Index c = 0; c < A.cols(); ++c) A.col(c).normalize();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU);
  const Eigen::VectorXd& sigma = svd.singularValues();
  double decrease = 0;
  for (Eigen::Index s = 0; s < sigma.size(); ++s) {
    if (!(sigma(s) > kResolved * sigma(0))) break;
    const double along = svd.matrixU().col(s).dot(r);
    decrease += along * along;
  }
  return decrease;
}

// Whether the value x of `axis` sits where its map has nearly no slope, at an end: the solver
// cannot move it back from there.
bool near_map_end(const SearchAxis& axis, double x) {
  constexpr double kNear = 1e-3;
  const bool low = std::isfinite(axis.end_low) && x - axis.end_low < kNear * axis.scale;
  const bool high = std::isfinite(axis.end_high) && axis.end_high - x < kNear * axis.scale;
  return low || high;
}

// How far, in its search variable, a value is sent toward an end of its range that no bound holds
// to see whether the SSQ still falls there: a factor e^20 (5e8) for a positive value.
constexpr double kTowardEnd = 20;
// A move that lowers the SSQ by at most this fraction changes nothing the data can tell.
constexpr double kNoGain = 1e-9;
// A value is sent toward its end only when that gains at most this fraction of the SSQ: it is
// then creeping along the SSQ's last approach to its limit, not leaving for a far plateau (no
// flow at all, say) that happens to be lower than where the search is.
constexpr double kSmallGain = 1e-2;

// The search variable of `axis` a long way from `u` in the direction in which x grows
// (`grows`) or falls; none when a bound stops the value on the way or its map has no ends.
std::optional<double> toward_end(const SearchAxis& axis, double u, bool grows) {
  if (axis.map == SearchAxis::Map::plain) return std::nullopt;
  const bool u_grows = axis.map == SearchAxis::Map::below ? !grows : grows;
  const double far = u + (u_grows ? kTowardEnd : -kTowardEnd);
  const double bound = u_grows ? search_upper(axis) : search_lower(axis);
  if (std::isfinite(bound)) return std::nullopt;
  return far;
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
      outcome.predicted_decrease = 0;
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
  solver.initial_trust_region_radius = settings.initial_trust_radius;
  // With bounds, Ceres would improve each step by a projected line search that asks for the
  // whole Jacobian at every trial point. Projected steps alone serve as well and cost a third.
  solver.max_num_line_search_step_size_iterations = 0;

  std::int32_t iterations_left = settings.max_iterations;
  for (int attempt = 0; attempt <= kResumptions && iterations_left > 0; ++attempt) {
    solver.max_num_iterations = iterations_left;
    // Taken up again: the forward differences' noise may have stalled it.
    if (attempt > 0) cost.use(Differences::central);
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
    bool jumped = false;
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
      std::vector<double> cosine =
          projected_gradient(problem, u, x, values, J, active, outcome.flat);
      // A value whose SSQ falls toward an end of its range that no bound holds: sent far
      // toward it while the SSQ falls there, then left out of the test once going on gains
      // nothing (its search variable would creep on for ever).
      outcome.at_range_end.clear();
      for (std::size_t a = 0; a < k; ++a) {
        if (!(std::fabs(cosine[a]) > settings.gradient_tolerance)) continue;
        const std::optional<double> far =
            toward_end(problem.axes[active[a]], u[active[a]], cosine[a] > 0);
        if (!far) continue;
        std::vector<double> there = u;
        there[active[a]] = *far;
        double far_ssq = std::numeric_limits<double>::infinity();
        try {
          far_ssq = ssq_of(problem, problem.model->values(values_at(problem.axes, there)));
        } catch (const EvaluationError&) {
        }
        if (far_ssq < ssq * (1 - kNoGain) && far_ssq >= ssq * (1 - kSmallGain)) {
          block[a] = *far;
          jumped = true;
        } else if (far_ssq <= ssq * (1 + kNoGain)) {
          outcome.at_range_end.push_back(active[a]);
          cosine[a] = 0;
        }
      }
      outcome.predicted_decrease = predicted_decrease(problem, values, J, cosine);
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
    outcome.converged = !jumped && outcome.gradient <= settings.gradient_tolerance &&
                        !(outcome.predicted_decrease > settings.decrease_tolerance);
    if (outcome.converged || (summary.termination_type == ceres::NO_CONVERGENCE && !jumped)) {
      break;
    }
    // The others settle after a value was sent toward its end.
    if (jumped) iterations_left = std::max(iterations_left, settings.max_iterations / 4);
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
