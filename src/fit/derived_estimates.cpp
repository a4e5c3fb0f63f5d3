#include "fit/derived_estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "deck/deck_parameters.h"
#include "fit/field_parameters.h"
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

// Experiment e's fitted deck with the free values at `x`: every setting made again, in order,
// so that a group held while another value moves keeps its value as in the fit. Nothing when a
// group cannot take its value there.
std::optional<TransportInput> deck_with(const FitResult& result, std::size_t e,
                                        std::span<const double> x) {
  TransportInput deck =
      result.experiments.empty() ? result.fitted_deck : result.experiments[e].fitted_deck;
  std::vector<std::pair<std::size_t, const std::string*>> settings;
  for (std::size_t j = 0; j < result.parameters.size(); ++j) {
    for (const Target& target : result.parameters[j].targets) {
      if (target.experiment == e) settings.emplace_back(j, &target.name);
    }
  }
  std::stable_sort(settings.begin(), settings.end(), [](const auto& a, const auto& b) {
    return setting_order(*a.second) < setting_order(*b.second);
  });
  for (const auto& [j, name] : settings) {
    if (set_free_value(deck, *name, x[j])) return std::nullopt;
  }
  return deck;
}

// The derivative of `quantity` in free value j, by central differences with a relative step of
// 1e-6: the quantities are closed forms, so the truncation error (step squared) and the rounding
// (1e-16 / step) both stay near 1e-10 of the derivative. 0 when j does not reach experiment e.
template <typename Quantity>
double derivative(const Quantity& quantity, const FitResult& result, std::size_t e, std::size_t j) {
  const std::vector<Target>& targets = result.parameters[j].targets;
  if (!std::any_of(targets.begin(), targets.end(),
                   [e](const Target& t) { return t.experiment == e; })) {
    return 0.0;
  }
  std::vector<double> x;
  for (const ParameterEstimate& p : result.parameters) x.push_back(p.value);
  const double at = x[j];
  const double step = 1e-6 * (at != 0.0 ? std::fabs(at) : 1.0);
  x[j] = at + step;
  const std::optional<TransportInput> up = deck_with(result, e, x);
  x[j] = at - step;
  const std::optional<TransportInput> down = deck_with(result, e, x);
  if (!up || !down) return std::numeric_limits<double>::quiet_NaN();
  return (quantity(*up) - quantity(*down)) / (2.0 * step);
}

// The estimate of `quantity` at the fit, with its delta-method standard error.
template <typename Quantity>
DerivedEstimate delta_method(const FitResult& result, std::size_t e, const Quantity& quantity,
                             DerivedEstimate estimate) {
  const std::size_t p = result.parameters.size();
  const TransportInput& deck =
      result.experiments.empty() ? result.fitted_deck : result.experiments[e].fitted_deck;
  estimate.value = quantity(deck);
  std::vector<double> gradient(p);
  bool known = std::isfinite(estimate.value);
  bool depends = false;  // on a free parameter: otherwise it is fixed, without an error
  for (std::size_t i = 0; i < p && known; ++i) {
    gradient[i] = derivative(quantity, result, e, i);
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
  return estimate;
}

}  // namespace

std::vector<DerivedEstimate> derived_estimates(const FitResult& result, std::size_t experiment) {
  std::vector<DerivedEstimate> out;
  for (const DerivedQuantity& quantity : kDerived) {
    out.push_back(delta_method(result, experiment, quantity.value,
                               DerivedEstimate{quantity.name, std::string(quantity.label),
                                               quantity.quantity, 0, std::nullopt}));
  }
  // The deck values the free groups set, in deck order.
  const TransportInput& deck =
      result.experiments.empty() ? result.fitted_deck : result.experiments[experiment].fitted_deck;
  for (const PhysicalParameterField& field : kPhysicalParameterFields) {
    std::string setters;
    for (const ParameterEstimate& p : result.parameters) {
      for (const Target& target : p.targets) {
        if (target.experiment != experiment || !is_field_name(target.name)) continue;
        for (const std::string& moved : moved_deck_values(deck, target.name)) {
          if (moved == field.name) setters += (setters.empty() ? "" : ", ") + p.name;
        }
      }
    }
    if (setters.empty()) continue;
    const auto member = field.member;
    out.push_back(delta_method(
        result, experiment, [member](const TransportInput& d) { return d.*member; },
        DerivedEstimate{field.name, "deck value, set through " + setters, field.name, 0,
                        std::nullopt}));
  }
  return out;
}

}  // namespace tavo
