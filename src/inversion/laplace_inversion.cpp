// The scalar instance of the classic inversion's series (series_kernels-inl.h), in the build's
// baseline namespace.
#include "inversion/laplace_inversion.h"

#include <hwy/highway.h>

#include "inversion/series_kernels-inl.h"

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

double invert_series(Complex z, double scale, std::int32_t M, const Complex* values) {
  const auto value = [&](std::int32_t k) { return values[static_cast<std::size_t>(k)]; };
  // The classic term count gets loops of known length.
  if (M == 7) return HWY_NAMESPACE::series::classic_series<ScalarOps, 7>(z, scale, M, value);
  return HWY_NAMESPACE::series::classic_series<ScalarOps, 0>(z, scale, M, value);
}

}  // namespace tavo
