// The evaluation engine: a transport problem, a set of points and options in; concentrations out,
// as numbers. Every caller asks it the same question (the report, a CSV table, a fit, the Python
// module): for this problem, these points and this method, what are the concentrations?
//
// Points are computed on several threads but always handed back in request order. The engine
// makes no text; a sink may turn blocks of numbers into bytes on the computing threads, then
// receives them one block at a time, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "inversion/laplace_inversion.h"
#include "model/transport_problem.h"
#include "solve/result_sweeps.h"

namespace tavo {

inline constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

struct PointRequest {
  double time = 0;
  double position = 0;
};

// The values of one output point. Points at time zero or before carry the initial values.
struct PointResult {
  double time = 0;
  double position = 0;
  double Cm = 0;                // mobile-region concentration (resident)
  double Cim = 0;               // immobile-region concentration
  double Cflux = kNotComputed;  // flux-averaged mobile concentration, when asked for
  double Cm_error = kNotComputed, Cim_error = kNotComputed, Cflux_error = kNotComputed;
};

// Counters a progress display may read while an evaluation is going on.
struct RunProgress {
  std::atomic<std::uint64_t> points_total{0};  // grows as each deck's requests become known
  std::atomic<std::uint64_t> points_done{0};
  std::atomic<std::size_t> decks_read{0};  // decks whose requests are counted in points_total
};

struct EvaluationOptions {
  InversionOptions inversion;
  bool flux = false;              // also compute Cflux
  bool errors = false;            // also compute the error columns
  unsigned threads = 0;           // 0: every hardware thread
  bool reference_engine = false;  // one point at a time, one inversion per region
  // The fast engine computes independent values side by side in vector registers (the modes
  // of a time's Laplace variables, the inversions of neighbouring points); false computes them
  // one at a time (the same bits, for checking and for processors without them).
  bool vector_lanes = true;
  RunProgress* progress = nullptr;
  // Set by another thread to stop the evaluation (an interrupted caller); it then throws
  // EvaluationCancelled within a task's time, a few milliseconds.
  const std::atomic<bool>* cancel = nullptr;

  // What is wrong with these options, or nothing when they can be used.
  std::optional<std::string> invalid_reason() const;
};

// An evaluation that cannot go on: invalid options, or an inversion that reports a failure.
class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An evaluation stopped by its options' cancel flag.
class EvaluationCancelled : public EvaluationError {
 public:
  EvaluationCancelled() : EvaluationError("interrupted") {}
};

// Throws EvaluationCancelled when the options' cancel flag is set.
inline void throw_if_cancelled(const EvaluationOptions& options) {
  if (options.cancel != nullptr && options.cancel->load()) throw EvaluationCancelled();
}

// The concentrations at each requested (time, position), in request order. Throws
// EvaluationError.
std::vector<PointResult> evaluate_points(const TransportProblem& problem,
                                         std::span<const PointRequest> points,
                                         const EvaluationOptions& options = {});

// A run of consecutive points of one row of the results table.
struct ResultBlock {
  bool is_profile = true;
  std::span<const PointResult> points;
};

struct ResultSink {
  // Optional. Runs on the computing threads, blocks in any order: turns a block's numbers into
  // the bytes `consume` needs, so that formatting is shared out like the computing.
  std::function<void(const ResultBlock&, std::string& prepared)> prepare;
  // Runs on one thread at a time, blocks in table order. May throw; the evaluation then stops
  // and the exception reaches the caller.
  std::function<void(const ResultBlock&, const std::string& prepared)> consume;
};

// Evaluates every row of `request` in table order into `sink`. Memory stays bounded however many
// points are asked for. An exception on any thread (the sink's, allocation, thread creation)
// stops the other threads, which are joined, and is rethrown here.
void evaluate_sweeps(const TransportProblem& problem, const SweepRequest& request,
                     const EvaluationOptions& options, const ResultSink& sink);

}  // namespace tavo
