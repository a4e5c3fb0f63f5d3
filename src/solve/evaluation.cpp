#include "solve/evaluation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "solve/accurate_evaluation.h"
#include "solve/classic_flux.h"
#include "solve/parallel_for.h"
#include "solve/point_concentrations.h"

namespace tavo {

std::optional<std::string> EvaluationOptions::invalid_reason() const {
  if (auto reason = inversion.invalid_reason()) return reason;
  if (auto reason = accurate.invalid_reason()) return reason;
  return std::nullopt;
}

namespace {

void check_options(const EvaluationOptions& options) {
  if (const auto reason = options.invalid_reason()) throw EvaluationError(*reason);
}

double checked(const InversionResult& result) {
  if (result.status != InversionStatus::ok) {
    throw EvaluationError("the inversion was asked for an impossible number of terms");
  }
  return result.value;
}

void count_done(const EvaluationOptions& options, std::uint64_t points) {
  if (options.progress != nullptr) options.progress->points_done += points;
}

LaneArithmetic lane_arithmetic(const EvaluationOptions& options) {
  return options.vector_lanes ? LaneArithmetic::best : LaneArithmetic::baseline;
}

// Consecutive points, computed by one thread: indices [begin, end) of one row, or of `rows`
// consecutive breakthrough rows with the same times. Such a group is computed time by time, so
// that the position-independent stage of each time serves all its rows, and it is split into
// `unit_tasks` tasks that are delivered together, row after row.
struct Task {
  const SweepRow* row = nullptr;  // the first row
  std::size_t rows = 1;
  std::int64_t begin = 0;
  std::int64_t end = 0;        // one past the last index
  std::size_t unit_tasks = 1;  // in the unit's first task: how many tasks the unit has; else 0

  std::size_t width() const { return static_cast<std::size_t>(end - begin); }
};

// What one thread computes points with: the evaluator of the options' method, which keeps what
// it caches from task to task. make_evaluator is the one place the method is chosen; the
// engines only schedule.
class MethodEvaluator {
 public:
  virtual ~MethodEvaluator() = default;
  // Whether breakthrough rows with the same times are best computed together, time by time.
  virtual bool groups_curves() const = 0;
  // The point (time, position) alone: the straightforward engine's.
  virtual PointResult point(double time, double position) = 0;
  // The points of a task, row after row: point (r, j) at r * width + (j - begin).
  virtual void task(const Task& task, std::span<PointResult> points) = 0;
};

// The classic method: one series of 2M + 1 transform values per point and region. Its error
// columns are the distance of its values from the accurate method's.
class ClassicEvaluator final : public MethodEvaluator {
 public:
  ClassicEvaluator(const TransportProblem& problem, const EvaluationOptions& options)
      : problem_(problem), options_(options), arithmetic_(lane_arithmetic(options)) {
    if (options.errors) reference_.emplace(problem, options.accurate, options.flux, arithmetic_);
  }

  bool groups_curves() const override { return true; }

  PointResult point(double time, double position) override {
    PointResult point;
    point.time = time;
    point.position = position;
    const InitialValues initial = initial_at(problem_, position);
    point.Cm = initial.CM0;
    point.Cim = initial.CIM0;
    if (time > 0) {
      point.Cm =
          checked(concentration_at(problem_, time, position, Region::mobile, options_.inversion));
      point.Cim =
          checked(concentration_at(problem_, time, position, Region::immobile, options_.inversion));
    }
    add_flux_and_errors(point);
    return point;
  }

  // A profile task prepares its time once; a breakthrough task prepares each of its times once
  // for all its rows. The inversions run side by side in a PointBatch.
  void task(const Task& task, std::span<PointResult> points) override {
    PointBatch batch(options_.inversion.terms, arithmetic_);
    const std::size_t width = task.width();
    PreparedTime prepared;
    const bool profile = task.row->is_profile;
    if (profile && task.row->fixed > 0) {
      prepare_time(prepared, problem_, task.row->fixed, options_.inversion, arithmetic_);
    }
    for (std::int64_t j = task.begin; j < task.end; ++j) {
      const double time = task.row->time(j);
      if (!profile && time > 0) {
        prepare_time(prepared, problem_, time, options_.inversion, arithmetic_);
      }
      for (std::size_t r = 0; r < task.rows; ++r) {
        PointResult& point = points[r * width + static_cast<std::size_t>(j - task.begin)];
        point.time = time;
        point.position = task.row[r].position(j);
        if (time > 0) {
          point.Cm = problem_.initial.CM0;
          point.Cim = problem_.initial.CIM0;
        } else {
          const InitialValues initial = initial_at(problem_, point.position);
          point.Cm = initial.CM0;
          point.Cim = initial.CIM0;
        }
        if (time > 0) batch.add(prepared, point.position, point.Cm, point.Cim);
      }
    }
    batch.flush();
    if (options_.flux || options_.errors) {
      for (PointResult& point : points) add_flux_and_errors(point);
    }
  }

 private:
  // The flux-averaged concentration and the error columns of a point whose Cm and Cim are set.
  void add_flux_and_errors(PointResult& point) {
    if (options_.flux) {
      point.Cflux = classic_flux_at(problem_, point.time, point.position, options_.inversion);
    }
    if (options_.errors) {
      const AccurateValues v = reference_->at(point.time, point.position);
      point.Cm_error = std::fabs(point.Cm - v.Cm);
      point.Cim_error = std::fabs(point.Cim - v.Cim);
      if (options_.flux) point.Cflux_error = std::fabs(point.Cflux - v.Cflux);
    }
  }

  const TransportProblem& problem_;
  const EvaluationOptions& options_;
  LaneArithmetic arithmetic_;
  std::optional<AccurateEvaluator> reference_;  // for the error columns
};

// The accurate method: the times of a breakthrough task share their series window by window;
// the positions of a profile task are computed side by side. Such tasks have one row.
class AccurateMethodEvaluator final : public MethodEvaluator {
 public:
  AccurateMethodEvaluator(const TransportProblem& problem, const EvaluationOptions& options)
      : options_(options),
        evaluator_(problem, options.accurate, options.flux, lane_arithmetic(options)) {}

  bool groups_curves() const override { return false; }

  PointResult point(double time, double position) override {
    return with_values(time, position, evaluator_.at(time, position));
  }

  void task(const Task& task, std::span<PointResult> points) override {
    const SweepRow& row = *task.row;
    coordinates_.clear();
    for (std::int64_t j = task.begin; j < task.end; ++j) {
      coordinates_.push_back(row.is_profile ? row.position(j) : row.time(j));
    }
    values_.assign(coordinates_.size(), AccurateValues{});
    if (row.is_profile) {
      evaluator_.along_profile(row.fixed, coordinates_, values_);
    } else {
      evaluator_.along_curve(row.fixed, coordinates_, values_);
    }
    for (std::size_t j = 0; j < coordinates_.size(); ++j) {
      const std::int64_t index = task.begin + static_cast<std::int64_t>(j);
      points[j] = with_values(row.time(index), row.position(index), values_[j]);
    }
  }

 private:
  PointResult with_values(double time, double position, const AccurateValues& v) const {
    PointResult point;
    point.time = time;
    point.position = position;
    put_accurate_values(v, options_, point);
    return point;
  }

  const EvaluationOptions& options_;
  AccurateEvaluator evaluator_;
  std::vector<double> coordinates_;
  std::vector<AccurateValues> values_;
};

std::unique_ptr<MethodEvaluator> make_evaluator(const TransportProblem& problem,
                                                const EvaluationOptions& options) {
  switch (options.inversion.method) {
    case InversionMethod::classic:
      return std::make_unique<ClassicEvaluator>(problem, options);
    case InversionMethod::accurate:
      return std::make_unique<AccurateMethodEvaluator>(problem, options);
  }
  throw EvaluationError("no such inversion method");
}

void deliver(const ResultSink& sink, const ResultBlock& block, std::string& prepared) {
  prepared.clear();
  if (sink.prepare) sink.prepare(block, prepared);
  sink.consume(block, prepared);
}

void run_reference(const TransportProblem& problem, const SweepRequest& request,
                   const EvaluationOptions& options, const ResultSink& sink) {
  std::string prepared;
  const std::unique_ptr<MethodEvaluator> evaluator = make_evaluator(problem, options);
  for (const SweepRow& row : request.rows) {
    for (std::int64_t j = 0; j <= row.last; ++j) {
      throw_if_cancelled(options);
      const PointResult point = evaluator->point(row.time(j), row.position(j));
      deliver(sink, ResultBlock{row.is_profile, std::span(&point, 1)}, prepared);
      count_done(options, 1);
    }
  }
}

// Profile tasks are longer: each prepares what does not depend on the position once;
// breakthrough points of a single row share only their two regions.
constexpr std::int64_t kProfileTaskPoints = 128;
constexpr std::int64_t kBreakthroughTaskPoints = 32;
// Breakthrough groups: a group's points wait until the whole group is computed, so a group holds
// at most kGroupPoints points in at most kGroupTasks tasks of at most kGroupTaskPoints points.
constexpr std::int64_t kGroupPoints = 4096;
constexpr std::int64_t kGroupTasks = 32;
constexpr std::int64_t kGroupTaskPoints = 128;
// Tasks computed ahead of the one being delivered; bounds memory whatever the request holds.
constexpr std::size_t kTasksInFlight = 128;
static_assert(kGroupTasks < static_cast<std::int64_t>(kTasksInFlight),
              "a group must fit the ring of tasks with room to spare");

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Breakthrough rows whose times are the same, bit for bit.
bool same_times(const SweepRow& a, const SweepRow& b) {
  return !a.is_profile && !b.is_profile && same_bits(a.first, b.first) &&
         same_bits(a.step, b.step) && a.last == b.last;
}

// Hands out the tasks of the whole table in table order (a group's tasks in time order).
class TaskCursor {
 public:
  // Breakthrough rows with equal times are grouped when `group_curves`.
  TaskCursor(const SweepRequest& request, bool group_curves)
      : rows_(request.rows), group_curves_(group_curves) {}

  std::optional<Task> next() {
    while (row_ < rows_.size() && rows_[row_].last < 0) ++row_;
    if (row_ == rows_.size()) return std::nullopt;
    const SweepRow& row = rows_[row_];
    if (begin_ == 0) plan_rows();
    Task task{&row, group_rows_, begin_,
              std::min<std::int64_t>(begin_ + task_points_, std::int64_t{row.last} + 1),
              begin_ == 0 || group_rows_ == 1 ? unit_tasks_ : 0};
    begin_ = task.end;
    if (begin_ > row.last) {
      row_ += group_rows_;
      begin_ = 0;
    }
    return task;
  }

 private:
  // Decides how the row(s) starting at row_ are cut into tasks.
  void plan_rows() {
    const SweepRow& row = rows_[row_];
    const std::int64_t times = std::int64_t{row.last} + 1;
    const std::int64_t block = (times + kGroupTasks - 1) / kGroupTasks;
    const auto most_rows =
        static_cast<std::size_t>(std::min(kGroupPoints / times, kGroupTaskPoints / block));
    std::size_t rows = 1;
    while (rows < most_rows && row_ + rows < rows_.size() && same_times(row, rows_[row_ + rows])) {
      ++rows;
    }
    if (group_curves_ && !row.is_profile && rows >= 2) {
      group_rows_ = rows;
      task_points_ = block;
      unit_tasks_ = static_cast<std::size_t>((times + block - 1) / block);
    } else {
      group_rows_ = 1;
      task_points_ = row.is_profile ? kProfileTaskPoints : kBreakthroughTaskPoints;
      unit_tasks_ = 1;
    }
  }

  const std::vector<SweepRow>& rows_;
  bool group_curves_ = true;
  std::size_t row_ = 0;
  std::int64_t begin_ = 0;
  std::size_t group_rows_ = 1;
  std::int64_t task_points_ = kProfileTaskPoints;
  std::size_t unit_tasks_ = 1;
};

// Computes a task's points with the calling thread's evaluator and lets the sink prepare them,
// one block per row.
void compute_task(const EvaluationOptions& options, MethodEvaluator& evaluator, const Task& task,
                  const ResultSink& sink, std::vector<PointResult>& points,
                  std::vector<std::string>& prepared) {
  throw_if_cancelled(options);
  const std::size_t width = task.width();
  points.assign(task.rows * width, PointResult{});
  evaluator.task(task, points);
  prepared.resize(task.rows);
  for (std::size_t r = 0; r < task.rows; ++r) {
    prepared[r].clear();
    const ResultBlock block{task.row->is_profile, std::span(points).subspan(r * width, width)};
    if (sink.prepare) sink.prepare(block, prepared[r]);
  }
}

// The fast engine. Tasks are handed out in table order and computed into a ring of slots by the
// threads of one parallel loop; whichever thread finds the next unit complete delivers it, one
// thread at a time and in table order, while the others go on computing.
void run_fast(const TransportProblem& problem, const SweepRequest& request,
              const EvaluationOptions& options, const ResultSink& sink) {
  const unsigned threads = thread_count(options.threads);
  // One evaluator per thread, each made by its thread; the first tells how tasks are cut.
  std::vector<std::unique_ptr<MethodEvaluator>> evaluators(threads);
  evaluators[0] = make_evaluator(problem, options);
  TaskCursor cursor(request, evaluators[0]->groups_curves());

  // Each slot on its own cache lines: threads filling neighbouring slots must not contend.
  struct alignas(64) Slot {
    Task task;
    std::vector<PointResult> points;
    std::vector<std::string> prepared;  // one text per row of the task
    bool done = false;
  };
  std::vector<Slot> slots(kTasksInFlight);
  std::mutex mutex;
  std::condition_variable changed;  // a unit delivered, the tasks exhausted, or a thread failed
  std::uint64_t handed_out = 0;     // tasks taken, in table order
  std::uint64_t delivered = 0;      // tasks delivered, in table order
  bool delivering = false;          // a thread is handing a unit to the sink
  bool exhausted = false;           // every task has been taken
  bool stopping = false;            // a thread failed: take no more tasks

  auto slot_at = [&](std::uint64_t sequence) -> Slot& { return slots[sequence % kTasksInFlight]; };
  // The number of tasks of the next unit when all of them are computed, else 0; under the lock.
  auto ready_unit = [&]() -> std::size_t {
    if (delivered == handed_out) return 0;
    const std::size_t unit = slot_at(delivered).task.unit_tasks;
    if (handed_out - delivered < unit) return 0;
    for (std::size_t i = 0; i < unit; ++i) {
      if (!slot_at(delivered + i).done) return 0;
    }
    return unit;
  };
  // Hands the unit of `unit` tasks from `first` to the sink; without the lock.
  auto deliver = [&](std::uint64_t first, std::size_t unit) {
    // A group's tasks each hold a piece of every row: deliver row after row.
    std::uint64_t points = 0;
    const std::size_t rows = slot_at(first).task.rows;
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t i = 0; i < unit; ++i) {
        const Slot& slot = slot_at(first + i);
        const std::size_t width = slot.task.width();
        const ResultBlock block{slot.task.row->is_profile,
                                std::span(slot.points).subspan(r * width, width)};
        sink.consume(block, slot.prepared[r]);
        points += width;
      }
    }
    count_done(options, points);
  };

  parallel_for(threads, {threads}, [&](unsigned worker, std::size_t) {
    if (!evaluators[worker]) evaluators[worker] = make_evaluator(problem, options);
    MethodEvaluator& evaluator = *evaluators[worker];
    std::unique_lock lock(mutex);
    try {
      for (;;) {
        if (stopping) return;
        if (const std::size_t unit = delivering ? 0 : ready_unit(); unit > 0) {
          delivering = true;
          const std::uint64_t first = delivered;
          lock.unlock();
          deliver(first, unit);
          lock.lock();
          for (std::size_t i = 0; i < unit; ++i) slot_at(first + i).done = false;
          delivered += unit;
          delivering = false;
          changed.notify_all();
          continue;
        }
        if (exhausted && delivered == handed_out) return;
        if (!exhausted && handed_out - delivered < kTasksInFlight) {
          std::optional<Task> task = cursor.next();
          if (!task) {
            exhausted = true;
            changed.notify_all();
            continue;
          }
          Slot& slot = slot_at(handed_out++);
          slot.task = *task;
          lock.unlock();
          compute_task(options, evaluator, slot.task, sink, slot.points, slot.prepared);
          lock.lock();
          // No one needs waking: this thread delivers the unit itself next, or the thread
          // delivering now looks for the next unit when it is done.
          slot.done = true;
          continue;
        }
        changed.wait(lock);
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      stopping = true;
      changed.notify_all();
      throw;
    }
  });
}

}  // namespace

void put_accurate_values(const AccurateValues& v, const EvaluationOptions& options,
                         PointResult& point) {
  point.Cm = v.Cm;
  point.Cim = v.Cim;
  if (options.flux) point.Cflux = v.Cflux;
  if (options.errors) {
    point.Cm_error = v.Cm_error;
    point.Cim_error = v.Cim_error;
    if (options.flux) point.Cflux_error = v.Cflux_error;
  }
}

std::vector<PointResult> evaluate_points(const TransportProblem& problem,
                                         std::span<const PointRequest> points,
                                         const EvaluationOptions& options) {
  check_options(options);
  // Each point is a row of its own, so that the fast engine shares the points out in order.
  SweepRequest request;
  request.rows.reserve(points.size());
  for (const PointRequest& p : points) {
    request.rows.push_back(SweepRow{false, p.position, p.time, 0.0, 0});
  }
  std::vector<PointResult> results;
  results.reserve(points.size());
  ResultSink sink;
  sink.consume = [&](const ResultBlock& block, const std::string&) {
    results.insert(results.end(), block.points.begin(), block.points.end());
  };
  evaluate_sweeps(problem, request, options, sink);
  return results;
}

void evaluate_sweeps(const TransportProblem& problem, const SweepRequest& request,
                     const EvaluationOptions& options, const ResultSink& sink) {
  check_options(options);
  if (options.reference_engine) {
    run_reference(problem, request, options, sink);
  } else {
    run_fast(problem, request, options, sink);
  }
}

}  // namespace tavo
