// Information criteria of a least-squares fit, for choosing between models fitted to the same
// data: with Gaussian errors of one unknown variance, -2 log L = n log(SSQ / n) + constant, and
// the variance counts as a parameter (k = p + 1).
//
//   AIC  = n log(SSQ / n) + 2 k
//   AICc = AIC + 2 k (k + 1) / (n - k - 1)   (none when n <= k + 1)
//   BIC  = n log(SSQ / n) + k log n
//
// Only differences between models fitted to the same observations with the same weights mean
// anything; the evidence ratio of the best model over another is exp(delta / 2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavo {

struct InformationCriteria {
  std::int32_t k = 0;  // parameters counted: the free values and the variance
  double aic = 0;
  std::optional<double> aicc;
  double bic = 0;
};

// The criteria of a fit with weighted sum of squares `ssq` over `n` observations of positive
// weight and `p` free values. An exact fit (SSQ 0) gives minus infinity.
InformationCriteria information_criteria(double ssq, std::int32_t n, std::int32_t p);

// Models fitted to the same data, ranked by AICc (AIC where some model has no AICc).
struct ModelRanking {
  std::size_t model = 0;      // index into the criteria given
  std::int32_t rank = 1;      // 1 for the best
  double delta = 0;           // criterion minus the best's
  double weight = 0;          // Akaike weight exp(-delta / 2) / sum
  double evidence_ratio = 1;  // of the best over this one, exp(delta / 2)
};
// The ranking, best first; `by_aicc` says which criterion was used.
std::vector<ModelRanking> rank_models(std::span<const InformationCriteria> models, bool& by_aicc);

}  // namespace tavo
