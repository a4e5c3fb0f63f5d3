#include "output/result_sweeps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "inversion/laplace_inversion.h"
#include "inversion/profile_inversion.h"
#include "output/report.h"

namespace tavo {

static_assert(std::numeric_limits<long double>::digits == 64,
              "row indices and coordinates are formed in the 64-bit-significand extended format");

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
  const long double value = static_cast<long double>(first) +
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

constexpr std::size_t kDrainThreshold = std::size_t{1} << 16;

// One row of the results table: a profile (time fixed, positions first + j * step) or a
// breakthrough curve (position fixed, times first + j * step), j = 0 .. last.
struct Row {
  bool is_profile = true;
  double fixed = 0;
  double first = 0;
  double step = 0;
  std::int32_t last = -1;

  double time(std::int64_t j) const { return is_profile ? fixed : sweep_coordinate(first, j, step); }
  double position(std::int64_t j) const {
    return is_profile ? sweep_coordinate(first, j, step) : fixed;
  }
};

// Calls visit(row) for every row of the table, in table order.
template <class Visit>
void for_each_row(const TransportInput& input, Visit&& visit) {
  if (input.NPROF > 0) {
    const std::int32_t last = last_index(input.X0, input.XMAX, input.DX);
    for (double time : input.TPROF) visit(Row{true, time, input.X0, input.DX, last});
  }
  if (input.NBTC > 0) {
    const std::int32_t last = last_index(input.T0, input.TMAX, input.DT);
    for (double position : input.XBTC) visit(Row{false, position, input.T0, input.DT, last});
  }
}

void count_done(const SweepOptions& options, std::uint64_t points) {
  if (options.progress != nullptr) options.progress->points_done += points;
}

void drain_if_large(ResultStream& out) {
  if (out.report.size() >= kDrainThreshold && out.drain) out.drain(out);
}

// The straightforward engine: one point at a time, two inversions of 15 evaluations each.
void run_reference(const TransportInput& input, const TransportProblem& problem, ResultStream& out,
                   const SweepOptions& options) {
  for_each_row(input, [&](const Row& row) {
    for (std::int64_t j = 0; j <= row.last; ++j) {
      const double time = row.time(j);
      const double position = row.position(j);
      double Cm = input.CM0;
      double Cim = input.CIM0;
      if (time > 0) {
        Cm = concentration_at(problem, time, position, kMobileRegion);
        Cim = concentration_at(problem, time, position, kImmobileRegion);
      }
      write_result_line(out.report, out.data, time, position, Cm, Cim);
      count_done(options, 1);
      drain_if_large(out);
    }
  });
}

// A run of consecutive points of one row, computed by one thread into its own lines.
struct Task {
  Row row;
  std::int64_t begin = 0;
  std::int64_t end = 0;  // one past the last index
  std::string lines;     // the result lines, each as both files show it
};

// Profile rows share everything that does not depend on the position, so their tasks are long;
// breakthrough points share nothing but their two regions.
constexpr std::int64_t kProfileTaskPoints = 256;
constexpr std::int64_t kBreakthroughTaskPoints = 32;
constexpr std::int64_t kBatchPoints = 4096;

void compute_task(const TransportInput& input, const TransportProblem& problem, Task& task) {
  task.lines.clear();
  std::optional<ProfileTime> profile;
  if (task.row.is_profile && task.row.fixed > 0) {
    profile.emplace(prepare_profile_time(problem, task.row.fixed));
  }
  for (std::int64_t j = task.begin; j < task.end; ++j) {
    const double time = task.row.time(j);
    const double position = task.row.position(j);
    RegionConcentrations c{input.CM0, input.CIM0};
    if (time > 0) {
      c = profile ? profile_concentrations_at(*profile, position)
                  : concentrations_at(problem, time, position);
    }
    append_result_line(task.lines, time, position, c.Cm, c.Cim);
  }
}

// The fast engine: points in batches of tasks spread over the threads, each batch written in
// table order before the next is computed, so memory stays bounded.
void run_fast(const TransportInput& input, const TransportProblem& problem, ResultStream& out,
              const SweepOptions& options) {
  const unsigned threads =
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<Task> batch;
  std::size_t used = 0;
  std::int64_t batch_points = 0;

  auto flush = [&] {
    if (used == 0) return;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next++; i < used; i = next++) compute_task(input, problem, batch[i]);
    };
    {
      std::vector<std::jthread> helpers;
      const std::size_t helper_count = std::min<std::size_t>(threads, used) - 1;
      for (std::size_t h = 0; h < helper_count; ++h) helpers.emplace_back(work);
      work();
    }
    for (std::size_t i = 0; i < used; ++i) {
      out.report += batch[i].lines;
      out.data += batch[i].lines;
      drain_if_large(out);
    }
    count_done(options, static_cast<std::uint64_t>(batch_points));
    used = 0;
    batch_points = 0;
  };

  for_each_row(input, [&](const Row& row) {
    const std::int64_t task_points = row.is_profile ? kProfileTaskPoints : kBreakthroughTaskPoints;
    for (std::int64_t begin = 0; begin <= row.last; begin += task_points) {
      if (used == batch.size()) batch.emplace_back();
      Task& task = batch[used++];
      task.row = row;
      task.begin = begin;
      task.end = std::min<std::int64_t>(begin + task_points, std::int64_t{row.last} + 1);
      batch_points += task.end - task.begin;
      if (batch_points >= kBatchPoints) flush();
    }
  });
  flush();
}

}  // namespace

void run_result_sweeps(const TransportInput& input, const TransportProblem& problem,
                       ResultStream& out, const SweepOptions& options) {
  write_results_header(out.report);
  if (options.reference_engine) {
    run_reference(input, problem, out, options);
  } else {
    run_fast(input, problem, out, options);
  }
}

}  // namespace tavo
