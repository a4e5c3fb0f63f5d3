#include "inversion/laplace_inversion.h"

namespace tavo {

std::optional<std::string> InversionOptions::invalid_reason() const {
  if (terms < 1 || terms > kMaxInversionTerms) {
    return "the number of inversion terms must be 1 to " + std::to_string(kMaxInversionTerms) +
           ", not " + std::to_string(terms);
  }
  if (!(half_period_factor > 0.0) || !std::isfinite(half_period_factor)) {
    return "the half-period factor must be a positive number";
  }
  if (!(tolerance > 0.0 && tolerance < 1.0)) {
    return "the inversion tolerance must lie between 0 and 1";
  }
  return std::nullopt;
}

}  // namespace tavo
