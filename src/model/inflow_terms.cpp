/*
 * Converts the pulses, then the exponential inputs, then the linear series into terms, in that
 * order. Only exponential and linear values add to the scale.
 */
#include "model/inflow_terms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavo {

InflowTerms build_inflow_terms(const InflowConditions& conditions, double Q) {
  InflowTerms out;
  for (const DiracInput& pulse : conditions.dirac) {
    // Dividing the mass by Q turns it into an integral of concentration.
    out.terms.push_back({InflowKind::dirac, pulse.time, pulse.mass / Q, 0.0, 0.0});
  }
  for (const ExponentialInput& e : conditions.exponential) {
    out.terms.push_back({InflowKind::exponential, e.start, e.Ca, e.Cb, e.lambda});
    if (std::isfinite(e.end)) {
      // At `end` the decaying part has fallen to Cb e^(-lambda (end - start)). The term there
      // cancels both it and Ca, so the sum is zero from `end` on.
      const double left = e.Cb * std::exp(-e.lambda * (e.end - e.start));
      out.terms.push_back({InflowKind::exponential, e.end, -e.Ca, -left, e.lambda});
    }
    out.scale += std::fabs(e.Ca) + std::fabs(e.Cb);
  }
  const std::vector<double>& t = conditions.linear.times;
  const std::vector<double>& c = conditions.linear.values;
  const std::size_t n = std::min(t.size(), c.size());
  double slope = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0) {
      // A zero first value needs no step.
      if (c[0] != 0) out.terms.push_back({InflowKind::step, t[0], c[0], 0.0, 0.0});
      out.scale += std::fabs(c[0]);
    } else {
      out.scale += std::fabs(c[i] - c[i - 1]);
    }
    // The slope of the segment starting at t[i], zero after the last point so the series holds its
    // last value. For values 0, 4, 4 at times 0, 2, 4 this gives a ramp of +2 at 0, -2 at 2, and
    // none at 4.
    const double next = i + 1 < n ? (c[i + 1] - c[i]) / (t[i + 1] - t[i]) : 0.0;
    if (next != slope) out.terms.push_back({InflowKind::ramp, t[i], next - slope, 0.0, 0.0});
    slope = next;
  }
  return out;
}

}  // namespace tavo
