#include "solve/result_sweeps.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "inversion/laplace_inversion.h"
#include "solve/profile_inversion.h"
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

// A run of consecutive points of one row, computed by one thread.
struct Task {
  Row row;
  std::int64_t begin = 0;
  std::int64_t end = 0;  // one past the last index
};

// Profile tasks are longer: each prepares what does not depend on the position once;
// breakthrough points share nothing but their two regions.
constexpr std::int64_t kProfileTaskPoints = 64;
constexpr std::int64_t kBreakthroughTaskPoints = 32;
// A result line with its CR LF; sizes each task's buffer in one allocation.
constexpr std::size_t kResultLineBytes = 76;
// Tasks computed ahead of the one being written; bounds memory whatever the deck asks for.
constexpr std::size_t kTasksInFlight = 128;

// Hands out the tasks of the whole table in table order.
class TaskCursor {
 public:
  explicit TaskCursor(const TransportInput& input) {
    for_each_row(input, [&](const Row& row) {
      if (row.last >= 0) rows_.push_back(row);
    });
  }

  std::optional<Task> next() {
    if (row_ == rows_.size()) return std::nullopt;
    const Row& row = rows_[row_];
    const std::int64_t size = row.is_profile ? kProfileTaskPoints : kBreakthroughTaskPoints;
    Task task{row, begin_, std::min<std::int64_t>(begin_ + size, std::int64_t{row.last} + 1)};
    begin_ = task.end;
    if (begin_ > row.last) {
      ++row_;
      begin_ = 0;
    }
    return task;
  }

 private:
  std::vector<Row> rows_;  // one per requested time or position
  std::size_t row_ = 0;
  std::int64_t begin_ = 0;
};

void compute_task(const TransportInput& input, const TransportProblem& problem, const Task& task,
                  std::string& lines) {
  lines.clear();
  lines.reserve(static_cast<std::size_t>(task.end - task.begin) * kResultLineBytes);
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
    append_result_line(lines, time, position, c.Cm, c.Cim);
  }
}

void write_lines(ResultStream& out, const std::string& lines) {
  out.report += lines;
  out.data += lines;
  drain_if_large(out);
}

// The fast engine. Tasks are handed out in table order and computed into a ring of slots, by
// helper threads and by this thread, which also writes the finished slots in table order.
// The ring bounds memory whatever the deck asks for.
void run_fast(const TransportInput& input, const TransportProblem& problem, ResultStream& out,
              const SweepOptions& options) {
  const unsigned threads =
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  TaskCursor cursor(input);

  if (threads == 1) {
    std::string lines;
    while (const std::optional<Task> task = cursor.next()) {
      compute_task(input, problem, *task, lines);
      write_lines(out, lines);
      count_done(options, static_cast<std::uint64_t>(task->end - task->begin));
    }
    return;
  }

  // Each slot on its own cache lines: threads filling neighbouring slots must not contend.
  struct alignas(64) Slot {
    std::string lines;
    std::uint64_t points = 0;
    bool done = false;
  };
  std::vector<Slot> slots(kTasksInFlight);
  std::mutex mutex;
  std::condition_variable slot_done;  // the next slot to write may be ready
  std::condition_variable room;       // the ring has room, or the work is over
  std::uint64_t handed_out = 0;       // tasks taken, in table order
  std::uint64_t written = 0;          // tasks written, in table order
  bool exhausted = false;             // every task has been taken
  bool stopping = false;              // the writer failed: take no more tasks

  // Takes the next task into its slot; the caller holds the lock. Nothing when none is left.
  auto take = [&](Slot*& slot) -> std::optional<Task> {
    std::optional<Task> task = cursor.next();
    if (!task) {
      exhausted = true;
      room.notify_all();
      slot_done.notify_all();
      return std::nullopt;
    }
    slot = &slots[handed_out++ % kTasksInFlight];
    return task;
  };
  auto compute_into = [&](std::unique_lock<std::mutex>& lock, Slot& slot, const Task& task,
                          std::uint64_t sequence) {
    lock.unlock();
    compute_task(input, problem, task, slot.lines);
    slot.points = static_cast<std::uint64_t>(task.end - task.begin);
    lock.lock();
    slot.done = true;
    if (sequence == written) slot_done.notify_one();
  };

  auto help = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      room.wait(lock, [&] {
        return exhausted || stopping || handed_out - written < kTasksInFlight;
      });
      if (exhausted || stopping) return;
      const std::uint64_t sequence = handed_out;
      Slot* slot = nullptr;
      const std::optional<Task> task = take(slot);
      if (!task) return;
      compute_into(lock, *slot, *task, sequence);
    }
  };
  std::vector<std::jthread> helpers;
  struct StopHelpers {  // on any exit, helpers must not wait for room that never comes
    std::mutex& mutex;
    bool& stopping;
    std::condition_variable& room;
    ~StopHelpers() {
      std::lock_guard lock(mutex);
      stopping = true;
      room.notify_all();
    }
  };
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(help);
  const StopHelpers stop_helpers{mutex, stopping, room};

  std::unique_lock lock(mutex);
  for (;;) {
    Slot& next = slots[written % kTasksInFlight];
    if (next.done) {
      lock.unlock();
      write_lines(out, next.lines);
      count_done(options, next.points);
      lock.lock();
      next.done = false;
      ++written;
      room.notify_one();
      continue;
    }
    if (exhausted && written == handed_out) break;
    if (!exhausted && handed_out - written < kTasksInFlight) {
      const std::uint64_t sequence = handed_out;
      Slot* slot = nullptr;
      if (const std::optional<Task> task = take(slot)) compute_into(lock, *slot, *task, sequence);
      continue;
    }
    slot_done.wait(lock);
  }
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
