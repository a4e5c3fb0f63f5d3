/*
 * Computes the model's value at every observation for a vector of free values, and
 * finite-difference Jacobians of those values. Each experiment becomes a Part holding its deck,
 * evaluation options, its offset in the combined output and a plan of sweep rows covering its
 * distinct observation points. A part's settings list which free value index sets which deck name
 * in it, and reaches_ records, for each free value, which parts it touches, so a Jacobian column
 * recomputes only those parts. The constructors add every part before any setting refers to it;
 * evaluation copies a part's deck, writes the free values in order, solves and reads each
 * observation's point.
 */
#include "fit/forward_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "deck/deck_parameters.h"
#include "fit/field_parameters.h"
#include "model/chain_problem.h"
#include "model/transport_problem.h"
#include "solve/chain_evaluation.h"
#include "solve/deck_checks.h"

namespace tavo {

// The single-deck form: one part, in which each free value sets the deck value of its own name, so
// each reaches_ entry holds one true.
ForwardModel::ForwardModel(const TransportInput& deck, std::span<const FreeParameter> free,
                           std::span<const Observation> observations, EvaluationOptions options)
    : free_(free.begin(), free.end()) {
  add_part(deck, observations, options);
  for (std::size_t j = 0; j < free_.size(); ++j) {
    parts_.front().settings.emplace_back(j, free_[j].name);
    reaches_.push_back({true});
  }
  // The stable sort orders settings by setting_order and keeps the given order among equal ranks;
  // deck_at applies them in this order.
  std::stable_sort(parts_.front().settings.begin(), parts_.front().settings.end(),
                   [](const auto& a, const auto& b) {
                     return setting_order(a.second) < setting_order(b.second);
                   });
  for (const FreeParameter& parameter : free_) {
    const std::optional<double> value = free_value_of(deck, parameter.name);
    if (!value) throw std::invalid_argument(parameter.name + " is not a deck value");
    // The scale is the start's magnitude; a zero start uses 1% of the bound width, e.g. bounds [0,
    // 5] give 0.05, or 1 when a bound is infinite. jacobian uses it only to keep a difference step
    // from vanishing.
    double scale = std::fabs(*value);
    if (scale == 0) {
      const double width = parameter.upper - parameter.lower;
      scale = std::isfinite(width) ? 1e-2 * width : 1.0;
    }
    scale_.push_back(scale);
  }
}

// All parts are added before the values, so each target's experiment index can be checked;
// parts_.at throws std::out_of_range for an index past the experiments. The start comes from the
// first target whose deck holds the value.
ForwardModel::ForwardModel(const FitProblem& problem, EvaluationOptions options) {
  for (const Experiment& experiment : problem.experiments) {
    add_part(experiment.deck, experiment.observations, options);
  }
  for (std::size_t j = 0; j < problem.values.size(); ++j) {
    const FitValue& value = problem.values[j];
    free_.push_back(value.parameter);
    reaches_.emplace_back(parts_.size(), false);
    std::optional<double> start;
    for (const Target& target : value.targets) {
      parts_.at(target.experiment).settings.emplace_back(j, target.name);
      reaches_[j][target.experiment] = true;
      if (!start) start = free_value_of(problem.experiments[target.experiment].deck, target.name);
    }
    if (!start) throw std::invalid_argument(value.parameter.name + " is not a deck value");
    double scale = std::fabs(*start);
    if (scale == 0) {
      const double width = value.parameter.upper - value.parameter.lower;
      scale = std::isfinite(width) ? 1e-2 * width : 1.0;
    }
    scale_.push_back(scale);
  }
  for (Part& part : parts_) {
    std::stable_sort(part.settings.begin(), part.settings.end(), [](const auto& a, const auto& b) {
      return setting_order(a.second) < setting_order(b.second);
    });
  }
}

void ForwardModel::add_part(const TransportInput& deck, std::span<const Observation> observations,
                            EvaluationOptions options) {
  // A refused deck throws before any part is added.
  if (std::optional<DeckFinding> refusal = find_refusal(deck)) {
    throw std::invalid_argument(refusal->message);
  }
  Part& part = parts_.emplace_back();
  part.deck = deck;
  part.options = options;
  part.offset = observed_count_;
  for (const Observation& observation : observations) {
    part.observed.push_back(observation.observe);
    // A single flux observation turns flux on for the whole part.
    if (observation.observe == Observed::flux) part.options.flux = true;
    std::string problem;
    const std::optional<std::size_t> member = observed_member(deck, observation.member, &problem);
    if (!member) throw std::invalid_argument(problem);
    part.member.push_back(*member);
    // A member above 0 is a later member of a decay chain, which makes values_into also evaluate
    // the chain.
    if (*member > 0) part.daughters = true;
  }
  observed_count_ += observations.size();
  plan_points(part, observations);
}

// Numbers the part's distinct points and maps each observation to one through point_of.
// values_into indexes the collected sweep results by these numbers, so they follow the order in
// which rows are pushed here. Example at one time, positions 0, 1, 2, 4: the step is 1, 2 matches
// the expected 2 but 4 misses the expected 3, so one row covers 0 to 2 (count 2, points 0 to 2)
// and 4 forms a single-point row (point 3).
void ForwardModel::plan_points(Part& part, std::span<const Observation> observations) {
  // Observations by time, then position; equal points are computed once.
  std::vector<std::size_t> order(observations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Observation& oa = observations[a];
    const Observation& ob = observations[b];
    return oa.time != ob.time ? oa.time < ob.time : oa.position < ob.position;
  });
  part.point_of.assign(observations.size(), 0);
  std::size_t points = 0;
  for (std::size_t begin = 0; begin < order.size();) {
    const double t = observations[order[begin]].time;
    std::size_t end = begin;
    std::vector<double> positions;
    std::vector<std::vector<std::size_t>> users;
    for (; end < order.size() && observations[order[end]].time == t; ++end) {
      const double x = observations[order[end]].position;
      // Positions arrive sorted, so an equal position is always the previous one, and its
      // observations join that point's users.
      if (positions.empty() || positions.back() != x) {
        positions.push_back(x);
        users.emplace_back();
      }
      users.back().push_back(order[end]);
    }
    // Runs of equally spaced positions become profile rows (two positions always are).
    for (std::size_t first = 0; first < positions.size();) {
      std::size_t last = first;
      if (first + 1 < positions.size()) {
        const double step = positions[first + 1] - positions[first];
        last = first + 1;
        while (last + 1 < positions.size()) {
          const double expected =
              sweep_coordinate(positions[first], static_cast<std::int64_t>(last + 1 - first), step);
          // The match tolerance is relative: 1e-13 of the larger of the expected position and the
          // step.
          const double tolerance = 1e-13 * std::max(std::fabs(expected), std::fabs(step));
          if (std::fabs(positions[last + 1] - expected) > tolerance) break;
          ++last;
        }
        // Keep the row's own coordinates close to the observed ones.
        const double end_position =
            sweep_coordinate(positions[first], static_cast<std::int64_t>(last - first), step);
        if (std::fabs(end_position - positions[last]) >
            1e-13 * std::max(std::fabs(end_position), std::fabs(step))) {
          // When the row's computed end drifts past the tolerance, the run is dropped and only
          // `first` becomes a single point; the next pass starts again at first + 1.
          last = first;
        }
      }
      SweepRow row;
      if (last > first) {
        row = SweepRow{true, t, positions[first], positions[first + 1] - positions[first],
                       static_cast<std::int32_t>(last - first)};
      } else {
        row = SweepRow{false, positions[first], t, 0.0, 0};
      }
      part.request.rows.push_back(row);
      for (std::size_t k = first; k <= last; ++k) {
        for (std::size_t user : users[k]) part.point_of[user] = points;
        ++points;
      }
      first = last + 1;
    }
    begin = end;
  }
}

// x is indexed by free value index, so it must hold a value for each free value; a value the deck
// refuses throws EvaluationError with the deck's message.
TransportInput ForwardModel::deck_at(std::span<const double> x, std::size_t experiment) const {
  const Part& part = parts_.at(experiment);
  TransportInput deck = part.deck;
  for (const auto& [j, name] : part.settings) {
    if (auto problem = set_free_value(deck, name, x[j])) throw EvaluationError(*problem);
  }
  return deck;
}

// Writes only this part's slice of `out`, from its offset for as many entries as it has
// observations, and leaves the rest untouched.
void ForwardModel::values_into(std::span<const double> x, std::size_t index,
                               std::span<double> out) const {
  const Part& part = parts_[index];
  const TransportInput deck = deck_at(x, index);
  const std::optional<TransportProblem> problem = make_transport_problem(deck);
  std::vector<PointResult> points;
  ResultSink sink;
  sink.consume = [&points](const ResultBlock& block, const std::string&) {
    points.insert(points.end(), block.points.begin(), block.points.end());
  };
  evaluate_sweeps(*problem, part.request, part.options, sink);
  // The later members of a decay chain at the same points, when any is observed.
  std::vector<std::vector<PointResult>> daughters;
  if (part.daughters) {
    daughters =
        evaluate_chain_sweeps(make_chain_problem(*problem, deck), part.request, part.options);
  }
  for (std::size_t i = 0; i < part.observed.size(); ++i) {
    const std::size_t member = part.member[i];
    // Member 0 reads the main results; member k reads the chain results of index k - 1.
    const PointResult& point = (member == 0 ? points : daughters[member - 1])[part.point_of[i]];
    double& value = out[part.offset + i];
    switch (part.observed[i]) {
      case Observed::mobile:
        value = point.Cm;
        break;
      case Observed::immobile:
        value = point.Cim;
        break;
      case Observed::flux:
        value = point.Cflux;
        break;
    }
  }
}

// Every part is computed in turn into one vector, in experiment order.
std::vector<double> ForwardModel::values(std::span<const double> x) const {
  std::vector<double> out(observed_count_);
  for (std::size_t e = 0; e < parts_.size(); ++e) values_into(x, e, out);
  return out;
}

// Starts from at_x and recomputes only the parts free value j reaches, so at_x must be the values
// at the unmoved x for the other parts' entries to stay correct.
std::vector<double> ForwardModel::values_moving(std::span<const double> x, std::size_t j,
                                                std::span<const double> at_x) const {
  std::vector<double> out(at_x.begin(), at_x.end());
  for (std::size_t e = 0; e < parts_.size(); ++e) {
    if (reaches_[j][e]) values_into(x, e, out);
  }
  return out;
}

// Returns an n by p matrix, row-major: observation i's derivative along columns[c] is at i * p +
// c. An empty `columns` means every free value. values_at moves one value, evaluates and restores
// it, so each column perturbs only its own value.
std::vector<double> ForwardModel::jacobian(std::span<const double> x, std::span<const double> at_x,
                                           std::span<const std::size_t> columns,
                                           Differences differences) const {
  const std::size_t n = observed_count_;
  std::vector<std::size_t> all;
  if (columns.empty()) {
    for (std::size_t j = 0; j < free_.size(); ++j) all.push_back(j);
    columns = all;
  }
  const std::size_t p = columns.size();
  std::vector<double> J(n * p);
  std::vector<double> moved(x.begin(), x.end());
  auto values_at = [&](std::size_t j, double value) {
    moved[j] = value;
    std::vector<double> out = values_moving(moved, j, at_x);
    moved[j] = x[j];
    return out;
  };
  for (std::size_t c = 0; c < p; ++c) {
    const std::size_t j = columns[c];
    const double lower = free_[j].lower;
    const double upper = free_[j].upper;
    // The magnitude floor of 1e-3 of the scale keeps the step nonzero at x = 0.
    const double magnitude = std::max(std::fabs(x[j]), 1e-3 * scale_[j]);
    if (differences == Differences::forward) {
      // The forward step is capped at half the box width and reversed when it would pass the upper
      // bound.
      double h = kForwardStep * magnitude;
      h = std::min(h, 0.5 * (upper - lower));
      if (x[j] + h > upper) h = -h;
      const std::vector<double> moved_values = values_at(j, x[j] + h);
      for (std::size_t i = 0; i < n; ++i) J[i * p + c] = (moved_values[i] - at_x[i]) / h;
      continue;
    }
    double h = kDifferenceStep * magnitude;
    // A box narrower than the stencil gets a smaller step.
    h = std::min(h, 0.25 * (upper - lower));
    // Central differences need both x + h and x - h inside the box. Otherwise the one-sided form
    // steps away from the violated side: with bounds [0, 1] at x = 0 it uses x + h and x + 2h,
    // both inside since h is at most 0.25.
    if (x[j] + h <= upper && x[j] - h >= lower) {
      const std::vector<double> plus = values_at(j, x[j] + h);
      const std::vector<double> minus = values_at(j, x[j] - h);
      for (std::size_t i = 0; i < n; ++i) J[i * p + c] = (plus[i] - minus[i]) / (2 * h);
    } else {
      // One-sided, second order: f'(x) = (-3 f(x) + 4 f(x + s) - f(x + 2 s)) / (2 s).
      const double s = x[j] + h <= upper ? h : -h;
      const std::vector<double> one = values_at(j, x[j] + s);
      const std::vector<double> two = values_at(j, x[j] + 2 * s);
      for (std::size_t i = 0; i < n; ++i) {
        J[i * p + c] = (-3 * at_x[i] + 4 * one[i] - two[i]) / (2 * s);
      }
    }
  }
  return J;
}

}  // namespace tavo
