#include "fit/forward_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "deck/deck_parameters.h"
#include "model/transport_problem.h"
#include "solve/deck_checks.h"

namespace tavo {

ForwardModel::ForwardModel(const TransportInput& deck, std::span<const FreeParameter> free,
                           std::span<const Observation> observations, EvaluationOptions options)
    : deck_(deck), free_(free.begin(), free.end()), options_(options) {
  if (std::optional<DeckFinding> refusal = find_refusal(deck_)) {
    throw std::invalid_argument(refusal->message);
  }
  for (const FreeParameter& parameter : free_) {
    const double* value = find_deck_value(deck_, parameter.name);
    if (value == nullptr) throw std::invalid_argument(parameter.name + " is not a deck value");
    double scale = std::fabs(*value);
    if (scale == 0) {
      const double width = parameter.upper - parameter.lower;
      scale = std::isfinite(width) ? 1e-2 * width : 1.0;
    }
    scale_.push_back(scale);
  }
  for (const Observation& observation : observations) {
    observed_.push_back(observation.observe);
    if (observation.observe == Observed::flux) options_.flux = true;
  }
  plan_points(observations);
}

void ForwardModel::plan_points(std::span<const Observation> observations) {
  // Observations by time, then position; equal points are computed once.
  std::vector<std::size_t> order(observations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Observation& oa = observations[a];
    const Observation& ob = observations[b];
    return oa.time != ob.time ? oa.time < ob.time : oa.position < ob.position;
  });
  point_of_.assign(observations.size(), 0);
  std::size_t points = 0;
  for (std::size_t begin = 0; begin < order.size();) {
    const double t = observations[order[begin]].time;
    std::size_t end = begin;
    std::vector<double> positions;
    std::vector<std::vector<std::size_t>> users;
    for (; end < order.size() && observations[order[end]].time == t; ++end) {
      const double x = observations[order[end]].position;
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
          const double tolerance = 1e-13 * std::max(std::fabs(expected), std::fabs(step));
          if (std::fabs(positions[last + 1] - expected) > tolerance) break;
          ++last;
        }
        // Keep the row's own coordinates close to the observed ones.
        const double end_position =
            sweep_coordinate(positions[first], static_cast<std::int64_t>(last - first), step);
        if (std::fabs(end_position - positions[last]) >
            1e-13 * std::max(std::fabs(end_position), std::fabs(step))) {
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
      request_.rows.push_back(row);
      for (std::size_t k = first; k <= last; ++k) {
        for (std::size_t user : users[k]) point_of_[user] = points;
        ++points;
      }
      first = last + 1;
    }
    begin = end;
  }
}

TransportInput ForwardModel::deck_at(std::span<const double> x) const {
  TransportInput deck = deck_;
  for (std::size_t j = 0; j < free_.size(); ++j) *find_deck_value(deck, free_[j].name) = x[j];
  return deck;
}

std::vector<double> ForwardModel::values(std::span<const double> x) const {
  const std::optional<TransportProblem> problem = make_transport_problem(deck_at(x));
  std::vector<PointResult> points;
  ResultSink sink;
  sink.consume = [&points](const ResultBlock& block, const std::string&) {
    points.insert(points.end(), block.points.begin(), block.points.end());
  };
  evaluate_sweeps(*problem, request_, options_, sink);
  std::vector<double> out(observed_.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const PointResult& point = points[point_of_[i]];
    switch (observed_[i]) {
      case Observed::mobile:
        out[i] = point.Cm;
        break;
      case Observed::immobile:
        out[i] = point.Cim;
        break;
      case Observed::flux:
        out[i] = point.Cflux;
        break;
    }
  }
  return out;
}

std::vector<double> ForwardModel::jacobian(std::span<const double> x, std::span<const double> at_x,
                                           std::span<const std::size_t> columns,
                                           Differences differences) const {
  const std::size_t n = observed_.size();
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
    std::vector<double> out = values(moved);
    moved[j] = x[j];
    return out;
  };
  for (std::size_t c = 0; c < p; ++c) {
    const std::size_t j = columns[c];
    const double lower = free_[j].lower;
    const double upper = free_[j].upper;
    const double magnitude = std::max(std::fabs(x[j]), 1e-3 * scale_[j]);
    if (differences == Differences::forward) {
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
