#include "output/result_sweeps.h"

#include <cmath>
#include <limits>

#include "inversion/laplace_inversion.h"
#include "output/report.h"

namespace tavo {

static_assert(std::numeric_limits<long double>::digits == 64,
              "row indices and coordinates are formed in the 64-bit-significand extended format");

namespace {

constexpr std::size_t kDrainThreshold = std::size_t{1} << 16;

}  // namespace

std::int32_t last_index(double first, double last, double step) {
  const long double reciprocal = 1.0L / static_cast<long double>(step);
  const long double span = static_cast<long double>(last) - static_cast<long double>(first);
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
  const long double value =
      static_cast<long double>(first) +
      static_cast<long double>(j) * static_cast<long double>(step);
  return static_cast<double>(value);
}

std::uint64_t count_output_points(const TransportInput& input) {
  auto row_points = [](std::int32_t rows, double first, double last, double step) {
    if (rows <= 0) return std::uint64_t{0};
    const std::int32_t index = last_index(first, last, step);
    if (index < 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(rows) * (static_cast<std::uint64_t>(index) + 1);
  };
  return row_points(input.NPROF, input.X0, input.XMAX, input.DX) +
         row_points(input.NBTC, input.T0, input.TMAX, input.DT);
}

namespace {

void write_point(const TransportInput& input, const TransportProblem& problem, ResultStream& out,
                 double time, double position) {
  double Cm = input.CM0;
  double Cim = input.CIM0;
  if (time > 0) {
    Cm = concentration_at(problem, time, position, kMobileRegion);
    Cim = concentration_at(problem, time, position, kImmobileRegion);
  }
  write_result_line(out.report, out.data, time, position, Cm, Cim);
  if (out.report.size() >= kDrainThreshold && out.drain) out.drain(out);
}

}  // namespace

void run_result_sweeps(const TransportInput& input, const TransportProblem& problem,
                       ResultStream& out, const SweepOptions& /*options*/) {
  write_results_header(out.report);
  if (input.NPROF > 0) {
    const std::int32_t last = last_index(input.X0, input.XMAX, input.DX);
    for (double time : input.TPROF) {
      for (std::int64_t j = 0; j <= last; ++j) {
        write_point(input, problem, out, time, sweep_coordinate(input.X0, j, input.DX));
      }
    }
  }
  if (input.NBTC > 0) {
    const std::int32_t last = last_index(input.T0, input.TMAX, input.DT);
    for (double position : input.XBTC) {
      for (std::int64_t j = 0; j <= last; ++j) {
        write_point(input, problem, out, sweep_coordinate(input.T0, j, input.DT), position);
      }
    }
  }
}

}  // namespace tavo
