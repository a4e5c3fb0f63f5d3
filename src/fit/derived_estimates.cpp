#include "fit/derived_estimates.h"

#include <cmath>
#include <string>

#include "deck/deck_parameters.h"
#include "model/model_parameters.h"

namespace tavo {

namespace {

struct DerivedQuantity {
  std::string_view name, label, quantity;
  double (*value)(const TransportInput& deck);
};

constexpr DerivedQuantity kDerived[] = {
    {"R", "retardation factor", "",
     [](const TransportInput& d) { return derive_parameters(d, d.L).R; }},
    {"P", "Peclet number, L vm / D", "",
     [](const TransportInput& d) { return derive_parameters(d, d.L).P; }},
    {"BETA1", "beta, equilibrium share (mobile)", "",
     [](const TransportInput& d) { return derive_parameters(d, d.L).BETA1; }},
    {"OMEGA", "omega, Damkohler number of exchange", "",
     [](const TransportInput& d) { return derive_parameters(d, d.L).OMEGA; }},
    {"v", "pore-water velocity, Q / THETA", "velocity",
     [](const TransportInput& d) { return pore_velocities(d).total; }},
    {"vm", "mobile pore-water velocity, Q / (PHI THETA)", "velocity",
     [](const TransportInput& d) { return pore_velocities(d).mobile; }},
};

// The derivative of `quantity` in the deck value `name` at `deck`, by central differences with
// a relative step of 1e-6: the quantities are closed forms, so the truncation error (step
// squared) and the rounding (1e-16 / step) both stay near 1e-10 of the derivative.
double derivative(const DerivedQuantity& quantity, const TransportInput& deck,
                  const std::string& name) {
  const double at = *find_deck_value(deck, name);
  const double step = 1e-6 * (at != 0.0 ? std::fabs(at) : 1.0);
  TransportInput moved = deck;
  *find_deck_value(moved, name) = at + step;
  const double up = quantity.value(moved);
  *find_deck_value(moved, name) = at - step;
  const double down = quantity.value(moved);
  return (up - down) / (2.0 * step);
}

}  // namespace

std::vector<DerivedEstimate> derived_estimates(const FitResult& result) {
  const std::size_t p = result.parameters.size();
  std::vector<DerivedEstimate> out;
  for (const DerivedQuantity& quantity : kDerived) {
    DerivedEstimate estimate{quantity.name, quantity.label, quantity.quantity,
                             quantity.value(result.fitted_deck), std::nullopt};
    std::vector<double> gradient(p);
    bool known = std::isfinite(estimate.value);
    bool depends = false;  // on a free parameter: otherwise it is fixed, without an error
    for (std::size_t i = 0; i < p && known; ++i) {
      gradient[i] = derivative(quantity, result.fitted_deck, result.parameters[i].name);
      known = std::isfinite(gradient[i]) && (gradient[i] == 0.0 || result.parameters[i].std_error);
      depends = depends || gradient[i] != 0.0;
    }
    if (known && depends) {
      double variance = 0.0;
      for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t b = 0; b < p; ++b) {
          if (gradient[a] == 0.0 || gradient[b] == 0.0) continue;
          const std::optional<double>& r = result.correlation[a * p + b];
          if (!r) {
            known = false;
            break;
          }
          variance += gradient[a] * gradient[b] * *r * *result.parameters[a].std_error *
                      *result.parameters[b].std_error;
        }
      }
      if (known) estimate.std_error = std::sqrt(std::fmax(variance, 0.0));
    }
    out.push_back(estimate);
  }
  return out;
}

}  // namespace tavo
