#include "fit/fit.h"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "deck/deck_parameters.h"
#include "deck/deck_writer.h"
#include "fit/student_t.h"
#include "model/transport_problem.h"

namespace tavo {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Solver tolerances: the forward model is good to about 1e-12 of the concentrations, so changes
// of the cost below about 1e-10 of it are noise.
constexpr double kFunctionTolerance = 1e-8;
constexpr double kParameterTolerance = 1e-8;
constexpr double kGradientTolerance = 1e-14;

// A direction of the column-scaled Jacobian whose singular value is below this fraction of the
// largest is numerically null: differenced derivatives (good to about 1e-8) cannot tell it from
// zero once squared into the normal matrix.
constexpr double kSingularRatio = 1e-6;
// A parameter whose component along a null direction exceeds this is not determined.
constexpr double kNullComponent = 0.1;
// A parameter whose whole effect (derivative times its scale) is below this fraction of the
// largest does not reach the data beyond the model's own accuracy.
constexpr double kNegligibleEffect = 1e-8;

// Starts that end within this relative distance of the best SSQ reached it.
constexpr double kSameMinimum = 1e-6;

// Ceres' view of the weighted residuals sqrt(w_i) (c_i - C_i(x)) and their Jacobian.
class FitCost final : public ceres::CostFunction {
 public:
  FitCost(const ForwardModel& model, std::span<const double> observed,
          std::span<const double> root_weight, FitProgress* progress)
      : model_(model), observed_(observed), root_weight_(root_weight), progress_(progress) {
    set_num_residuals(static_cast<int>(model.observation_count()));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(model.parameter_count()));
  }

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const std::size_t n = model_.observation_count();
    const std::size_t p = model_.parameter_count();
    const std::span<const double> x(parameters[0], p);
    try {
      const std::vector<double> values = model_.values(x);
      count(1);
      for (std::size_t i = 0; i < n; ++i) {
        residuals[i] = root_weight_[i] * (observed_[i] - values[i]);
        if (!std::isfinite(residuals[i])) return false;
      }
      if (jacobians != nullptr && jacobians[0] != nullptr) {
        const std::vector<double> J = model_.jacobian(x, values);
        count(2 * p);
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t j = 0; j < p; ++j) {
            const double d = -root_weight_[i] * J[i * p + j];
            if (!std::isfinite(d)) return false;
            jacobians[0][i * p + j] = d;
          }
        }
      }
    } catch (const EvaluationError&) {
      return false;
    }
    return true;
  }

 private:
  void count(std::size_t evaluations) const {
    if (progress_ != nullptr) progress_->evaluations += evaluations;
  }

  const ForwardModel& model_;
  std::span<const double> observed_;
  std::span<const double> root_weight_;
  FitProgress* progress_;
};

StartOutcome run_start(const ForwardModel& model, std::span<const FreeParameter> free,
                       std::span<const double> observed, std::span<const double> root_weight,
                       std::vector<double> initial, const FitOptions& options) {
  StartOutcome outcome;
  outcome.initial = initial;
  std::vector<double> x = std::move(initial);

  FitCost cost(model, observed, root_weight, options.progress);
  ceres::Problem::Options problem_options;
  problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(problem_options);
  problem.AddResidualBlock(&cost, nullptr, x.data());
  for (std::size_t j = 0; j < free.size(); ++j) {
    const int index = static_cast<int>(j);
    if (std::isfinite(free[j].lower))
      problem.SetParameterLowerBound(x.data(), index, free[j].lower);
    if (std::isfinite(free[j].upper))
      problem.SetParameterUpperBound(x.data(), index, free[j].upper);
  }

  ceres::Solver::Options solver;
  solver.minimizer_type = ceres::TRUST_REGION;
  solver.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  solver.linear_solver_type = ceres::DENSE_QR;
  solver.max_num_iterations = options.max_iterations;
  solver.function_tolerance = kFunctionTolerance;
  solver.parameter_tolerance = kParameterTolerance;
  solver.gradient_tolerance = kGradientTolerance;
  solver.logging_type = ceres::SILENT;
  solver.minimizer_progress_to_stdout = false;
  solver.num_threads = 1;
  // With bounds, Ceres would improve each step by a projected line search that asks for the
  // whole Jacobian at every trial point: here 2p model evaluations each. Projected steps alone
  // serve as well and cost a third.
  solver.max_num_line_search_step_size_iterations = 0;

  ceres::Solver::Summary summary;
  ceres::Solve(solver, &problem, &summary);

  outcome.final = x;
  outcome.iterations =
      static_cast<std::int32_t>(summary.iterations.size()) - 1;  // without the start
  outcome.converged = summary.termination_type == ceres::CONVERGENCE;
  outcome.termination = summary.message;
  if (summary.termination_type != ceres::FAILURE &&
      summary.termination_type != ceres::USER_FAILURE && std::isfinite(summary.final_cost)) {
    outcome.ssq = 2 * summary.final_cost;
  }
  return outcome;
}

// Uniform double in [0, 1) from 53 random bits: the same on every platform.
double unit_random(std::mt19937_64& random) {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// The statistics of the estimate `x`: standard errors, intervals, correlations, determinacy.
void describe_estimate(const ForwardModel& model, std::span<const double> observed,
                       std::span<const double> weight, std::span<const double> x,
                       FitResult& result) {
  const std::size_t n = model.observation_count();
  const std::size_t p = model.parameter_count();
  result.fitted = model.values(x);
  result.residuals.resize(n);
  double ssq = 0, sum_w = 0, sum_wy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    result.residuals[i] = observed[i] - result.fitted[i];
    ssq += weight[i] * result.residuals[i] * result.residuals[i];
    sum_w += weight[i];
    sum_wy += weight[i] * observed[i];
  }
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = observed[i] - sum_wy / sum_w;
    total += weight[i] * d * d;
  }
  result.ssq = ssq;
  result.rmse = std::sqrt(ssq / result.n);
  if (total > 0) result.r2 = 1 - ssq / total;
  if (result.dof > 0) result.t_quantile = student_t_quantile(0.975, result.dof);

  // Weighted Jacobian, its column norms and each parameter's whole effect on the data.
  const std::vector<double> J = model.jacobian(x, result.fitted);
  Eigen::MatrixXd Jw(n, p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      Jw(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
          std::sqrt(weight[i]) * J[i * p + j];
    }
  }
  std::vector<double> norm(p), effect(p);
  double largest_effect = 0;
  for (std::size_t j = 0; j < p; ++j) {
    norm[j] = Jw.col(static_cast<Eigen::Index>(j)).norm();
    const double scale = std::max(std::fabs(x[j]), std::fabs(result.parameters[j].initial));
    effect[j] = norm[j] * (scale > 0 ? scale : 1.0);
    largest_effect = std::max(largest_effect, effect[j]);
  }
  std::vector<std::size_t> kept;
  for (std::size_t j = 0; j < p; ++j) {
    if (!(norm[j] > 0) || !std::isfinite(norm[j]) ||
        effect[j] <= kNegligibleEffect * largest_effect) {
      result.parameters[j].determined = false;
    } else {
      kept.push_back(j);
    }
  }

  // Covariance on the kept parameters from the SVD of the column-scaled Jacobian, leaving out
  // its null directions and the parameters that take part in them.
  const auto k = static_cast<Eigen::Index>(kept.size());
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(k, k);
  if (k > 0) {
    Eigen::MatrixXd scaled(n, k);
    for (Eigen::Index c = 0; c < k; ++c) {
      const auto j = static_cast<Eigen::Index>(kept[static_cast<std::size_t>(c)]);
      scaled.col(c) = Jw.col(j) / norm[static_cast<std::size_t>(j)];
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(scaled, Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    const Eigen::MatrixXd& V = svd.matrixV();
    for (Eigen::Index s = 0; s < sigma.size(); ++s) {
      if (sigma(s) > kSingularRatio * sigma(0)) {
        covariance += V.col(s) * V.col(s).transpose() / (sigma(s) * sigma(s));
        continue;
      }
      for (Eigen::Index c = 0; c < k; ++c) {
        if (std::fabs(V(c, s)) > kNullComponent) {
          result.parameters[kept[static_cast<std::size_t>(c)]].determined = false;
        }
      }
    }
    // Fewer observations than kept columns leave directions the thin SVD does not show.
    if (sigma.size() < k) {
      for (std::size_t j : kept) result.parameters[j].determined = false;
    }
  }
  const double s2 = result.dof > 0 ? ssq / result.dof : 0;
  result.correlation.assign(p * p, std::nullopt);
  for (Eigen::Index a = 0; a < k; ++a) {
    const std::size_t ja = kept[static_cast<std::size_t>(a)];
    for (Eigen::Index b = 0; b < k; ++b) {
      const std::size_t jb = kept[static_cast<std::size_t>(b)];
      if (!result.parameters[ja].determined || !result.parameters[jb].determined) continue;
      result.correlation[ja * p + jb] =
          covariance(a, b) / std::sqrt(covariance(a, a) * covariance(b, b));
    }
    ParameterEstimate& estimate = result.parameters[ja];
    if (estimate.determined && result.dof > 0) {
      estimate.std_error = std::sqrt(s2 * covariance(a, a)) / norm[ja];
      estimate.ci_low = estimate.value - *result.t_quantile * *estimate.std_error;
      estimate.ci_high = estimate.value + *result.t_quantile * *estimate.std_error;
    }
  }
  for (const ParameterEstimate& estimate : result.parameters) {
    if (!estimate.determined) result.singular = true;
  }
}

}  // namespace

std::optional<std::string> FitOptions::invalid_reason() const {
  if (auto reason = evaluation.invalid_reason()) return reason;
  if (starts < 1) return std::string("the number of starts must be at least 1");
  if (max_iterations < 1) return std::string("the iteration limit must be at least 1");
  return std::nullopt;
}

std::optional<FitInputProblem> check_fit_input(const TransportInput& deck,
                                               std::span<const Observation> observations,
                                               std::span<const FreeParameter> free,
                                               const FitOptions& options) {
  using Source = FitInputProblem::Source;
  if (!make_transport_problem(deck)) {
    return FitInputProblem{Source::deck, 0,
                           "OUTFLOW_TYPE " + std::to_string(deck.OUTFLOW_TYPE) +
                               " is not 1 (semi-infinite), 2 or 3 (finite)"};
  }
  if (free.empty()) return FitInputProblem{Source::free, 0, "no free parameters are named"};
  for (std::size_t j = 0; j < free.size(); ++j) {
    for (std::size_t k = 0; k < j; ++k) {
      if (free[k].name == free[j].name) {
        return FitInputProblem{Source::free, 0, free[j].name + " is named twice"};
      }
    }
    if (auto problem = free_parameter_problem(deck, free[j])) {
      return FitInputProblem{Source::free, 0, *problem};
    }
  }
  std::size_t positive = 0;
  for (const Observation& observation : observations) {
    if (observation.weight > 0) ++positive;
    if (observation.observe == Observed::flux) {
      EvaluationOptions flux = options.evaluation;
      flux.flux = true;
      if (auto reason = flux.invalid_reason()) {
        return FitInputProblem{
            Source::data, observation.line,
            "a flux-averaged observation, which this build cannot compute (" + *reason + ")"};
      }
    }
  }
  if (positive < free.size()) {
    return FitInputProblem{Source::data, 0,
                           std::to_string(positive) +
                               (positive == 1 ? " observation" : " observations") +
                               " of positive weight cannot determine " +
                               std::to_string(free.size()) + " free parameters"};
  }
  if (auto reason = options.invalid_reason()) return FitInputProblem{Source::free, 0, *reason};
  return std::nullopt;
}

std::vector<std::vector<double>> fit_starts(std::span<const double> initial,
                                            std::span<const FreeParameter> free, std::int32_t count,
                                            std::uint64_t seed) {
  std::vector<std::vector<double>> starts;
  if (count < 1) return starts;
  starts.emplace_back(initial.begin(), initial.end());
  const auto drawn = static_cast<std::size_t>(count - 1);
  if (drawn == 0) return starts;
  std::mt19937_64 random(seed);
  const std::size_t p = free.size();
  std::vector<std::vector<double>> points(drawn, std::vector<double>(p));
  for (std::size_t j = 0; j < p; ++j) {
    double low = free[j].lower;
    double high = free[j].upper;
    const double x0 = initial[j];
    if (!std::isfinite(low)) low = x0 > 0 ? x0 / 10 : x0 < 0 ? x0 * 10 : -1.0;
    if (!std::isfinite(high)) high = x0 > 0 ? x0 * 10 : x0 < 0 ? x0 / 10 : 1.0;
    low = std::max(low, free[j].lower);
    high = std::min(high, free[j].upper);
    if (!(low < high)) {
      // A one-sided bound beyond the decade around the deck's value.
      low = std::min(low, high);
      high = std::max(low, high);
    }
    const bool logarithmic = low > 0 && high >= 10 * low;
    // One stratum per start, taken in random order (Fisher-Yates).
    std::vector<std::size_t> stratum(drawn);
    for (std::size_t s = 0; s < drawn; ++s) stratum[s] = s;
    for (std::size_t s = drawn - 1; s > 0; --s) {
      std::swap(stratum[s], stratum[static_cast<std::size_t>(random() % (s + 1))]);
    }
    for (std::size_t s = 0; s < drawn; ++s) {
      const double u =
          (static_cast<double>(stratum[s]) + unit_random(random)) / static_cast<double>(drawn);
      points[s][j] = logarithmic ? low * std::pow(high / low, u) : low + u * (high - low);
      points[s][j] = std::clamp(points[s][j], free[j].lower, free[j].upper);
    }
  }
  for (auto& point : points) starts.push_back(std::move(point));
  return starts;
}

FitResult fit_deck(const TransportInput& deck, std::span<const Observation> observations,
                   std::span<const FreeParameter> free, const FitOptions& options) {
  if (const auto problem = check_fit_input(deck, observations, free, options)) {
    throw std::invalid_argument(problem->problem);
  }
  const std::size_t n = observations.size();
  const std::size_t p = free.size();
  std::vector<double> observed(n), weight(n), root_weight(n);
  FitResult result;
  for (std::size_t i = 0; i < n; ++i) {
    observed[i] = observations[i].concentration;
    weight[i] = observations[i].weight;
    root_weight[i] = std::sqrt(weight[i]);
    if (weight[i] > 0) ++result.n;
  }
  result.p = static_cast<std::int32_t>(p);
  result.dof = result.n - result.p;

  std::vector<double> initial(p);
  for (std::size_t j = 0; j < p; ++j) initial[j] = *find_deck_value(deck, free[j].name);
  const std::vector<std::vector<double>> starts =
      fit_starts(initial, free, options.starts, options.seed);

  // Starts run side by side, each evaluating on one thread; a single start uses them all.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = options.threads > 0 ? options.threads : hardware;
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, starts.size()));
  EvaluationOptions evaluation = options.evaluation;
  evaluation.threads = workers > 1 ? 1 : threads;
  evaluation.progress = nullptr;
  const ForwardModel model(deck, free, observations, evaluation);

  if (options.progress != nullptr) {
    options.progress->starts_total = static_cast<std::int32_t>(starts.size());
  }
  result.starts.resize(starts.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      const std::atomic<bool>* cancel = options.evaluation.cancel;
      for (std::size_t s = next++; s < starts.size() && !(cancel != nullptr && cancel->load());
           s = next++) {
        result.starts[s] = run_start(model, free, observed, root_weight, starts[s], options);
        if (FitProgress* progress = options.progress) {
          ++progress->starts_done;
          const double ssq = result.starts[s].ssq;
          std::lock_guard lock(mutex);
          const double best = progress->best_ssq;
          if (std::isfinite(ssq) && !(best <= ssq)) progress->best_ssq = ssq;
        }
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      next = starts.size();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  // An interrupted fit stops its starts as failed evaluations; it has no result.
  throw_if_cancelled(options.evaluation);

  std::optional<std::size_t> best;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    if (std::isfinite(result.starts[s].ssq) &&
        (!best || result.starts[s].ssq < result.starts[*best].ssq)) {
      best = s;
    }
  }
  if (!best) {
    throw EvaluationError("the model could not be evaluated at any start: " +
                          result.starts.front().termination);
  }
  const StartOutcome& winner = result.starts[*best];
  double weight_sum = 0;
  for (double w : weight) weight_sum += w;
  const double best_ssq = winner.ssq;
  for (const StartOutcome& start : result.starts) {
    if (std::isfinite(start.ssq) &&
        start.ssq <= best_ssq * (1 + kSameMinimum) + weight_sum * 1e-20) {
      ++result.starts_at_best;
    }
  }
  result.converged = winner.converged;
  result.iterations = winner.iterations;
  result.termination = winner.termination;

  // The estimates as the fitted deck holds them: a deck cannot hold every double, and the
  // reported values must be those the fitted deck reads back to (at most a unit apart).
  std::vector<double> estimate_values(p);
  for (std::size_t j = 0; j < p; ++j) estimate_values[j] = nearest_deck_value(winner.final[j]);
  for (std::size_t j = 0; j < p; ++j) {
    ParameterEstimate estimate;
    estimate.name = free[j].name;
    estimate.initial = initial[j];
    estimate.value = estimate_values[j];
    estimate.lower = free[j].lower;
    estimate.upper = free[j].upper;
    estimate.at_bound = estimate.value <= free[j].lower || estimate.value >= free[j].upper;
    result.parameters.push_back(estimate);
  }
  EvaluationOptions final_evaluation = options.evaluation;
  final_evaluation.threads = options.threads;
  const ForwardModel final_model(deck, free, observations, final_evaluation);
  describe_estimate(final_model, observed, weight, estimate_values, result);
  result.fitted_deck = final_model.deck_at(estimate_values);
  result.groups = derive_parameters(result.fitted_deck, result.fitted_deck.L);
  return result;
}

}  // namespace tavo
