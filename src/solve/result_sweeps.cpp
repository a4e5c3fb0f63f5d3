/*
 * Turns a deck's profile and breakthrough settings into result rows and counts their points.
 * last_index gives each row's last index. A negative index drops the row both from sweep_request
 * and from count_output_points, so the two always agree. Each coordinate is formed directly from
 * first + j * step and rounded to double once.
 */
#include "solve/result_sweeps.h"

#include <cmath>
#include <limits>

namespace tavo {

// The index and coordinate arithmetic needs a long double with a 64-bit significand; where long
// double is plain double the build stops here.
static_assert(std::numeric_limits<long double>::digits == 64,
              "row indices and coordinates are formed in the 64-bit-significand extended format");

std::int32_t last_index(double first, double last, double step) {
  const long double reciprocal = 1.0L / static_cast<long double>(step);
  const long double span = static_cast<long double>(last) - static_cast<long double>(first);
  // Example: first 0, last 10, step 0.5 gives 10 * 2 + 0.5 = 20.5, which truncates to 20, so the
  // row has 21 points. The added 0.5 lets a span just short of a whole number of steps still reach
  // it.
  const long double sum = span * reciprocal + 0.5L;
  if (!std::isfinite(sum)) return std::numeric_limits<std::int32_t>::min();
  const long double truncated = std::trunc(sum);
  if (truncated < static_cast<long double>(std::numeric_limits<std::int32_t>::min()) ||
      truncated > static_cast<long double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(truncated);
}

double sweep_coordinate(double first, std::int64_t j, double step) {
  const long double value = static_cast<long double>(first) +
                            static_cast<long double>(j) * static_cast<long double>(step);
  return static_cast<double>(value);
}

SweepRequest sweep_request(const TransportInput& input) {
  SweepRequest request;
  if (input.NPROF > 0) {
    const std::int32_t last = last_index(input.X0, input.XMAX, input.DX);
    if (last >= 0) {
      for (double time : input.TPROF) {
        request.rows.push_back(SweepRow{true, time, input.X0, input.DX, last});
      }
    }
  }
  if (input.NBTC > 0) {
    const std::int32_t last = last_index(input.T0, input.TMAX, input.DT);
    if (last >= 0) {
      for (double position : input.XBTC) {
        request.rows.push_back(SweepRow{false, position, input.T0, input.DT, last});
      }
    }
  }
  return request;
}

std::uint64_t count_output_points(const TransportInput& input) {
  auto row_points = [](std::size_t rows, double first, double last, double step) {
    if (rows == 0) return std::uint64_t{0};
    const std::int32_t index = last_index(first, last, step);
    if (index < 0) return std::uint64_t{0};
    // The number of rows times the points in each row; a row kind with no rows or a negative last
    // index contributes nothing.
    return static_cast<std::uint64_t>(rows) * (static_cast<std::uint64_t>(index) + 1);
  };
  const std::size_t profiles = input.NPROF > 0 ? input.TPROF.size() : 0;
  const std::size_t curves = input.NBTC > 0 ? input.XBTC.size() : 0;
  // Both row kinds are summed before the product with members.size() + 1. With 2 profiles of 21
  // points, 1 curve of 5 points and an empty members list, the result is 47.
  return (row_points(profiles, input.X0, input.XMAX, input.DX) +
          row_points(curves, input.T0, input.TMAX, input.DT)) *
         (input.members.size() + 1);
}

}  // namespace tavo
