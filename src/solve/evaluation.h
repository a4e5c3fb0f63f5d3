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

#include "inversion/accurate_inversion.h"
#include "inversion/laplace_inversion.h"
#include "model/transport_problem.h"
#include "solve/accurate_evaluation.h"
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

// Each method's own options, and what is asked of every point. Every option is honoured by both
// methods and both engines, or refused by invalid_reason.
struct EvaluationOptions {
  // The method, and the classic method's own options (its series and their terms).
  InversionOptions inversion;
  // The accurate method's own options: they serve its values, and the error columns of the
  // classic method, which are the distance of the classic values from the accurate ones.
  AccurateInversionOptions accurate;
  bool flux = false;              // also compute Cflux
  bool errors = false;            // also compute the error columns
  unsigned threads = 0;           // 0: every hardware thread
  bool reference_engine = false;  // one point at a time, one inversion per region
  // Independent values are computed side by side in vector registers (the classic method's modes
  // of a time's Laplace variables and inversions of neighbouring points, the accurate method's
  // exponentials and tables); false computes them one at a time with the build's baseline
  // instructions, as on a processor without vector registers. Every value is the same bits
  // either way.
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

// Puts the accurate method's values `v` into `point`: Cm and Cim, Cflux when the options ask
// for it, the error columns when they ask for errors.
void put_accurate_values(const AccurateValues& v, const EvaluationOptions& options,
                         PointResult& point);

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
