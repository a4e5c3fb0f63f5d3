#include "fit/forward_model.h"

#include <cmath>
#include <stdexcept>

#include "deck/deck_parameters.h"
#include "model/transport_problem.h"

namespace tavo {

ForwardModel::ForwardModel(const TransportInput& deck, std::span<const FreeParameter> free,
                           std::span<const Observation> observations, EvaluationOptions options)
    : deck_(deck), free_(free.begin(), free.end()), options_(options) {
  if (!make_transport_problem(deck_)) {
    throw std::invalid_argument("the deck's OUTFLOW_TYPE " + std::to_string(deck_.OUTFLOW_TYPE) +
                                " is not 1, 2 or 3");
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
    requests_.push_back({observation.time, observation.position});
    observed_.push_back(observation.observe);
    if (observation.observe == Observed::flux) options_.flux = true;
  }
}

TransportInput ForwardModel::deck_at(std::span<const double> x) const {
  TransportInput deck = deck_;
  for (std::size_t j = 0; j < free_.size(); ++j) *find_deck_value(deck, free_[j].name) = x[j];
  return deck;
}

std::vector<double> ForwardModel::values(std::span<const double> x) const {
  const std::optional<TransportProblem> problem = make_transport_problem(deck_at(x));
  const std::vector<PointResult> points = evaluate_points(*problem, requests_, options_);
  std::vector<double> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    switch (observed_[i]) {
      case Observed::mobile:
        out[i] = points[i].Cm;
        break;
      case Observed::immobile:
        out[i] = points[i].Cim;
        break;
      case Observed::flux:
        out[i] = points[i].Cflux;
        break;
    }
  }
  return out;
}

std::vector<double> ForwardModel::jacobian(std::span<const double> x,
                                           std::span<const double> at_x) const {
  const std::size_t n = requests_.size();
  const std::size_t p = free_.size();
  std::vector<double> J(n * p);
  std::vector<double> moved(x.begin(), x.end());
  auto values_at = [&](std::size_t j, double value) {
    moved[j] = value;
    std::vector<double> out = values(moved);
    moved[j] = x[j];
    return out;
  };
  for (std::size_t j = 0; j < p; ++j) {
    const double lower = free_[j].lower;
    const double upper = free_[j].upper;
    double h = kDifferenceStep * std::max(std::fabs(x[j]), 1e-3 * scale_[j]);
    // A box narrower than the stencil gets a smaller step.
    h = std::min(h, 0.25 * (upper - lower));
    if (x[j] + h <= upper && x[j] - h >= lower) {
      const std::vector<double> plus = values_at(j, x[j] + h);
      const std::vector<double> minus = values_at(j, x[j] - h);
      for (std::size_t i = 0; i < n; ++i) J[i * p + j] = (plus[i] - minus[i]) / (2 * h);
    } else {
      // One-sided, second order: f'(x) = (-3 f(x) + 4 f(x + s) - f(x + 2 s)) / (2 s).
      const double s = x[j] + h <= upper ? h : -h;
      const std::vector<double> one = values_at(j, x[j] + s);
      const std::vector<double> two = values_at(j, x[j] + 2 * s);
      for (std::size_t i = 0; i < n; ++i) {
        J[i * p + j] = (-3 * at_x[i] + 4 * one[i] - two[i]) / (2 * s);
      }
    }
  }
  return J;
}

}  // namespace tavo
