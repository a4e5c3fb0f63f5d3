// Concentrations to about ten digits with an error estimate on every value (the accurate
// method), and the flux-averaged mobile concentration Cflux = Cm - (thetam D / Q) dCm/dx.
//
// The solution at (t, x) is split into parts, each inverted at its own time since its cause, so
// that no delay factor of an inflow step reaches a series: the initial values' uniform part and
// their share entering through the inlet, at t; the unit inflow step response at t - TSTEP for
// each step (weighted by its increment; steps at or before time zero act from zero); the outlet
// response at t. Inlet and outlet responses arrive no earlier than the mobile advection time
// minus twelve dispersion widths (before it they are below 1e-30 of their scale), so that much
// delay is taken out of their transforms, and each series sees a front no sharper than a twelfth
// of its time.
//
// Series of one transform whose times fall into one window of the ladder share one table: the
// times of a breakthrough curve, and the inflow steps of one time. A point then costs a few
// short recurrences.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "inversion/accurate_inversion.h"
#include "inversion/pade_lanes.h"
#include "laplace/exponential_lanes.h"
#include "laplace/transformed_concentration.h"
#include "laplace/transformed_parts.h"
#include "model/transport_problem.h"

namespace tavo {

struct AccurateValues {
  double Cm = 0, Cim = 0;
  double Cflux = std::numeric_limits<double>::quiet_NaN();  // NaN when Q = 0 or not asked for
  double Cm_error = 0, Cim_error = 0;
  double Cflux_error = std::numeric_limits<double>::quiet_NaN();
};

// The parts of the solution: the uniform part of the initial values, their share entering
// through the inlet (-cp times the inlet response), the unit inflow step response (one per step,
// at the time since the step, weighted by its increment), and the outlet response.
enum class SolutionPart { kUniform, kInitialInflow, kStep, kOutlet };

// A bound on every concentration of the problem, sizing the error estimates' floors.
double concentration_scale(const TransportProblem& problem);

// The delay that can be taken out of a response travelling `distance` downstream: the mobile
// advection time minus twelve dispersion widths, or 0.
double response_delay(const TransportProblem& problem, double distance);

class AccurateEvaluator {
 public:
  // `flux`: also compute Cflux (NaN when Q = 0).
  AccurateEvaluator(const TransportProblem& problem, const AccurateInversionOptions& options,
                    bool flux);
  ~AccurateEvaluator();
  AccurateEvaluator(const AccurateEvaluator&) = delete;
  AccurateEvaluator& operator=(const AccurateEvaluator&) = delete;

  // Every value at time t (t <= 0 gives the initial values) and position x.
  AccurateValues at(double t, double x);

  // Every value at position x and each of `times` (any order), written to `out`. The series of
  // one part whose times fall into one window share one table.
  void along_curve(double x, std::span<const double> times, std::span<AccurateValues> out);

  // Every value at time t and each of `positions`, written to `out`. The series of all
  // positions are computed side by side.
  void along_profile(double t, std::span<const double> positions, std::span<AccurateValues> out);

 private:
  struct Job;

  const std::vector<UnitModes>& modes_for(const InversionWindow& window);
  // ladder_window(t, options_), remembering the last one.
  const InversionWindow& window_for(double t);
  void start_batch();
  void add_jobs(SolutionPart kind, double cause, double weight, double x,
                std::span<const double> times, std::size_t offset);
  void add_series(SolutionPart kind, double x, double shift, const InversionWindow& window,
                  const SeriesTime& at, double weight, std::size_t index, std::size_t part,
                  bool shared);
  void add_terms(std::span<AccurateValues> out);
  void add_point_jobs(double x, std::span<const double> times, std::size_t offset,
                      std::span<AccurateValues> out);
  void run_jobs(std::span<AccurateValues> out);

  const TransportProblem& problem_;
  AccurateInversionOptions options_;
  bool flux_;           // Cflux asked for and defined
  double flux_factor_;  // thetam D / Q, NaN when Q = 0
  double scale_;
  // Unit modes at the Laplace variables of recently used windows, keyed by T.
  std::map<double, std::vector<UnitModes>> cache_;
  // Work storage kept from call to call.
  std::vector<Job> jobs_;
  std::size_t job_count_ = 0;
  std::size_t last_job_ = 0;  // the job the last series went to
  std::size_t part_ = 0;      // the place of the part being added among a point's parts
  // What each series adds to its point (Cm, Cim, Cflux and their errors), summed in part order.
  struct Term {
    std::size_t index = 0;
    std::size_t part = 0;
    std::array<double, 6> values{};
  };
  std::vector<Term> terms_;
  InversionWindow window_;  // the last ladder window, serving window_low_ < t < window_high_
  double window_low_ = 0, window_high_ = 0;
  ExponentialLanes exponential_lanes_;
  std::vector<PartModes> part_modes_;
  PadeLanes bank_;
  FractionLanes fractions_;
  std::vector<std::uint32_t> active_lanes_;    // per block of bank lanes
  std::vector<std::uint32_t> active_entries_;  // per block of fraction entries
  std::vector<std::pair<double, double>> steps_;
  std::vector<std::pair<const Job*, std::size_t>> retries_;
};

}  // namespace tavo
