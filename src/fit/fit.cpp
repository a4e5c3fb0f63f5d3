#include "fit/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>

#include "deck/deck_parameters.h"
#include "deck/deck_writer.h"
#include "fit/least_squares.h"
#include "fit/student_t.h"
#include "model/transport_problem.h"
#include "solve/deck_checks.h"
#include "solve/parallel_for.h"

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

// The first trust radius of a drawn start, and of the deck's start taken again after it stopped
// on a plateau (Ceres' own is 1e4, a step close to Gauss-Newton's): short steps downhill.
constexpr double kWalkingRadius = 10;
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
    if (result.parameters[j].toward_range_end || !(norm[j] > 0) || !std::isfinite(norm[j]) ||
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
// A profile's inner search has converged when the SSQ a Gauss-Newton step would still gain is
// at most this fraction of s^2.
constexpr double kProfileDecrease = 1e-3;
// The profile's crossing of the level is found to this fraction of t.
constexpr double kProfileAccuracy = 0.01;

// One side (`direction` +1 or -1) of the profile interval of value j: the value at which the
// signed root z = sqrt((SSQ_j - SSQ) / s^2) of the SSQ minimised with j held reaches `t`.
// Empty when the data do not bound the side within the range; the bound itself when the data
// allow values up to a reachable bound.
std::optional<double> profile_side(const SearchProblem& problem, std::span<const double> best_u,
                                   std::span<const double> best_x, double start_ssq, std::size_t j,
                                   int direction, double best_ssq, double s2, double t,
                                   std::optional<double> std_error,
                                   const SearchSettings& settings) {
  // The profile may set out from another minimum than the best, inside the level.
  auto z_of_ssq = [&](double ssq) { return std::sqrt(std::max(ssq - best_ssq, 0.0) / s2); };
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
  const double u0 = search_at(axis, best_x[j], 1e-9);
  // The first step: to where the linear interval ends, or half a unit of the search variable.
  double step = 0.5;
  if (std_error) {
    const double guess = search_at(axis, best_x[j] + d * t * *std_error, 1e-9) - u0;
    if (d * guess > 1e-6) step = std::min(d * guess, 4.0);
  }
  // z at `held`, the others minimised from the profile's trace: extrapolated from its last two
  // points inside the level (the others follow a held value along a valley nearly linearly in
  // the search variables). A search that stops short of the least SSQ, or ends far above the
  // level (started off the valley, it may have left for a plateau such as no flow at all), is
  // taken again from the last point inside and from the estimate, and the least SSQ counts.
  struct Point {
    double z = 0;
    std::vector<double> u;
  };
  Point inside{z_of_ssq(start_ssq), std::vector<double>(best_u.begin(), best_u.end())};
  inside.u[j] = u0;
  std::optional<Point> previous;
  auto advance = [&](Point point) {
    previous = std::move(inside);
    inside = std::move(point);
  };
  auto z_at = [&](double held) -> std::optional<Point> {
    std::vector<double> start = inside.u;
    if (previous && previous->u[j] != inside.u[j]) {
      const double ratio =
          std::clamp((held - inside.u[j]) / (inside.u[j] - previous->u[j]), -4.0, 4.0);
      for (const std::size_t k : others) {
        start[k] = std::clamp(inside.u[k] + ratio * (inside.u[k] - previous->u[k]),
                              search_lower(problem.axes[k]), search_upper(problem.axes[k]));
      }
    }
    auto z_of = [&](const SearchOutcome& o) { return z_of_ssq(o.ssq); };
    std::vector<std::vector<double>> tried;
    SearchOutcome outcome;
    for (const std::vector<double>& from :
         {start, inside.u, std::vector<double>(best_u.begin(), best_u.end())}) {
      if (std::isfinite(outcome.ssq) && outcome.converged && !(z_of(outcome) > 2 * t)) break;
      std::vector<double> begin = from;
      begin[j] = held;
      if (std::find(tried.begin(), tried.end(), begin) != tried.end()) continue;
      tried.push_back(begin);
      SearchOutcome again = minimize_ssq(problem, begin, others, settings);
      if (!(again.ssq >= outcome.ssq)) outcome = std::move(again);
    }
    if (!std::isfinite(outcome.ssq)) return std::nullopt;
    return Point{z_of(outcome), std::move(outcome.u)};
  };
  for (int step_count = 0; step_count < 30; ++step_count) {
    double u_try = inside.u[j] + d * step;
    bool at_limit = false;
    if (d * (u_try - limit) >= 0) u_try = limit, at_limit = true;
    // Beyond the reach, the profile is taken no further than the end of the range: a side the
    // data leave below the level that far is not bounded by them, whatever the end itself (a
    // flow of exactly 0, say) does.
    const double reach = u0 + d * kProfileReach;
    const bool beyond = !std::isfinite(limit) && d * (u_try - reach) > 0;
    if (beyond && d * (inside.u[j] - reach) < 0) u_try = reach;
    if (beyond && d * (inside.u[j] - reach) >= 0) {
      const double end = value_at(axis, d * kFarOut);
      const bool reachable =
          d < 0 ? axis.lower_closed && end <= axis.lower : axis.upper_closed && end >= axis.upper;
      if (!reachable || !std::isfinite(end)) return std::nullopt;
      const std::optional<Point> at_end = z_at(d * kFarOut);
      if (at_end && at_end->z < t) return end;
      return std::nullopt;
    }
    std::optional<Point> point = z_at(u_try);
    if (!point) return std::nullopt;
    if (point->z >= t) {
      // Bracketed: regula falsi on z - t, which is close to linear in the search variable,
      // with the Illinois halving so that a far outer end does not hold it back. An outer end
      // far above the level is searched again from each new inner point: a search started far
      // from it may have left the valley for a plateau (no flow at all, say), and one started
      // close by follows the valley.
      double u_out = u_try, z_out = point->z - t;
      bool kept_out = false;
      bool broken = false;
      auto crossing = [&] {
        const double z_in = inside.z - t;
        return inside.u[j] + z_in * (u_out - inside.u[j]) / (z_in - z_out);
      };
      for (int refine = 0; refine < 12 && !broken; ++refine) {
        const double u_mid = crossing();
        std::optional<Point> mid = z_at(u_mid);
        if (!mid) break;
        if (std::fabs(mid->z - t) <= kProfileAccuracy * t) return value_at(axis, u_mid);
        if (mid->z >= t) {
          u_out = u_mid, z_out = mid->z - t;
          kept_out = false;
          continue;
        }
        advance(std::move(*mid));
        if (z_out > t) {
          std::optional<Point> again = z_at(u_out);
          if (again && again->z < t) {
            advance(std::move(*again));
            broken = true;
          } else if (again) {
            z_out = std::min(z_out, again->z - t);
          }
        }
        if (kept_out) z_out /= 2;
        kept_out = true;
      }
      if (!broken) return value_at(axis, crossing());
      // The outer end was inside after all: the walk goes on from it.
      at_limit = at_limit && inside.u[j] == u_try;
      if (!at_limit) {
        step *= 2;
        continue;
      }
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
    if (point->z > inside.z) {
      next = std::clamp((t - inside.z) * step / (point->z - inside.z) * 1.1, step, 4 * step);
    }
    advance(std::move(*point));
    step = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FitOptions::invalid_reason() const {
  if (auto reason = evaluation.invalid_reason()) return reason;
  if (starts && *starts < 1) return std::string("the number of starts must be at least 1");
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
      fit_starts(initial, axes, options.starts.value_or(default_starts(p)), options.seed);

  // Starts (and profile sides) run side by side, sharing the threads as every parallel loop
  // does.
  const unsigned threads = thread_count(options.threads);
  auto parallel = [&](std::size_t count, auto&& task) {
    parallel_for(count, {share_threads(threads, count).at_once, options.evaluation.cancel},
                 [&](unsigned, std::size_t i) { task(i); });
  };
  auto model_for = [&](std::size_t tasks) {
    EvaluationOptions evaluation = options.evaluation;
    evaluation.threads = share_threads(threads, tasks).per_task;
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
    // A drawn start lies up to a decade off in every value: it walks downhill in short first
    // steps, where a long one (nearly Gauss-Newton) may jump into another basin or onto a
    // plateau. The deck's values are the user's own guess and take a full first step.
    SearchSettings walk = settings;
    walk.initial_trust_radius = kWalkingRadius;
    outcomes[s] = minimize_ssq(search, starts[s], all, s == 0 ? settings : walk);
    if (outcomes[s].flat && s == 0) {
      // The first, long step jumped onto a plateau: walked again from the start in short steps.
      SearchOutcome again = minimize_ssq(search, starts[s], all, walk);
      again.iterations += outcomes[s].iterations;
      if (!again.flat || again.ssq < outcomes[s].ssq) outcomes[s] = std::move(again);
    }
    if (outcomes[s].flat) {
      outcomes[s].converged = false;
      outcomes[s].termination = "no free value changes the predictions where the search stopped";
    }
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
  for (const std::size_t j : outcomes[*best].at_range_end) {
    result.parameters[j].toward_range_end = true;
  }
  EvaluationOptions final_evaluation = options.evaluation;
  final_evaluation.threads = options.threads;
  const ForwardModel final_model(ranged, final_evaluation);
  describe_estimate(final_model, observed, weight, estimate_values, result);
  describe_experiments(problem, final_model, estimate_values, result);
  for (std::size_t j = 0; j < p; ++j) {
    ParameterEstimate& e = result.parameters[j];
    e.digits = e.toward_range_end ? 1 : agreeing_digits(at_best[j], e.value, e.std_error);
  }

  if (options.profiles && result.dof > 0) {
    const ForwardModel profile_model = model_for(2 * p);
    SearchProblem profile{&profile_model, axes, observed, root_weight, nullptr};
    const double s2 = result.ssq / result.dof;
    const double t = *result.t_quantile;
    std::vector<double> best_u(p);
    for (std::size_t j = 0; j < p; ++j) best_u[j] = search_at(axes[j], estimate_values[j], 1e-9);
    // The level's crossing is wanted to about a percent of t: a profile search stops where its
    // SSQ is within a thousandth of s^2 of its least (z^2 to 1e-3), whatever the cosine.
    SearchSettings profile_settings = settings;
    profile_settings.gradient_tolerance = std::max(settings.gradient_tolerance, 1e-3);
    profile_settings.function_tolerance = std::max(settings.function_tolerance, 1e-9);
    profile_settings.decrease_tolerance = kProfileDecrease * s2;
    // The sides of the profiles set out from a minimum (`from` in the search variables, its
    // values and SSQ), each widening the interval found so far.
    std::vector<std::optional<double>> low(p), high(p);
    auto profile_from = [&](std::span<const double> from, std::span<const double> values,
                            double ssq, bool first) {
      std::vector<std::optional<double>> sides(2 * p);
      parallel(2 * p, [&](std::size_t side) {
        const std::size_t j = side / 2;
        sides[side] =
            profile_side(profile, from, values, ssq, j, side % 2 == 0 ? -1 : 1, result.ssq, s2, t,
                         result.parameters[j].std_error, profile_settings);
      });
      throw_if_cancelled(options.evaluation);
      for (std::size_t j = 0; j < p; ++j) {
        // An open side stays open; a side found widens the interval, which holds the minimum.
        const auto widen = [&](std::optional<double>& side, std::optional<double> found,
                               auto&& wider) {
          if (first) {
            side = found;
          } else if (side && found) {
            side = wider(*side, wider(*found, values[j]));
          } else {
            side = std::nullopt;
          }
        };
        widen(low[j], sides[2 * j], [](double a, double b) { return std::min(a, b); });
        widen(high[j], sides[2 * j + 1], [](double a, double b) { return std::max(a, b); });
      }
    };
    profile_from(best_u, estimate_values, result.ssq, true);
    result.profile_minima = 1;
    // Other minima the starts found below the level belong to the confidence region too, which
    // then has several pieces: the profile follows the valley it sets out in, so each interval
    // is widened to the profiles set out from each such minimum that lies outside it (most
    // likely first; ends that the intervals hold add nothing).
    const double level = result.ssq + t * t * s2;
    std::vector<std::size_t> others;
    for (std::size_t s = 0; s < starts.size(); ++s) {
      const SearchOutcome& o = outcomes[s];
      if (s != *best && o.converged && std::isfinite(o.ssq) && o.ssq < level) others.push_back(s);
    }
    std::sort(others.begin(), others.end(),
              [&](std::size_t a, std::size_t b) { return outcomes[a].ssq < outcomes[b].ssq; });
    for (const std::size_t s : others) {
      const std::vector<double>& x = outcomes[s].x;
      bool held = true;
      for (std::size_t j = 0; j < p; ++j) {
        held = held && (!low[j] || *low[j] <= x[j]) && (!high[j] || x[j] <= *high[j]);
      }
      if (held) continue;
      profile_from(outcomes[s].u, x, outcomes[s].ssq, false);
      ++result.profile_minima;
    }
    for (std::size_t j = 0; j < p; ++j) {
      result.parameters[j].profiled = true;
      result.parameters[j].profile_low = low[j];
      result.parameters[j].profile_high = high[j];
    }
  }
  return result;
}

}  // namespace tavo
