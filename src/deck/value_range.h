// The values a deck entry may hold, and the words a check uses when a value lies outside them.
#pragma once

#include <cmath>
#include <limits>

namespace tavo {

// The values a deck entry may take: from `lower` (excluded when `lower_open`) to `upper`
// (excluded when `upper_open`); infinite bounds for none.
struct ValueRange {
  double lower = -std::numeric_limits<double>::infinity();
  bool lower_open = false;
  double upper = std::numeric_limits<double>::infinity();
  bool upper_open = false;

  constexpr bool holds(double value) const {
    return std::isfinite(value) && (lower_open ? value > lower : value >= lower) &&
           (upper_open ? value < upper : value <= upper);
  }
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();
inline constexpr ValueRange kAtLeastZero{0, false, kUnbounded};
inline constexpr ValueRange kAboveZero{0, true, kUnbounded};
inline constexpr ValueRange kFraction{0, false, 1};  // 0 to 1, both included
inline constexpr ValueRange kShare{0, true, 1};      // above 0, up to 1

// A fixed range with the words of the finding for a value outside it:
// "THETA = 1.4 " + problem + " (expected " + expected + ")".
struct RangeRule {
  ValueRange range;
  const char* problem;   // "is not a water content"
  const char* expected;  // "0 < THETA <= 1"
};

}  // namespace tavo
