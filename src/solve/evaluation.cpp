#include "solve/evaluation.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "solve/accurate_evaluation.h"
#include "solve/classic_flux.h"
#include "solve/point_concentrations.h"

namespace tavo {

std::optional<std::string> EvaluationOptions::invalid_reason() const {
  if (auto reason = inversion.invalid_reason()) return reason;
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

// The accurate method's evaluator, when the options need one (the accurate method, or the
// classic one with its distance from the accurate values).
std::optional<AccurateEvaluator> accurate_evaluator(const TransportProblem& problem,
                                                    const EvaluationOptions& options) {
  if (options.inversion.method != InversionMethod::accurate && !options.errors) return std::nullopt;
  return std::optional<AccurateEvaluator>(std::in_place, problem, AccurateInversionOptions{},
                                          options.flux);
}

// A point of the accurate method from its values.
PointResult accurate_point(double time, double position, const AccurateValues& v,
                           const EvaluationOptions& options) {
  PointResult point;
  point.time = time;
  point.position = position;
  point.Cm = v.Cm;
  point.Cim = v.Cim;
  if (options.flux) point.Cflux = v.Cflux;
  if (options.errors) {
    point.Cm_error = v.Cm_error;
    point.Cim_error = v.Cim_error;
    if (options.flux) point.Cflux_error = v.Cflux_error;
  }
  return point;
}

// The flux-averaged concentration and the error columns of a point whose Cm and Cim are set.
void add_flux_and_errors(const TransportProblem& problem, const EvaluationOptions& options,
                         AccurateEvaluator* accurate, PointResult& point) {
  if (options.inversion.method == InversionMethod::accurate) {
    point = accurate_point(point.time, point.position, accurate->at(point.time, point.position),
                           options);
    return;
  }
  if (options.flux) {
    point.Cflux = classic_flux_at(problem, point.time, point.position, options.inversion);
  }
  if (options.errors) {
    // How far the classic digits are from the accurate values.
    const AccurateValues v = accurate->at(point.time, point.position);
    point.Cm_error = std::fabs(point.Cm - v.Cm);
    point.Cim_error = std::fabs(point.Cim - v.Cim);
    if (options.flux) point.Cflux_error = std::fabs(point.Cflux - v.Cflux);
  }
}

// One point: the initial values up to time zero, the inverted solution after it. A prepared
// profile time, when given, is the point's own time.
PointResult compute_point(const TransportProblem& problem, double time, double position,
                          const EvaluationOptions& options, const ProfileTime* profile,
                          AccurateEvaluator* accurate) {
  PointResult point;
  if (options.inversion.method == InversionMethod::accurate) {
    point.time = time;
    point.position = position;
    add_flux_and_errors(problem, options, accurate, point);
    return point;
  }
  point.time = time;
  point.position = position;
  point.Cm = problem.initial.CM0;
  point.Cim = problem.initial.CIM0;
  if (time > 0) {
    const RegionResults r = profile != nullptr
                                ? profile_concentrations_at(*profile, position)
                                : concentrations_at(problem, time, position, options.inversion);
    point.Cm = checked(r.Cm);
    point.Cim = checked(r.Cim);
  }
  add_flux_and_errors(problem, options, accurate, point);
  return point;
}

// The straightforward engine: one point at a time, one inversion per region.
PointResult compute_reference_point(const TransportProblem& problem, double time, double position,
                                    const EvaluationOptions& options, AccurateEvaluator* accurate) {
  PointResult point;
  if (options.inversion.method == InversionMethod::accurate) {
    point.time = time;
    point.position = position;
    add_flux_and_errors(problem, options, accurate, point);
    return point;
  }
  point.time = time;
  point.position = position;
  point.Cm = problem.initial.CM0;
  point.Cim = problem.initial.CIM0;
  if (time > 0) {
    point.Cm =
        checked(concentration_at(problem, time, position, Region::mobile, options.inversion));
    point.Cim =
        checked(concentration_at(problem, time, position, Region::immobile, options.inversion));
  }
  add_flux_and_errors(problem, options, accurate, point);
  return point;
}

void deliver(const ResultSink& sink, const ResultBlock& block, std::string& prepared) {
  prepared.clear();
  if (sink.prepare) sink.prepare(block, prepared);
  sink.consume(block, prepared);
}

void run_reference(const TransportProblem& problem, const SweepRequest& request,
                   const EvaluationOptions& options, const ResultSink& sink) {
  std::string prepared;
  std::optional<AccurateEvaluator> accurate = accurate_evaluator(problem, options);
  for (const SweepRow& row : request.rows) {
    for (std::int64_t j = 0; j <= row.last; ++j) {
      const PointResult point = compute_reference_point(problem, row.time(j), row.position(j),
                                                        options, accurate ? &*accurate : nullptr);
      deliver(sink, ResultBlock{row.is_profile, std::span(&point, 1)}, prepared);
      count_done(options, 1);
    }
  }
}

// A run of consecutive points of one row, computed by one thread.
struct Task {
  SweepRow row;
  std::int64_t begin = 0;
  std::int64_t end = 0;  // one past the last index
};

// Profile tasks are longer: each prepares what does not depend on the position once;
// breakthrough points share nothing but their two regions.
constexpr std::int64_t kProfileTaskPoints = 64;
constexpr std::int64_t kBreakthroughTaskPoints = 32;
// Tasks computed ahead of the one being delivered; bounds memory whatever the request holds.
constexpr std::size_t kTasksInFlight = 128;

// Hands out the tasks of the whole table in table order.
class TaskCursor {
 public:
  explicit TaskCursor(const SweepRequest& request) : rows_(request.rows) {}

  std::optional<Task> next() {
    while (row_ < rows_.size() && rows_[row_].last < 0) ++row_;
    if (row_ == rows_.size()) return std::nullopt;
    const SweepRow& row = rows_[row_];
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
  const std::vector<SweepRow>& rows_;
  std::size_t row_ = 0;
  std::int64_t begin_ = 0;
};

// Computes a task's points and lets the sink prepare them, on the calling thread.
void compute_task(const TransportProblem& problem, const Task& task,
                  const EvaluationOptions& options, const ResultSink& sink,
                  std::vector<PointResult>& points, std::string& prepared) {
  points.clear();
  points.reserve(static_cast<std::size_t>(task.end - task.begin));
  std::optional<AccurateEvaluator> accurate = accurate_evaluator(problem, options);
  std::optional<ProfileTime> profile;
  if (task.row.is_profile && task.row.fixed > 0 &&
      options.inversion.method == InversionMethod::classic) {
    profile.emplace(prepare_profile_time(problem, task.row.fixed, options.inversion));
  }
  if (options.inversion.method == InversionMethod::accurate) {
    // The times of a breakthrough task share their series window by window; the positions of a
    // profile task are computed side by side.
    std::vector<double> coordinates;
    for (std::int64_t j = task.begin; j < task.end; ++j) {
      coordinates.push_back(task.row.is_profile ? task.row.position(j) : task.row.time(j));
    }
    std::vector<AccurateValues> values(coordinates.size());
    if (task.row.is_profile) {
      accurate->along_profile(task.row.fixed, coordinates, values);
    } else {
      accurate->along_curve(task.row.fixed, coordinates, values);
    }
    for (std::size_t j = 0; j < coordinates.size(); ++j) {
      const std::int64_t index = task.begin + static_cast<std::int64_t>(j);
      points.push_back(
          accurate_point(task.row.time(index), task.row.position(index), values[j], options));
    }
  } else {
    for (std::int64_t j = task.begin; j < task.end; ++j) {
      points.push_back(compute_point(problem, task.row.time(j), task.row.position(j), options,
                                     profile ? &*profile : nullptr,
                                     accurate ? &*accurate : nullptr));
    }
  }
  prepared.clear();
  if (sink.prepare) sink.prepare(ResultBlock{task.row.is_profile, points}, prepared);
}

unsigned thread_count(const EvaluationOptions& options) {
  return options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

// The fast engine. Tasks are handed out in table order and computed into a ring of slots, by
// helper threads and by this thread, which also delivers the finished slots in table order.
void run_fast(const TransportProblem& problem, const SweepRequest& request,
              const EvaluationOptions& options, const ResultSink& sink) {
  const unsigned threads = thread_count(options);
  TaskCursor cursor(request);

  if (threads == 1) {
    std::vector<PointResult> points;
    std::string prepared;
    while (const std::optional<Task> task = cursor.next()) {
      compute_task(problem, *task, options, sink, points, prepared);
      sink.consume(ResultBlock{task->row.is_profile, points}, prepared);
      count_done(options, points.size());
    }
    return;
  }

  // Each slot on its own cache lines: threads filling neighbouring slots must not contend.
  struct alignas(64) Slot {
    std::vector<PointResult> points;
    std::string prepared;
    bool is_profile = true;
    bool done = false;
  };
  std::vector<Slot> slots(kTasksInFlight);
  std::mutex mutex;
  std::condition_variable slot_done;  // the next slot to deliver may be ready, or a helper failed
  std::condition_variable room;       // the ring has room, or the work is over
  std::uint64_t handed_out = 0;       // tasks taken, in table order
  std::uint64_t delivered = 0;        // tasks delivered, in table order
  bool exhausted = false;             // every task has been taken
  bool stopping = false;              // a thread failed: take no more tasks
  std::exception_ptr helper_failure;  // the first exception of a helper thread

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
    compute_task(problem, task, options, sink, slot.points, slot.prepared);
    slot.is_profile = task.row.is_profile;
    lock.lock();
    slot.done = true;
    if (sequence == delivered) slot_done.notify_one();
  };

  auto help = [&] {
    std::unique_lock lock(mutex);
    try {
      for (;;) {
        room.wait(lock,
                  [&] { return exhausted || stopping || handed_out - delivered < kTasksInFlight; });
        if (exhausted || stopping) return;
        const std::uint64_t sequence = handed_out;
        Slot* slot = nullptr;
        const std::optional<Task> task = take(slot);
        if (!task) return;
        compute_into(lock, *slot, *task, sequence);
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      if (!helper_failure) helper_failure = std::current_exception();
      stopping = true;
      room.notify_all();
      slot_done.notify_all();
    }
  };

  // Declared before the helpers start and destroyed before they are joined: on any way out,
  // helpers must not wait for room that never comes.
  std::vector<std::jthread> helpers;
  struct StopHelpers {
    std::mutex& mutex;
    bool& stopping;
    std::condition_variable& room;
    ~StopHelpers() {
      std::lock_guard lock(mutex);
      stopping = true;
      room.notify_all();
    }
  };
  const StopHelpers stop_helpers{mutex, stopping, room};
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(help);

  std::unique_lock lock(mutex);
  for (;;) {
    if (helper_failure) break;
    Slot& next = slots[delivered % kTasksInFlight];
    if (next.done) {
      lock.unlock();
      sink.consume(ResultBlock{next.is_profile, next.points}, next.prepared);
      count_done(options, next.points.size());
      lock.lock();
      next.done = false;
      ++delivered;
      room.notify_one();
      continue;
    }
    if (exhausted && delivered == handed_out) break;
    if (!exhausted && !stopping && handed_out - delivered < kTasksInFlight) {
      const std::uint64_t sequence = handed_out;
      Slot* slot = nullptr;
      if (const std::optional<Task> task = take(slot)) compute_into(lock, *slot, *task, sequence);
      continue;
    }
    slot_done.wait(lock);
  }
  if (helper_failure) {
    const std::exception_ptr failure = helper_failure;
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

}  // namespace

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
