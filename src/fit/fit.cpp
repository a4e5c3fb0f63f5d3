#include "fit/fit.h"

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
#include "fit/least_squares.h"
#include "fit/student_t.h"
#include "model/transport_problem.h"
#include "solve/deck_checks.h"

namespace tavo {

namespace {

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
// Drawn starts of a value with one end lie within this many decades of the deck's value.
constexpr double kStartDecades = 1.0;
// Most significant digits printed for an estimate.
constexpr int kMostDigits = 10;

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

// Significant digits to which `values` (of the starts that reached the best fit) agree about
// `value`; with one value, those its standard error leaves meaningful to a thousandth.
int agreeing_digits(std::span<const double> values, double value, std::optional<double> std_error) {
  double spread = 0;
  for (const double v : values) spread = std::max(spread, std::fabs(v - value));
  if (values.size() < 2) spread = std_error ? 1e-3 * *std_error : 0;
  if (value == 0 || !(spread > 0)) return kMostDigits;
  // The digit of the spread's order is the first that may differ; the one before it agrees.
  const double magnitude = std::floor(std::log10(std::fabs(value)));
  const double first_unsure = std::floor(std::log10(2 * spread));
  return std::clamp(static_cast<int>(magnitude - first_unsure), 1, kMostDigits);
}

// How far a profile goes from the estimate, in the search variable, before it takes a side as
// not bounded by the data: six decades of a value with one end.
constexpr double kProfileReach = 14;
// A search variable far enough out that the map puts the value on its end.
constexpr double kFarOut = 800;
// The profile's crossing of the level is found to this fraction of t.
constexpr double kProfileAccuracy = 0.01;

// One side (`direction` +1 or -1) of the profile interval of value j: the value at which the
// signed root z = sqrt((SSQ_j - SSQ) / s^2) of the SSQ minimised with j held reaches `t`.
// Empty when the data do not bound the side within the range; the bound itself when the data
// allow values up to a reachable bound.
std::optional<double> profile_side(const SearchProblem& problem, std::span<const double> best_u,
                                   std::span<const double> best_x, std::size_t j, int direction,
                                   double best_ssq, double s2, double t,
                                   std::optional<double> std_error,
                                   const SearchSettings& settings) {
  const SearchAxis& axis = problem.axes[j];
  const double d = direction;
  // An estimate on the bound that this side would pass.
  if (d < 0 && best_x[j] <= axis.lower) return axis.lower;
  if (d > 0 && best_x[j] >= axis.upper) return axis.upper;
  const double limit = d < 0 ? search_lower(axis) : search_upper(axis);

  std::vector<std::size_t> others;
  for (std::size_t k = 0; k < best_u.size(); ++k) {
    if (k != j) others.push_back(k);
  }
  std::vector<double> u(best_u.begin(), best_u.end());
  const double u0 = search_at(axis, best_x[j], 1e-9);
  u[j] = u0;
  // The first step: to where the linear interval ends, or half a unit of the search variable.
  double step = 0.5;
  if (std_error) {
    const double guess = search_at(axis, best_x[j] + d * t * *std_error, 1e-9) - u0;
    if (d * guess > 1e-6) step = std::min(d * guess, 4.0);
  }
  // z at `held`: the others minimised from the last point of the profile.
  auto z_at = [&](double held) -> std::optional<double> {
    u[j] = held;
    SearchOutcome outcome = minimize_ssq(problem, u, others, settings);
    if (!std::isfinite(outcome.ssq)) return std::nullopt;
    for (const std::size_t k : others) u[k] = outcome.u[k];
    return std::sqrt(std::max(outcome.ssq - best_ssq, 0.0) / s2);
  };
  double u_in = u0, z_in = 0;
  for (int step_count = 0; step_count < 30; ++step_count) {
    double u_try = u_in + d * step;
    bool at_limit = false;
    if (d * (u_try - limit) >= 0) u_try = limit, at_limit = true;
    const bool far = std::fabs(u_try - u0) >= kProfileReach;
    if (far && !std::isfinite(limit)) {
      if (!std::isfinite(value_at(axis, d * kFarOut))) return std::nullopt;
      u_try = d * kFarOut, at_limit = true;
    }
    const std::optional<double> z = z_at(u_try);
    if (!z) return std::nullopt;
    if (*z >= t) {
      // Bracketed: regula falsi on z - t, which is close to linear in the search variable.
      double u_out = u_try, z_out = *z;
      for (int refine = 0; refine < 8; ++refine) {
        const double u_mid = u_in + (t - z_in) * (u_out - u_in) / (z_out - z_in);
        const std::optional<double> z_mid = z_at(u_mid);
        if (!z_mid) break;
        if (std::fabs(*z_mid - t) <= kProfileAccuracy * t) return value_at(axis, u_mid);
        if (*z_mid < t) {
          u_in = u_mid, z_in = *z_mid;
        } else {
          u_out = u_mid, z_out = *z_mid;
        }
      }
      return value_at(axis, u_in + (t - z_in) * (u_out - u_in) / (z_out - z_in));
    }
    if (at_limit) {
      const double end = value_at(axis, u_try);
      const bool reachable =
          d < 0 ? axis.lower_closed && end <= axis.lower : axis.upper_closed && end >= axis.upper;
      if (reachable && std::isfinite(end)) return end;
      return std::nullopt;
    }
    // Aim at the level along the secant, taking at most four times the last step.
    double next = 2 * step;
    if (*z > z_in) next = std::clamp((t - z_in) * step / (*z - z_in) * 1.1, step, 4 * step);
    u_in = u_try, z_in = *z;
    step = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FitOptions::invalid_reason() const {
  if (auto reason = evaluation.invalid_reason()) return reason;
  if (starts < 1) return std::string("the number of starts must be at least 1");
  if (max_iterations < 1) return std::string("the iteration limit must be at least 1");
  for (const double tolerance : {gradient_tolerance, function_tolerance, parameter_tolerance}) {
    if (!(tolerance > 0) || !std::isfinite(tolerance)) {
      return std::string("the tolerances must be positive numbers");
    }
  }
  return std::nullopt;
}

std::optional<FitInputProblem> check_fit_input(const TransportInput& deck,
                                               std::span<const Observation> observations,
                                               std::span<const FreeParameter> free,
                                               const FitOptions& options) {
  return check_fit_problem(single_deck_problem(deck, observations, free), options);
}

std::vector<std::vector<double>> fit_starts(std::span<const double> initial,
                                            std::span<const SearchAxis> axes, std::int32_t count,
                                            std::uint64_t seed) {
  std::vector<std::vector<double>> starts;
  if (count < 1) return starts;
  const std::size_t p = axes.size();
  std::vector<double> first(p);
  for (std::size_t j = 0; j < p; ++j) first[j] = search_at(axes[j], initial[j]);
  starts.push_back(first);
  const auto drawn = static_cast<std::size_t>(count - 1);
  if (drawn == 0) return starts;
  std::mt19937_64 random(seed);
  std::vector<std::vector<double>> points(drawn, std::vector<double>(p));
  for (std::size_t j = 0; j < p; ++j) {
    // One stratum per start, taken in random order (Fisher-Yates).
    std::vector<std::size_t> stratum(drawn);
    for (std::size_t s = 0; s < drawn; ++s) stratum[s] = s;
    for (std::size_t s = drawn - 1; s > 0; --s) {
      std::swap(stratum[s], stratum[static_cast<std::size_t>(random() % (s + 1))]);
    }
    for (std::size_t s = 0; s < drawn; ++s) {
      const double u =
          (static_cast<double>(stratum[s]) + unit_random(random)) / static_cast<double>(drawn);
      points[s][j] = drawn_search_value(axes[j], first[j], u, kStartDecades);
    }
  }
  for (auto& point : points) starts.push_back(std::move(point));
  return starts;
}

FitResult fit_deck(const TransportInput& deck, std::span<const Observation> observations,
                   std::span<const FreeParameter> free, const FitOptions& options) {
  return fit_problem(single_deck_problem(deck, observations, free), options);
}

FitResult fit_problem(const FitProblem& problem, const FitOptions& options) {
  if (const auto input_problem = check_fit_problem(problem, options)) {
    throw std::invalid_argument(input_problem->problem);
  }
  const std::vector<Observation> observations = all_observations(problem);
  const std::size_t n = observations.size();
  const std::size_t p = problem.values.size();
  FitResult result;
  result.weights = problem_weights(problem);
  std::vector<double> observed(n), root_weight(n);
  const std::vector<double>& weight = result.weights;
  for (std::size_t i = 0; i < n; ++i) {
    observed[i] = observations[i].concentration;
    root_weight[i] = std::sqrt(weight[i]);
    if (weight[i] > 0) ++result.n;
  }
  result.p = static_cast<std::int32_t>(p);
  result.dof = result.n - result.p;

  // The model sees each value's whole range, so that its differences stay inside it.
  const std::vector<SearchAxis> axes = problem_axes(problem);
  FitProblem ranged = problem;
  for (std::size_t j = 0; j < p; ++j) {
    ranged.values[j].parameter.lower = axes[j].lower;
    ranged.values[j].parameter.upper = axes[j].upper;
  }
  const std::vector<double> initial = problem_initial_values(problem);
  const std::vector<std::vector<double>> starts =
      fit_starts(initial, axes, options.starts, options.seed);

  // Starts (and profile sides) run side by side, each evaluating on one thread; a single one
  // uses them all.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = options.threads > 0 ? options.threads : hardware;
  const std::atomic<bool>* cancel = options.evaluation.cancel;
  auto parallel = [threads, cancel](std::size_t count, auto&& task) {
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    auto work = [&] {
      try {
        for (std::size_t s = next++; s < count && !(cancel != nullptr && cancel->load());
             s = next++) {
          task(s);
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
  };
  auto model_for = [&](std::size_t tasks) {
    EvaluationOptions evaluation = options.evaluation;
    evaluation.threads = std::min<std::size_t>(threads, tasks) > 1 ? 1 : threads;
    evaluation.progress = nullptr;
    return ForwardModel(ranged, evaluation);
  };
  const ForwardModel model = model_for(starts.size());
  SearchProblem search{&model, axes, observed, root_weight, options.progress};
  SearchSettings settings;
  settings.max_iterations = options.max_iterations;
  settings.gradient_tolerance = options.gradient_tolerance;
  settings.function_tolerance = options.function_tolerance;
  settings.parameter_tolerance = options.parameter_tolerance;
  std::vector<std::size_t> all(p);
  for (std::size_t j = 0; j < p; ++j) all[j] = j;

  if (options.progress != nullptr) {
    options.progress->starts_total = static_cast<std::int32_t>(starts.size());
  }
  result.starts.resize(starts.size());
  std::vector<SearchOutcome> outcomes(starts.size());
  std::mutex progress_mutex;
  parallel(starts.size(), [&](std::size_t s) {
    outcomes[s] = minimize_ssq(search, starts[s], all, settings);
    StartOutcome& start = result.starts[s];
    start.initial = values_at(axes, starts[s]);
    // The deck's values as given, where the map took them in without moving them.
    for (std::size_t j = 0; j < p && s == 0; ++j) {
      if (std::fabs(start.initial[j] - initial[j]) <= 1e-12 * std::fabs(initial[j])) {
        start.initial[j] = initial[j];
      }
    }
    start.final = outcomes[s].x;
    start.ssq = outcomes[s].ssq;
    start.iterations = outcomes[s].iterations;
    start.converged = outcomes[s].converged;
    start.gradient = outcomes[s].gradient;
    start.termination = outcomes[s].termination;
    if (FitProgress* progress = options.progress) {
      ++progress->starts_done;
      std::lock_guard lock(progress_mutex);
      const double best = progress->best_ssq;
      if (std::isfinite(start.ssq) && !(best <= start.ssq)) progress->best_ssq = start.ssq;
    }
  });
  // An interrupted fit stops its starts as failed evaluations; it has no result.
  throw_if_cancelled(options.evaluation);

  std::optional<std::size_t> best;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    if (!std::isfinite(result.starts[s].ssq)) {
      ++result.starts_failed;
    } else if (!best || result.starts[s].ssq < result.starts[*best].ssq) {
      best = s;
    }
  }
  if (!best) {
    const std::string& why = result.starts.front().termination;
    throw EvaluationError(starts.size() == 1 ? "the fit failed: " + why
                                             : "every one of the " + std::to_string(starts.size()) +
                                                   " starts failed; the first: " + why);
  }
  double weight_sum = 0;
  for (double w : weight) weight_sum += w;
  const double best_ssq = result.starts[*best].ssq;
  // The winner: the converged start of least SSQ among those that reached the best fit (a start
  // that stopped a hair short of the gradient test may end a rounding lower), else the least.
  std::vector<std::size_t> reached;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const double ssq = result.starts[s].ssq;
    if (std::isfinite(ssq) && ssq <= best_ssq * (1 + kSameMinimum) + weight_sum * 1e-20) {
      reached.push_back(s);
      const bool better = result.starts[s].converged &&
                          (!result.starts[*best].converged || ssq < result.starts[*best].ssq);
      if (better) best = s;
    }
  }
  const StartOutcome& winner = result.starts[*best];
  result.starts_at_best = static_cast<std::int32_t>(reached.size());
  // The digits printed are those the converged starts at the best fit agree to.
  std::vector<std::vector<double>> at_best(p);  // per parameter, the ends of those starts
  for (const std::size_t s : reached) {
    if (result.starts[s].converged || !winner.converged) {
      for (std::size_t j = 0; j < p; ++j) at_best[j].push_back(result.starts[s].final[j]);
    }
  }
  result.converged = winner.converged;
  result.iterations = winner.iterations;
  result.termination = winner.termination;
  result.gradient = winner.gradient;

  // The estimates as the fitted deck holds them, to 16 digits (the tolerances leave no more
  // meaning): the reported values are those the fitted deck reads back to, and it writes them
  // short.
  std::vector<double> estimate_values(p);
  for (std::size_t j = 0; j < p; ++j) {
    const double x = winner.final[j];
    const double held = short_deck_value(x);
    estimate_values[j] =
        held >= axes[j].lower && held <= axes[j].upper ? held : nearest_deck_value(x);
  }
  for (std::size_t j = 0; j < p; ++j) {
    ParameterEstimate estimate;
    estimate.name = problem.values[j].parameter.name;
    estimate.targets = problem.values[j].targets;
    estimate.initial = winner.initial[j];
    estimate.value = estimate_values[j];
    estimate.lower = axes[j].lower;
    estimate.upper = axes[j].upper;
    estimate.at_bound = estimate.value <= axes[j].lower || estimate.value >= axes[j].upper;
    result.parameters.push_back(estimate);
  }
  EvaluationOptions final_evaluation = options.evaluation;
  final_evaluation.threads = options.threads;
  const ForwardModel final_model(ranged, final_evaluation);
  describe_estimate(final_model, observed, weight, estimate_values, result);
  describe_experiments(problem, final_model, estimate_values, result);
  for (std::size_t j = 0; j < p; ++j) {
    ParameterEstimate& e = result.parameters[j];
    e.digits = agreeing_digits(at_best[j], e.value, e.std_error);
  }

  if (options.profiles && result.dof > 0) {
    const ForwardModel profile_model = model_for(2 * p);
    SearchProblem profile{&profile_model, axes, observed, root_weight, nullptr};
    const double s2 = result.ssq / result.dof;
    const double t = *result.t_quantile;
    std::vector<double> best_u(p);
    for (std::size_t j = 0; j < p; ++j) best_u[j] = search_at(axes[j], estimate_values[j], 1e-9);
    // The level's crossing is wanted to about a percent of t: an SSQ within 1e-6 of the
    // profile's least is close enough, which a cosine of 1e-3 gives.
    SearchSettings profile_settings = settings;
    profile_settings.gradient_tolerance = std::max(settings.gradient_tolerance, 1e-3);
    profile_settings.function_tolerance = std::max(settings.function_tolerance, 1e-9);
    std::vector<std::optional<double>> sides(2 * p);
    parallel(2 * p, [&](std::size_t side) {
      const std::size_t j = side / 2;
      sides[side] =
          profile_side(profile, best_u, estimate_values, j, side % 2 == 0 ? -1 : 1, result.ssq, s2,
                       t, result.parameters[j].std_error, profile_settings);
    });
    throw_if_cancelled(options.evaluation);
    for (std::size_t j = 0; j < p; ++j) {
      result.parameters[j].profiled = true;
      result.parameters[j].profile_low = sides[2 * j];
      result.parameters[j].profile_high = sides[2 * j + 1];
    }
  }
  return result;
}

}  // namespace tavo
