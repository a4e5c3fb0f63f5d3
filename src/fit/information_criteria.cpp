/*
 * Computes AIC, AICc and BIC from a fit's weighted sum of squares, then ranks models by AICc, or
 * by AIC when any model lacks an AICc.
 */
#include "fit/information_criteria.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo {

InformationCriteria information_criteria(double ssq, std::int32_t n, std::int32_t p) {
  InformationCriteria out;
  out.k = p + 1;
  const double count = n;
  const double k = out.k;
  // With SSQ 0 the fit term is minus infinity, and every criterion with it.
  const double fit_term =
      ssq > 0 ? count * std::log(ssq / count) : -std::numeric_limits<double>::infinity();
  out.aic = fit_term + 2 * k;
  // Example: n = 10, p = 2 gives k = 3 and adds 2·3·4/6 = 4. With n ≤ k + 1, aicc stays empty.
  if (count > k + 1) out.aicc = out.aic + 2 * k * (k + 1) / (count - k - 1);
  out.bic = fit_term + k * std::log(count);
  return out;
}

std::vector<ModelRanking> rank_models(std::span<const InformationCriteria> models, bool& by_aicc) {
  // For an empty list, all_of gives true.
  by_aicc = std::all_of(models.begin(), models.end(),
                        [](const InformationCriteria& m) { return m.aicc.has_value(); });
  auto criterion = [by_aicc](const InformationCriteria& m) { return by_aicc ? *m.aicc : m.aic; };
  std::vector<ModelRanking> ranking(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) ranking[i].model = i;
  // stable_sort keeps the given order among ties.
  std::stable_sort(ranking.begin(), ranking.end(),
                   [&](const ModelRanking& a, const ModelRanking& b) {
                     return criterion(models[a.model]) < criterion(models[b.model]);
                   });
  if (ranking.empty()) return ranking;
  const double best = criterion(models[ranking.front().model]);
  double sum = 0;
  for (std::size_t r = 0; r < ranking.size(); ++r) {
    ModelRanking& entry = ranking[r];
    entry.rank = static_cast<std::int32_t>(r + 1);
    const double value = criterion(models[entry.model]);
    // Equal values get delta 0 directly, so several minus-infinity models get 0 rather than NaN.
    entry.delta = value == best ? 0.0 : value - best;
    entry.evidence_ratio = std::exp(entry.delta / 2);
    entry.weight = std::exp(-entry.delta / 2);
    sum += entry.weight;
  }
  // The best model's weight is exp(0) = 1, so the sum is at least 1.
  for (ModelRanking& entry : ranking) entry.weight /= sum;
  return ranking;
}

}  // namespace tavo
