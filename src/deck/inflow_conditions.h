// Inflow conditions a keyword deck may give beside the step histogram (THIST, CHIST): pulses of
// known mass, exponentially decaying inputs and a piecewise-linear series of measured values. All
// of them add to each other and to the histogram; a classic deck has none.
#pragma once

#include <limits>
#include <vector>

namespace tavo {

// A mass M per unit cross-section entering in an instant at time `time`: the inflow carries
// (M / Q) delta(t - time).
struct DiracInput {
  double mass = 0;
  double time = 0;
  friend bool operator==(const DiracInput&, const DiracInput&) = default;
};

// C(t) = Ca + Cb exp(-lambda (t - start)) for start <= t < end (end may be infinite).
struct ExponentialInput {
  double Ca = 0, Cb = 0, lambda = 0;
  double start = 0;
  double end = std::numeric_limits<double>::infinity();
  friend bool operator==(const ExponentialInput&, const ExponentialInput&) = default;
};

// Values linear between the points (times[i], values[i]), times increasing: zero before the
// first time, the last value held after the last time.
struct LinearSeries {
  std::vector<double> times, values;
  friend bool operator==(const LinearSeries&, const LinearSeries&) = default;
};

struct InflowConditions {
  std::vector<DiracInput> dirac;
  std::vector<ExponentialInput> exponential;
  LinearSeries linear;

  bool empty() const { return dirac.empty() && exponential.empty() && linear.times.empty(); }
  friend bool operator==(const InflowConditions&, const InflowConditions&) = default;
};

}  // namespace tavo
